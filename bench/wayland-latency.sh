#!/usr/bin/env bash
# Key release -> first character in a native Wayland field on sway beside X11, in one run:
# ROUNDS rounds, each an X11 session (tests/rig/with-rig.sh) and then a sway session
# (tests/rig/with-rig.sh --no-desktop + tests/rig/with-sway.sh) of N/ROUNDS dictations of SECONDS
# each, then both sessions' medians and p90 and their difference (bench/wayland-latency.mjs).
#   VELMORA_EXE=build/ci/velmora bench/wayland-latency.sh [N=10] [SECONDS=3] [ROUNDS=2]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
n=${1:-10} seconds=${2:-3} rounds=${3:-2}
per=$(((n + rounds - 1) / rounds))
export VELMORA_EXE=${VELMORA_EXE:-build/ci/velmora}
out=$(mktemp /tmp/velmora-wayland-latency.XXXXXX)
trap 'rm -f "$out"' EXIT
for ((r = 1; r <= rounds; r++)); do
  echo "round $r of $rounds (load $(cut -d' ' -f1-3 /proc/loadavg))"
  tests/rig/with-rig.sh -- node bench/wayland-latency.mjs "$per" "$seconds" "$out"
  tests/rig/with-rig.sh --no-desktop -- tests/rig/with-sway.sh -- node bench/wayland-latency.mjs "$per" "$seconds" "$out"
done
node bench/wayland-latency.mjs --summary "$out"
