#!/usr/bin/env bash
# The man pages render without a warning, name every command and option
# pellidor-admin knows, the settings a practice needs, and show the registry
# keys with their space ("Norvex Software": a key copied without it is
# another key).
#   man-pages.sh <folder of the pages> <pellidor-admin>
set -euo pipefail
pages="${1:?Ordner der Handbuchseiten}"
admin="${2:?pellidor-admin}"
fail() {
    echo "HANDBUCH FEHLER: $*" >&2
    exit 1
}
render() { # page -> text, warnings fail
    local out err
    err="$(mktemp)"
    out="$(LC_ALL=C.UTF-8 MANWIDTH=300 man --warnings -E UTF-8 -l "$1" 2>"$err")" || fail "man $1 scheitert: $(cat "$err")"
    [ ! -s "$err" ] || fail "man --warnings meldet für $1: $(cat "$err")"
    rm -f "$err"
    printf '%s\n' "$out"
}

for program in Pellidor PellidorNA; do
    text="$(render "$pages/$program.1")"
    for key in '[HKEY_CURRENT_USER\Software\Norvex Software\QTX]' '[HKEY_CURRENT_USER\Software\Norvex Software\LOGIN]' \
        '"LastUser"' '"LAST_FOLIANT_DATA_APPPATH"' '[DATENBANK] Server' '[EINGANG] Ordner' '[VORSCHAU] Anzeigen' \
        '[Patient] PATID' '.pgpass' '/LOG/' 'setup-user' 'EINSTELLUNGEN' 'DATEIEN' 'EXIT-STATUS'; do
        grep -qF -- "$key" <<<"$text" || fail "$program(1) nennt nicht: $key"
    done
    if grep -q 'NorvexSoftware' <<<"$text"; then
        fail "$program(1) zeigt den Schlüssel ohne Leerzeichen"
    fi
done

text="$(render "$pages/pellidor-admin.1")"
# Every command and option of the program's own usage text.
usage="$("$admin" --help)"
words="$(grep -oE '(^| )(--?[a-z][a-z-]*|[a-z]+(-[a-z]+)+|check|db|init|upgrade|migrate)' <<<"$usage" | tr -d ' ' | sort -u)"
[ -n "$words" ] || fail "keine Befehle in pellidor-admin --help"
for word in $words; do
    case "$word" in --help | -h) continue ;; esac
    grep -qF -- "$word" <<<"$text" || fail "pellidor-admin(1) nennt nicht: $word"
done
for key in init-praxis setup-user fix-permissions --gruppe --linux-user --record-checksums --write-setting \
    '[DATENBANK] Server' '[EINGANG] Ordner' .pgpass /LOG/ USER.SET 'EXIT-STATUS'; do
    grep -qF -- "$key" <<<"$text" || fail "pellidor-admin(1) nennt nicht: $key"
done
echo "Handbuchseiten: ohne Warnung, vollständig, Schlüssel mit Leerzeichen"
