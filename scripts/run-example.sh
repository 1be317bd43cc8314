#!/usr/bin/env bash
# Installs everything, builds, and starts the import tool on a copy of the
# bundled example practice with a sample document.
#   bash scripts/run-example.sh            # Pellidor
#   bash scripts/run-example.sh PellidorNA # the other build
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-Pellidor}"
case "$program" in Pellidor|PellidorNA) ;; *) echo "Unbekanntes Programm: $program" >&2; exit 2 ;; esac

if [ "${SKIP_INSTALL:-0}" != 1 ]; then
    bash scripts/install-deps.sh
fi
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)" --target Pellidor PellidorNA

top="$PWD"
run="$top/run"
mkdir -p "$run"
# A fresh, writable copy of the practice each time; the repository's copy stays untouched.
rm -rf "$run/praxis"
cp -a examples/praxis "$run/praxis"
cp examples/Befund.pdf "$run/Befund.pdf"

# The data root the program finds beside itself and in the user's registry store.
printf '[STANDARD]\r\nWORKPATH=%s\r\n' "$run/praxis" > build/bin/FOLIANT.INI
export PELLIDOR_HKCU_FILE="$run/HKCU.reg"
cat > "$PELLIDOR_HKCU_FILE" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Norvex Software\LOGIN]
"LAST_FOLIANT_DATA_APPPATH"="$(printf '%s' "$run/praxis" | sed 's/\\/\\\\/g')"

[HKEY_CURRENT_USER\Software\Norvex Software\QTX]
"LastUser"="${EXAMPLE_USER:-anna}"
REG

# Keep the local sign-in file of the example apart from a real one.
export XDG_DATA_HOME="$run/local"

if [ -z "${DISPLAY:-}" ]; then
    echo "Kein Bildschirm (DISPLAY) gesetzt: starte unter xvfb-run." >&2
    exec xvfb-run -a "build/bin/$program" "$run/Befund.pdf"
fi
exec "build/bin/$program" "$run/Befund.pdf"
