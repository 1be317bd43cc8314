#!/usr/bin/env bash
# Sets up the practice server on Debian 12, step by step, as docs/data-root.md
# ("Praxis-Server") describes. Run each step as root on the server machine:
#
#   praxis-server-setup.sh certificates          practice CA and the server's certificate
#   praxis-server-setup.sh server                TLS, SCRAM, keepalives; pg_hba.conf with hostssl only
#   praxis-server-setup.sh owner                 the role that runs db init, and the database it owns
#   praxis-server-setup.sh user <login>...       a role per Linux login, with a password in its ~/.pgpass
#   praxis-server-setup.sh grant <login>...      the filing role to those logins (after db init)
#   praxis-server-setup.sh backup <folder> <data root>    roles, database and CONFIG/, readable by root only
#   praxis-server-setup.sh restore <folder> <data root>   into an empty cluster
#
# Settings (environment), with Debian's defaults:
#   PRAXIS_HOST     DNS name the workstations use for the server (in its certificate)   praxisserver.praxis.lan
#   PRAXIS_NET      the practice network allowed to connect                              192.168.10.0/24
#   PRAXIS_DB       the practice database                                                pellidor
#   PRAXIS_OWNER    Linux login and role that owns the database and runs db init         pellidor_admin
#   PRAXIS_CA_DIR   where the CA's key stays (keep it offline after setting up)          /root/praxis-ca
#   PRAXIS_CONF     folder of postgresql.conf and pg_hba.conf                            /etc/postgresql/15/main
#   PRAXIS_DATA     the cluster's data folder (server key and certificate go there)       /var/lib/postgresql/15/main
#   PRAXIS_SOCKET   the server's socket folder                                           /var/run/postgresql
#   PRAXIS_PORT     the server's port                                                     5432
#   PRAXIS_RESTART  command that restarts the server                                      systemctl restart postgresql@15-main
#   PRAXIS_LISTEN   the addresses the server listens on                                   *
#   PRAXIS_CA_FILE  where each workstation finds the practice CA                          /etc/ssl/praxis/praxis-ca.crt
set -euo pipefail
umask 077

host=${PRAXIS_HOST:-praxisserver.praxis.lan}
net=${PRAXIS_NET:-192.168.10.0/24}
db=${PRAXIS_DB:-pellidor}
owner=${PRAXIS_OWNER:-pellidor_admin}
ca_dir=${PRAXIS_CA_DIR:-/root/praxis-ca}
conf=${PRAXIS_CONF:-/etc/postgresql/15/main}
data=${PRAXIS_DATA:-/var/lib/postgresql/15/main}
socket=${PRAXIS_SOCKET:-/var/run/postgresql}
port=${PRAXIS_PORT:-5432}
restart=${PRAXIS_RESTART:-systemctl restart postgresql@15-main}
listen=${PRAXIS_LISTEN:-*}
ca_file=${PRAXIS_CA_FILE:-/etc/ssl/praxis/praxis-ca.crt}

