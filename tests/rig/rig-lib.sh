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

wait_for() { # tries, command...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep .05; done
  echo "${RIG_NAME:-rig}: timed out waiting for: $*" >&2; return 1
}
