#!/usr/bin/env bash
# A practice whose records live on the practice server: the real program files
# through its dialog into a database of the test cluster, is asked the
# duplicate question for the same document again (Nein), and a cancelled
# recipient choice withdraws the entry with its checksum row. Then
# pellidor-admin check finds nothing. No record file is made in the practice.
#   server_filing.sh <Pellidor|PellidorNA>
# Needs PELLIDOR_TEST_PG_STATE (the running test cluster, see scripts/test-pg-cluster.sh).
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

socket="$(cat "${PELLIDOR_TEST_PG_STATE:?kein Testcluster}")"
database="e2e_$$_$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')"
pg() { psql -h "$socket" -U postgres -d "$database" -qAtX -c "$1"; }
psql -h "$socket" -U postgres -d postgres -qAtX -c "CREATE DATABASE $database" >/dev/null
drop_database() {
    psql -h "$socket" -U postgres -d postgres -qAtX -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null 2>&1 || true
}
trap 'drop_database; e2e_cleanup' EXIT

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 2500
printf '[DATENBANK]\r\nServer=host=%s user=postgres dbname=%s\r\n' "$socket" "$database" >>"$root/CONFIG/STDCONF.INI"
"$E2E_ADMIN" --data-root "$root" db init >/dev/null
printf '[LABKBB]\nSTATUS=2\nEREIGNIS=1\nEMPFAENGER=anna\n[LABGBB]\nSTATUS=3\nEREIGNIS=1\nEMPFAENGER=\n' \
    >>"$root/CONFIG/AKTE/STANDARD.HLA"
e2e_registry "$root" anna
mkdir -p "$E2E_TMP/Scan"

# file_once <document> <title row>: up to OK; the caller answers what follows.
# Only the first start asks for the password; later ones remember the sign-in.
signed_in=""
file_once() {
    e2e_start "$program" "$1"
    [ -n "$signed_in" ] || e2e_sign_in "$password"
    signed_in=1
    e2e_wait_window "PDF Import" >/dev/null
    e2e_choose CGRUPPE 1
    e2e_choose CTITELS 0
    e2e_choose CTITEL "$2"
    e2e_click NVButton1
}
audit() { pg "SELECT string_agg(outcome, ',' ORDER BY id) FROM audit"; }

document="$E2E_TMP/Scan/Befund.pdf"
{ printf '%%PDF-1.4\n'; head -c 32768 /dev/urandom; printf '\n%%%%EOF\n'; } >"$document"
cp "$document" "$E2E_TMP/Scan/Befund nochmal.pdf"

# 1. Filed; the event names the fixed recipient.
file_once "$document" 0
if [ "$program" = Pellidor ]; then
    e2e_answer "$(e2e_wait_dialog Pellidor 20 "Empfänger auswählen")" Tab space # keep the source
fi
e2e_await_exit status 20
e2e_expect "Exit-Status" 0 "$status"
e2e_expect "Einträge auf dem Server" 1 "$(pg 'SELECT count(*) FROM patientakte')"
e2e_expect "Block, Patient, Titel" "2|2500|Kleines Blutbild" "$(pg 'SELECT block, patientid, titel FROM patientakte')"
e2e_expect "Prüfsummen" 1 "$(pg 'SELECT count(*) FROM patientakte_checksum')"
e2e_expect "Ereignis" "2500|anna" "$(pg 'SELECT "PatientID", "LoginName" FROM events_named')"
e2e_expect "Ablagekennung" 1 "$(pg 'SELECT count(*) FROM patientakte WHERE filing_id IS NOT NULL')"
e2e_expect "Protokoll" "filed" "$(audit)"
[ -z "$(ls -A "$root/AKTEN")" ] || e2e_fail "Aktendatenbank im Ordner AKTEN angelegt"
[ ! -e "$root/WORKFLOW/EVENTS.DB" ] || e2e_fail "Ereignisdatei angelegt"
e2e_expect "Kopien" 1 "$(ls -A "$root/DATA/2" | wc -l)"

# 2. The same content again: the duplicate question, answered Nein (Escape).
file_once "$E2E_TMP/Scan/Befund nochmal.pdf" 0
e2e_answer "$(e2e_wait_dialog "$program" 20 "Empfänger auswählen")" Escape
e2e_await_exit status 20
e2e_expect "Einträge nach Nein" 1 "$(pg 'SELECT count(*) FROM patientakte')"
e2e_expect "Kopien nach Nein" 1 "$(ls -A "$root/DATA/2" | wc -l)"

# 3. A recipient choice cancelled: entry and checksum row withdrawn.
other="$E2E_TMP/Scan/Anderer Befund.pdf"
{ printf '%%PDF-1.4\n'; head -c 32768 /dev/urandom; printf '\n%%%%EOF\n'; } >"$other"
file_once "$other" 1
e2e_answer "$(e2e_wait_dialog "Empfänger auswählen" 20 "$program")" Escape
e2e_await_exit status 20
e2e_expect "Einträge nach Abbruch" 1 "$(pg 'SELECT count(*) FROM patientakte')"
e2e_expect "Prüfsummen nach Abbruch" 1 "$(pg 'SELECT count(*) FROM patientakte_checksum')"
# The entry's "filed" row came with it; its withdrawal and the filing's end follow.
e2e_expect "Protokoll am Ende" "filed,duplicate declined,filed,withdrawn,cancelled" "$(audit)"
e2e_expect "Kopien nach Abbruch" 1 "$(ls -A "$root/DATA/2" | wc -l)"

# 4. check reads the server.
report="$("$E2E_ADMIN" --data-root "$root" check 2>&1)" || e2e_fail "check: $report"
[[ "$report" == *"Praxis-Server, 1 Einträge"*"Keine Befunde."* ]] || e2e_fail "check: $report"
echo "$program: über den Praxis-Server abgelegt, Duplikat abgelehnt, Abbruch zurückgenommen, check ohne Befunde"
