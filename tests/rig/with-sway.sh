#!/usr/bin/env bash
# Runs a command with a headless sway compositor (and its Xwayland) beside the rig's session bus
# and sound server:  tests/rig/with-rig.sh --no-desktop -- tests/rig/with-sway.sh -- command...
# sway refuses to run as root, so as root it runs as the unprivileged user "velmora-rig" (created
# when missing) with a runtime folder of its own; the command stays as it is and reaches sway by
# absolute socket paths. Inside the command: WAYLAND_DISPLAY (absolute), SWAYSOCK, DISPLAY
# (sway's Xwayland), XDG_CURRENT_DESKTOP=sway, XDG_SESSION_TYPE=wayland, VELMORA_SWAY_RUN.
# A resident virtual keyboard (a sleeping wtype) gives the seat its keyboard for the whole run:
# without one, a headless seat has none and windows never get the focus.
set -euo pipefail
[ "${1:-}" = "--" ] && shift

S=$(mktemp -d /tmp/velmora-sway.XXXXXX)
chmod 755 "$S"
RUN=$S/run
mkdir -m 700 "$RUN"

RIG_NAME="sway rig"
# shellcheck source=tests/rig/rig-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/rig-lib.sh"
clean_up_on_exit "$S"
as_rig_user "$RUN"
if [ "$(id -u)" -eq 0 ]; then
  # Xwayland makes its socket in /tmp/.X11-unix, which must be open to every user.
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
fi

cat >"$S/config" <<CONF
output HEADLESS-1 resolution 1280x800
xwayland enable
default_border none
focus_follows_mouse no
exec_always sh -c 'xhost +si:localuser:$(id -un) >/dev/null; echo "\$DISPLAY" > $RUN/display'
CONF
chmod 644 "$S/config"

# exec all the way down, so that $! is sway's own pid (its IPC socket is named after it).
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$RUN" XDG_RUNTIME_DIR="$RUN" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway --config "$S/config" >"$S/sway.log" 2>&1 &
PIDS+=($!)
sway_pid=$!
export SWAYSOCK=$RUN/sway-ipc.$rig_uid.$sway_pid.sock
wait_for 200 test -S "$SWAYSOCK"
socket=$(cd "$RUN" && ls wayland-* 2>/dev/null | grep -v lock | head -1)
export WAYLAND_DISPLAY=$RUN/$socket XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway VELMORA_SWAY_RUN=$RUN
wait_for 200 test -s "$RUN/display"
export DISPLAY=$(cat "$RUN/display")

wtype -s 2147483647 -k Shift_L >/dev/null 2>&1 &
PIDS+=($!)
seat_has_keyboard() { swaymsg -t get_seats | grep -q '"capabilities": [2-7]'; }
wait_for 200 seat_has_keyboard

set +e
"$@"
