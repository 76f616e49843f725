#!/usr/bin/env bash
# Runs a command on a fresh private session bus without service activation and without any
# Secret Service on it, in a throw-away HOME. Usage: private-bus.sh command [args...]
set -euo pipefail
S=$(mktemp -d /tmp/velmora-bus.XXXXXX)
export HOME=$S/home XDG_RUNTIME_DIR=$S/run XDG_CONFIG_HOME=$S/home/.config XDG_DATA_HOME=$S/home/.local/share
mkdir -p "$HOME"; mkdir -m 700 "$XDG_RUNTIME_DIR"
RIG_NAME="private bus"
# shellcheck source=tests/rig/rig-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/rig-lib.sh"
clean_up_on_exit "$S"
start_session_bus "$S"
export VELMORA_EXPECT_EMPTY_HOME=$HOME
"$@"
