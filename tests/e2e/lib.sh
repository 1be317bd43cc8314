# Helpers for end-to-end runs of the real programs under Xvfb, driven with
# xdotool. Source this file from a test script that runs under `tests/with-xvfb.sh`.
#
# Expected in the environment:
#   E2E_BIN_DIR     folder of Pellidor and PellidorNA
#   E2E_ADMIN       the pellidor-admin program (to create users)
#   E2E_GRAB        the screen-grab helper (pellidor_screengrab)
#   E2E_DPI         logical DPI the programs use on the display (default 96)
#   E2E_FOLIANT_INI optional: configuration file to name the practice in (see e2e_registry)
#
# Passwords handed to these functions are never echoed.

set -euo pipefail

E2E_DPI="${E2E_DPI:-96}"
E2E_PID=""
E2E_WINDOW=""
E2E_PROGRAM=""

e2e_fail() {
    echo "E2E FEHLER: $*" >&2
    exit 1
}

# A private temporary folder holding HOME, the XDG folders, the registry file
# and the program's output; removed when the script ends.
e2e_init() {
    command -v xdotool >/dev/null || e2e_fail "xdotool fehlt"
    command -v xprop >/dev/null || e2e_fail "xprop fehlt"
    [ -n "${DISPLAY:-}" ] || e2e_fail "kein DISPLAY: unter tests/with-xvfb.sh starten"
    E2E_TMP="$(mktemp -d "${TMPDIR:-/tmp}/pellidor-e2e.XXXXXX")"
    export HOME="$E2E_TMP/home"
    export XDG_CONFIG_HOME="$HOME/.config"
    export XDG_DATA_HOME="$HOME/.local/share"
    export XDG_RUNTIME_DIR="$E2E_TMP/run"
    export PELLIDOR_HKCU_FILE="$E2E_TMP/HKCU.reg"
    # The real display, whatever the calling test environment chose.
    export QT_QPA_PLATFORM=xcb
    unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
    trap e2e_cleanup EXIT
}

e2e_cleanup() {
    if [ -n "$E2E_PID" ] && kill -0 "$E2E_PID" 2>/dev/null; then
        kill "$E2E_PID" 2>/dev/null || true
        wait "$E2E_PID" 2>/dev/null || true
    fi
    rm -rf "$E2E_TMP"
}

# e2e_make_practice <data root> <login> <password> <patient number>
# A small practice: configuration, one user with a password, the user's
# current patient, a catalogue with a few groups and record definitions.
e2e_make_practice() {
    local root="$1" login="$2" password="$3" patid="$4"
    mkdir -p "$root/CONFIG/USER" "$root/CONFIG/PATIENTS" "$root/CONFIG/AKTE" "$root/AKTEN" "$root/DATA"
    printf '[PATH]\r\nAKTEN=%s\r\nDATA=%s\r\n[PROGRAM]\r\nIMPORTSHOWALLGROUPS=0\r\n[PROCESSING]\r\nSTDAKTEEventExpirationDays=30\r\n' \
        "$root/AKTEN" "$root/DATA" >"$root/CONFIG/STDCONF.INI"
    printf '[Patient]\r\nPATID=%s\r\n' "$patid" >"$root/CONFIG/USER/$login.INI"
    printf '[STAMMDATEN]\r\nGesamtName=Müller, Erika (geb. 12.03.1961)\r\nPatientFallNr=%s\r\n' "$patid" \
        >"$root/CONFIG/PATIENTS/$patid.INI"
    cat >"$root/CONFIG/AKTE/KATALOG.INI" <<'EOF'
[GRUPPE]
NAME=Akten-Eingang
TITEL=Befund extern|BEFEXT
TITEL=Arztbrief|BRIEF
[GRUPPE]
NAME=Labor
UNTERGRUPPE=Blutbild
TITEL=Kleines Blutbild|LABKBB
TITEL=Großes Blutbild|LABGBB
UNTERGRUPPE=Urin
TITEL=Urinstatus|LABURIN
[GRUPPE]
NAME=Bildgebung
TITEL=Röntgen Thorax|RTHORAX
TITEL=Sonographie|SONO
EOF
    : >"$root/CONFIG/AKTE/STANDARD.HLA"
    printf '%s\n' "$password" |
        "$E2E_ADMIN" --data-root "$root" add-user "$login" --name "Dr. Anna Arzt" --id AA --default-right 3 >/dev/null
}

# e2e_add_bernd <data root> <password>: a second user, bernd (id BB), whose
# current patient is 2503 (Schulz, Otto; block 3).
e2e_add_bernd() {
    local root="$1" password="$2"
    printf '%s\n' "$password" |
        "$E2E_ADMIN" --data-root "$root" add-user bernd --name "Bernd Berger" --id BB --default-right 3 >/dev/null
    printf '[Patient]\r\nPATID=2503\r\n' >"$root/CONFIG/USER/bernd.INI"
    printf '[STAMMDATEN]\r\nGesamtName=Schulz, Otto\r\nPatientFallNr=2503\r\n' >"$root/CONFIG/PATIENTS/2503.INI"
}

