#!/usr/bin/env bash
# Installs what is missing, builds, brings up the test rig and runs every test (unit and
# integration), then tears the rig down. Exit status: that of the test run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
preset=${VELMORA_PRESET:-ci}
# scripts/run.sh uses this same build, so the app starts without a second build afterwards.
echo "test.sh: building the $preset build in build/$preset (a first build takes 10-20 minutes)" >&2
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
echo "test.sh: running the tests inside the rig" >&2
export VELMORA_EXE=$top/build/$preset/velmora
# Tests that start the program or a rig component run one at a time; pure unit tests could run
# in parallel but are quick anyway.
exec "$top/tests/rig/with-rig.sh" -- ctest --test-dir "$top/build/$preset" --output-on-failure --timeout 600 "$@"
