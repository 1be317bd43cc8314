#!/usr/bin/env bash
# Builds the Debian package from build/, checks it with lintian, installs it
# on this machine with apt-get, checks the installed desktop entries, MIME
# types and layout, files a document with the installed /usr/bin/Pellidor on a
# practice configured through /etc/pellidor/FOLIANT.INI, opens a PDF through
# the desktop's "Öffnen mit" association, and removes the package again:
# afterwards only the configuration file may remain, and purging removes it.
#
# Needs root (or sudo) for apt-get. Run after the build (scripts/test-all.sh
# does); refuses to touch a machine where the package is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
package=pellidor
conf=/etc/pellidor/FOLIANT.INI

fail() {
    echo "PAKET FEHLER: $*" >&2
    exit 1
}
step() {
    echo "== $*"
}

installed() {
    [ "$(dpkg-query -W -f '${db:Status-Abbrev}' "$package" 2>/dev/null || true)" = "ii " ]
}
if installed || [ -e "$conf" ]; then
    echo "Das Paket $package ist auf diesem Rechner schon eingerichtet ($conf):" >&2
    echo "die Installationsprobe ändert keine echte Einrichtung und wird übersprungen." >&2
    exit 0
fi

step "Paket bauen"
rm -rf build/package
(cd build && cpack -G DEB >/dev/null)
mapfile -t debs < <(find build/package -maxdepth 1 -name "${package}_*.deb")
[ "${#debs[@]}" -eq 1 ] || fail "statt eines Pakets gefunden: ${debs[*]:-keins}"
deb="$top/${debs[0]}"
echo "$deb"

# The README's route: only the programs, the preview's child, man pages and
# documentation (preset "package"), built from scratch beside the full build.
# Its package must hold exactly what the full build's package holds.
step "schlanker Paketbau: cmake --preset package"
lean="$top/build-package"
rm -rf "$lean"
start=$(date +%s)
cmake --preset package >/dev/null
cmake --build --preset package --parallel "$(nproc)" >/dev/null
(cd "$lean" && cpack -G DEB >/dev/null)
lean_seconds=$(($(date +%s) - start))
mapfile -t lean_debs < <(find "$lean/package" -maxdepth 1 -name "${package}_*.deb")
[ "${#lean_debs[@]}" -eq 1 ] || fail "schlanker Bau: statt eines Pakets gefunden: ${lean_debs[*]:-keins}"
listing() { dpkg-deb -c "$1" | awk '{ print $1, $6, $7, $8 }' | sort; }
if ! diff <(listing "$deb") <(listing "${lean_debs[0]}") >&2; then
    fail "das Paket des schlanken Baus enthält anderes als das des vollen"
fi
targets_full="$(ninja -C build -t targets all | grep -c 'CXX_EXECUTABLE_LINKER' || true)"
targets_lean="$(ninja -C "$lean" -t targets all | grep -c 'CXX_EXECUTABLE_LINKER' || true)"
full_seconds="$(cat build/.full-build-seconds 2>/dev/null || echo '?')"
echo "Bauzeit voller Bau (${targets_full} Programme): ${full_seconds}s; schlanker Paketbau (${targets_lean} Programme): ${lean_seconds}s"
[ "$targets_lean" -eq 4 ] || fail "der schlanke Bau baut $targets_lean statt 4 Programme"
rm -rf "$lean"

step "lintian"
lintian_out="$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)"
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
    fail "lintian meldet Fehler"
fi

step "installieren: apt-get install $deb"
trap 'echo "Aufräumen: Paket entfernen" >&2; $SUDO apt-get purge -y "$package" >/dev/null 2>&1 || true' EXIT
$SUDO apt-get install -y "$deb"
installed || fail "Paket nicht installiert"
mapfile -t files < <(dpkg -L "$package")
contents="$(dpkg-deb -c "$deb")"

step "Verzeichnisse und Verweise"
for program in Pellidor PellidorNA pellidor-admin; do
    [ "$(readlink -f "/usr/bin/$program")" = "/usr/lib/pellidor/$program" ] ||
        fail "/usr/bin/$program zeigt nicht auf /usr/lib/pellidor/$program"
    [ -x "/usr/lib/pellidor/$program" ] || fail "/usr/lib/pellidor/$program nicht ausführbar"
    # Looked up in the package: minimal images leave /usr/share/man out when unpacking.
    grep -q " \./usr/share/man/de/man1/$program\.1\.gz\$" <<<"$contents" ||
        fail "keine deutsche Handbuchseite für $program im Paket"