# e2e_registry <data root> <login>: the user's registry store naming both.
# With E2E_FOLIANT_INI set (the configuration file of an installed program,
# /etc/pellidor/FOLIANT.INI), the data root is written there as WORKPATH and
# the registry names only the user, so the program has to find the practice
# through the FOLIANT.INI beside its real executable.
e2e_registry() {
    local root="$1" login="$2"
    if [ -n "${E2E_FOLIANT_INI:-}" ]; then
        printf '[STANDARD]\r\nWORKPATH=%s\r\n' "$root" >"$E2E_FOLIANT_INI" ||
            e2e_fail "$E2E_FOLIANT_INI nicht schreibbar"
        cat >"$PELLIDOR_HKCU_FILE" <<EOF
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]
"LastUser"="$login"
EOF
        return 0
    fi
    cat >"$PELLIDOR_HKCU_FILE" <<EOF
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Norvex Software\\LOGIN]
"LAST_FOLIANT_DATA_APPPATH"="$root"

[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]
"LastUser"="$login"
EOF
}

# e2e_listing <folder>: every file with size and content hash, sorted; two
# listings compare equal only when nothing was added, removed or changed.
e2e_listing() {
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha1sum)
    (cd "$1" && find . -type d | sort)
}

# e2e_start <program> <arguments...>: starts the program in the background.
e2e_start() {
    E2E_PROGRAM="$1"
    shift
    "$E2E_BIN_DIR/$E2E_PROGRAM" "$@" >"$E2E_TMP/stdout.txt" 2>"$E2E_TMP/stderr.txt" &
    E2E_PID=$!
}

# e2e_wait_window <title> [seconds]: id of the first window with exactly that
# title; also remembered in E2E_WINDOW.
e2e_wait_window() {
    local title="$1" seconds="${2:-20}" id=""
    local deadline=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$deadline" ]; do
        id="$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)"
        if [ -n "$id" ]; then
            E2E_WINDOW="$id"
            echo "$id"
            return 0
        fi
        if [ -n "$E2E_PID" ] && ! kill -0 "$E2E_PID" 2>/dev/null; then
            e2e_fail "Programm beendet, bevor das Fenster \"$title\" erschien"
        fi
        sleep 0.2
    done
    e2e_fail "kein Fenster \"$title\" nach ${seconds}s"
}

# e2e_sign_in <password>: answers the suite's sign-in prompt.
e2e_sign_in() {
    local id
    id="$(e2e_wait_window Anmeldung)"
    xdotool windowfocus --sync "$id"
    sleep 0.3
    xdotool type --delay 20 -- "$1"
    xdotool key Return
}

# e2e_sign_in_as <login> <password>: answers the sign-in prompt under another
# name and waits for the dialog. The prompt offers the registry's user with
# the cursor in the password field: back to the user field, replace the name,
# then the password.
e2e_sign_in_as() {
    local prompt
    prompt="$(e2e_wait_window Anmeldung 30)"
    xdotool windowfocus --sync "$prompt"
    sleep 0.3
    xdotool key --delay 60 shift+Tab ctrl+a
    xdotool type --delay 20 -- "$1"
    xdotool key --delay 60 Tab
    xdotool type --delay 20 -- "$2"
    xdotool key Return
    e2e_wait_gone "$prompt"
    e2e_wait_dialog "PDF Import" 30 Anmeldung >/dev/null
    e2e_wait_window "PDF Import" >/dev/null
}

# e2e_window_kind: "<type> <fixed|sizable>" of the current window as the X
# server sees it: its EWMH window type (UTILITY, NORMAL, ...) and whether its
# size hints pin minimum and maximum to one size.
e2e_window_kind() {
    local hints type min max
    hints="$(xprop -id "$E2E_WINDOW" WM_NORMAL_HINTS)"
    type="$(xprop -id "$E2E_WINDOW" _NET_WM_WINDOW_TYPE | sed -n 's/.*= _NET_WM_WINDOW_TYPE_\([A-Z]*\).*/\1/p')"
    min="$(sed -n 's/.*minimum size: //p' <<<"$hints")"
    max="$(sed -n 's/.*maximum size: //p' <<<"$hints")"
    if [ -n "$min" ] && [ "$min" = "$max" ]; then
        echo "$type fixed"
    else
        echo "$type sizable"
    fi
}

