#!/usr/bin/env bash
# velmora --doctor in a rig of its own in which one thing is broken; the case checks that the line
# of the check concerned says so, with what to do, and the exit status.
# Usage: doctor_rig_test.sh CASE   (VELMORA_EXE, VELMORA_GRAB_HELPER, VELMORA_SERVER_EXE from CTest)
set -euo pipefail
case_name=${1:?case}
here=$(cd "$(dirname "$0")" && pwd)
: "${VELMORA_EXE:?}"

if [ -z "${VELMORA_DOCTOR_IN_RIG:-}" ]; then
  rig_options=()
  case $case_name in
    no-sound-server) rig_options=(--no-pulse) ;;
    no-secret-service) rig_options=(--no-keyring) ;;
    no-display | missing-extensions) rig_options=(--no-desktop) ;;
    tls-rule) rig_options=(--no-desktop --no-pulse --no-keyring) ;;
  esac
  VELMORA_DOCTOR_IN_RIG=1 exec "$here/../rig/with-rig.sh" "${rig_options[@]}" -- "$0" "$case_name"
fi

dir=$VELMORA_RIG_DIR
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "FAIL ($case_name): $*" >&2; echo "--- doctor said:" >&2; cat "$dir/doctor.out" >&2 || true; exit 1; }
wait_for() { # tries, command...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep .05; done
  fail "timed out waiting for: $*"
}

status=0
doctor() {
  set +e
  "$VELMORA_EXE" --doctor "$@" >"$dir/doctor.out" 2>"$dir/doctor.err"
  status=$?
  set -e
  cat "$dir/doctor.out"
}
# expect VERDICT CHECK PATTERN: the check's line has the verdict and matches the pattern; a
# failure also carries what to do.
expect() {
  local line
  line=$(grep -E "^$1 +$2  " "$dir/doctor.out") || fail "no '$1' line for $2"
  grep -qE -- "$3" <<<"$line" || fail "the $2 line does not match /$3/"
  if [ "$1" = failure ]; then grep -q ' - [A-Z]' <<<"$line" || fail "the $2 failure says nothing about what to do"; fi
}
expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }

# A reference service on a free port; sets $origin.
start_service() {
  [ -x "${VELMORA_SERVER_EXE:-}" ] || { echo "SKIP: no velmora-server in this build"; exit 77; }
  "$VELMORA_SERVER_EXE" --port 0 --data-dir "$dir/service" >"$dir/service.out" 2>"$dir/service.err" &
  PIDS+=($!)
  wait_for 400 grep -q "listening on" "$dir/service.out"
  origin=$(grep -o 'http://[^ ]*' "$dir/service.out" | head -1)
}
# A helper holding a combination or the keyboard until the test ends.
hold() {
  coproc HELPER { "$VELMORA_GRAB_HELPER" "$@"; }
  PIDS+=("$HELPER_PID")
  local said=""
  read -r -t 10 said <&"${HELPER[0]}" || true
  [ "$said" = held ] || fail "the helper could not hold $*"
}
# A closed port: bind one, note it, let it go.
closed_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

case $case_name in
  healthy)
    start_service
    # Sound in the microphone while it listens.
    sox -n -r 48000 -c 2 "$dir/tone.wav" synth 30 sine 440 vol 0.3
    paplay --device=virtspk "$dir/tone.wav" & PIDS+=($!)
    wait_for 200 sh -c 'pactl list short sink-inputs | grep -q .'
    doctor --service "$origin"
    for check in microphone "secret store" display shortcut service typing; do expect ok "$check" .; done
    expect ok microphone "delivers sound"
    expect ok service "answered in [0-9]+ ms"
    expect_status 0
    # The round trip leaves no test item behind, and nothing secret is printed.
    [ -z "$(secret-tool search --all service com.velmora.desktop account doctor-check 2>&1)" ] ||
      fail "the keyring still holds the test item"
    ! grep -q "velmora-check-" "$dir/doctor.out" || fail "the test secret was printed"
    ;;
  silent-microphone)
    start_service
    doctor --service "$origin"
    expect warning microphone "only silence"
    expect_status 0
    ;;
  no-sound-server)
    doctor
    expect failure microphone "no sound server"
    expect_status 1
    ;;
  no-source)
    pactl unload-module module-remap-source
    pactl unload-module module-null-sink
    doctor
    expect failure microphone "no default input"
    expect_status 1
    ;;
  no-secret-service)
    doctor
    expect failure "secret store" "no Secret Service"
    expect_status 1
    ;;
  keyring-locked)
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null
    doctor
    expect failure "secret store" "keyring is locked"
    expect_status 1
    ;;
  no-display)
    doctor
    expect failure display "no graphical session"
    expect failure shortcut "no graphical session"
    expect failure typing "no graphical session"
    expect_status 1
    ;;
  wayland-only)
    DISPLAY= WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland doctor
    expect failure display "Wayland session without X11"
    expect failure typing "Wayland"
    expect_status 1
    ;;
  missing-extensions)
    # An X server without XTEST (Xvfb cannot leave out XInput, so its absence is not tried here).
    Xvfb -displayfd 5 -screen 0 640x480x24 -nolisten tcp -extension XTEST \
      5>"$dir/bare-display" >"$dir/bare-xvfb.log" 2>&1 &
    PIDS+=($!)
    wait_for 200 test -s "$dir/bare-display"
    DISPLAY=:$(head -1 "$dir/bare-display") doctor
    expect failure display "lacks XTEST"
    expect failure typing "no XTEST"
    expect_status 1
    ;;
  shortcut-taken)
    hold chord Control+Shift+Space
    doctor
    expect failure shortcut "taken by another program.*Openbox"
    doctor --shortcut Alt+Shift+F9
    expect ok shortcut "Alt\+Shift\+F9 can be grabbed"
    ;;
  keyboard-held)
    hold keyboard
    doctor
    expect failure typing "did not arrive"
    expect_status 1
    ;;
  service-down)
    port=$(closed_port)
    doctor --service "http://127.0.0.1:$port"
    expect failure service "cannot be reached.*systemctl --user start velmora-server"
    expect_status 1
    ;;
  tls-rule)
    doctor --service http://api.example.com
    expect failure service "plain http is allowed only to this computer"
    expect_status 1
    ;;
  *) fail "unknown case" ;;
esac
echo "PASS ($case_name)"
