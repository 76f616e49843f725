#!/usr/bin/env bash
# Runs a command beside a headless KDE Plasma compositor (kwin_wayland --virtual) and the desktop
# portal with its KDE back end, on the rig's session bus and sound server:
#   tests/rig/with-rig.sh --no-desktop -- tests/rig/with-kde.sh -- command...
# kwin_wayland carries a file capability that fails in containers, so a copy without it runs.
# The bus has no service activation: the KDE portal back end and the portal front end are started
# here by hand (the back end needs WAYLAND_DISPLAY, and aborts when the bus starts it).
# Inside the command: WAYLAND_DISPLAY, DISPLAY (kwin's Xwayland), XDG_CURRENT_DESKTOP=KDE,
# XDG_SESSION_TYPE=wayland, VELMORA_KDE_RUN (kwin's runtime folder, holding its log).
# Packages: kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5 wl-clipboard.
set -euo pipefail
[ "${1:-}" = "--" ] && shift
: "${DBUS_SESSION_BUS_ADDRESS:?run inside tests/rig/with-rig.sh}"

S=$(mktemp -d /tmp/velmora-kde.XXXXXX)
RIG_NAME="kde rig"
# shellcheck source=tests/rig/rig-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/rig-lib.sh"
clean_up_on_exit "$S"

[ -x /usr/bin/python3 ] || { echo "kde rig: /usr/bin/python3 is missing" >&2; exit 77; }
for tool in kwin_wayland /usr/libexec/xdg-desktop-portal /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde wl-copy; do
  command -v "$tool" >/dev/null || { echo "kde rig: $tool is missing (apt-get install kwin-wayland xdg-desktop-portal xdg-desktop-portal-kde qtwayland5 wl-clipboard)" >&2; exit 77; }
done
cp /usr/bin/kwin_wayland "$S/kwin_wayland"  # a copy carries no file capability
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix 2>/dev/null || true

export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true KWIN_COMPOSE=Q
socket=velmora-kde-$$
exec "$S/kwin_wayland" --virtual --width 1280 --height 800 --socket "$socket" --no-lockscreen --xwayland \
  >"$S/kwin.log" 2>&1 </dev/null &
PIDS+=($!)
export WAYLAND_DISPLAY=$socket VELMORA_KDE_RUN=$S
wait_for 300 test -S "$XDG_RUNTIME_DIR/$socket"
kwin_pid=${PIDS[-1]}
# kwin's Xwayland (its child) names the X display on its command line.
xwayland_display() {
  local child
  for child in $(cat /proc/"$kwin_pid"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$child"/comm 2>/dev/null)" = Xwayland ] || continue
    tr '\0' '\n' </proc/"$child"/cmdline | grep -m1 -E '^:[0-9]+$' && return 0
  done
  return 1
}
wait_for 300 xwayland_display
export DISPLAY=$(xwayland_display)
wait_for 300 test -S "/tmp/.X11-unix/X${DISPLAY#:}"

QT_QPA_PLATFORM=wayland /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$S/portal-kde.log" 2>&1 </dev/null &
PIDS+=($!)
wait_for 300 bus_has org.freedesktop.impl.portal.desktop.kde
/usr/libexec/xdg-desktop-portal >"$S/portal.log" 2>&1 </dev/null &
PIDS+=($!)
wait_for 300 bus_has org.freedesktop.portal.Desktop

set +e
"$@"
