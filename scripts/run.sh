#!/usr/bin/env bash
# Installs what is missing, builds, starts the reference service (embedded SQLite store under the
# user's data folder) and runs Velmora against it. Ctrl+C ends both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
preset=${VELMORA_PRESET:-dev}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target velmora velmora-server

build=$top/build/$preset
# Qt WebEngine cannot use its sandbox as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

server_pid=""
if [ -x "$build/server/velmora-server" ]; then
  data=${XDG_DATA_HOME:-$HOME/.local/share}/velmora-server
  mkdir -p "$data"
  "$build/server/velmora-server" --data-dir "$data" &
  server_pid=$!
fi
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true' EXIT INT TERM
"$build/velmora"
