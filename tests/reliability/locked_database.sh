#!/usr/bin/env bash
# A record database held by another process (BEGIN EXCLUSIVE) longer than the
# busy timeout: the filing must give up with a German message, leave no row
# and no stored copy, and keep the source.
source "$(dirname "$0")/lib.sh"
rel_init
command -v sqlite3 >/dev/null || rel_skip "sqlite3 (Kommandozeile) fehlt"

root="$REL_TMP/praxis"
rel_practice "$root"
rel_document "$REL_TMP/scan/erst.pdf" 64
rel_document "$REL_TMP/scan/Befund.pdf" 256
db="$root/AKTEN/5.MDB"
"$REL_DRIVER" --data-root "$root" "$REL_TMP/scan/erst.pdf" >/dev/null || rel_fail "erste Ablage misslang"
before="$(rel_sums "$root/DATA"; sqlite3 "$db" 'SELECT * FROM PatientAkte')"
source_before="$(sha1sum "$REL_TMP/scan/Befund.pdf")"

# The other process takes the lock, says so, and holds it for 5 s.
fifo="$REL_TMP/halter"
mkfifo "$fifo"
(printf 'BEGIN EXCLUSIVE;\nSELECT '"'"'gesperrt'"'"';\n.shell sleep 5\nCOMMIT;\n' | sqlite3 "$db" >"$fifo") &
holder=$!
REL_CLEANUPS+=("kill $holder 2>/dev/null; wait $holder 2>/dev/null")
read -r line <"$fifo" || true
[ "$line" = gesperrt ] || rel_fail "Sperre nicht erhalten"

status=0
started=$(date +%s%N)
out="$("$REL_DRIVER" --data-root "$root" --busy-timeout-ms 500 "$REL_TMP/scan/Befund.pdf")" || status=$?
waited_ms=$((($(date +%s%N) - started) / 1000000))
echo "$out (nach ${waited_ms} ms)"
[ "$status" = 1 ] || rel_fail "Exit-Status $status statt 1"
grep -q "^FEHLER	.*konnte nicht in die Akte eingetragen werden: .*gesperrt" <<<"$out" ||
    rel_fail "keine klare deutsche Meldung"
[ "$waited_ms" -lt 4500 ] || rel_fail "die Wartezeit wurde nicht eingehalten"
wait "$holder"
after="$(rel_sums "$root/DATA"; sqlite3 "$db" 'SELECT * FROM PatientAkte')"
[ "$after" = "$before" ] || rel_fail "etwas wurde halb geschrieben"
[ "$(sha1sum "$REL_TMP/scan/Befund.pdf")" = "$source_before" ] || rel_fail "Quelle verändert"
[ "$(sqlite3 "$db" 'PRAGMA integrity_check')" = ok ] || rel_fail "Datenbank beschädigt"
echo "gesperrte Datenbank: Meldung, kein Eintrag, keine Kopie, Quelle erhalten"