# Design-time places of the dialog's controls in twips: left top width height.
declare -A E2E_TWIPS=(
    [CGRUPPE]="240 2040 7095 345"
    [CTITELS]="240 2730 7095 345"
    [CTITEL]="240 3420 7095 345"
    [CMEMO]="240 4350 7095 1935"
    [NVButton1]="4860 6720 1005 405"
    [NVButton2]="5910 6720 1305 405"
    [NVButton3]="150 8220 345 315"
)

# e2e_control_centre <program> <control>: "x y" of the control's centre
# relative to the dialog's client area, in pixels.
e2e_control_centre() {
    local left top width height
    read -r left top width height <<<"$(e2e_control_rect "$1" "$2")"
    echo "$((left + width / 2)) $((top + height / 2))"
}

# e2e_click <control>: a real mouse click on a control of the dialog.
e2e_click() {
    local name="$1" x y wx wy
    read -r x y <<<"$(e2e_control_centre "$E2E_PROGRAM" "$name")"
    eval "$(xdotool getwindowgeometry --shell "$E2E_WINDOW" | grep -E '^(X|Y)=')"
    wx=$X
    wy=$Y
    xdotool mousemove --sync $((wx + x)) $((wy + y))
    sleep 0.2
    xdotool click 1
}

# e2e_type <text>: types into the focused control.
e2e_type() {
    xdotool type --delay 20 -- "$1"
}

# e2e_screenshot <file.png>: the whole screen.
e2e_screenshot() {
    mkdir -p "$(dirname "$1")"
    "$E2E_GRAB" "$1" || e2e_fail "Bildschirmfoto fehlgeschlagen"
}

# e2e_screenshot_window <file.png> [margin]: the current window and a margin around it.
e2e_screenshot_window() {
    local margin="${2:-8}" X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$E2E_WINDOW" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    mkdir -p "$(dirname "$1")"
    "$E2E_GRAB" "$1" $((X - margin)) $((Y - margin)) $((WIDTH + 2 * margin)) $((HEIGHT + 2 * margin)) ||
        e2e_fail "Bildschirmfoto fehlgeschlagen"
}

# e2e_wait_exit [seconds]: waits for the program and prints its exit status.
e2e_wait_exit() {
    local seconds="${1:-10}"
    local deadline=$((SECONDS + seconds))
    while kill -0 "$E2E_PID" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || e2e_fail "Programm nach ${seconds}s nicht beendet"
        sleep 0.1
    done
    local status=0
    wait "$E2E_PID" || status=$?
    E2E_PID=""
    echo "$status"
}

# ---------------------------------------------------------------------------
# Lists, message boxes, the record-window stand-in and the stores.

# e2e_control_rect <program> <control>: "left top width height" of the control
# in pixels, relative to the dialog's client area.
e2e_control_rect() {
    local program="$1" name="$2" left top width height
    [ -n "${E2E_TWIPS[$name]:-}" ] || e2e_fail "unbekanntes Steuerelement $name"
    read -r left top width height <<<"${E2E_TWIPS[$name]}"
    if [ "$program" = PellidorNA ]; then
        left=$((left - 30))
        top=$((top + 150))
    fi
    echo "$((left * E2E_DPI / 1440)) $((top * E2E_DPI / 1440)) $((width * E2E_DPI / 1440)) $((height * E2E_DPI / 1440))"
}

# e2e_popups: ids of the visible override-redirect windows (the open list of
# a combo is one; message boxes and dialogs are not).
e2e_popups() {
    local id
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null || true); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes'; then
            echo "$id"
        fi
    done
}

# e2e_find_dialog <title>: id of a visible ordinary window with exactly that
# title, or nothing. The open list of a combo carries the program's name as
# well, like the message boxes; it is left out.
e2e_find_dialog() {
    local id
    for id in $(xdotool search --onlyvisible --name "^${1}\$" 2>/dev/null || true); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: no'; then
            echo "$id"
            return 0
        fi
    done
}

# e2e_wait_dialog <title> [seconds] [forbidden title]: waits for a message box
# or dialog with that title and prints its id; fails when the program ends
# first or when a window with the forbidden title shows up on the way.
e2e_wait_dialog() {
    local title="$1" seconds="${2:-20}" forbidden="${3:-}" id=""
    local deadline=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$deadline" ]; do
        id="$(e2e_find_dialog "$title")"
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        if [ -n "$forbidden" ] && [ -n "$(e2e_find_dialog "$forbidden")" ]; then
            e2e_fail "unerwartetes Fenster \"$forbidden\" statt \"$title\""
        fi
        if [ -n "$E2E_PID" ] && ! kill -0 "$E2E_PID" 2>/dev/null; then
            e2e_fail "Programm beendet, bevor das Fenster \"$title\" erschien"
        fi
        sleep 0.1
    done
    e2e_fail "kein Fenster \"$title\" nach ${seconds}s"
}

