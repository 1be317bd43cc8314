#!/usr/bin/env bash
# The newcomer's path: from an empty cluster, the steps of
# scripts/praxis-server-setup.sh (the commands the docs show) bring a practice
# to its first filing over hostssl with verify-full, by a Linux user whose
# role was made from the login, after db init by a non-superuser owner. Then
# a backup, a restore into a fresh cluster, and a second filing.
#   praxis_server_setup.sh <setup script> <pellidor-admin> <filing driver>
set -euo pipefail
setup=$1 admin=$2 driver=$3
[ "$(id -u)" -eq 0 ] || { echo "braucht root (Linux-Benutzer und Cluster)"; exit 77; }
bindir=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

fail() { echo "FEHLER: $*" >&2; exit 1; }
tmp=$(mktemp -d /tmp/psc-setup.XXXXXX)
chmod 0755 "$tmp"
mkdir -m 0755 "$tmp/sock"
chown postgres: "$tmp/sock"
port=55431
owner=psc_besitzer login=psc_anna
export PRAXIS_HOST=localhost PRAXIS_NET=127.0.0.1/32 PRAXIS_DB=psc_praxis PRAXIS_OWNER=$owner \
    PRAXIS_CA_DIR=$tmp/ca PRAXIS_CA_FILE=$tmp/praxis-ca.crt PRAXIS_PORT=$port PRAXIS_LISTEN=localhost \
    PRAXIS_SOCKET=$tmp/sock
cleanup() {
    for c in "$tmp"/cluster*; do
        [ -d "$c" ] && runuser -u postgres -- "$bindir/pg_ctl" -D "$c" -m immediate -w stop >/dev/null 2>&1 || true
    done
    userdel -r "$owner" >/dev/null 2>&1 || true
    userdel -r "$login" >/dev/null 2>&1 || true
    [ -n "${PSC_KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT

# An empty cluster as Debian's pg_createcluster makes one: its own
# "host ... 127.0.0.1/32" lines, which the setup must remove.
new_cluster() {
    local data=$1
    mkdir -p "$data"
    chown postgres: "$data"
    runuser -u postgres -- "$bindir/initdb" -D "$data" -U postgres -A peer -E UTF8 --locale=C --no-sync >/dev/null
    printf 'host all all 127.0.0.1/32 trust\nhost all all ::1/128 trust\n' >>"$data/pg_hba.conf"
    runuser -u postgres -- "$bindir/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 \
        -o "-c port=$port -c unix_socket_directories=$tmp/sock -c fsync=off" start >/dev/null
    export PRAXIS_CONF=$data PRAXIS_DATA=$data
    export PRAXIS_RESTART="runuser -u postgres -- $bindir/pg_ctl -D $data -w -t 60 restart"
}

for u in "$owner" "$login"; do
    userdel -r "$u" >/dev/null 2>&1 || true
    useradd -m -s /bin/bash "$u"
done

new_cluster "$tmp/cluster1"
"$setup" certificates >/dev/null
"$setup" server >/dev/null
"$setup" owner >/dev/null
"$setup" user "$login" >/dev/null
grep -q '^host ' "$tmp/cluster1/pg_hba.conf" && fail "pg_hba.conf nimmt noch Verbindungen ohne TLS an"
[ "$(stat -c %a "/home/$login/.pgpass")" = 600 ] || fail ".pgpass nicht 0600"

# The data root, shared by every workstation; the setting names no user
# (the role is the Linux login) and no password.
root=$tmp/praxis
mkdir -p "$root/CONFIG" "$root/AKTEN" "$root/DATA" "$root/LOG"
printf '[PATH]\nAKTEN=%s\nDATA=%s\n' "$root/AKTEN" "$root/DATA" >"$root/CONFIG/STDCONF.INI"
chmod -R a+rwX "$root"
server="host=localhost port=$port dbname=psc_praxis sslmode=verify-full sslrootcert=$tmp/praxis-ca.crt"
runuser -u "$owner" -- "$admin" --data-root "$root" db init --server "$server user=$owner" \
    || fail "db init durch den Besitzer"
"$setup" grant "$login" >/dev/null
printf '[DATENBANK]\nServer=%s\n' "$server" >>"$root/CONFIG/STDCONF.INI"

file_as() {
    local doc=$tmp/docs/$1.pdf
    mkdir -p "$tmp/docs"
    head -c 4096 /dev/urandom >"$doc"
    chmod 0644 "$doc"
    runuser -u "$login" -- "$driver" --data-root "$root" "$doc"
}
out=$(file_as erster) || fail "erste Ablage: $out"
case "$out" in OK*) ;; *) fail "erste Ablage: $out" ;; esac
sql() { runuser -u postgres -- psql -h "$tmp/sock" -p "$port" -d psc_praxis -qAtX -c "$1"; }
[ "$(sql 'SELECT count(*) FROM patientakte')" = 1 ] || fail "kein Eintrag nach der ersten Ablage"
# Without TLS the server takes no one, password or not.
if runuser -u "$login" -- psql "host=localhost port=$port dbname=psc_praxis sslmode=disable" -qAtX -c 'SELECT 1' \
    >/dev/null 2>&1; then
    fail "eine Verbindung ohne TLS wurde angenommen"
fi
runuser -u "$login" -- psql "$server" -qAtX -c 'SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()' \
    | grep -qx t || fail "die Verbindung des Benutzers ist nicht verschlüsselt"
# The owner is no superuser.
[ "$(sql "SELECT rolsuper FROM pg_roles WHERE rolname = '$owner'")" = f ] || fail "Besitzer ist Superuser"

# Backup: roles, database and CONFIG/, readable by root only.
"$setup" backup "$tmp/sicherung" "$root" >/dev/null
for f in "$tmp"/sicherung/*; do
    [ "$(stat -c %a "$f")" = 600 ] || fail "$f ist für andere lesbar"
done

# Restore into a fresh cluster (same CA, a new server certificate) and file again.
runuser -u postgres -- "$bindir/pg_ctl" -D "$tmp/cluster1" -m fast -w stop >/dev/null
new_cluster "$tmp/cluster2"
"$setup" certificates >/dev/null
"$setup" server >/dev/null
rm -rf "$root/CONFIG"
"$setup" restore "$tmp/sicherung" "$root" 2>/dev/null >/dev/null
grep -q "^Server=$server" "$root/CONFIG/STDCONF.INI" || fail "CONFIG nicht zurück"
out=$(file_as zweiter) || fail "Ablage nach der Wiederherstellung: $out"
case "$out" in OK*) ;; *) fail "Ablage nach der Wiederherstellung: $out" ;; esac
[ "$(sql 'SELECT count(*) FROM patientakte')" = 2 ] || fail "zwei Einträge erwartet"
echo "Praxis-Server vom leeren Cluster bis zur Ablage, Sicherung und Wiederherstellung: in Ordnung"
