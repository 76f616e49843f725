# Shared by the rig scripts (sourced, not run). RIG_NAME names the script in messages.
# PIDS holds the daemons a rig started, in start order; stop_pids ends them in reverse order,
# giving each five seconds before SIGKILL.
PIDS=()
stop_pids() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep .1; done
    kill -9 "$p" 2>/dev/null || true
  done
}

# clean_up_on_exit DIR: when the script ends (or is interrupted), stops the rig's daemons and
# removes DIR, keeping the script's exit status. A script that needs more defines before_stop_pids
# and/or after_stop_pids, which run around stop_pids.
clean_up_on_exit() {
  RIG_DIR=$1
  trap rig_clean_up EXIT INT TERM
}
rig_clean_up() {
  local rc=$?
  ! declare -F before_stop_pids >/dev/null || before_stop_pids || true
  stop_pids
  ! declare -F after_stop_pids >/dev/null || after_stop_pids || true
  rm -rf "$RIG_DIR"
  exit $rc
}

# as_rig_user [DIR...]: daemons that refuse to run as root run as the unprivileged user
# "velmora-rig" (created when missing), which then owns DIR... . Sets as_user, the prefix that
# runs a command as that user (empty when not root), and rig_uid/rig_gid, the ids it runs with.
as_rig_user() {
  if [ "$(id -u)" -eq 0 ]; then
    local user=velmora-rig
    id "$user" >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    rig_uid=$(id -u "$user") rig_gid=$(id -g "$user")
    [ $# -eq 0 ] || chown "$rig_uid:$rig_gid" "$@"
    as_user=(setpriv --reuid="$rig_uid" --regid="$rig_gid" --clear-groups)
  else
    rig_uid=$(id -u) rig_gid=$(id -g)
    as_user=()
  fi
}

# start_session_bus DIR: a private session bus without service activation, listening in
# $XDG_RUNTIME_DIR (its configuration and address in DIR); exports DBUS_SESSION_BUS_ADDRESS, and
# the bus joins PIDS.
start_session_bus() {
  cat >"$1/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$XDG_RUNTIME_DIR</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
XML
  dbus-daemon --config-file="$1/bus.conf" --fork --print-address=6 --print-pid=7 6>"$1/bus.addr" 7>"$1/bus.pid" 2>/dev/null
  PIDS+=("$(cat "$1/bus.pid")")
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$1/bus.addr")
  export DBUS_SESSION_BUS_ADDRESS
}

wait_for() { # tries, command...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep .05; done
  echo "${RIG_NAME:-rig}: timed out waiting for: $*" >&2; return 1
}

# bus_has NAME: NAME has an owner on the session bus.
bus_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