# e2e_wait_gone <window id> [seconds]: waits until the window is no longer shown.
e2e_wait_gone() {
    local id="$1" seconds="${2:-10}"
    local deadline=$((SECONDS + seconds))
    while xdotool search --onlyvisible --name '' 2>/dev/null | grep -qx "$id"; do
        [ "$SECONDS" -lt "$deadline" ] || e2e_fail "Fenster $id nach ${seconds}s noch sichtbar"
        sleep 0.1
    done
}

# e2e_answer <window id> <keys...>: gives the window the keyboard and presses keys.
e2e_answer() {
    local id="$1"
    shift
    xdotool windowfocus --sync "$id"
    sleep 0.2
    xdotool key --delay 80 "$@"
    e2e_wait_gone "$id"
}

# e2e_choose <control> <row>: opens the list of an editable combo with a real
# click on its arrow, moves to the row (counted from 0) with the keyboard and
# takes it with Return, as a user chooses an entry.
e2e_choose() {
    local name="$1" row="$2" left top width height X Y popup="" i
    read -r left top width height <<<"$(e2e_control_rect "$E2E_PROGRAM" "$name")"
    eval "$(xdotool getwindowgeometry --shell "$E2E_WINDOW" | grep -E '^(X|Y)=')"
    [ -z "$(e2e_popups)" ] || e2e_fail "eine Liste ist schon offen"
    # The arrow sits at the right end of the field.
    xdotool mousemove --sync $((X + left + width - 8)) $((Y + top + height / 2))
    sleep 0.1
    xdotool click 1
    for i in $(seq 50); do
        popup="$(e2e_popups | head -n 1)"
        [ -n "$popup" ] && break
        sleep 0.1
    done
    [ -n "$popup" ] || e2e_fail "die Liste von $name öffnet sich nicht"
    sleep 0.2
    local keys=(Home)
    for ((i = 0; i < row; i++)); do
        keys+=(Down)
    done
    keys+=(Return)
    xdotool key --delay 60 "${keys[@]}"
    e2e_wait_gone "$popup" 5
    sleep 0.2
}

# e2e_listener_start <title>: maps the record-window stand-in with that title
# (E2E_NOTICE names the program) and waits until it is shown.
e2e_listener_start() {
    [ -n "${E2E_NOTICE:-}" ] || e2e_fail "E2E_NOTICE fehlt"
    E2E_LISTENER_OUT="$E2E_TMP/notices.txt"
    "$E2E_NOTICE" "$1" 120 >"$E2E_LISTENER_OUT" 2>&1 &
    E2E_LISTENER_PID=$!
    trap 'e2e_listener_kill; e2e_cleanup' EXIT
    local deadline=$((SECONDS + 10))
    until grep -qx READY "$E2E_LISTENER_OUT"; do
        kill -0 "$E2E_LISTENER_PID" 2>/dev/null || e2e_fail "Empfängerfenster beendet: $(cat "$E2E_LISTENER_OUT")"
        [ "$SECONDS" -lt "$deadline" ] || e2e_fail "Empfängerfenster nicht bereit"
        sleep 0.1
    done
}

e2e_listener_kill() {
    if [ -n "${E2E_LISTENER_PID:-}" ]; then
        kill "$E2E_LISTENER_PID" 2>/dev/null || true
        wait "$E2E_LISTENER_PID" 2>/dev/null || true
        E2E_LISTENER_PID=""
    fi
}

# e2e_listener_stop: ends the stand-in and prints the notices it received.
e2e_listener_stop() {
    e2e_listener_kill
    grep '^NOTICE' "$E2E_LISTENER_OUT" || true
}

# e2e_sql <database> <query>: one query through the sqlite3 command-line
# program, opened read-only.
e2e_sql() {
    sqlite3 -readonly -batch -noheader "$1" "$2"
}

# e2e_expect <what> <expected> <actual>: names the difference when there is one.
e2e_expect() {
    if [ "$2" != "$3" ]; then
        e2e_fail "$1: erwartet [$2], gefunden [$3]"
    fi
}

# e2e_await_exit <variable> [seconds]: waits for the program and stores its
# exit status in the named variable. Call it directly, not inside $(...): only
# the shell that started the program can wait for it; the copy of the shell
# running a command substitution cannot, and now and then reports -1.
e2e_await_exit() {
    local -n e2e_status_out="$1"
    local e2e_seconds="${2:-10}"
    local e2e_deadline=$((SECONDS + e2e_seconds))
    while kill -0 "$E2E_PID" 2>/dev/null; do
        [ "$SECONDS" -lt "$e2e_deadline" ] || e2e_fail "Programm nach ${e2e_seconds}s nicht beendet"
        sleep 0.1
    done
    local e2e_code=0
    wait "$E2E_PID" || e2e_code=$?
    E2E_PID=""
    e2e_status_out="$e2e_code"
}
