#!/usr/bin/env bash
# Starts velmora-server on 127.0.0.1:8787 with its store under the user's data folder
# ($XDG_DATA_HOME/velmora-server or ~/.local/share/velmora-server). Extra arguments are passed on,
# e.g. ./server/run-dev.sh --port 8788. The binary is looked up in VELMORA_SERVER_BIN, then in the
# usual build folders.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${VELMORA_SERVER_BIN:-}
if [ -z "$bin" ]; then
  for candidate in "$top/build/dev/server/velmora-server" "$top/build/ci/server/velmora-server" \
                   "$top/build/server/velmora-server"; do
    if [ -x "$candidate" ]; then bin=$candidate; break; fi
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "velmora-server is not built; run: cmake --preset dev && cmake --build --preset dev --target velmora-server" >&2
  exit 1
fi
data=${XDG_DATA_HOME:-$HOME/.local/share}/velmora-server
mkdir -p "$data"
echo "velmora-server: store $data/velmora.db, codes in $data/outbox/" >&2
exec "$bin" --data-dir "$data" "$@"
