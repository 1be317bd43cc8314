#!/usr/bin/env bash
# Kills the real program (SIGKILL) at random moments after OK was pressed:
# during the copy, between copy and entry, while it asks whether to delete
# the source. Afterwards the data root must hold only complete copies, rows
# that name them, temporaries that the next filing clears, and the source.
#   kill_program.sh [kills] [size in MiB]   (under tests/with-xvfb.sh)
kills="${1:-12}"
mib="${2:-80}"
source "$(dirname "$0")/program_lib.sh"
e2e_init

root="$E2E_TMP/praxis"
refs="$E2E_TMP/originale"
work="$E2E_TMP/scan"
store="$root/DATA/5"                 # patient 4711, record block 5
password="rel-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 4711
e2e_registry "$root" anna
mkdir -p "$refs" "$work"
for k in 0 1; do
    head -c $((mib << 20)) /dev/urandom >"$refs/base-$k"
done

declare -A landed=()
for i in $(seq 1 "$kills"); do
    name="Befund-$i.pdf"
    ln "$refs/base-$((i % 2))" "$refs/$name"
    ln "$refs/$name" "$work/$name"
    rows_before=$(e2e_sql "$root/AKTEN/5.MDB" "SELECT COUNT(*) FROM PatientAkte" 2>/dev/null || echo 0)

    e2e_start Pellidor "$work/$name"
    rel_wait_dialog "$password"
    sleep 0.3
    rel_choose_title
    e2e_click NVButton1
    # The copy runs in the kernel and is done a few hundred milliseconds
    # after the click; the delays reach past the entry into the question.
    delay_ms=$((RANDOM % 600))
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    killed="$E2E_PID"
    kill -KILL "$E2E_PID" 2>/dev/null || true
    wait "$E2E_PID" 2>/dev/null || true
    E2E_PID=""

    rows_after=$(e2e_sql "$root/AKTEN/5.MDB" "SELECT COUNT(*) FROM PatientAkte" 2>/dev/null || echo 0)
    if [ "$rows_after" -gt "$rows_before" ]; then
        where="nach dem Eintrag"
    elif compgen -G "$store/*_$name" >/dev/null; then
        where="nach dem Benennen, vor dem Festschreiben"
    elif [ -n "$(find "$store" -maxdepth 1 -name ".pellidor-tmp-*-$killed-*" -size "$(stat -c %s "$refs/$name")c")" ]; then
        # Complete but still temporary: the question about the same
        # document, or the moment before the entry.
        where="nach der Kopie, vor dem Eintrag"
    elif compgen -G "$store/.pellidor-tmp-*-$killed-*" >/dev/null; then
        # Temporaries name host and pid; earlier runs' ones are gone by now.
        where="während der Kopie"
    else
        where="vor der Kopie"
    fi
    landed[$where]=$((${landed[$where]:-0} + 1))
    echo "Abbruch $i nach ${delay_ms} ms: $where"
    [ -e "$work/$name" ] || rel_fail "Quelle $name verloren"
done

echo "Abbrüche des Programms: $kills (Dokumente ${mib} MiB)"
for where in "vor der Kopie" "während der Kopie" "nach der Kopie, vor dem Eintrag" "nach dem Benennen, vor dem Festschreiben" "nach dem Eintrag"; do
    echo "  $where: ${landed[$where]:-0}"
done
"$REL_DRIVER" --check "$root" --sources "$refs" --allow-temporaries || rel_fail "Prüfung nach den Abbrüchen"
if compgen -G "$store/.pellidor-tmp-*" >/dev/null; then
    touch -m -d '-11 minutes' "$store"/.pellidor-tmp-*
fi
ln "$refs/base-0" "$refs/nachher.pdf"
ln "$refs/nachher.pdf" "$work/nachher.pdf"
"$REL_DRIVER" --data-root "$root" "$work/nachher.pdf" >/dev/null || rel_fail "Ablage nach den Abbrüchen misslang"
"$REL_DRIVER" --check "$root" --sources "$refs" || rel_fail "Prüfung nach der Aufräum-Ablage"
