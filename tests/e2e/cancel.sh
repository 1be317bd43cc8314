#!/usr/bin/env bash
# The real program signs in, shows "PDF Import" as the window of its build,
# and Abbrechen ends it with status 0 without writing anything into the practice.
#   cancel.sh <Pellidor|PellidorNA>
# With E2E_SCREEN_DIR set, a screenshot of the dialog is saved there as <program>.png.
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 4711
e2e_registry "$root" anna
document="$E2E_TMP/Befund vom Labor.pdf"
printf '%%PDF-1.4\n%% e2e\n' >"$document"

before="$(e2e_listing "$root"; sha1sum "$document")"

e2e_start "$program" "$document"
e2e_sign_in "$password"
e2e_wait_window "PDF Import" >/dev/null
sleep 0.5
kind="$(e2e_window_kind)"
case "$program" in
    Pellidor) expected="UTILITY fixed" ;;   # tool window: no task-bar button, not resizable
    PellidorNA) expected="NORMAL sizable" ;;
esac
[ "$kind" = "$expected" ] || e2e_fail "Fensterart \"$kind\" statt \"$expected\""
if [ -n "${E2E_SCREEN_DIR:-}" ]; then
    e2e_screenshot_window "$E2E_SCREEN_DIR/$program.png"
fi

e2e_click NVButton2
e2e_await_exit status 10
[ "$status" = 0 ] || e2e_fail "Exit-Status $status statt 0"

after="$(e2e_listing "$root"; sha1sum "$document")"
if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") >&2 || true
    e2e_fail "in der Praxis wurde etwas geschrieben"
fi
echo "$program: Abbrechen beendet mit Status 0, nichts geschrieben"
