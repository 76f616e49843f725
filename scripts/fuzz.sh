#!/usr/bin/env bash
# Builds one libFuzzer target and runs it as a single process at the lowest priority. The corpus
# it grows stays in the build directory (BUILD_DIR/corpus/TARGET, carried from run to run); the
# committed seeds beside the target are read, never written.
#   scripts/fuzz.sh bridge_args [RUNS]   the bridge's argument parsing (tests/main/bridge_args_fuzz.cpp)
#   scripts/fuzz.sh sse [RUNS]           stream framing and decoding (tests/transcribe/sse_fuzz.cpp)
# RUNS defaults to 10000000. BUILD_DIR (default build/fuzz) is configured with clang and
# VELMORA_BUILD_FUZZERS=ON on first use. A fault stops the run and leaves crash-* in this folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
target=${1:?usage: scripts/fuzz.sh bridge_args|sse [RUNS]}
runs=${2:-10000000}
build=${BUILD_DIR:-build/fuzz}
case $target in
  bridge_args) exe=tests/main/velmora_bridge_args_fuzz seeds=tests/main/bridge_args_corpus ;;
  sse) exe=tests/transcribe/velmora_sse_fuzz seeds=tests/transcribe/sse_corpus ;;
  *) echo "fuzz.sh: unknown target \"$target\" (bridge_args or sse)" >&2; exit 2 ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset ci -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_BUILD_FUZZERS=ON >/dev/null
fi
cmake --build "$build" --target "$(basename "$exe")" -j2
mkdir -p "$build/corpus/$target"
exec nice -n 19 "$build/$exe" -runs="$runs" -print_final_stats=1 "$build/corpus/$target" "$seeds"