die() { echo "praxis-server-setup: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "bitte als root ausführen"

# SQL as the cluster's superuser, over the local socket (peer authentication).
as_postgres() { runuser -u postgres -- "$@"; }
superuser_sql() { as_postgres psql -h "$socket" -p "$port" -d "${1:-postgres}" -qAtX -v ON_ERROR_STOP=1; }

# A login role's password: random, handed to psql in its environment (so it
# appears in no process list), and written into the login's ~/.pgpass.
new_password() { head -c 18 /dev/urandom | base64 | tr -d '/+='; }
write_pgpass() {
    local login=$1 role=$2 password=$3 home
    home=$(getent passwd "$login" | cut -d: -f6)
    [ -n "$home" ] || die "Linux-Benutzer $login gibt es nicht"
    local file="$home/.pgpass"
    touch "$file"
    chown "$login": "$file"
    chmod 0600 "$file"
    grep -v "^$host:$port:$db:$role:" "$file" >"$file.neu" || true
    printf '%s:%s:%s:%s:%s\n' "$host" "$port" "$db" "$role" "$password" >>"$file.neu"
    chown "$login": "$file.neu"
    chmod 0600 "$file.neu"
    mv "$file.neu" "$file"
}
set_password() {
    local role=$1 password=$2
    printf "\\getenv pw PRAXIS_PASSWORD\nALTER ROLE %s PASSWORD :'pw';\n" "$role" \
        | PRAXIS_PASSWORD="$password" superuser_sql postgres >/dev/null
}

step=${1:-}
shift || true
case "$step" in
certificates)
    mkdir -p "$ca_dir"
    cd "$ca_dir"
    if [ ! -f praxis-ca.key ]; then
        openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj "/CN=Praxis-CA" \
            -keyout praxis-ca.key -out praxis-ca.crt 2>/dev/null
    fi
    # The server's certificate names the DNS name the workstations use:
    # sslmode=verify-full compares it with the host in the setting.
    openssl req -newkey rsa:3072 -nodes -subj "/CN=$host" -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$host" >server.ext
    openssl x509 -req -in server.csr -CA praxis-ca.crt -CAkey praxis-ca.key -CAcreateserial -days 825 \
        -extfile server.ext -out server.crt 2>/dev/null
    install -o postgres -g postgres -m 0644 server.crt "$data/server.crt"
    install -o postgres -g postgres -m 0600 server.key "$data/server.key"
    mkdir -p "$(dirname "$ca_file")"
    install -m 0644 praxis-ca.crt "$ca_file"
    echo "Praxis-CA: $ca_dir/praxis-ca.crt (auf jeden Arbeitsplatz nach $ca_file kopieren)"
    ;;
server)
    # TLS with the certificate above, passwords only as SCRAM, and the
    # server notices a vanished workstation within seconds.
    cat >"$conf/conf.d-praxis.conf" <<EOF
listen_addresses = '$listen'
ssl = on
ssl_cert_file = '$data/server.crt'
ssl_key_file = '$data/server.key'
ssl_min_protocol_version = 'TLSv1.2'
password_encryption = 'scram-sha-256'
tcp_keepalives_idle = 5
tcp_keepalives_interval = 2
tcp_keepalives_count = 2
tcp_user_timeout = 9000
EOF
    chown postgres: "$conf/conf.d-praxis.conf"
    chmod 0644 "$conf/conf.d-praxis.conf"
    grep -q "^include_if_exists = 'conf.d-praxis.conf'" "$conf/postgresql.conf" \
        || printf "\ninclude_if_exists = 'conf.d-praxis.conf'\n" >>"$conf/postgresql.conf"
    # Only the superuser on the server's own socket, and TLS with SCRAM from
    # the practice network; Debian's "host ... 127.0.0.1/32" and "::1/128"
    # lines would accept a password without TLS, so none is kept.
    cp -p "$conf/pg_hba.conf" "$conf/pg_hba.conf.vorher"
    cat >"$conf/pg_hba.conf" <<EOF
# TYPE   DATABASE  USER      ADDRESS        METHOD
local    all       postgres                 peer
hostssl  $db  all       $net  scram-sha-256
hostssl  $db  all       127.0.0.1/32   scram-sha-256
hostssl  $db  all       ::1/128        scram-sha-256
EOF
    chown postgres: "$conf/pg_hba.conf"
    chmod 0640 "$conf/pg_hba.conf"
    $restart
    ;;
owner)
    # Not a superuser: it owns the practice database (PostgreSQL 15 lets only
    # the owner create tables in its schema public) and may create the
    # database's filing role.
    id "$owner" >/dev/null 2>&1 || die "Linux-Benutzer $owner gibt es nicht (adduser $owner)"
    superuser_sql postgres <<EOF
