#!/usr/bin/env bash
# The preview beside the dialog, with the real program and its real child
# program: the window "Vorschau – <name>" stands beside "PDF Import" as its
# tool window and follows it, shows page 1 (the red mark is found on a
# screenshot where the document has it), Bild ab and Bild auf turn the page,
# F9 hides it and the next start remembers that, F9 brings it back; then
# the document is written anew after it was shown, OK asks whether to file
# the changed document, Nein files nothing and keeps the dialog, and the
# next OK files the document now shown.
#   preview.sh <Pellidor|PellidorNA>
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init
[ -n "${E2E_TESTDOC:-}" ] || e2e_fail "E2E_TESTDOC fehlt"

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 4711
block=5
e2e_registry "$root" anna
mkdir -p "$E2E_TMP/Scan"
document="$E2E_TMP/Scan/Scan_0042.pdf"
"$E2E_TESTDOC" pdf-markiert "$document"
profile="$root/CONFIG/USER/anna.INI"
shots="${E2E_SCREEN_DIR:-$E2E_TMP/screens}"
mkdir -p "$shots"
# The caption names the document and, once the dialog has read it, the
# patient it is shown for (a pattern, as xdotool matches it).
preview_title="Vorschau – Scan_0042\.pdf( – für .*)?"

# geometry <window id>: "x y width height" of the window on the screen.
geometry() {
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    echo "$X $Y $WIDTH $HEIGHT"
}

# mark_on_preview <name> <r> <g> <b> [seconds]: waits until the preview shows
# a mark of that colour and prints where it lies on the page (thousandths).
mark_on_preview() {
    local name="$1" r="$2" g="$3" b="$4" seconds="${5:-20}" x y w h found=""
    local deadline=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$deadline" ]; do
        read -r x y w h <<<"$(geometry "$preview")"
        "$E2E_GRAB" "$shots/preview-$program-$name.png" "$x" "$y" "$w" "$h" || e2e_fail "Bildschirmfoto fehlgeschlagen"
        found="$("$E2E_TESTDOC" marke "$shots/preview-$program-$name.png" "$r" "$g" "$b")"
        if [ "$found" != keine ]; then
            echo "$found"
            return 0
        fi
        sleep 0.2
    done
    echo keine
}

# near <what> "<l t w h>" "<l t w h>": each within 30 thousandths.
near() {
    local what="$1" a b i
    read -r -a a <<<"$2"
    read -r -a b <<<"$3"
    [ "${#b[@]}" -eq 4 ] || e2e_fail "$what: keine Marke gefunden"
    for i in 0 1 2 3; do
        local d=$((a[i] - b[i]))
        [ "${d#-}" -le 30 ] || e2e_fail "$what: erwartet [${2}], gefunden [${3}]"
    done
}

# --- first start: the preview beside the dialog ----------------------------
e2e_start "$program" "$document"
e2e_sign_in "$password"
dialog="$(e2e_wait_window "PDF Import")"
preview="$(e2e_wait_window "$preview_title" 20)"
E2E_WINDOW="$dialog"

# A tool window of the dialog: utility type, transient for the dialog.
type="$(xprop -id "$preview" _NET_WM_WINDOW_TYPE | sed -n 's/.*= _NET_WM_WINDOW_TYPE_\([A-Z]*\).*/\1/p')"
e2e_expect "Fensterart der Vorschau" UTILITY "$type"
transient="$(xprop -id "$preview" WM_TRANSIENT_FOR | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')"
e2e_expect "Vorschau gehört zum Dialog" "$(printf '0x%x' "$dialog")" "$transient"

near "Seite 1, rote Marke" "100 100 300 300" "$(mark_on_preview seite1 255 0 0)"
read -r dx dy dw dh <<<"$(geometry "$dialog")"
read -r px py pw ph <<<"$(geometry "$preview")"
# Beside the dialog, level with it, not over it.
if [ "$px" -ge $((dx + dw)) ]; then
    side=rechts
elif [ $((px + pw)) -le "$dx" ]; then
    side=links
else
    e2e_fail "die Vorschau liegt über dem Dialog: Dialog $dx,$dy ${dw}x$dh, Vorschau $px,$py ${pw}x$ph"
fi
[ $((py - dy)) -le 2 ] && [ $((dy - py)) -le 2 ] || e2e_fail "Vorschau nicht auf der Höhe des Dialogs ($py statt $dy)"
if [ -n "${E2E_SCREEN_DIR:-}" ]; then
    e2e_screenshot "$E2E_SCREEN_DIR/preview-$program-screen.png"
