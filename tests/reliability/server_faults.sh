#!/usr/bin/env bash
# Several workstations file into the same patients on a practice server over
# TLS while the server gets into trouble, one fault after another:
#   netz    one workstation's network drops for a while (its link goes down:
#           its packets vanish without an answer), then comes back
#   kill    the postmaster and every server process are killed (SIGKILL),
#           the server is started again a few seconds later
#   stopp   the server is shut down (pg_ctl stop -m fast) and started again
#   frost   the postmaster and every server process are stopped (SIGSTOP)
#           and continued (SIGCONT) later
# In each phase one workstation is held between its entry's rows and its
# COMMIT when the fault comes, so that a COMMIT is certainly lost.
# Judged afterwards: every filing ends within a bound counted from its start
# or from the start of the fault, whichever is later; every failure says in
# German, on one line, what happened to the practice server, and never
# something else (a password, a lock, a server that is not running while it
# only was out of reach); while one workstation is cut off, every other's
# filing succeeds; a document already in the record is never filed again
# behind the duplicate question (some documents are filed again on purpose,
# and the question is answered No); every reported entry exists with its
# copy and every copy has its entry, except the copies of filings that said
# they could not tell.
#
# The server runs in a network namespace of its own, behind a bridge; each
# workstation runs in its own namespace with its own host name. Needs root
# and `ip netns`; exits 77 (skipped) without them.
#   server_faults.sh [workstations]
#
# Expects REL_DRIVER (the filing driver) and REL_ADMIN (pellidor-admin).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# ---- One workstation: files documents in batches until told to stop. ----
#   server_faults.sh --arbeitsplatz <n> <folder of the run> <pid of the run>
# Runs inside the workstation's namespaces; its host name is set here, and
# its names are looked up in files only (see nsswitch.conf below). It also
# stops by itself when the run is gone, after 10 minutes or after 6000
# documents.
if [ "${1:-}" = "--arbeitsplatz" ]; then
    set +e
    n=$2 run=$3 main=$4
    hostname "ap$n"
    mount --bind "$run/nsswitch.conf" /etc/nsswitch.conf || exit 1
    scan="$run/scan"
    out="$run/ap$n.txt"
    declare -a earlier_4711=() earlier_4712=()
    count=0 batch=0
    until_s=$(($(date +%s) + 600))
    while [ ! -e "$run/aufhoeren" ] && kill -0 "$main" 2>/dev/null && [ "$(date +%s)" -lt "$until_s" ] \
        && [ "$count" -lt 6000 ]; do
        patient=$((4711 + batch % 2))
        docs=()
        for k in 1 2 3; do
            count=$((count + 1))
            doc="$scan/ap$n-$(printf %05d "$count").pdf"
            declare -n earlier="earlier_$patient"
            # Every third document is one this workstation filed before for
            # the same patient, under a name of its own.
            if [ "$k" = 3 ] && [ "${#earlier[@]}" -gt 0 ]; then
                doc="${doc%.pdf}-wieder.pdf"
                cp "${earlier[RANDOM % ${#earlier[@]}]}" "$doc"
            else
                head -c $(((4 + RANDOM % 36) * 1024)) /dev/urandom >"$doc"
                earlier+=("$doc")
            fi
            unset -n earlier
            docs+=("$doc")
        done
        "$REL_DRIVER" --data-root "$run/praxis" --patient "$patient" --decline-duplicates --times \
            --hold-before-commit "$run/halt-ap$n" "${docs[@]}" >>"$out" 2>>"$run/ap$n.err"
        batch=$((batch + 1))
        # A person's pace, not a loop's: a little while between the batches.
        sleep "0.$((1 + RANDOM % 3))"
    done
    exit 0
fi

source "$here/lib.sh"
stations="${1:-5}"
# Four of them are each held at the COMMIT in one phase.
[ "$stations" -ge 4 ] && [ "$stations" -le 9 ] || rel_fail "4 bis 9 Arbeitsplätze"

# ---- What the run needs; without it the test is skipped. ----
[ "$(id -u)" -eq 0 ] || rel_skip "braucht root (Netz-Namensräume, Server als postgres)"
[ -x "${REL_ADMIN:-}" ] || rel_fail "REL_ADMIN nicht gesetzt"
for tool in ip unshare openssl runuser psql; do
    command -v "$tool" >/dev/null || rel_skip "$tool fehlt"
