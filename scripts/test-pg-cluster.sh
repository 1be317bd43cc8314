#!/usr/bin/env bash
# Starts and stops a throw-away PostgreSQL cluster for the tests: a fresh
# data folder in /tmp, reachable only through a Unix socket in that folder.
#   test-pg-cluster.sh start <state file>   # writes the socket folder into <state file>
#   test-pg-cluster.sh restart <state file> # after a kill of the server
#   test-pg-cluster.sh stop  <state file>
# Run as root (CI), the server runs as the postgres user, as it refuses root.
# PELLIDOR_PG_FSYNC=on gives a cluster that syncs its commits (for benchmarks);
# PELLIDOR_PG_LISTEN=127.0.0.1 with PELLIDOR_PG_PORT=<port> also listens on TCP (for the TLS test).
set -euo pipefail
action=${1:?start|stop}
state=${2:?state file}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "test-pg-cluster: no PostgreSQL server found in /usr/lib/postgresql (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
as=()
if [ "$(id -u)" -eq 0 ]; then as=(runuser -u postgres --); fi

case "$action" in
start)
    if [ -f "$state" ]; then "$0" stop "$state" || true; fi
    dir=$(mktemp -d /tmp/pellidor-pg.XXXXXX)
    chmod 0755 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    "${as[@]}" "$bindir/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >"$dir/initdb.log"
    # One role that must give a password, for the tests of a refused sign-in.
    printf 'local all pellidor_kennwort scram-sha-256\nlocal all all trust\n' >"$dir/data/pg_hba.conf"
    "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='${PELLIDOR_PG_LISTEN:-}' -c port=${PELLIDOR_PG_PORT:-5432} -c unix_socket_directories='$dir' -c fsync=${PELLIDOR_PG_FSYNC:-off} -c max_connections=200" start >/dev/null
    "${as[@]}" "$bindir/psql" -h "$dir" -p "${PELLIDOR_PG_PORT:-5432}" -U postgres -d postgres -qAt \
        -c "CREATE ROLE pellidor_kennwort LOGIN PASSWORD 'richtig'" >/dev/null
    printf '%s\n' "$dir" >"$state"
    ;;
restart)
    # After the server was killed: start it again on the same data (crash recovery).
    dir=$(cat "$state")
    "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=${PELLIDOR_PG_FSYNC:-off} -c max_connections=200" start >/dev/null
    ;;
stop)
    [ -f "$state" ] || exit 0
    dir=$(cat "$state")
    case "$dir" in /tmp/pellidor-pg.*) ;; *) echo "test-pg-cluster: unexpected folder $dir" >&2; exit 1 ;; esac
    if [ -d "$dir/data" ]; then
        "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf -- "$dir"
    rm -f -- "$state"
    ;;
*)
    echo "test-pg-cluster: start or stop" >&2
    exit 2
    ;;
esac
