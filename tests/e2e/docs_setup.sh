#!/usr/bin/env bash
# The setup of a practice exactly as docs/data-root.md shows it ("Setting up
# a practice from scratch"): its script block is taken from the page and run
# as root on an empty folder, with only the names at its top changed. Then
# the new user's own account starts `Pellidor <document>` as the page says,
# signs in and files the document; `pellidor-admin check` finds nothing.
# Needs root (to create the account); skipped (77) otherwise.
#   docs_setup.sh <Pellidor|PellidorNA>
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "braucht root (Linux-Konten)"; exit 77; }
e2e_init
page="$(dirname "$0")/../../docs/data-root.md"

group=pgrdocs
account=pgrdora
base="$(mktemp -d /tmp/pellidor-pgrdocs.XXXXXX)"
chmod 0755 "$base"
remove_account() {
    if getent passwd "$account" >/dev/null; then
        pkill -KILL -u "$account" 2>/dev/null || true
        userdel "$account" 2>/dev/null || true
    fi
    getent group "$account" >/dev/null && groupdel "$account" 2>/dev/null || true
    getent group "$group" >/dev/null && groupdel "$group" 2>/dev/null || true
}
finish() {
    local status=$?
    if [ "$status" -ne 0 ] && [ -s "$E2E_TMP/stderr.txt" ]; then
        { echo "--- Fehlerausgabe des Programms"; cat "$E2E_TMP/stderr.txt"; } >&2
    fi
    e2e_cleanup
    remove_account
    rm -rf "$base"
}
trap finish EXIT
remove_account
useradd -m -d "$base/home/$account" -s /bin/sh -U "$account"

# The commands the page names, under their installed names.
mkdir -p "$base/bin"
cp "$E2E_BIN_DIR/$program" "$E2E_BIN_DIR/pellidor-vorschau" "$base/bin/"
ln -s "$E2E_ADMIN" "$base/bin/pellidor-admin"

script="$base/setup.sh"
awk '/^## Setting up a practice from scratch$/ { section = 1; next }
     section && /^## / { exit }
     section && /^```sh$/ && !inside { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$page" >"$script"
[ -s "$script" ] || e2e_fail "kein Einrichtungsskript in $page"
grep -q 'init-praxis' "$script" || e2e_fail "das Einrichtungsskript legt keinen Datenordner an"

root="$base/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
status=0
printf '%s\n' "$password" |
    env PATH="$base/bin:$PATH" ROOT="$root" GRUPPE="$group" LOGIN=dora KONTO="$account" sh "$script" \
        >"$E2E_TMP/setup.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$E2E_TMP/setup.txt" >&2; e2e_fail "das Einrichtungsskript endete mit $status"; }
grep -q 'Keine Befunde' "$E2E_TMP/setup.txt" || e2e_fail "check nach der Einrichtung: $(cat "$E2E_TMP/setup.txt")"
e2e_expect "Gruppe des Datenordners" "$group" "$(stat -c %G "$root")"
e2e_expect "Rechte des Datenordners" 2770 "$(stat -c %a "$root")"
e2e_expect "Rechte von USER.SET" 660 "$(stat -c %a "$root/CONFIG/USER.SET")"
e2e_expect "Eigentümer des Registrierungsspeichers" "$account" \
    "$(stat -c %U "$base/home/$account/.config/Norvex Software/HKCU.reg")"

# The user's own session: HOME, umask 022, the group membership of a new login.
document="$base/home/$account/Befund.pdf"
printf '%%PDF-1.4\n%% docs setup\n%%%%EOF\n' >"$document"
chown "$account" "$document"
mkdir -m 700 "$base/run"
chown "$account" "$base/run"
E2E_PROGRAM="$program"
setpriv --reuid="$account" --regid="$account" --init-groups \
    env -i PATH="$base/bin:/usr/bin:/bin" HOME="$base/home/$account" DISPLAY="$DISPLAY" \
    XDG_RUNTIME_DIR="$base/run" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
    sh -c 'umask 022 && exec "$0" "$@"' "$program" "$document" \
    >"$E2E_TMP/stdout.txt" 2>"$E2E_TMP/stderr.txt" &
E2E_PID=$!
e2e_sign_in "$password"
e2e_wait_dialog "PDF Import" 30 Anmeldung >/dev/null
e2e_wait_window "PDF Import" >/dev/null
e2e_choose CTITEL 0 # Eingangsdokument
e2e_click NVButton1
if [ "$program" = Pellidor ]; then
    e2e_answer "$(e2e_wait_dialog Pellidor 20)" Tab space # Nein: the source stays
fi
e2e_await_exit status 20
e2e_expect "Exit-Status nach OK" 0 "$status"

db="$root/AKTEN/2.MDB"
[ -f "$db" ] || e2e_fail "keine Aktendatenbank $db"
e2e_expect "Eintrag" "1500|Akten-Eingang|Eingangsdokument|EING|AA" \
    "$(e2e_sql "$db" "SELECT CAST(PatientID AS INTEGER) || '|' || Gruppe || '|' || Titel || '|' || MATCHCODE || '|' || ErstelltVon FROM PatientAkte")"
grep -q '"login":"dora".*"outcome":"filed"' "$root"/LOG/*.jsonl || e2e_fail "keine Protokollzeile"
"$E2E_ADMIN" --data-root "$root" check >"$E2E_TMP/check.txt" || e2e_fail "check nach der Ablage: $(cat "$E2E_TMP/check.txt")"
echo "$program: Praxis nach docs/data-root.md eingerichtet, erste Ablage als $account"
