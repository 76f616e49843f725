#!/usr/bin/env bash
# Installs what is missing, builds, starts the reference service (embedded SQLite store under the
# user's data folder) and runs Velmora against it. Ctrl+C ends both.
# It shares one build with scripts/test.sh (the ci preset, build/ci): after the tests have run,
# nothing is rebuilt and the app starts in seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
say() { printf 'run.sh: %s\n' "$*" >&2; }

say "checking the Debian and npm packages"
"$top/scripts/deps.sh"

preset=${VELMORA_PRESET:-ci}
build=$top/build/$preset
# A configured build re-runs CMake by itself when a CMake file changed.
if [ ! -f "$build/build.ninja" ]; then
  say "configuring the $preset build in $build"
  cmake --preset "$preset" >/dev/null
fi
say "building velmora and velmora-server in $build (seconds when nothing changed; a first build takes 10-20 minutes)"
cmake --build "$build" --target velmora velmora-server

# Qt WebEngine cannot use its sandbox as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

server_pid=""
if [ -x "$build/server/velmora-server" ]; then
  data=${XDG_DATA_HOME:-$HOME/.local/share}/velmora-server
  mkdir -p "$data"
  say "starting velmora-server (store in $data)"
  "$build/server/velmora-server" --data-dir "$data" &
  server_pid=$!
fi
app_pid=""
# Ctrl+C, or a TERM sent to this script alone, ends both (bash runs a trap only once the command
# in the foreground has returned, so the app runs in the background and is waited for).
stop_all() {
  for pid in $app_pid $server_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all EXIT INT TERM
say "starting Velmora (it lives in the tray; Ctrl+C here ends it and the service)"
"$build/velmora" &
app_pid=$!
wait "$app_pid"
