#!/usr/bin/env bash
# CPU figures of the overlay: idle over 60 s, then recording (30 Hz levels) over 20 s, in the rig.
# Usage: bench/overlay/run-cpu.sh [build-dir]   (default build/dev)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
export VELMORA_EXE=${VELMORA_EXE:-$top/${1:-build/dev}/velmora}
"$top/tests/rig/with-rig.sh" --no-pulse -- node "$top/bench/overlay/cpu.mjs" idle 60
"$top/tests/rig/with-rig.sh" --no-pulse -- node "$top/bench/overlay/cpu.mjs" recording 20
