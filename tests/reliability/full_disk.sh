#!/usr/bin/env bash
# A full document store: a 2 MiB tmpfs mounted as the store. Filing a 5 MiB
# document must fail with a German message, leave no row and no file in the
# store, and keep the source. Skipped where mounting is not permitted.
source "$(dirname "$0")/lib.sh"
rel_init

root="$REL_TMP/praxis"
store="$REL_TMP/ablage"
mkdir -p "$store"
rel_practice "$root" "$store"
mount -t tmpfs -o size=2m,mode=0755 pellidor-rel "$store" 2>/dev/null ||
    rel_skip "tmpfs kann hier nicht eingehängt werden (Mount nicht erlaubt: kein root oder kein CAP_SYS_ADMIN)"
REL_CLEANUPS+=("umount '$store'")

rel_document "$REL_TMP/scan/klein.pdf" 64
rel_document "$REL_TMP/scan/gross.pdf" 5120
before_source="$(sha1sum "$REL_TMP/scan/gross.pdf")"

# A small document fits; it also creates the record database and the folder.
out="$("$REL_DRIVER" --data-root "$root" "$REL_TMP/scan/klein.pdf")" || rel_fail "kleines Dokument: $out"
rows_before=$(rel_rows "$root/AKTEN/5.MDB")
store_before="$(rel_sums "$store"; find "$store" -name '.pellidor-tmp-*')"

status=0
out="$("$REL_DRIVER" --data-root "$root" "$REL_TMP/scan/gross.pdf")" || status=$?
echo "$out"
[ "$status" = 1 ] || rel_fail "Exit-Status $status statt 1"
grep -q "^FEHLER	.*konnte nicht in die Akte kopiert werden: auf dem Datenträger ist kein Platz mehr frei" <<<"$out" ||
    rel_fail "keine klare deutsche Meldung"
[ "$(rel_rows "$root/AKTEN/5.MDB")" = "$rows_before" ] || rel_fail "ein Eintrag wurde geschrieben"
[ "$(rel_sums "$store"; find "$store" -name '.pellidor-tmp-*')" = "$store_before" ] ||
    rel_fail "im Ablageordner ist etwas liegen geblieben"
[ "$(sha1sum "$REL_TMP/scan/gross.pdf")" = "$before_source" ] || rel_fail "Quelle verändert"
"$REL_DRIVER" --check "$root" --sources "$REL_TMP/scan" || rel_fail "Prüfung der Ablage"
echo "volle Ablage: Meldung, kein Eintrag, nichts liegen geblieben, Quelle erhalten"
