# Helpers of the fault and load runs. Source from a test script; expects
#   REL_DRIVER   the filing driver (pellidor_filing_driver)
# and leaves a private folder in REL_TMP, removed when the script ends.
set -euo pipefail

# A script that cannot run here (no mount, no display) ends with this status,
# which CTest reports as skipped.
REL_SKIP=77

rel_fail() {
    echo "FEHLER: $*" >&2
    exit 1
}

rel_skip() {
    echo "übersprungen: $*"
    exit "$REL_SKIP"
}

rel_init() {
    [ -x "${REL_DRIVER:-}" ] || rel_fail "REL_DRIVER nicht gesetzt"
    REL_TMP="$(mktemp -d "${TMPDIR:-/tmp}/pellidor-rel.XXXXXX")"
    trap rel_cleanup EXIT
}

REL_CLEANUPS=()
rel_cleanup() {
    local c
    for c in "${REL_CLEANUPS[@]+"${REL_CLEANUPS[@]}"}"; do
        eval "$c" || true
    done
    # REL_KEEP=1 keeps the folder for a look after a failed run.
    if [ -n "${REL_KEEP:-}" ]; then
        echo "Ordner des Laufs: $REL_TMP" >&2
    else
        rm -rf "$REL_TMP"
    fi
}

# rel_practice <data root> [document store]: the configuration the filing
# reads; the store defaults to <data root>/DATA.
rel_practice() {
    local root="$1" store="${2:-}"
    mkdir -p "$root/CONFIG" "$root/AKTEN"
    printf '[PATH]\nAKTEN=%s\nDATA=%s\n' "$root/AKTEN" "$store" >"$root/CONFIG/STDCONF.INI"
}

# rel_document <path> <size in KiB>: a document with content of its own
# (random bytes), so a copy cut short or mixed up never compares equal.
rel_document() {
    mkdir -p "$(dirname "$1")"
    head -c "$(($2 * 1024))" /dev/urandom >"$1"
}

# rel_rows <database>: number of PatientAkte rows; 0 when there is no file.
rel_rows() {
    if [ -f "$1" ]; then
        sqlite3 -cmd '.timeout 30000' "$1" 'SELECT COUNT(*) FROM PatientAkte'
    else
        echo 0
    fi
}

# rel_sums <folder>: name and hash of every file below it, sorted.
rel_sums() {
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha1sum)
}

# rel_server <data root>: the practice's entries on a fresh database of the
# test cluster (PELLIDOR_TEST_PG_STATE, scripts/test-pg-cluster.sh), its schema
# made by `pellidor-admin db init` (REL_ADMIN); dropped when the script ends.
# Call after rel_practice. Sets REL_PG_SOCKET and REL_PG_DB.
rel_server() {
    local root="$1"
    [ -n "${PELLIDOR_TEST_PG_STATE:-}" ] && [ -f "$PELLIDOR_TEST_PG_STATE" ] || rel_skip "kein Testcluster"
    [ -x "${REL_ADMIN:-}" ] || rel_fail "REL_ADMIN nicht gesetzt"
    REL_PG_SOCKET="$(cat "$PELLIDOR_TEST_PG_STATE")"
    REL_PG_DB="rel_$$_$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    psql -h "$REL_PG_SOCKET" -U postgres -d postgres -qAtX -c "CREATE DATABASE $REL_PG_DB" >/dev/null
    REL_CLEANUPS+=("psql -h '$REL_PG_SOCKET' -U postgres -d postgres -qAtX -c 'DROP DATABASE IF EXISTS $REL_PG_DB WITH (FORCE)' >/dev/null 2>&1")
    printf '[DATENBANK]\nServer=host=%s user=postgres dbname=%s\n' "$REL_PG_SOCKET" "$REL_PG_DB" >>"$root/CONFIG/STDCONF.INI"
    "$REL_ADMIN" --data-root "$root" db init >/dev/null || rel_fail "db init misslang"
}

# rel_pg <sql>: the first column of the answer, from the database of rel_server.
rel_pg() {
    psql -h "$REL_PG_SOCKET" -U postgres -d "$REL_PG_DB" -qAtX -c "$1"
}
