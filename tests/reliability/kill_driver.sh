#!/usr/bin/env bash
# Kills the filing (SIGKILL) at random moments, before, during and after the
# copy and the entry, then checks that nothing was lost or left half-made:
# every stored copy under its final name is complete, every PatientAkte row
# names an existing complete copy, every leftover is a temporary that the
# next filing clears once it is old enough, and the source is still there.
# With "server" the entries live on the practice server of the test cluster
# (see rel_server); a killed filing then also leaves its session on the server.
#   kill_driver.sh [kills] [size in MiB] [files|server]
source "$(dirname "$0")/lib.sh"
kills="${1:-40}"
mib="${2:-30}"
mode="${3:-files}"
rel_init

root="$REL_TMP/praxis"
refs="$REL_TMP/originale"   # never touched by the filing: what each copy must equal
work="$REL_TMP/scan"        # the documents handed to the filing
store="$root/DATA/5"        # patient 4711, record block 5
rel_practice "$root"
if [ "$mode" = server ]; then
    rel_server "$root"
    entries() { rel_pg "SELECT count(*) FROM patientakte"; }
    writing() { false; }
else
    entries() { rel_rows "$root/AKTEN/5.MDB"; }
    writing() { [ -f "$root/AKTEN/5.MDB-journal" ]; }
fi
mkdir -p "$refs" "$work"
for k in 0 1 2; do
    rel_document "$refs/base-$k" $((mib * 1024))
done

# One undisturbed filing tells how long a run takes on this machine.
ln "$refs/base-0" "$refs/probe.pdf"
ln "$refs/probe.pdf" "$work/probe.pdf"
start=$(date +%s%N)
"$REL_DRIVER" --data-root "$root" "$work/probe.pdf" >/dev/null || rel_fail "ungestörte Ablage misslang"
span_ms=$((($(date +%s%N) - start) / 1000000))
[ "$span_ms" -gt 0 ] || span_ms=1

declare -A landed=()
for i in $(seq 1 "$kills"); do
    name="doc-$i.pdf"
    # Every fifth run answers Yes to deleting the source, so a kill may also
    # land between the entry and the deletion. Its document has content of
    # its own: one already in the record is never offered for deletion.
    answer=()
    if [ $((i % 5)) -eq 0 ]; then
        answer=(--yes)
        cp "$refs/base-$((i % 3))" "$refs/$name"
        echo "Lauf $i" >>"$refs/$name"
    else
        ln "$refs/base-$((i % 3))" "$refs/$name"
    fi
    ln "$refs/$name" "$work/$name"
    delay_ms=$((RANDOM % (span_ms * 13 / 10 + 1)))
    rows_before=$(entries)
    "$REL_DRIVER" --data-root "$root" "${answer[@]}" "$work/$name" >/dev/null 2>&1 &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true

    # Where the kill landed, read from what it left behind.
    rows_after=$(entries)
    copy=$(find "$store" -maxdepth 1 -name "*_$name" 2>/dev/null | head -n 1)
    # A temporary names its host and pid; the next filing removes this one,
    # since its process is gone, so only this run's own counts here.
    temps=$(find "$store" -maxdepth 1 -name ".pellidor-tmp-*-$pid-*" 2>/dev/null | wc -l)
    complete=$(find "$store" -maxdepth 1 -name ".pellidor-tmp-*-$pid-*" -size "$(stat -c %s "$refs/$name")c" 2>/dev/null | wc -l)
    if [ "$rows_after" -gt "$rows_before" ]; then
        if [ -e "$work/$name" ]; then where="nach dem Eintrag"; else where="nach dem Löschen der Quelle"; fi
    elif [ -n "$copy" ]; then
        where="nach dem Benennen, vor dem Festschreiben"
    elif [ "$complete" -gt 0 ]; then
        where="nach der Kopie, vor dem Eintrag"
    elif writing || [ "$temps" -gt 0 ]; then
        where="während der Kopie"
    else
        where="vor der Kopie"
    fi
    landed[$where]=$((${landed[$where]:-0} + 1))

    # The source goes only after its copy and entry are complete.
    if [ ! -e "$work/$name" ]; then
        [ ${#answer[@]} -gt 0 ] || rel_fail "Quelle $name verloren, obwohl nicht zum Löschen freigegeben"
        [ -n "$copy" ] && [ "$rows_after" -gt "$rows_before" ] ||
            rel_fail "Quelle $name gelöscht ohne vollständige Ablage"
    fi
done

[ "$mode" != server ] || [ -z "$(find "$root/AKTEN" -mindepth 1 2>/dev/null)" ] || rel_fail "Aktendatenbank im Ordner AKTEN angelegt"
echo "Abbrüche: $kills (Ablage ungestört: ${span_ms} ms, Dokumente ${mib} MiB)"
for where in "vor der Kopie" "während der Kopie" "nach der Kopie, vor dem Eintrag" "nach dem Benennen, vor dem Festschreiben" "nach dem Eintrag" "nach dem Löschen der Quelle"; do
    echo "  $where: ${landed[$where]:-0}"
done

# Right after the kills temporaries may be left; each must carry the prefix
# (the check counts anything else as a stray file), and no complete copy may
# be left under a final name without its entry (the check counts it).
"$REL_DRIVER" --check "$root" --sources "$refs" --allow-temporaries || rel_fail "Prüfung nach den Abbrüchen"

# Let the leftovers age past the threshold (utimensat), then file once more:
# that run must clear them.
find "$store" -maxdepth 1 -name '.pellidor-tmp-*' -exec touch -m -d '-11 minutes' {} +
ln "$refs/base-1" "$refs/nachher.pdf"
ln "$refs/nachher.pdf" "$work/nachher.pdf"
"$REL_DRIVER" --data-root "$root" "$work/nachher.pdf" >/dev/null || rel_fail "Ablage nach den Abbrüchen misslang"
"$REL_DRIVER" --check "$root" --sources "$refs" || rel_fail "Prüfung nach der Aufräum-Ablage"
