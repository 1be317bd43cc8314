#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset, clang with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each of them for a while.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
#   seconds   how long each target runs (default 600)
#   target    any of: pellidor_fuzz_ini pellidor_fuzz_reg fuzz_catalog fuzz_definitions
#             (default: all four)
#
# Environment:
#   FUZZ_JOBS   targets run at the same time (default 2)
#
# Inputs found on the way are kept in build-fuzz/fuzz-corpus/<target>, so a
# second run goes on where the first stopped; the seed folders in tests/ are
# only read. A crashing input is kept in build-fuzz/fuzz-findings/<target>/;
# once the fault is mended, copy it into the target's regression folder
# (tests/<area>/fuzz/regression/<kind>/) so the replay test keeps it fixed.
# Each target's log is build-fuzz/fuzz-logs/<target>.log; the summary at the
# end gives executions, coverage and findings per target.
set -uo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
jobs="${FUZZ_JOBS:-2}"
all=(pellidor_fuzz_ini pellidor_fuzz_reg fuzz_catalog fuzz_definitions)
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all[@]}")

declare -A binary=(
    [pellidor_fuzz_ini]=tests/support/fuzz/pellidor_fuzz_ini
    [pellidor_fuzz_reg]=tests/support/fuzz/pellidor_fuzz_reg
    [fuzz_catalog]=tests/suite/fuzz/fuzz_catalog
    [fuzz_definitions]=tests/suite/fuzz/fuzz_definitions
)
declare -A seeds=(
    [pellidor_fuzz_ini]=tests/support/fuzz/seeds/ini
    [pellidor_fuzz_reg]=tests/support/fuzz/seeds/reg
    [fuzz_catalog]=tests/suite/fuzz/seeds/catalog
    [fuzz_definitions]=tests/suite/fuzz/seeds/definitions
)
declare -A regression=(
    [pellidor_fuzz_ini]=tests/support/fuzz/regression/ini
    [pellidor_fuzz_reg]=tests/support/fuzz/regression/reg
    [fuzz_catalog]=tests/suite/fuzz/regression/catalog
    [fuzz_definitions]=tests/suite/fuzz/regression/definitions
)
for t in "${targets[@]}"; do
    [ -n "${binary[$t]:-}" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
done

cd "$here"
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}" || exit 1

build="$here/build-fuzz"
mkdir -p "$build/fuzz-logs"

run_one() {
    local t="$1" corpus="$build/fuzz-corpus/$1" findings="$build/fuzz-findings/$1"
    mkdir -p "$corpus" "$findings"
    local extra=()
    [ -d "${regression[$t]}" ] && extra+=("${regression[$t]}")
    # A finding ends the target's run; its input lands in the findings folder.
    "$build/${binary[$t]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" "${seeds[$t]}" "${extra[@]}" >"$build/fuzz-logs/$t.log" 2>&1
    echo $? >"$build/fuzz-logs/$t.status"
}

running=0
for t in "${targets[@]}"; do
    echo "fuzzing $t for ${seconds}s"
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

failed=0
printf '%-18s %12s %8s %8s %9s %s\n' target executions cov ft corpus findings
for t in "${targets[@]}"; do
    log="$build/fuzz-logs/$t.log"
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)"
    ft="$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)"
    units="$(find "$build/fuzz-corpus/$t" -type f | wc -l)"
    found="$(find "$build/fuzz-findings/$t" -type f | wc -l)"
    printf '%-18s %12s %8s %8s %9s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$units" "$found"
    status="$(cat "$build/fuzz-logs/$t.status" 2>/dev/null || echo 1)"
    if [ "$found" -gt 0 ] || [ "$status" != 0 ]; then
        failed=1
        echo "  $t: status $status, see $log and $build/fuzz-findings/$t/" >&2
    fi
done
exit "$failed"
