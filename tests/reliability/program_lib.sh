# Runs of the real program under Xvfb for the fault and bad-input tests, on
# top of the end-to-end helpers (tests/e2e/lib.sh). Expects, besides what
# that file names, REL_DRIVER (the filing driver, for its data-root check).

source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"

REL_SKIP=77

rel_fail() {
    echo "FEHLER: $*" >&2
    if [ -s "${E2E_TMP:-/nonexistent}/stderr.txt" ]; then
        echo "--- Fehlerausgabe des Programms:" >&2
        head -n 40 "$E2E_TMP/stderr.txt" >&2
    fi
    exit 1
}

rel_skip() {
    echo "übersprungen: $*"
    exit "$REL_SKIP"
}

# rel_choose_title: picks the first title of the chosen group as a user
# would: opens the title list with the mouse, takes the entry with the keyboard.
rel_choose_title() {
    e2e_choose CTITEL 0
}

# rel_answer_box <keys...>: waits for the next message box (it carries the
# program's name as its caption; the open list of a combo is left out) and
# answers it with the keys.
rel_answer_box() {
    local id
    id="$(e2e_wait_dialog "$E2E_PROGRAM" 20)"
    e2e_answer "$id" "$@"
}

# rel_no_sanitizer_report: the program's error output holds no report of
# AddressSanitizer or UndefinedBehaviorSanitizer.
rel_no_sanitizer_report() {
    if grep -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$E2E_TMP/stderr.txt" >&2; then
        rel_fail "Bericht eines Sanitizers"
    fi
}

# rel_clean_exit <status>: ended by itself, not by a signal.
rel_clean_exit() {
    [ "$1" -lt 128 ] || rel_fail "durch Signal $(($1 - 128)) beendet"
    rel_no_sanitizer_report
}

# rel_wait_exit [seconds]: the program's exit status, waited for in this
# shell (a command substitution would run `wait` in a subshell, which cannot
# collect a child of this one).
rel_wait_exit() {
    e2e_wait_exit "${1:-20}" >"$E2E_TMP/status.txt"
    cat "$E2E_TMP/status.txt"
}

# rel_wait_dialog <password> [seconds]: waits for the dialog, answering the
# sign-in prompt on the way when the program asks (after a remembered
# sign-in it does not).
rel_wait_dialog() {
    local password="$1" seconds="${2:-30}" id
    local deadline=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$deadline" ]; do
        id="$(xdotool search --onlyvisible --name '^PDF Import$' 2>/dev/null | head -n 1 || true)"
        if [ -n "$id" ]; then
            E2E_WINDOW="$id"
            return 0
        fi
        if [ -n "$(xdotool search --onlyvisible --name '^Anmeldung$' 2>/dev/null || true)" ]; then
            e2e_sign_in "$password"
            sleep 0.5
        fi
        kill -0 "$E2E_PID" 2>/dev/null || rel_fail "Programm beendet, bevor der Dialog erschien"
        sleep 0.2
    done
    rel_fail "kein Dialog nach ${seconds}s"
}
