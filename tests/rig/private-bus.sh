#!/usr/bin/env bash
# Runs a command on a fresh private session bus without service activation and without any
# Secret Service on it, in a throw-away HOME. Usage: private-bus.sh command [args...]
set -euo pipefail
S=$(mktemp -d /tmp/velmora-bus.XXXXXX)
export HOME=$S/home XDG_RUNTIME_DIR=$S/run XDG_CONFIG_HOME=$S/home/.config XDG_DATA_HOME=$S/home/.local/share
mkdir -p "$HOME"; mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$S/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$XDG_RUNTIME_DIR</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
XML
dbus-daemon --config-file="$S/bus.conf" --fork --print-address=6 --print-pid=7 6>"$S/bus.addr" 7>"$S/bus.pid" 2>/dev/null
pid=$(cat "$S/bus.pid")
trap 'kill $pid 2>/dev/null || true; rm -rf "$S"' EXIT
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$S/bus.addr")
export VELMORA_EXPECT_EMPTY_HOME=$HOME
"$@"
