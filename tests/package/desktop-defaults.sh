#!/usr/bin/env bash
# On a desktop with a PDF viewer and a text editor, the import tool's entries
# are offered for PDFs ("Öffnen mit") but the default openers stay the
# viewer's and the editor's, as xdg-mime and gio report them; text, HTML and
# archives are not even offered. With nothing else for a type the tool's
# entry may open it. The desktop is a private XDG_DATA_DIRS and HOME.
#   desktop-defaults.sh <packaging folder>
set -euo pipefail
packaging="${1:?Ordner packaging}"
fail() {
    echo "DESKTOP FEHLER: $*" >&2
    exit 1
}
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
apps="$tmp/share/applications"
mkdir -p "$apps" "$tmp/home" "$tmp/etc" "$tmp/bin"
# The entries' TryExec programs, so that gio takes the entries as installed.
for program in Pellidor PellidorNA; do
    printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/$program"
    chmod +x "$tmp/bin/$program"
done
entry() { # <id> <name> <types>
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=true %%f\nMimeType=%s\n' "$2" "$3" >"$apps/$1"
}
# Named to sort after the tool's entries, as most viewers' and editors' do.
entry zz-viewer.desktop "PDF Viewer" "application/pdf;image/tiff;"
entry zz-editor.desktop "Editor" "text/plain;text/html;"
entry zz-archive.desktop "Archive" "application/zip;"
cp "$packaging/pellidor.desktop" "$packaging/pellidor-na.desktop" "$packaging/pellidor-eingang.desktop" "$apps/"
update-desktop-database "$apps"
sh "$packaging/pellidor-mime-defaults" "$apps"

desk=(env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share"
    XDG_CONFIG_HOME="$tmp/home/.config" XDG_CONFIG_DIRS="$tmp/etc" XDG_DATA_DIRS="$tmp/share")
for pair in application/pdf=zz-viewer.desktop image/tiff=zz-viewer.desktop text/plain=zz-editor.desktop \
    text/html=zz-editor.desktop application/zip=zz-archive.desktop image/png=pellidor-na.desktop; do
    type="${pair%%=*}" want="${pair#*=}"
    got="$("${desk[@]}" xdg-mime query default "$type")"
    [ "$got" = "$want" ] || fail "xdg-mime: Standard für $type ist [$got] statt [$want]"
    got="$("${desk[@]}" gio mime "$type" | sed -n '1s/.*: //p')"
    [ "$got" = "$want" ] || fail "gio: Standard für $type ist [$got] statt [$want]"
done
offered="$("${desk[@]}" gio mime application/pdf)"
for name in pellidor.desktop pellidor-na.desktop; do
    grep -qxF "	$name" <<<"$offered" || fail "$name wird für application/pdf nicht angeboten: $offered"
done
for type in text/plain text/html application/zip; do
    if "${desk[@]}" gio mime "$type" | grep -q pellidor; then
        fail "pellidor wird für $type angeboten"
    fi
done
# A user's own choice still wins, and --remove leaves nothing behind.
"${desk[@]}" xdg-mime default pellidor.desktop application/pdf
[ "$("${desk[@]}" xdg-mime query default application/pdf)" = pellidor.desktop ] || fail "die eigene Wahl gilt nicht"
sh "$packaging/pellidor-mime-defaults" --remove "$apps"
[ ! -e "$apps/mimeapps.list" ] || fail "mimeapps.list blieb nach --remove"
# Somebody else's mimeapps.list is never touched.
printf '[Default Applications]\napplication/pdf=zz-viewer.desktop;\n' >"$apps/mimeapps.list"
before="$(sha1sum <"$apps/mimeapps.list")"
sh "$packaging/pellidor-mime-defaults" "$apps"
sh "$packaging/pellidor-mime-defaults" --remove "$apps"
[ "$before" = "$(sha1sum <"$apps/mimeapps.list")" ] || fail "eine fremde mimeapps.list wurde geändert"
echo "Desktop: angeboten für PDF, Standard bleibt beim Betrachter und Editor"