done
[ "$(readlink /usr/lib/pellidor/FOLIANT.INI)" = "$conf" ] || fail "/usr/lib/pellidor/FOLIANT.INI zeigt nicht auf $conf"
[ -f "$conf" ] || fail "$conf fehlt"
grep -qx "$conf" /var/lib/dpkg/info/"$package".conffiles || fail "$conf ist keine Konfigurationsdatei des Pakets"
for size in 16 32 48 256; do
    [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/pellidor.png" ] || fail "Symbol ${size}x${size} fehlt"
done
/usr/bin/pellidor-admin --help >/dev/null || fail "pellidor-admin startet nicht"
[ -x /usr/lib/pellidor/pellidor-vorschau ] || fail "/usr/lib/pellidor/pellidor-vorschau nicht ausführbar"
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in poppler-utils qt6-image-formats-plugins; do
    grep -qw "$needed" <<<"$depends" || fail "Paket hängt nicht von $needed ab: $depends"
done

step "desktop-file-validate"
validate_out="$(desktop-file-validate /usr/share/applications/pellidor.desktop /usr/share/applications/pellidor-na.desktop /usr/share/applications/pellidor-eingang.desktop 2>&1)" ||
    fail "desktop-file-validate: $validate_out"
[ -z "$validate_out" ] || fail "desktop-file-validate meldet: $validate_out"

step "Auslöser: Desktop-Datenbank und MIME-Cache"
grep -q 'pellidor.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "pellidor.desktop fehlt in /usr/share/applications/mimeinfo.cache"
grep -q 'application/x-pellidor-hlt' /usr/share/mime/globs2 || fail "HLT-Typ fehlt im MIME-Cache"

# The installed programs under Xvfb, driven by the end-to-end helpers; they
# write their practice into the configuration file, which is put back after.
notice="$top/build/tests/support/pellidor_notice_listener"
grab="$top/build/tests/e2e/pellidor_screengrab"
[ -x "$notice" ] && [ -x "$grab" ] || fail "$notice oder $grab fehlt: erst bauen"
saved="$(mktemp)"
cp -p "$conf" "$saved"
e2e_env=(
    E2E_BIN_DIR=/usr/bin
    E2E_ADMIN=/usr/bin/pellidor-admin
    E2E_FOLIANT_INI="$conf"
    E2E_GRAB="$grab"
    E2E_NOTICE="$notice"
)

step "Ablegen mit /usr/bin/Pellidor, Praxis aus $conf"
status=0
$SUDO env "${e2e_env[@]}" bash tests/with-xvfb.sh bash tests/e2e/filing.sh Pellidor fest || status=$?
$SUDO cp -p "$saved" "$conf"
[ "$status" -eq 0 ] || fail "Ablegen mit dem installierten Programm misslungen"

for opener in gio xdg-open; do
    step "Öffnen mit: xdg-mime und $opener"
    status=0
    $SUDO env "${e2e_env[@]}" bash tests/with-xvfb.sh bash tests/package/open-with.sh "$opener" || status=$?
    $SUDO cp -p "$saved" "$conf"
    [ "$status" -eq 0 ] || fail "Öffnen mit dem Desktop-Eintrag ($opener) misslungen"
done
rm -f "$saved"

step "entfernen: apt-get remove $package"
$SUDO apt-get remove -y "$package"
left=()
for path in "${files[@]}"; do
    case "$path" in
        /etc/pellidor | /etc/pellidor/FOLIANT.INI) continue ;;
    esac
    # Folders the package shares with others (/usr, /usr/share/...) stay.
    if [ -L "$path" ] || [ -f "$path" ]; then
        left+=("$path")
    elif [ -d "$path" ] && [[ "$path" == *pellidor* ]]; then
        left+=("$path")
    fi
done
[ "${#left[@]}" -eq 0 ] || fail "nach dem Entfernen noch da: ${left[*]}"
[ -f "$conf" ] || fail "die Konfigurationsdatei $conf ist beim Entfernen verschwunden"
if grep -q 'pellidor' /usr/share/applications/mimeinfo.cache 2>/dev/null; then
    fail "mimeinfo.cache nennt nach dem Entfernen noch pellidor"
fi
if grep -q 'application/x-pellidor-hlt' /usr/share/mime/globs2; then
    fail "der MIME-Cache kennt den HLT-Typ nach dem Entfernen noch"
fi
echo "übrig: $conf"

# The practice CA where docs/data-root.md puts it: it is the administrator's,
# so purge leaves it, and says nothing about it.
ca=/etc/ssl/praxis/praxis-ca.crt
placed_ca=false
if [ ! -e "$ca" ]; then
    $SUDO install -D -m 0644 /dev/null "$ca"
    placed_ca=true
fi
step "endgültig entfernen: apt-get purge $package"
purge_out="$($SUDO apt-get purge -y "$package" 2>&1)" || fail "apt-get purge: $purge_out"
trap - EXIT
if grep -Ei 'warn|not empty|nicht leer' <<<"$purge_out"; then
    fail "apt-get purge warnt"
fi
[ ! -e /etc/pellidor ] || fail "/etc/pellidor nach purge noch da"
[ -e "$ca" ] || fail "purge hat die Praxis-CA $ca entfernt"
if $placed_ca; then
    $SUDO rm -f "$ca"
    $SUDO rmdir "$(dirname "$ca")" 2>/dev/null || true
fi
[ ! -e /usr/share/applications/mimeapps.list ] ||
    ! head -n 1 /usr/share/applications/mimeapps.list | grep -q pellidor ||
    fail "die Standardanwendungen des Pakets blieben nach purge"
echo "Paketprobe bestanden: $(basename "$deb")"
