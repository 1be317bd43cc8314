#!/usr/bin/env bash
# Signing in under another name. The registry names anna, whose password is not
# remembered, so the suite's sign-in asks; bernd types his own login and
# password there. The dialog is then bernd's: the document is filed for
# bernd's current patient with bernd as its author, never into anna's patient;
# the registry store names bernd as the last user, bernd's password is
# remembered under bernd, and the next start signs bernd in without asking.
#   switch.sh <Pellidor|PellidorNA>
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

root="$E2E_TMP/praxis"
anna_pw="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
bernd_pw="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$anna_pw" 4711
e2e_add_bernd "$root" "$bernd_pw"
e2e_registry "$root" anna
document="$E2E_TMP/Befund Schulz.pdf"
printf '%%PDF-1.4\n%% e2e schulz\n' >"$document"
hluser="$XDG_DATA_HOME/QTXDATA/HLUSER.INI"

e2e_listener_start "FOLIANT-5 Akte"
e2e_start "$program" "$document"
e2e_sign_in_as bernd "$bernd_pw"
if [ -n "${E2E_SCREEN_DIR:-}" ]; then
    e2e_screenshot_window "$E2E_SCREEN_DIR/switch-$program.png"
fi
e2e_choose CTITEL 0        # Befund extern
e2e_click NVButton1
if [ "$program" = Pellidor ]; then
    e2e_answer "$(e2e_wait_dialog Pellidor 20)" Tab space   # Nein
fi
e2e_await_exit status 20
e2e_expect "Exit-Status nach OK" 0 "$status"
e2e_expect "Nachricht an das Aktenfenster" "NOTICE 256 256 13" "$(e2e_listener_stop)"

# Patient 2503 is block 3; anna's patient 4711 (block 5) got nothing.
[ ! -e "$root/AKTEN/5.MDB" ] || e2e_fail "es wurde in die Akte von annas Patient abgelegt"
db="$root/AKTEN/3.MDB"
[ -f "$db" ] || e2e_fail "keine Aktendatenbank $db"
e2e_expect "Eintrag" "2503|Akten-Eingang|Befund extern|BEFEXT|BB" \
    "$(e2e_sql "$db" "SELECT CAST(PatientID AS INTEGER) || '|' || Gruppe || '|' || Titel || '|' || MATCHCODE || '|' || ErstelltVon FROM PatientAkte")"

tr -d '\r' <"$PELLIDOR_HKCU_FILE" | grep -qx '"LastUser"="bernd"' || e2e_fail "LastUser nennt nicht bernd"
tr -d '\r' <"$PELLIDOR_HKCU_FILE" | grep -qx "\"LAST_FOLIANT_DATA_APPPATH\"=\"$root\"" ||
    e2e_fail "der Datenpfad im Registrierungsspeicher ging verloren"
tr -d '\r' <"$hluser" | grep -q '^bernd=sb1:' || e2e_fail "bernds Kennwort ist nicht unter bernd gemerkt"
if tr -d '\r' <"$hluser" | grep -q '^anna='; then
    e2e_fail "unter anna wurde ein Kennwort gemerkt"
fi

# The next start is bernd's, signed in with the remembered password.
e2e_start "$program" "$document"
e2e_wait_dialog "PDF Import" 30 Anmeldung >/dev/null
e2e_wait_window "PDF Import" >/dev/null
sleep 0.3
[ -z "$(e2e_find_dialog Anmeldung)" ] || e2e_fail "der zweite Start fragt nach der Anmeldung"
e2e_click NVButton2
e2e_await_exit status 10
e2e_expect "Exit-Status nach Abbrechen" 0 "$status"
echo "$program: Anmeldung als bernd statt anna, abgelegt für bernds Patient, nächster Start als bernd"
