#!/usr/bin/env bash
# Refusals through the real dialog. A user whose level for a title is below 2
# chooses it: the program's message box appears, Return closes it, the title
# is emptied and remembered as empty for the sub-heading. OK with the empty
# title then does nothing (no box, the dialog stays), and Abbrechen ends the
# program with status 0: no copy, no record entry, no event, no notice.
#   refusal.sh <Pellidor|PellidorNA>
# With E2E_SCREEN_DIR set, a screenshot of the refusal is saved there.
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 4711
"$E2E_ADMIN" --data-root "$root" set-right anna LABURIN 1 >/dev/null
printf '[LABURIN]\r\nSTATUS=1\r\nEREIGNIS=1\r\nEMPFAENGER=anna\r\n' >>"$root/CONFIG/AKTE/STANDARD.HLA"
# A remembered title that is no longer in the list stays as typed text.
printf '[FIRSTINSERTMATCHES]\r\nUrin=Alter Titel\r\n' >>"$root/CONFIG/USER/anna.INI"
e2e_registry "$root" anna
document="$E2E_TMP/Urin.pdf"
printf '%%PDF-1.4\n%% e2e urin\n' >"$document"
stores() { for dir in AKTEN DATA WORKFLOW; do [ ! -d "$root/$dir" ] || e2e_listing "$root/$dir"; done; sha1sum "$document"; }
before="$(stores)"

e2e_listener_start "FOLIANT-5 Akte"
e2e_start "$program" "$document"
e2e_sign_in "$password"
e2e_wait_window "PDF Import" >/dev/null

e2e_choose CGRUPPE 1        # Labor
e2e_choose CTITELS 1        # Urin
e2e_choose CTITEL 0         # Urinstatus, level 1 for anna
box="$(e2e_wait_dialog "$program" 10)"
if [ -n "${E2E_SCREEN_DIR:-}" ]; then
    e2e_screenshot "$E2E_SCREEN_DIR/refusal-$program.png"
fi
e2e_answer "$box" Return
[ -z "$(e2e_find_dialog "$program")" ] || e2e_fail "die Meldung kam ein zweites Mal"
# The program writes the profile once the box is closed: given a moment on
# a loaded machine.
deadline=$((SECONDS + 5))
until tr -d '\r' <"$root/CONFIG/USER/anna.INI" | grep -qx 'Urin='; do
    [ "$SECONDS" -lt "$deadline" ] || e2e_fail "der gemerkte Titel für Urin wurde nicht geleert"
    sleep 0.1
done

# OK with the emptied title: nothing happens, the dialog stays.
e2e_click NVButton1
deadline=$((SECONDS + 2))
while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$E2E_PID" 2>/dev/null || e2e_fail "OK ohne Titel hat das Programm beendet"
    [ -z "$(e2e_find_dialog "$program")" ] || e2e_fail "OK ohne Titel zeigt eine Meldung"
    sleep 0.1
done
[ -n "$(e2e_find_dialog "PDF Import")" ] || e2e_fail "der Dialog ist nach OK ohne Titel verschwunden"

e2e_click NVButton2
e2e_await_exit status 10
e2e_expect "Exit-Status" 0 "$status"
e2e_expect "Nachrichten an das Aktenfenster" "" "$(e2e_listener_stop)"
after="$(stores)"
if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") >&2 || true
    e2e_fail "es wurde etwas abgelegt"
fi
echo "$program: Titel ohne Berechtigung abgewiesen, OK ohne Titel ohne Wirkung, nichts abgelegt"
