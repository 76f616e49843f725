#!/usr/bin/env bash
# Runs a command beside a throw-away PostgreSQL server (Debian's postgresql package):
#   tests/rig/with-postgres.sh -- command...
# The cluster lives in a fresh folder under /tmp and listens on a Unix socket in that folder and on
# a free loopback TCP port. PostgreSQL refuses to run as root, so as root it runs as the
# unprivileged user "velmora-rig" (created when missing), like the sway tier. Inside the command:
# VELMORA_TEST_POSTGRES, a connection URL for the database "velmora" (owner "velmora", password
# auth over TCP), VELMORA_POSTGRES_RUN, the cluster's folder, and VELMORA_POSTGRES_CTL, a command
# that stops ("stop") and starts again ("start") the same cluster on the same port, for tests of a
# database that goes away and comes back.
set -euo pipefail
[ "${1:-}" = "--" ] && shift

BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$BIN/postgres" ] || { echo "postgres rig: the postgresql package is not installed" >&2; exit 1; }

S=$(mktemp -d /tmp/velmora-pg.XXXXXX)
chmod 755 "$S"
RIG_NAME="postgres rig"
# shellcheck source=tests/rig/rig-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/rig-lib.sh"
# On exit the server gets SIGTERM, and ends once the command's connections are gone.
clean_up_on_exit "$S"
as_rig_user "$S"
# A cluster the command stopped and started again is not in PIDS.
after_stop_pids() {
  [ ! -f "$S/data/postmaster.pid" ] ||
    "${as_user[@]}" env -i PATH=/usr/bin:/bin "$BIN/pg_ctl" -D "$S/data" stop -m immediate -w >/dev/null 2>&1
}

# A free loopback port: the kernel picks one for a socket that is closed at once.
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PASSWORD=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
(umask 077 && printf '%s\n' "$PASSWORD" >"$S/pwfile")
chown "$rig_uid:$rig_gid" "$S/pwfile"
"${as_user[@]}" env -i PATH=/usr/bin:/bin "$BIN/initdb" -D "$S/data" -U velmora --pwfile="$S/pwfile" \
  --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$S/initdb.log" 2>&1 ||
  { cat "$S/initdb.log" >&2; exit 1; }
rm -f "$S/pwfile"
OPTIONS=(-k "$S" -h 127.0.0.1 -p "$PORT" -c unix_socket_permissions=0700
  -c fsync=off -c full_page_writes=off -c max_connections=200)
"${as_user[@]}" env -i PATH=/usr/bin:/bin "$BIN/postgres" -D "$S/data" "${OPTIONS[@]}" >"$S/postgres.log" 2>&1 &
PIDS+=($!)
pg_ctl_command=$(printf '%q ' "${as_user[@]}" env -i PATH=/usr/bin:/bin "$BIN/pg_ctl" -D "$S/data")
cat >"$S/pgctl" <<EOF
#!/bin/sh
case "\$1" in
stop) exec $pg_ctl_command stop -m fast -w ;;
start) exec $pg_ctl_command -l $(printf '%q' "$S/restarted.log") -o $(printf '%q' "${OPTIONS[*]}") start -w ;;
*) echo "usage: \$0 stop|start" >&2; exit 2 ;;
esac
EOF
chmod 755 "$S/pgctl"
wait_for 200 "$BIN/pg_isready" -q -h "$S" -p "$PORT" || { cat "$S/postgres.log" >&2; exit 1; }
"${as_user[@]}" env -i PATH=/usr/bin:/bin "$BIN/createdb" -h "$S" -p "$PORT" -U velmora -O velmora velmora

export VELMORA_TEST_POSTGRES="postgres://velmora:$PASSWORD@127.0.0.1:$PORT/velmora"
export VELMORA_POSTGRES_RUN=$S VELMORA_POSTGRES_CTL=$S/pgctl
"$@"
