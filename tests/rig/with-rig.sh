#!/usr/bin/env bash
# Runs a command inside a private desktop session and tears it down afterwards:
#   Xvfb + openbox + tint2 + xcompmgr, a private D-Bus session bus without service activation,
#   an unlocked gnome-keyring, and PulseAudio with a virtual microphone "virtmic" fed by sink "virtspk".
# Usage: with-rig.sh [--no-keyring] [--no-pulse] [--no-desktop] -- command [args...]
# Inside the command: DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_* and VELMORA_RIG_DIR are set.
set -euo pipefail
keyring=1 pulse=1 desktop=1
while (($#)); do
  case "$1" in
    --no-keyring) keyring=0 ;;
    --no-pulse) pulse=0 ;;
    --no-desktop) desktop=0 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

S=$(mktemp -d /tmp/velmora-rig.XXXXXX)
export VELMORA_RIG_DIR=$S
export HOME=$S/home XDG_RUNTIME_DIR=$S/run XDG_CONFIG_HOME=$S/home/.config
export XDG_DATA_HOME=$S/home/.local/share XDG_CACHE_HOME=$S/home/.cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"; mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION PULSE_SERVER
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

RIG_NAME="rig"
# shellcheck source=tests/rig/rig-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/rig-lib.sh"
# PulseAudio daemonizes: asked to end, and its pid joins the others in case it does not.
before_stop_pids() {
  if ((pulse)) && [ -S "$XDG_RUNTIME_DIR/pulse/native" ]; then timeout 5 pactl exit >/dev/null 2>&1 || true; fi
  local pulse_pid
  pulse_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || true)
  [ -z "$pulse_pid" ] || PIDS+=("$pulse_pid")
}
clean_up_on_exit "$S"

# The "default browser" and file manager of the session only record what they were asked to open
# (one URL a line in $VELMORA_OPENED_URLS), so tests can check links without starting a browser.
export VELMORA_OPENED_URLS=$S/opened-urls.txt
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$S/record-url" <<SH
#!/bin/sh
printf '%s\n' "\$1" >>"$VELMORA_OPENED_URLS"
SH
chmod +x "$S/record-url"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n' \
  "$S/record-url" >"$XDG_DATA_HOME/applications/velmora-rig-recorder.desktop"
printf '[Default Applications]\nx-scheme-handler/http=velmora-rig-recorder.desktop\nx-scheme-handler/https=velmora-rig-recorder.desktop\nx-scheme-handler/mailto=velmora-rig-recorder.desktop\ninode/directory=velmora-rig-recorder.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
export BROWSER=$S/record-url

# D-Bus first: every X client started later must find it, or Qt launches a stray bus.
start_session_bus "$S"

if ((keyring)); then
  # A newline (not an empty input) creates and unlocks the login keyring.
  echo '' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$S/keyring.log" 2>&1 &
  PIDS+=($!)
  wait_for 200 bus_has org.freedesktop.secrets
fi

if ((desktop)); then
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$S/display" >"$S/xvfb.log" 2>&1 &
  PIDS+=($!)
  wait_for 200 test -s "$S/display"
  export DISPLAY=:$(head -1 "$S/display")
  openbox >"$S/openbox.log" 2>&1 & PIDS+=($!)
  tint2 >"$S/tint2.log" 2>&1 & PIDS+=($!)
  xcompmgr >"$S/xcompmgr.log" 2>&1 & PIDS+=($!)
  # The panel owns the tray selection once it is up.
  wait_for 200 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"
fi

if ((pulse)); then
  pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false -n --log-target=file:"$XDG_RUNTIME_DIR/pulse.log" \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=virtspk rate=48000 channels=2 format=float32le norewinds=1" \
    -L "module-remap-source master=virtspk.monitor source_name=virtmic"
  wait_for 200 pactl info
  pactl set-default-source virtmic
  pactl set-default-sink virtspk
fi

set +e
"$@"
