#!/usr/bin/env bash
# `cmake --install` into a staging folder with the prefix /usr, as the Debian
# package does, and what the installed layout promises: the programs in
# lib/pellidor/ with links in bin/, FOLIANT.INI under etc/pellidor/ linked from
# the private folder, valid desktop entries, the icon sizes, the man pages;
# an administrator's FOLIANT.INI survives a second install; and the program
# started through its link in bin/ reads FOLIANT.INI beside its real
# executable, not beside the link.
# Runs under tests/with-xvfb.sh.
#   install-layout.sh <build folder>
build="${1:?Build-Ordner}"
source "$(dirname "$0")/../e2e/lib.sh"
e2e_init
stage="$E2E_TMP/stage"

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$E2E_TMP/install.txt" 2>&1 ||
    e2e_fail "cmake --install: $(cat "$E2E_TMP/install.txt")"

for program in Pellidor PellidorNA pellidor-admin; do
    e2e_expect "Verweis bin/$program" "../lib/pellidor/$program" "$(readlink "$stage/usr/bin/$program")"
    [ -x "$stage/usr/lib/pellidor/$program" ] && [ ! -L "$stage/usr/lib/pellidor/$program" ] ||
        e2e_fail "lib/pellidor/$program ist kein Programm"
    gzip -t "$stage/usr/share/man/de/man1/$program.1.gz" || e2e_fail "Handbuchseite $program fehlt"
    zcat "$stage/usr/share/man/de/man1/$program.1.gz" | grep -q '^\.SH EXIT-STATUS' ||
        e2e_fail "Handbuchseite $program ohne EXIT-STATUS"
done
# The preview's child program lives beside the programs, without a link in bin/.
[ -x "$stage/usr/lib/pellidor/pellidor-vorschau" ] && [ ! -L "$stage/usr/lib/pellidor/pellidor-vorschau" ] ||
    e2e_fail "lib/pellidor/pellidor-vorschau ist kein Programm"
[ ! -e "$stage/usr/bin/pellidor-vorschau" ] || e2e_fail "bin/pellidor-vorschau gehört nicht in den Suchpfad"
e2e_expect "Verweis FOLIANT.INI" /etc/pellidor/FOLIANT.INI "$(readlink "$stage/usr/lib/pellidor/FOLIANT.INI")"
conf="$stage/etc/pellidor/FOLIANT.INI"
tr -d '\r' <"$conf" | grep -qx 'WORKPATH=' || e2e_fail "FOLIANT.INI ohne leeres WORKPATH"
for entry in pellidor pellidor-na pellidor-eingang; do
    file="$stage/usr/share/applications/$entry.desktop"
    [ -f "$file" ] || e2e_fail "$entry.desktop fehlt"
    if command -v desktop-file-validate >/dev/null; then
        out="$(desktop-file-validate "$file" 2>&1)" || e2e_fail "desktop-file-validate $entry: $out"
        [ -z "$out" ] || e2e_fail "desktop-file-validate $entry: $out"
    fi
done
[ -f "$stage/usr/share/icons/hicolor/scalable/apps/pellidor.svg" ] || e2e_fail "SVG-Symbol fehlt"
if command -v rsvg-convert >/dev/null; then
    for size in 16 22 24 32 48 64 128 256; do
        png="$stage/usr/share/icons/hicolor/${size}x${size}/apps/pellidor.png"
        # Width and height from the PNG header (bytes 16-23, big-endian).
        read -r w h <<<"$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')"
        e2e_expect "Symbolgröße $size" "$size $size" "$w $h"
    done
fi

# A second install keeps the administrator's configuration.
printf '[STANDARD]\nWORKPATH=/srv/praxis\n' >"$conf"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null 2>&1 || e2e_fail "zweites cmake --install"
e2e_expect "FOLIANT.INI nach zweitem Install" "WORKPATH=/srv/praxis" "$(grep WORKPATH "$conf")"

# Started through bin/Pellidor: the FOLIANT.INI of the private folder names
# the practice (signing in asks for the password), one beside the link names
# a folder without configuration (that would end with a message instead).
root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 1500
rm "$stage/usr/lib/pellidor/FOLIANT.INI"
printf '[STANDARD]\r\nWORKPATH=%s\r\n' "$root" >"$stage/usr/lib/pellidor/FOLIANT.INI"
printf '[STANDARD]\r\nWORKPATH=%s\r\n' "$E2E_TMP/falsch" >"$stage/usr/bin/FOLIANT.INI"
cat >"$PELLIDOR_HKCU_FILE" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Norvex Software\QTX]
"LastUser"="anna"
EOF
printf '%%PDF-1.4\n%%%%EOF\n' >"$E2E_TMP/Befund.pdf"
E2E_BIN_DIR="$stage/usr/bin"
e2e_start Pellidor "$E2E_TMP/Befund.pdf"
e2e_wait_dialog Anmeldung 20 Pellidor >/dev/null
kill "$E2E_PID"
e2e_await_exit status 10
echo "Installiert: Verweise, FOLIANT.INI, Desktop-Einträge, Symbole, Handbuchseiten; Start über den Verweis liest FOLIANT.INI beim Programm"
