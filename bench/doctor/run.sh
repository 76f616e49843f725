#!/usr/bin/env bash
# velmora --doctor as a whole process on a healthy rig (reference service up, sound in the
# microphone), timed by farm-bench. Usage: bench/doctor/run.sh BUILD_DIR [RUNS]
# (VELMORA_SERVER_EXE names another velmora-server than the build's own.)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
runs=${2:-10}
top=$(cd "$(dirname "$0")/../.." && pwd)
export VELMORA_SERVER_EXE=${VELMORA_SERVER_EXE:-$build/server/velmora-server}
exec "$top/tests/rig/with-rig.sh" -- bash -c '
  set -euo pipefail
  build=$1 runs=$2 dir=$VELMORA_RIG_DIR
  "$VELMORA_SERVER_EXE" --port 0 --data-dir "$dir/service" >"$dir/service.out" 2>/dev/null &
  server=$!
  sox -n -r 48000 -c 2 "$dir/tone.wav" synth 600 sine 440 vol 0.3
  paplay --device=virtspk "$dir/tone.wav" & tone=$!
  trap "kill $server $tone 2>/dev/null || true" EXIT
  for _ in $(seq 400); do grep -q "listening on" "$dir/service.out" && break; sleep .05; done
  origin=$(grep -o "http://[^ ]*" "$dir/service.out" | head -1)
  "$build/velmora" --doctor --service "$origin"
  farm-bench -n "$runs" --warmup 2 -- "$build/velmora" --doctor --service "$origin"
' _ "$build" "$runs"
