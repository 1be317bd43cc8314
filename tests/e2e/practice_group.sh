#!/usr/bin/env bash
# A practice as a Linux group, with two real accounts of default umask 022:
# anna files a scan from the inbox, then bernd files the next one into the
# same block through the same inbox. Everything anna's run created (the block
# folder, the record database, the audit log, the inbox's folders) must be
# writable for bernd, both audit lines must be there, and USER.SET must stay
# closed to others. Then a block folder made 0755 by hand is named by
# `pellidor-admin check`, and the command it prints mends it.
# Needs root (to create the accounts); skipped (77) otherwise.
#   practice_group.sh <Pellidor|PellidorNA>
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "braucht root (Linux-Konten)"; exit 77; }
e2e_init

group=pgrpraxis
users=(pgranna pgrbernd)
base="$(mktemp -d /tmp/pellidor-pgr.XXXXXX)"
chmod 0755 "$base"
remove_accounts() {
    local user
    for user in "${users[@]}"; do
        if getent passwd "$user" >/dev/null; then
            pkill -KILL -u "$user" 2>/dev/null || true
            userdel "$user" 2>/dev/null || true
        fi
        getent group "$user" >/dev/null && groupdel "$user" 2>/dev/null || true
    done
    getent group "$group" >/dev/null && groupdel "$group" 2>/dev/null || true
}
finish() {
    local status=$?
    if [ "$status" -ne 0 ]; then
        for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
            echo "offenes Fenster: $(xdotool getwindowname "$w")" >&2
        done
        for out in "$E2E_TMP"/stderr-*.txt; do
            [ -s "$out" ] && { echo "--- $(basename "$out")"; cat "$out"; } >&2
        done
    fi
    e2e_cleanup
    remove_accounts
    rm -rf "$base"
}
trap finish EXIT
remove_accounts # left over from a killed run
groupadd "$group"
for user in "${users[@]}"; do
    useradd -m -d "$base/home/$user" -s /bin/sh -U -G "$group" "$user"
done

# The programs where every account may run them.
mkdir -p "$base/bin"
cp "$E2E_BIN_DIR/$program" "$E2E_BIN_DIR/pellidor-vorschau" "$base/bin/"
admin="$E2E_ADMIN"

root="$base/praxis"
inbox="$base/eingang"
block=2
"$admin" init-praxis "$root" --gruppe "$group" >/dev/null
mkdir "$inbox"
chgrp "$group" "$inbox"
chmod 2770 "$inbox"
(
    umask 007
    printf '[GRUPPE]\nNAME=Akten-Eingang\nTITEL=Befund extern|BEFEXT\n' >>"$root/CONFIG/AKTE/KATALOG.INI"
    printf '[BEFEXT]\nSTATUS=0\nEREIGNIS=0\n' >>"$root/CONFIG/AKTE/STANDARD.HLA"
    printf '[STAMMDATEN]\nGesamtName=Müller, Erika\nPatientFallNr=2500\n' >"$root/CONFIG/PATIENTS/2500.INI"
    printf '[EINGANG]\nOrdner=%s\nRuhezeit=1\nErledigt=1\n' "$inbox" >>"$root/CONFIG/STDCONF.INI"
)
declare -A password login
login[pgranna]=anna
login[pgrbernd]=bernd
for user in "${users[@]}"; do
    password[$user]="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    printf '%s\n' "${password[$user]}" | "$admin" --data-root "$root" add-user "${login[$user]}" \
        --name "Benutzer ${login[$user]}" --id "${login[$user]^^}" --default-right 3 >/dev/null
    (umask 007 && printf '[Patient]\nPATID=2500\n' >"$root/CONFIG/USER/${login[$user]}.INI")
    "$admin" --data-root "$root" setup-user "${login[$user]}" --linux-user "$user" >/dev/null
done
e2e_expect "Rechte von USER.SET" 660 "$(stat -c %a "$root/CONFIG/USER.SET")"