DO \$\$ BEGIN CREATE ROLE $owner LOGIN CREATEROLE; EXCEPTION WHEN duplicate_object THEN NULL; END \$\$;
CREATE DATABASE $db OWNER $owner;
REVOKE CONNECT, TEMPORARY ON DATABASE $db FROM PUBLIC;
GRANT CONNECT ON DATABASE $db TO $owner;
EOF
    password=$(new_password)
    set_password "$owner" "$password"
    write_pgpass "$owner" "$owner" "$password"
    echo "Rolle $owner besitzt die Datenbank $db; Kennwort in ~$owner/.pgpass"
    ;;
user)
    # The workstation signs in with the role named like the Linux login.
    [ $# -gt 0 ] || die "user braucht die Linux-Anmeldenamen"
    for login in "$@"; do
        printf 'DO $$ BEGIN CREATE ROLE %s LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$;\n' "$login" \
            | superuser_sql postgres
        password=$(new_password)
        set_password "$login" "$password"
        write_pgpass "$login" "$login" "$password"
        echo "Rolle $login angelegt; Kennwort in ~$login/.pgpass"
    done
    ;;
grant)
    [ $# -gt 0 ] || die "grant braucht die Linux-Anmeldenamen"
    # db init names the filing role after the database (<database>_ablage);
    # a practice set up by an older version has the one pellidor_ablage.
    role=$(echo "SELECT rolname FROM pg_roles WHERE rolname IN ('${db}_ablage', 'pellidor_ablage') ORDER BY rolname = 'pellidor_ablage' LIMIT 1" \
        | superuser_sql "$db")
    [ -n "$role" ] || die "die Ablagerolle fehlt: erst pellidor-admin db init"
    printf 'GRANT CONNECT ON DATABASE %s TO %s;\n' "$db" "$role" | superuser_sql "$db"
    for login in "$@"; do
        printf 'GRANT %s TO %s;\n' "$role" "$login" | superuser_sql "$db"
        echo "GRANT $role TO $login;"
    done
    ;;
backup)
    folder=${1:?backup braucht <Ordner> <Datenstamm>}
    root=${2:?backup braucht <Ordner> <Datenstamm>}
    stamp=$(date +%Y-%m-%d)
    mkdir -p "$folder"
    chmod 0700 "$folder"
    # Roles and their passwords first (a dump of one database holds no role),
    # then the database, then the practice's settings; DATA/ after these.
    as_postgres pg_dumpall -h "$socket" -p "$port" --globals-only >"$folder/rollen-$stamp.sql"
    as_postgres pg_dump -h "$socket" -p "$port" -Fc "$db" >"$folder/$db-$stamp.dump"
    tar -C "$root" -cf "$folder/config-$stamp.tar" CONFIG
    chmod 0600 "$folder/rollen-$stamp.sql" "$folder/$db-$stamp.dump" "$folder/config-$stamp.tar"
    echo "$folder/rollen-$stamp.sql $folder/$db-$stamp.dump $folder/config-$stamp.tar"
    ;;
restore)
    folder=${1:?restore braucht <Ordner> <Datenstamm>}
    root=${2:?restore braucht <Ordner> <Datenstamm>}
    roles=$(ls "$folder"/rollen-*.sql | sort | tail -n 1)
    dump=$(ls "$folder"/"$db"-*.dump | sort | tail -n 1)
    config=$(ls "$folder"/config-*.tar | sort | tail -n 1)
    # The roles' file also names the superuser, who exists already: that
    # one statement fails, every other must not.
    as_postgres psql -h "$socket" -p "$port" -d postgres -qAtX -f - <"$roles" 2>&1 \
        | { grep -v 'role "postgres" already exists' || true; } >&2
    # --create: the database with its owner and who may connect to it.
    as_postgres pg_restore -h "$socket" -p "$port" -d postgres --create --exit-on-error <"$dump"
    mkdir -p "$root"
    tar -C "$root" -xf "$config"
    echo "wiederhergestellt: Rollen, Datenbank $db und $root/CONFIG; jetzt DATA/ zurückspielen und pellidor-admin check"
    ;;
*)
    sed -n '2,24p' "$0" >&2
    exit 2
    ;;
esac
