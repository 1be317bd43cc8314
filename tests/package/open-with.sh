#!/usr/bin/env bash
# "Öffnen mit" through the desktop's MIME association, against the installed
# package: makes the desktop entry the default for PDF documents, checks that
# the desktop reports it so, opens a PDF with `gio open` (the file manager's
# way) and follows the program that starts: the installed Pellidor with that
# file, which finds the practice through /etc/pellidor/FOLIANT.INI, asks for
# the password and shows "PDF Import"; Abbrechen ends it with nothing filed.
# Runs under tests/with-xvfb.sh; E2E_FOLIANT_INI names the configuration file.
#   open-with.sh [gio|xdg-open]
opener="${1:-gio}"
source "$(dirname "$0")/../e2e/lib.sh"
e2e_init
[ -n "${E2E_FOLIANT_INI:-}" ] || e2e_fail "E2E_FOLIANT_INI fehlt"
entry=pellidor.desktop
program=/usr/lib/pellidor/Pellidor

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 1500
e2e_registry "$root" anna
before="$(e2e_listing "$root")"

mkdir -p "$E2E_TMP/Scan"
document="$E2E_TMP/Scan/Befund zum Öffnen mit.pdf"
printf '%%PDF-1.4\n%% open-with\n%%%%EOF\n' >"$document"

# The association, as a user sets it in the file manager.
e2e_expect "MIME-Typ des Dokuments" application/pdf "$(xdg-mime query filetype "$document")"
xdg-mime default "$entry" application/pdf
e2e_expect "Standardanwendung für application/pdf" "$entry" "$(xdg-mime query default application/pdf)"
# Both entries are offered under "Öffnen mit".
offered="$(gio mime application/pdf)"
for name in "$entry" pellidor-na.desktop; do
    grep -qxF "	$name" <<<"$offered" || e2e_fail "gio bietet $name nicht für application/pdf an: $offered"
done

# gio hands the program over and returns; xdg-open without a desktop session
# runs the entry's Exec line itself and returns when the program ends. Both
# run in the background and are waited for at the end.
case "$opener" in
    gio) open_command=(gio open "$document") ;;
    xdg-open) open_command=(xdg-open "$document") ;;
    *) e2e_fail "unbekannter Öffner $opener" ;;
esac
"${open_command[@]}" >"$E2E_TMP/open.txt" 2>&1 &
opener_pid=$!
trap 'kill "$opener_pid" 2>/dev/null || true; e2e_cleanup' EXIT

# The started program: the installed executable with exactly that file.
pid=""
deadline=$((SECONDS + 20))
while [ -z "$pid" ]; do
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/exe" 2>/dev/null)" = "$program" ] || continue
        mapfile -d '' -t argv <"$proc/cmdline" 2>/dev/null || continue
        if [ "${#argv[@]}" -eq 2 ] && [ "${argv[1]}" = "$document" ]; then
            pid="${proc#/proc/}"
            break
        fi
    done
    [ -n "$pid" ] && break
    [ "$SECONDS" -lt "$deadline" ] || e2e_fail "kein $program mit \"$document\" gestartet"
    sleep 0.2
done
E2E_PID="$pid"
E2E_PROGRAM=Pellidor

e2e_sign_in "$password"
e2e_wait_window "PDF Import" >/dev/null
e2e_click NVButton2     # Abbrechen
deadline=$((SECONDS + 10))
while kill -0 "$pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || e2e_fail "Programm nach Abbrechen nicht beendet"
    sleep 0.1
done
E2E_PID=""
opener_status=0
wait "$opener_pid" || opener_status=$?
e2e_expect "Status von $opener" 0 "$opener_status"

e2e_expect "Praxis nach Abbrechen" "$before" "$(e2e_listing "$root")"
[ -f "$document" ] || e2e_fail "das Dokument fehlt"
echo "Öffnen mit ($opener): $entry ist Standard für application/pdf, $program mit dem Dokument gestartet, angemeldet, abgebrochen"