done
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$bindir" ] && [ -x "$bindir/initdb" ] || rel_skip "kein PostgreSQL-Server in /usr/lib/postgresql"
id postgres >/dev/null 2>&1 || rel_skip "kein Benutzer postgres"
probe="pfs-$$-probe"
ip netns add "$probe" >/dev/null 2>&1 || rel_skip "ip netns nicht nutzbar"
usable=0
ip netns exec "$probe" unshare --uts --mount true >/dev/null 2>&1 && usable=1
ip netns del "$probe" >/dev/null 2>&1 || true
[ "$usable" = 1 ] || rel_skip "unshare --uts --mount in einem Netz-Namensraum nicht nutzbar"
# The server's name must be in no file (see nsswitch.conf below).
host=praxisserver.praxis.test
! getent -s files hosts "$host" >/dev/null || rel_skip "$host steht in /etc/hosts"

# Namespaces left by a run that was killed before it could clean up.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^pfs-[0-9]+-' || true); do
    made_by=${ns#pfs-}
    made_by=${made_by%%-*}
    kill -0 "$made_by" 2>/dev/null || ip netns del "$ns" 2>/dev/null || true
done

rel_init
chmod 0755 "$REL_TMP"
run="$REL_TMP"
started_run=$(date +%s)

# ---- Network: the server behind a bridge, one link per workstation. ----
ns_srv="pfs-$$-srv"
net=10.77.0
srv_ip=$net.1
ws_ns() { echo "pfs-$$-ap$1"; }

declare -a loops=()
pgdata="$run/pg/data"
sock="$run/pg/sock"
pg_as() { runuser -u postgres -- "$@"; }
postmaster() { head -n 1 "$pgdata/postmaster.pid" 2>/dev/null || true; }
server_procs() {
    local pm
    pm=$(postmaster)
    [ -n "$pm" ] || return 0
    echo "$pm"
    pgrep -P "$pm" || true
}
teardown() {
    touch "$run/aufhoeren"
    local p c
    for p in "${loops[@]+"${loops[@]}"}"; do
        for c in $(pgrep -P "$p" || true); do kill -TERM "$c" 2>/dev/null || true; done
        kill -TERM "$p" 2>/dev/null || true
    done
    # A frozen server first goes on, then it is shut down.
    for p in $(server_procs); do kill -CONT "$p" 2>/dev/null || true; done
    if [ -f "$pgdata/postmaster.pid" ]; then
        timeout 30 ip netns exec "$ns_srv" runuser -u postgres -- "$bindir/pg_ctl" -D "$pgdata" -m immediate -w stop \
            >/dev/null 2>&1 || true
        for p in $(server_procs); do kill -KILL "$p" 2>/dev/null || true; done
    fi
    for i in $(seq 1 "$stations"); do ip netns del "$(ws_ns "$i")" 2>/dev/null || true; done
    ip netns del "$ns_srv" 2>/dev/null || true
}
REL_CLEANUPS+=(teardown)
trap 'exit 1' INT TERM

ip netns add "$ns_srv"
ip -n "$ns_srv" link set lo up
ip -n "$ns_srv" link add br0 type bridge
ip -n "$ns_srv" addr add "$srv_ip/24" dev br0
ip -n "$ns_srv" link set br0 up
for i in $(seq 1 "$stations"); do
    ns=$(ws_ns "$i")
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$ns_srv" link add "ap$i" type veth peer name eth0 netns "$ns"
    ip -n "$ns_srv" link set "ap$i" master br0 up
    ip -n "$ns" addr add "$net.$((10 + i))/24" dev eth0
    ip -n "$ns" link set eth0 up
done

# ---- The practice CA and the server's certificate for its DNS name. ----
ca="$run/ca"
mkdir -p "$ca"
(
    cd "$ca"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Praxis-CA -keyout praxis-ca.key -out praxis-ca.crt
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout server.key -out server.csr
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$host" >server.ext
    openssl x509 -req -in server.csr -CA praxis-ca.crt -CAkey praxis-ca.key -CAcreateserial -days 2 \
        -extfile server.ext -out server.crt
) >/dev/null 2>&1 || rel_fail "Zertifikate nicht erstellt"
chmod 0644 "$ca/praxis-ca.crt"

# ---- The cluster: TLS with SCRAM over the network, the superuser on the socket only. ----
db=pfs_praxis
mkdir -p "$pgdata" "$sock"
chown -R postgres: "$run/pg"
pg_as "$bindir/initdb" -D "$pgdata" -U postgres -A trust -E UTF8 --locale=C --no-sync >"$run/pg/initdb.log" \
    || rel_fail "initdb misslang"
install -o postgres -g postgres -m 0644 "$ca/server.crt" "$pgdata/server.crt"
install -o postgres -g postgres -m 0600 "$ca/server.key" "$pgdata/server.key"
cat >>"$pgdata/postgresql.conf" <<EOF
listen_addresses = '$srv_ip'
port = 5432
unix_socket_directories = '$sock'
fsync = off
max_connections = 60
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
ssl_min_protocol_version = 'TLSv1.2'
password_encryption = 'scram-sha-256'
tcp_keepalives_idle = 5
tcp_keepalives_interval = 2
tcp_keepalives_count = 2
tcp_user_timeout = 9000
EOF
cat >"$pgdata/pg_hba.conf" <<EOF
# TYPE   DATABASE  USER      ADDRESS        METHOD
local    all       postgres                 trust
hostssl  $db       all       $net.0/24      scram-sha-256
EOF
start_server() {
    ip netns exec "$ns_srv" runuser -u postgres -- "$bindir/pg_ctl" -D "$pgdata" -l "$run/pg/server.log" -w -t 60 \
        start >>"$run/pg/pg_ctl.log" 2>&1
}
start_server || rel_fail "Server startet nicht"
superuser() { psql -h "$sock" -p 5432 -U postgres -d "${2:-postgres}" -qAtX -v ON_ERROR_STOP=1 -c "$1"; }
new_password() { head -c 18 /dev/urandom | base64 | tr -d '/+='; }
pgpass() { # <file> <role> <password>
    install -m 0600 /dev/null "$1"
    printf '%s:5432:%s:%s:%s\n' "$host" "$db" "$2" "$3" >"$1"
}

# The owner of the practice database runs db init; each workstation signs in
# with a role of its own that is a member of the filing role (as
# scripts/praxis-server-setup.sh sets a practice up).
owner=pfs_besitzer
pw=$(new_password)
superuser "CREATE ROLE $owner LOGIN CREATEROLE PASSWORD '$pw'" >/dev/null
superuser "CREATE DATABASE $db OWNER $owner" >/dev/null
superuser "REVOKE CONNECT, TEMPORARY ON DATABASE $db FROM PUBLIC" >/dev/null
superuser "GRANT CONNECT ON DATABASE $db TO $owner" >/dev/null
pgpass "$run/besitzer.pgpass" "$owner" "$pw"

root="$run/praxis"
scan="$run/scan"
rel_practice "$root"
mkdir -p "$root/DATA" "$root/LOG" "$scan"
setting="host=$host hostaddr=$srv_ip port=5432 dbname=$db sslmode=verify-full sslrootcert=$ca/praxis-ca.crt"
ip netns exec "$(ws_ns 1)" env PGPASSFILE="$run/besitzer.pgpass" \
    "$REL_ADMIN" --data-root "$root" db init --server "$setting user=$owner" >"$run/dbinit.log" 2>&1 \
    || { cat "$run/dbinit.log" >&2; rel_fail "db init durch den Besitzer über TLS misslang"; }
superuser "GRANT CONNECT ON DATABASE $db TO ${db}_ablage" >/dev/null
for i in $(seq 1 "$stations"); do
    pw=$(new_password)
    superuser "CREATE ROLE pfs_ap$i LOGIN PASSWORD '$pw'" >/dev/null
    superuser "GRANT ${db}_ablage TO pfs_ap$i" "$db" >/dev/null
    pgpass "$run/ap$i.pgpass" "pfs_ap$i" "$pw"
done
printf '[DATENBANK]\nServer=%s\n' "$setting" >>"$root/CONFIG/STDCONF.INI"

# One filing from the first workstation before any fault.
rel_document "$scan/probe.pdf" 8
probe_out=$(ip netns exec "$(ws_ns 1)" env PGUSER=pfs_ap1 PGPASSFILE="$run/ap1.pgpass" \
    "$REL_DRIVER" --data-root "$root" --na "$scan/probe.pdf" 2>&1) || rel_fail "Ablage vor den Störungen: $probe_out"
as_ap1() { ip netns exec "$(ws_ns 1)" env PGUSER=pfs_ap1 PGPASSFILE="$run/ap1.pgpass" "$@"; }
[ "$(as_ap1 psql "$setting" -qAtX -c 'SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()')" = t ] \
    || rel_fail "die Verbindung des Arbeitsplatzes ist nicht verschlüsselt"
if as_ap1 psql "host=$srv_ip port=5432 dbname=$db sslmode=disable" -qAtX -c 'SELECT 1' >/dev/null 2>&1; then
    rel_fail "eine Verbindung ohne TLS wurde angenommen"
fi

# ---- The workstations file until the end of the run. ----
# A practice without a name server of its own: the workstations find the
# server by its address (hostaddr), and its name, which the certificate
# names, is in no file they look names up in. Whatever the machine's
# resolver would say, a workstation's own mount namespace sees this file.
sed -E 's/^hosts:.*/hosts: files/' /etc/nsswitch.conf >"$run/nsswitch.conf"
grep -q '^hosts: files$' "$run/nsswitch.conf" || echo 'hosts: files' >>"$run/nsswitch.conf"
now_ms() { date +%s%3N; }
for i in $(seq 1 "$stations"); do
    : >"$run/ap$i.txt"
    ip netns exec "$(ws_ns "$i")" env PGUSER="pfs_ap$i" PGPASSFILE="$run/ap$i.pgpass" REL_DRIVER="$REL_DRIVER" \
        unshare --uts --mount -- bash "$here/server_faults.sh" --arbeitsplatz "$i" "$run" $$ &
    loops+=($!)
done

# A pause that a signal ends at once (bash runs its traps only between commands).
pause() {
    sleep "$1" &
    wait $!
}

# Events: "<phase> <what> <ms>", one a line.
events="$run/ereignisse.txt"
: >"$events"
mark() { echo "$1 $2 $(now_ms)" >>"$events"; }

# Holds workstation $1 between its entry's rows and its COMMIT; returns once it is there.
hold() {
    local flag="$run/halt-ap$1" waited=0
    touch "$flag"
    until [ -e "$flag.erreicht" ]; do
        sleep 0.02
        waited=$((waited + 1))
        [ "$waited" -lt 1000 ] || rel_fail "Arbeitsplatz $1 erreicht das COMMIT nicht"
    done
}
release() { rm -f "$run/halt-ap$1.erreicht"; }

pause 6
# 1. The network of workstation 1 drops while its COMMIT is under way.
hold 1
mark netz start
ip -n "$ns_srv" link set ap1 down
release 1
# Its transaction stays open on the server until the server notices the
# silence (keepalives, about 9 s): the others file meanwhile.
pause 2
open_tx=$(superuser "SELECT count(*) FROM pg_stat_activity WHERE usename = 'pfs_ap1' AND state LIKE 'idle in transaction%'")
[ "$open_tx" -ge 1 ] || rel_fail "netz: keine offene Transaktion des abgeschnittenen Arbeitsplatzes auf dem Server"
pause 13
ip -n "$ns_srv" link set ap1 up
mark netz ende
pause 8

# 2. The postmaster and all its processes killed; started again after 3 s.
hold 2
mark kill start
procs=$(server_procs)
[ -n "$procs" ] || rel_fail "kein Serverprozess"
# shellcheck disable=SC2086
kill -KILL $procs 2>/dev/null || true
release 2
pause 3
start_server || rel_fail "Server startet nach dem Abbruch nicht"
mark kill ende
pause 8

# 3. The server shut down properly, started again after 10 s.
hold 3
mark stopp start
ip netns exec "$ns_srv" runuser -u postgres -- "$bindir/pg_ctl" -D "$pgdata" -m fast -w -t 60 stop >/dev/null \
    || rel_fail "Server hält nicht an"
release 3
pause 10
start_server || rel_fail "Server startet nach dem Anhalten nicht"
mark stopp ende
pause 8

# 4. The server frozen for 15 s: postmaster first, so that it forks no
# process that would escape.
hold 4
mark frost start
pm=$(postmaster)
kill -STOP "$pm"
frozen=("$pm")
for p in $(pgrep -P "$pm" || true); do
    kill -STOP "$p" && frozen+=("$p")
done
release 4
pause 15
kill -CONT "${frozen[@]}" 2>/dev/null || true
mark frost ende
pause 10

touch "$run/aufhoeren"
for p in "${loops[@]}"; do wait "$p" || true; done
loops=()
ended_run=$(date +%s)

# ---- Judging. ----
# One line per filing: workstation, kind, document, message or stored copy,
# start, duration, first message, questions, copy left, line break.
all="$run/ablagen.tsv"
for i in $(seq 1 "$stations"); do
    awk -F'\t' -v ws="$i" '
        $1 == "OK" || $1 == "FEHLER" || $1 == "DOPPELT" {
            start = ""; dauer = ""; meldung = ""; fragen = ""; kopie = ""; umbruch = ""
            for (f = 3; f <= NF; ++f) {
                if ($f ~ /^start=/) start = substr($f, 7)
                else if ($f ~ /^dauer_ms=/) dauer = substr($f, 10)
                else if ($f ~ /^meldung_ms=/) meldung = substr($f, 12)
                else if ($f ~ /^fragen=/) fragen = substr($f, 8)
                else if ($f ~ /^kopie=/) kopie = substr($f, 7)
                else if ($f ~ /^umbruch=/) umbruch = substr($f, 9)
            }
            if (start == "" || dauer == "") { print "ohne Zeiten: " $0 > "/dev/stderr"; bad = 1 }
            printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", ws, $1, $2, $3, start, dauer, meldung, fragen, kopie, umbruch
            next
        }
        { print "unerwartete Zeile: " $0 > "/dev/stderr"; bad = 1 }
        END { exit bad }' "$run/ap$i.txt" >>"$all" || rel_fail "Ausgabe von Arbeitsplatz $i nicht lesbar"
    # On standard error the program notes only an audit line that could not
    # go to the server (it goes to the workstation's file then).
    if grep -v '^Pellidor: Protokollzeile nicht auf dem Praxis-Server gespeichert: ' "$run/ap$i.err" >&2; then
        rel_fail "Arbeitsplatz $i schrieb Unerwartetes auf die Fehlerausgabe"
    fi
done
[ -s "$all" ] || rel_fail "keine Ablage"

# The server's view: entries, and entries of one patient with one checksum.
superuser "SELECT a.id, a.patientid, a.file FROM patientakte a" "$db" | tr '|' '\t' >"$run/eintraege.tsv"
doubled=$(superuser "SELECT patientid || ' ' || sha256 || ' ' || count(*) FROM patientakte_checksum
                     GROUP BY patientid, sha256 HAVING count(*) > 1" "$db")
workstations=$(superuser "SELECT count(DISTINCT workstation) FROM audit WHERE workstation LIKE 'ap%'" "$db")

# Every filing ends within this bound, and shows its first message within it,
# counted from its start or from the start of the fault it met, whichever is
# later. A filing met a fault when it ran between the fault's start and a
# little after its end.
bound_ms=20000
settle_ms=5000
: >"$run/ungewiss.txt"
judged=0
awk -F'\t' -v bound="$bound_ms" -v settle="$settle_ms" -v victim=1 \
    -v doubled="$doubled" -v stations="$stations" -v workstations="$workstations" \
    -v entries="$run/eintraege.tsv" -v undecided="$run/ungewiss.txt" -v events="$events" '
    function fail(what) { print "VERLETZT\t" what; ++violations }
    # The text without what stands in brackets (the words of libpq and of
    # the server, which may be English) and without paths.
    function bare(t,   prev) {
        do { prev = t; gsub(/\([^()]*\)/, "", t) } while (t != prev)
        gsub(/\/[^ ]*/, "", t)
        return t
    }
    BEGIN {
        while ((getline line < events) > 0) {
            split(line, e, " ")
            if (e[2] == "start") { faultStart[e[1]] = e[3]; order[++phases] = e[1] }
            else faultEnd[e[1]] = e[3]
        }
        while ((getline line < entries) > 0) {
            split(line, e, "\t")
            entryOf[e[3]] = e[1]
            docWithEntry[substr(e[3], index(e[3], "_") + 1)] = 1
        }
        # What each fault may be called (one of these), and what it is not.
        network = "nicht erreichbar|nicht zu erreichen|kein Weg|antwortet nicht|nicht innerhalb von [0-9]+ Sekunden beantwortet"
        gone = "läuft nicht oder nimmt an dieser Adresse keine Verbindungen an|gestartet oder beendet|beendet oder gestartet|beendet oder neu gestartet"
        broken = "abgebrochen|brach beim Abschließen des Eintrags ab"
        allowed["netz"] = network "|" broken
        wrong["netz"] = gone
        allowed["kill"] = gone "|" broken
        wrong["kill"] = network
        allowed["stopp"] = allowed["kill"]
        wrong["stopp"] = wrong["kill"]
        allowed["frost"] = "antwortet nicht|nicht innerhalb von [0-9]+ Sekunden beantwortet|" broken
        wrong["frost"] = gone "|nicht erreichbar|nicht zu erreichen"
        never = "Kennwort|Benutzer|stimmt nicht|Rechnername|Zertifikat|verschlüsselte Verbindung|gesperrt|55P03|Recht|Schema|Regel der Datenbank|kein freier Ablagename|kein Eintrag gefunden|Berechtigung"
        english = "(^|[^A-Za-z])(could|connection|closed|timeout|expired|terminat|failed|error|unexpected|refused|the|server|not|no route|received|lost|reset)([^A-Za-z]|$)"
    }
    {
        ws = $1; kind = $2; doc = $3; text = $4; start = $5 + 0; dauer = $6 + 0; meldung = $7; fragen = $8; kopie = $9
        end = start + dauer
        phase = "ruhig"
        for (k = 1; k <= phases; ++k) {
            p = order[k]
            if (start < faultEnd[p] + settle && end > faultStart[p]) { phase = p; break }
        }
        ref = (phase != "ruhig" && faultStart[phase] > start) ? faultStart[phase] : start
        took = end - ref
        count[phase]++; outcome[phase, kind]++
        if (took > longest[phase]) longest[phase] = took
        who = phase ": ap" ws " " doc
        if (meldung != "-" && meldung != "") {
            shown = start + meldung - ref
            if (shown > longestShown[phase]) longestShown[phase] = shown
            if (shown > bound) fail(who ": erste Meldung nach " shown " ms")
        }
        if (took > bound) fail(who ": Ablage endete nach " took " ms (" kind " " text ")")
        name = doc; sub(/.*\//, "", name)
        if (doc ~ /-wieder\.pdf$/) refiled[kind]++
        if (kind == "DOPPELT") {
            if (fragen !~ /doppelt:N/) fail(who ": als schon abgelegt gemeldet ohne die Frage")
            if (name in docWithEntry) fail(who ": abgelehnt, aber doch eingetragen")
            next
        }
        if (kind == "OK") {
            if (phase == "netz" && ws != victim && start < faultEnd["netz"] && end > faultStart["netz"]) othersFiled++
            if ((getline dummy < text) < 0) fail(who ": gemeldete Kopie fehlt: " text)
            close(text)
            stored = text; sub(/.*\//, "", stored)
            if (!(stored in entryOf)) fail(who ": gemeldeter Eintrag fehlt auf dem Server: " stored)
            if (fragen ~ /ungeprueft/) fail(who ": abgelegt ohne Prüfung auf dasselbe Dokument")
            next
        }
        # A failure: its message, judged once, with every reason that speaks against it.
        fehler[phase, ws]++
        why = ""
        if ($10 != "") why = why "; mehrzeilig"
        if (text !~ /Praxis-Server/) why = why "; nennt den Praxis-Server nicht"
        if (text ~ never) why = why "; falscher Grund"
        if (bare(text) ~ english) why = why "; englisch außerhalb der Klammern"
        if (phase == "ruhig") why = why "; Fehler ohne Störung"
        else if (phase == "netz" && ws != victim) why = why "; ein anderer Arbeitsplatz als der abgeschnittene scheiterte"
        else {
            if (text !~ allowed[phase]) why = why "; nennt keinen Grund, der zur Störung passt"
            if (text ~ wrong[phase]) why = why "; nennt einen Grund, der nicht zur Störung passt"
        }
        if (text ~ /ließ sich nicht feststellen/) {
            unknown[phase, ws]++
            if (kopie == "" && !(name in docWithEntry)) why = why "; ungewiss, aber weder Kopie noch Eintrag"
            if (kopie != "") print kopie > undecided
        } else {
            if (kopie != "") why = why "; Kopie geblieben, obwohl gescheitert: " kopie
            if (name in docWithEntry) why = why "; als gescheitert gemeldet, aber eingetragen"
        }
        if (why != "") fail(who ": " substr(why, 3) ": " text)
    }
    END {
        if (doubled != "") fail("zwei Einträge eines Patienten mit derselben Prüfsumme (Patient, Prüfsumme, Zahl): " doubled)
        if (workstations + 0 != stations) fail("das Protokoll des Servers nennt " workstations " statt " stations " Arbeitsplätze")
        if (phases && !othersFiled) fail("netz: kein anderer Arbeitsplatz legte ab, solange einer abgeschnitten war")
        # Each fault must have hit: a lost COMMIT at the held workstation.
        held["netz"] = 1; held["kill"] = 2; held["stopp"] = 3; held["frost"] = 4
        for (k = 1; k <= phases; ++k) {
            p = order[k]
            if (!((p, held[p]) in unknown)) fail(p ": die Ablage im COMMIT von ap" held[p] " meldete kein ungewisses Ergebnis")
        }
        printf "%-6s %7s %5s %7s %6s %9s %11s %13s\n", "Phase", "Ablagen", "OK", "DOPPELT", "FEHLER", "ungewiss", "längste_ms", "1.Meldung_ms"
        n = 1; names[1] = "ruhig"
        for (k = 1; k <= phases; ++k) names[++n] = order[k]
        for (k = 1; k <= n; ++k) {
            p = names[k]
            u = 0
            for (w = 1; w <= stations; ++w) u += unknown[p, w]
            printf "%-6s %7d %5d %7d %6d %9d %11d %13d\n", p, count[p], outcome[p, "OK"], outcome[p, "DOPPELT"], outcome[p, "FEHLER"], u, longest[p], longestShown[p]
        }
        printf "Abgelegt von den anderen Arbeitsplätzen, während ap%d abgeschnitten war: %d\n", victim, othersFiled
        printf "Derselbe Inhalt noch einmal: %d als schon abgelegt abgelehnt (Frage mit Nein), %d abgelegt (das erste Mal gescheitert), %d gescheitert\n", refiled["DOPPELT"], refiled["OK"], refiled["FEHLER"]
        exit (violations > 0)
    }' "$all" >"$run/urteil.txt" || judged=1

# What filing promises, read from the store and the server.
checked=0
check_out=$(as_ap1 "$REL_DRIVER" --check "$root" --sources "$scan" --undecided "$run/ungewiss.txt") || checked=1

grep -v '^VERLETZT' "$run/urteil.txt"
echo "$check_out"
echo "Störungen bei $stations Arbeitsplätzen: $(wc -l <"$all") Ablagen in $((ended_run - started_run)) s," \
    "Schranke $((bound_ms / 1000)) s ab Ablage- oder Störungsbeginn"
if [ "$judged" != 0 ]; then
    # Grouped by kind (without paths, documents and filing ids), then a few in full.
    echo "Verstöße nach Art:" >&2
    grep '^VERLETZT' "$run/urteil.txt" | cut -f2- \
        | sed -E 's#/[^ ]*/##g; s#ap[0-9]+ ap[0-9]+-[0-9]+(-wieder)?\.pdf#apN DOKUMENT#; s#ap[0-9]+-[0-9]+(-wieder)?\.pdf#DOKUMENT#g;
                 s#[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}#KENNUNG#g' \
        | sort | uniq -c | sort -rn >&2
    echo "Die ersten im Einzelnen:" >&2
    grep '^VERLETZT' "$run/urteil.txt" | head -n 5 >&2
    rel_fail "$(grep -c '^VERLETZT' "$run/urteil.txt") Verstöße bei den Ablagen"
fi
[ "$checked" = 0 ] || rel_fail "Prüfung der Ablage"