fi

# The dialog moves; the preview goes along.
xdotool windowmove --sync "$dialog" 20 40
sleep 0.5
read -r dx dy dw dh <<<"$(geometry "$dialog")"
read -r px py pw ph <<<"$(geometry "$preview")"
[ "$px" -ge $((dx + dw)) ] || e2e_fail "nach dem Verschieben nicht rechts vom Dialog: $px < $((dx + dw))"
[ $((py - dy)) -le 2 ] && [ $((dy - py)) -le 2 ] || e2e_fail "nach dem Verschieben nicht auf der Höhe des Dialogs"

# Bild ab: page 2 with its blue mark at the bottom right; Bild auf: page 1.
xdotool windowfocus --sync "$preview"
sleep 0.2
xdotool key Next
near "Seite 2, blaue Marke" "600 600 300 300" "$(mark_on_preview seite2 0 0 255)"
[ "$(mark_on_preview seite2-rot 255 0 0 1)" = keine ] || e2e_fail "Seite 2 zeigt noch die rote Marke"
xdotool key Prior
near "wieder Seite 1" "100 100 300 300" "$(mark_on_preview seite1-zurueck 255 0 0)"

# F9 hides it, and the user's profile remembers that.
xdotool key F9
e2e_wait_gone "$preview"
tr -d '\r' <"$profile" | grep -qx 'Anzeigen=0' || e2e_fail "Ausblenden nicht im Benutzerprofil vermerkt"
xdotool windowfocus --sync "$dialog"
e2e_click NVButton2
e2e_await_exit status 10
e2e_expect "Exit-Status nach Abbrechen" 0 "$status"

# --- second start: hidden, until F9 in the dialog --------------------------
e2e_start "$program" "$document"
dialog="$(e2e_wait_window "PDF Import" 30)"
E2E_WINDOW="$dialog"
sleep 1.5
[ -z "$(xdotool search --onlyvisible --name "^${preview_title}\$" 2>/dev/null || true)" ] ||
    e2e_fail "die ausgeblendete Vorschau erscheint beim nächsten Start"
xdotool windowfocus --sync "$dialog"
sleep 0.2
xdotool key F9
preview="$(e2e_wait_window "$preview_title" 10)"
E2E_WINDOW="$dialog"
tr -d '\r' <"$profile" | grep -qx 'Anzeigen=1' || e2e_fail "Einblenden nicht im Benutzerprofil vermerkt"
near "Seite 1 nach F9" "100 100 300 300" "$(mark_on_preview f9 255 0 0)"

# --- the document changes after it was shown --------------------------------
"$E2E_TESTDOC" pdf-blau "$E2E_TMP/neu.pdf"
mv "$E2E_TMP/neu.pdf" "$document"
reference="$E2E_TMP/reference.pdf"
cp "$document" "$reference"
xdotool windowfocus --sync "$dialog"
e2e_choose CGRUPPE 2        # Bildgebung
e2e_choose CTITEL 1         # Sonographie
e2e_click NVButton1
id="$(e2e_wait_dialog "$program" 20)"
if [ -n "${E2E_SCREEN_DIR:-}" ]; then
    e2e_screenshot "$E2E_SCREEN_DIR/preview-$program-question.png"
fi
e2e_answer "$id" Tab space  # Nein
sleep 0.5
kill -0 "$E2E_PID" 2>/dev/null || e2e_fail "nach Nein beendet"
[ ! -e "$root/DATA/$block" ] || [ -z "$(ls -A "$root/DATA/$block")" ] || e2e_fail "nach Nein wurde abgelegt"
# The preview shows the new state: blue where the red mark was.
near "neuer Stand" "100 100 300 300" "$(mark_on_preview neu 0 0 255)"

# OK again: no question now, the document is filed.
e2e_click NVButton1
if [ "$program" = Pellidor ]; then
    e2e_answer "$(e2e_wait_dialog Pellidor 20)" Tab space   # keep the source
fi
e2e_await_exit status 20
e2e_expect "Exit-Status nach OK" 0 "$status"
mapfile -t stored < <(ls -A "$root/DATA/$block")
e2e_expect "abgelegte Dateien" 1 "${#stored[@]}"
cmp -s "$reference" "$root/DATA/$block/${stored[0]}" || e2e_fail "abgelegt wurde nicht der gezeigte Stand"
echo "$program: Vorschau $side neben dem Dialog, Seiten mit Bild ab/auf, Ausblenden gemerkt, geänderte Quelle erfragt"