# file_as <account> <scan number>: the account's own session (its HOME, umask
# 022) files the one ready scan of the inbox.
file_as() {
    local user="$1" n="$2" id summary
    { printf '%%PDF-1.4\n%% Scan %s\n' "$n"; head -c 2048 /dev/urandom; printf '\n%%%%EOF\n'; } >"$inbox/Scan $n.pdf"
    touch -d "-5 min" "$inbox/Scan $n.pdf"
    mkdir -p "$base/run/$user"
    chown "$user" "$base/run/$user"
    chmod 700 "$base/run/$user"
    E2E_PROGRAM="$program"
    setpriv --reuid="$user" --regid="$user" --init-groups \
        env -i PATH=/usr/bin:/bin HOME="$base/home/$user" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$base/run/$user" \
        QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
        sh -c 'umask 022 && exec "$0" "$@"' "$base/bin/$program" --eingang \
        >"$E2E_TMP/stdout-$user.txt" 2>"$E2E_TMP/stderr-$user.txt" &
    E2E_PID=$!
    e2e_sign_in "${password[$user]}"
    id="$(e2e_wait_window "PDF Import – Dokument 1 aus dem Scan-Eingang" 30)"
    xdotool windowfocus --sync "$id"
    sleep 0.3
    xdotool type --delay 15 -- "Scan von ${login[$user]}"
    xdotool key --delay 80 Tab Tab space
    summary="$(e2e_wait_dialog "$program" 20)"
    e2e_answer "$summary" Return
    local status
    e2e_await_exit status 20
    e2e_expect "Exit-Status von ${login[$user]}" 0 "$status"
    if [ -s "$E2E_TMP/stderr-$user.txt" ]; then
        grep -v '^QStandardPaths\|^qt\.' "$E2E_TMP/stderr-$user.txt" >&2 || true
    fi
}

file_as pgranna 1
file_as pgrbernd 2

db="$root/AKTEN/$block.MDB"
e2e_expect "Einträge beider Benutzer" "ANNA|Scan von anna|BERND|Scan von bernd|" \
    "$(e2e_sql "$db" "SELECT ErstelltVon || '|' || Titel FROM PatientAkte ORDER BY ID" | tr '\n' '|')"
for n in 1 2; do
    [ -n "$(find "$root/DATA/$block" -name "*_Scan $n.pdf")" ] || e2e_fail "Scan $n.pdf ist nicht abgelegt"
    [ ! -e "$inbox/Scan $n.pdf" ] || e2e_fail "Scan $n.pdf liegt noch im Eingang"
done
# One log file for this workstation, a line from each of them.
mapfile -t logs < <(find "$root/LOG" -name '*.jsonl')
[ "${#logs[@]}" -eq 1 ] || e2e_fail "statt einer Protokolldatei: ${logs[*]:-keine}"
for who in anna bernd; do
    grep -q "\"login\":\"$who\".*\"outcome\":\"filed\"" "${logs[0]}" || e2e_fail "keine Protokollzeile von $who"
done
if grep -h 'Protokoll' "$E2E_TMP"/stderr-*.txt; then
    e2e_fail "eine Protokollzeile ging verloren"
fi
e2e_expect "Rechte von USER.SET nach dem Ablegen" 660 "$(stat -c %a "$root/CONFIG/USER.SET")"
# What the first account made, the second could write: group and rights.
for made in "$root/DATA/$block" "$root/LOG" "$db" "${logs[0]}"; do
    e2e_expect "Gruppe von $made" "$group" "$(stat -c %G "$made")"
done
e2e_expect "Rechte von DATA/$block" 2770 "$(stat -c %a "$root/DATA/$block")"
e2e_expect "Rechte der Aktendatenbank" 660 "$(stat -c %a "$db")"

status=0
report="$("$admin" --data-root "$root" check)" || status=$?
e2e_expect "check nach zwei Ablagen" 0 "$status"

# A folder made 0755 by hand: named, with the command that mends it.
chmod 0755 "$root/DATA/$block"
status=0
report="$("$admin" --data-root "$root" check)" || status=$?
e2e_expect "Exit-Status von check" 1 "$status"
grep -q "^$root/DATA/$block: .*die Praxisgruppe darf in diesem Ordner nicht schreiben" <<<"$report" ||
    e2e_fail "check nennt den Ordner nicht: $report"
mend="$(sed -n 's/^Zugriffsrechte beheben mit: //p' <<<"$report")"
[ -n "$mend" ] || e2e_fail "check nennt keinen Befehl: $report"
PATH="$(dirname "$admin"):$PATH" eval "$mend" >/dev/null
e2e_expect "Rechte nach dem Beheben" 2770 "$(stat -c %a "$root/DATA/$block")"
status=0
"$admin" --data-root "$root" check >/dev/null || status=$?
e2e_expect "check nach dem Beheben" 0 "$status"
echo "$program: zwei Linux-Benutzer einer Gruppe legen in denselben Block und Eingang ab; check und fix-permissions"
