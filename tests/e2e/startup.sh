#!/usr/bin/env bash
# Two starts of the real program on one practice. The first asks for the
# password once and remembers it sealed, never in plain text; the second signs
# in without asking and shows the dialog with the group list filled: the third
# group of the catalogue, one without sub-headings, and its second title are
# chosen and filed, and the record entry names them.
#   startup.sh <Pellidor|PellidorNA>
# With E2E_SCREEN_DIR set, screenshots of the dialog after each start are saved
# there (user label, patient name and document path can be looked at in them).
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 4711
block=5
e2e_registry "$root" anna
document="$E2E_TMP/Sono rechts.pdf"
printf '%%PDF-1.4\n%% e2e sono\n' >"$document"
hluser="$XDG_DATA_HOME/QTXDATA/HLUSER.INI"
[ ! -e "$hluser" ] || e2e_fail "HLUSER.INI gibt es schon vor dem ersten Start"

e2e_listener_start "FOLIANT-5 Akte"

# First start: nothing remembered, so the sign-in asks once.
e2e_start "$program" "$document"
prompt="$(e2e_wait_window Anmeldung 30)"
e2e_sign_in "$password"
e2e_wait_gone "$prompt"
e2e_wait_dialog "PDF Import" 30 Anmeldung >/dev/null
e2e_wait_window "PDF Import" >/dev/null
sleep 0.3
[ -z "$(e2e_find_dialog Anmeldung)" ] || e2e_fail "die Anmeldung fragt ein zweites Mal"
if [ -n "${E2E_SCREEN_DIR:-}" ]; then
    e2e_screenshot_window "$E2E_SCREEN_DIR/startup-$program-first.png"
fi
e2e_click NVButton2
e2e_await_exit status 10
e2e_expect "Exit-Status nach Abbrechen" 0 "$status"

# The password is remembered under the user's name, sealed, not readable.
[ -f "$hluser" ] || e2e_fail "HLUSER.INI fehlt nach der Anmeldung"
tr -d '\r' <"$hluser" | grep -q '^anna=sb1:' || e2e_fail "kein versiegeltes Kennwort für anna in HLUSER.INI"
if grep -qF -- "$password" "$hluser"; then
    e2e_fail "das Kennwort steht lesbar in HLUSER.INI"
fi
e2e_expect "Rechte von HLUSER.KEY" 600 "$(stat -c %a "$XDG_DATA_HOME/QTXDATA/HLUSER.KEY")"

# Second start: signed in with the remembered password, no prompt at all.
e2e_start "$program" "$document"
e2e_wait_dialog "PDF Import" 30 Anmeldung >/dev/null
e2e_wait_window "PDF Import" >/dev/null
if [ -n "${E2E_SCREEN_DIR:-}" ]; then
    e2e_screenshot_window "$E2E_SCREEN_DIR/startup-$program-second.png"
fi
e2e_choose CGRUPPE 2        # Bildgebung: no sub-headings, its titles at once
e2e_choose CTITEL 1         # Sonographie
e2e_click NVButton1
if [ "$program" = Pellidor ]; then
    e2e_answer "$(e2e_wait_dialog Pellidor 20 "Empfänger auswählen")" Tab space   # Nein
fi
e2e_await_exit status 20
e2e_expect "Exit-Status nach OK" 0 "$status"
[ -z "$(e2e_find_dialog Anmeldung)" ] || e2e_fail "die Anmeldung hat doch gefragt"
e2e_expect "Nachricht an das Aktenfenster" "NOTICE 256 256 13" "$(e2e_listener_stop)"

db="$root/AKTEN/$block.MDB"
[ -f "$db" ] || e2e_fail "keine Aktendatenbank $db"
e2e_expect "Eintrag" "Bildgebung||Sonographie|SONO|0|AA" \
    "$(e2e_sql "$db" "SELECT Gruppe || '|' || SUBGruppe || '|' || Titel || '|' || MATCHCODE || '|' || Status || '|' || ErstelltVon FROM PatientAkte")"
# SONO has no definition: no event.
if [ -f "$root/WORKFLOW/EVENTS.DB" ]; then
    e2e_expect "Ereignisse" 0 "$(e2e_sql "$root/WORKFLOW/EVENTS.DB" 'SELECT COUNT(*) FROM EVENTS')"
fi
[ -f "$document" ] || e2e_fail "die Quelle fehlt"
echo "$program: erster Start fragte einmal, zweiter Start ohne Anmeldung, Gruppenliste gefüllt"
