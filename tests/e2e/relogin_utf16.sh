#!/usr/bin/env bash
# Re-login with a registry store saved as UTF-16LE with a byte-order mark, as
# the registry editor exports it (the programs read it but cannot write
# "LastUser" back into it). anna signs in, presses the re-login button and
# signs in as bernd: the dialog is then bernd's, OK files for bernd's patient
# with bernd as author, and the program ends.
#   relogin_utf16.sh <Pellidor|PellidorNA>
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

root="$E2E_TMP/praxis"
anna_pw="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
bernd_pw="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$anna_pw" 4711
e2e_add_bernd "$root" "$bernd_pw"
e2e_registry "$root" anna
utf8="$(cat "$PELLIDOR_HKCU_FILE")"
{
    printf '\xff\xfe'
    printf '%s\n' "$utf8" | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE
} >"$PELLIDOR_HKCU_FILE"
store_before="$(sha1sum <"$PELLIDOR_HKCU_FILE")"
document="$E2E_TMP/Befund Schulz.pdf"
printf '%%PDF-1.4\n%% e2e relogin utf16\n%%%%EOF\n' >"$document"

e2e_start "$program" "$document"
e2e_sign_in "$anna_pw"
e2e_wait_dialog "PDF Import" 30 Anmeldung >/dev/null
e2e_wait_window "PDF Import" >/dev/null
sleep 0.3
e2e_click NVButton3 # re-login
e2e_sign_in_as bernd "$bernd_pw"
sleep 0.3
e2e_choose CTITEL 0 # Befund extern
e2e_click NVButton1
if [ "$program" = Pellidor ]; then
    e2e_answer "$(e2e_wait_dialog Pellidor 20)" Tab space # Nein
fi
e2e_await_exit status 20
e2e_expect "Exit-Status nach OK" 0 "$status"

[ ! -e "$root/AKTEN/5.MDB" ] || e2e_fail "es wurde in die Akte von annas Patient abgelegt"
db="$root/AKTEN/3.MDB"
[ -f "$db" ] || e2e_fail "keine Aktendatenbank $db: nichts abgelegt"
e2e_expect "Eintrag" "2503|BB" "$(e2e_sql "$db" "SELECT CAST(PatientID AS INTEGER) || '|' || ErstelltVon FROM PatientAkte")"
e2e_expect "Registrierungsspeicher unverändert" "$store_before" "$(sha1sum <"$PELLIDOR_HKCU_FILE")"
echo "$program: erneute Anmeldung mit UTF-16-Registrierungsspeicher, abgelegt als bernd"
