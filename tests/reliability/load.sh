#!/usr/bin/env bash
# Several processes file into the same patient block at the same time:
# every document gets its row and its complete copy, IDs are unique, no
# filing reports an error.
# With "server" the entries go to the practice server of the test cluster
# (see rel_server) instead of the record database file.
#   load.sh [processes] [documents per process] [files|server]
source "$(dirname "$0")/lib.sh"
procs="${1:-8}"
per="${2:-200}"
mode="${3:-files}"
rel_init

root="$REL_TMP/praxis"
docs="$REL_TMP/scan"
rel_practice "$root"
db="$root/AKTEN/5.MDB"
if [ "$mode" = server ]; then
    rel_server "$root"
    entries() { rel_pg "SELECT count(*) FROM patientakte"; }
    distinct_ids() { rel_pg "SELECT count(DISTINCT (block, id)) FROM patientakte"; }
else
    entries() { rel_rows "$db"; }
    distinct_ids() { sqlite3 "$db" 'SELECT COUNT(DISTINCT ID) FROM PatientAkte'; }
fi
mkdir -p "$docs"
# 37 000 bytes each, cut from one random stream, so every document has content of its own.
head -c $((procs * per * 37000)) /dev/urandom |
    split -b 37000 -d -a 5 --additional-suffix=.pdf - "$docs/d"
mapfile -t all < <(find "$docs" -name 'd*.pdf' | sort)

started=$(date +%s%N)
pids=()
for p in $(seq 1 "$procs"); do
    files=("${all[@]:$(((p - 1) * per)):$per}")
    "$REL_DRIVER" --data-root "$root" "${files[@]}" >"$REL_TMP/out-$p.txt" 2>&1 &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
wall_ms=$((($(date +%s%N) - started) / 1000000))

total=$((procs * per))
ok=$(cat "$REL_TMP"/out-*.txt | grep -c '^OK	' || true)
errors=$(cat "$REL_TMP"/out-*.txt | grep -v '^OK	' || true)
[ -z "$errors" ] || { echo "$errors" | head -n 5 >&2; rel_fail "Fehler bei der Ablage"; }
[ "$failed" = 0 ] || rel_fail "ein Prozess endete mit Fehlerstatus"
[ "$ok" = "$total" ] || rel_fail "$ok statt $total Dokumente abgelegt"
[ "$(entries)" = "$total" ] || rel_fail "$(entries) statt $total Einträge"
[ "$(distinct_ids)" = "$total" ] || rel_fail "IDs nicht eindeutig"
reported_ids=$(cut -f4 "$REL_TMP"/out-*.txt | sort -u | wc -l)
[ "$reported_ids" = "$total" ] || rel_fail "gemeldete IDs nicht eindeutig ($reported_ids)"
[ "$(find "$root/DATA/5" -type f ! -name '.pellidor-tmp-*' | wc -l)" = "$total" ] || rel_fail "Zahl der Kopien"
"$REL_DRIVER" --check "$root" --sources "$docs" || rel_fail "Prüfung der Ablage"
echo "Last ($mode): $procs Prozesse × $per Dokumente = $total Einträge in $wall_ms ms"
