#!/usr/bin/env bash
# Started without a desktop session, the program says so in German and ends
# with status 1, whether DISPLAY is missing or names a server that does not
# answer. It never gets as far as the practice: nothing is written there.
#   no_display.sh <Pellidor|PellidorNA>
set -uo pipefail
program="${1:?Pellidor oder PellidorNA}"
bin="${E2E_BIN_DIR:?}/$program"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
document="$tmp/Befund.pdf"
printf '%%PDF-1.4\n' >"$document"
fail() { echo "FEHLER: $*" >&2; exit 1; }

for display in "" ":97"; do
    if [ -z "$display" ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$tmp" "$bin" "$document" >"$tmp/out" 2>"$tmp/err"
    else
        env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$tmp" DISPLAY="$display" "$bin" "$document" >"$tmp/out" 2>"$tmp/err"
    fi
    status=$?
    [ "$status" -eq 1 ] || fail "DISPLAY='$display': Exit-Status $status statt 1 ($(cat "$tmp/err"))"
    grep -q "^$program: Keine grafische Anzeige erreichbar" "$tmp/err" || fail "DISPLAY='$display': keine Meldung: $(cat "$tmp/err")"
    [ -f "$document" ] || fail "das Dokument fehlt"
done
[ ! -e "$tmp/.config" ] && [ ! -e "$tmp/.local" ] || fail "ohne Anzeige wurde etwas angelegt"
echo "ok"
