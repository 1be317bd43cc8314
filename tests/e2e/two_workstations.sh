#!/usr/bin/env bash
# Two workstations on one scanner's inbox of 40 documents: two processes of
# the real program, each in its own host-name namespace (ws-a, ws-b), filing
# in turn by keys until the inbox has none left. Every document is filed
# exactly once, none is lost, both end with status 0.
#   two_workstations.sh <Pellidor|PellidorNA>
# Skipped (status 77) where host-name namespaces are not allowed.
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init
unshare -u true 2>/dev/null || { echo "unshare -u nicht erlaubt: übersprungen"; exit 77; }

root="$E2E_TMP/praxis"
inbox="$E2E_TMP/Eingang"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 2500
block=2
printf '[EINGANG]\r\nOrdner=%s\r\nRuhezeit=0\r\nErledigt=1\r\n' "$inbox" >>"$root/CONFIG/STDCONF.INI"
e2e_registry "$root" anna
mkdir -p "$inbox"
count="${E2E_DOCS:-40}"
for i in $(seq 1 "$count"); do
    { printf '%%PDF-1.4\n%% Scan %s\n' "$i"; head -c 2048 /dev/urandom; printf '\n%%%%EOF\n'; } >"$inbox/Scan $i.pdf"
done
(cd "$inbox" && sha1sum -- *.pdf | sort) >"$E2E_TMP/before.txt"

# The password is remembered by a first start, in an empty inbox.
printf '[EINGANG]\r\nOrdner=%s\r\n' "$E2E_TMP/leer" >>"$root/CONFIG/USER/anna.INI"
mkdir -p "$E2E_TMP/leer"
cp "$inbox/Scan 1.pdf" "$E2E_TMP/leer/Vorlauf.pdf"
e2e_start "$program" --eingang
e2e_sign_in "$password"
e2e_wait_window "PDF Import – Dokument 1 aus dem Scan-Eingang" >/dev/null
e2e_click NVButton2
e2e_answer "$(e2e_wait_dialog "$program" 20)" Return # Überspringen
e2e_answer "$(e2e_wait_dialog "$program" 20)" Return # the summary
e2e_await_exit first 10
e2e_expect "Exit-Status nach Überspringen" 3 "$first"
sed -i '/^\[EINGANG\]/,$d' "$root/CONFIG/USER/anna.INI"

declare -A pid position finished status
for host in ws-a ws-b; do
    unshare -u sh -c 'hostname "$1" && shift && exec "$@"' sh "$host" "$E2E_BIN_DIR/$program" --eingang \
        >"$E2E_TMP/$host.out" 2>&1 &
    pid[$host]=$!
    position[$host]=1
    finished[$host]=0
done
trap 'kill ${pid[ws-a]} ${pid[ws-b]} 2>/dev/null || true; e2e_cleanup' EXIT

# One workstation at a time is given the keyboard, and only until it shows its
# next window: a window that opens while keys go to the other would take them.
state_of() { # <host>: "doc <id>", "summary <id>" or ""
    local p="${pid[$1]}" id
    id="$(xdotool search --all --onlyvisible --pid "$p" --name "^PDF Import – Dokument ${position[$1]} aus dem Scan-Eingang\$" 2>/dev/null | head -n 1 || true)"
    [ -z "$id" ] || { echo "doc $id"; return; }
    id="$(xdotool search --all --onlyvisible --pid "$p" --name "^$program\$" 2>/dev/null | head -n 1 || true)"
    [ -z "$id" ] || echo "summary $id"
}
deadline=$((SECONDS + 240))
while [ "${finished[ws-a]}${finished[ws-b]}" != 11 ]; do
    for host in ws-a ws-b; do
        [ "${finished[$host]}" = 0 ] || continue
        p="${pid[$host]}"
        state=""
        while [ -z "$state" ]; do
            [ "$SECONDS" -lt "$deadline" ] || e2e_fail "nicht fertig nach 240 s"
            kill -0 "$p" 2>/dev/null || e2e_fail "$host endete ohne Übersicht"
            state="$(state_of "$host")"
            [ -n "$state" ] || sleep 0.1
        done
        read -r kind id <<<"$state"

        if [ "$kind" = doc ]; then
            xdotool windowfocus --sync "$id"
            sleep 0.2
            xdotool type --delay 10 -- "$host ${position[$host]}"
            xdotool key --delay 60 Tab Tab space
            position[$host]=$((position[$host] + 1))
            # Wait for this workstation's next window before the other's turn.
            until [ -n "$(state_of "$host")" ] || ! kill -0 "$p" 2>/dev/null; do
                [ "$SECONDS" -lt "$deadline" ] || e2e_fail "nicht fertig nach 240 s"
                sleep 0.1
            done
        else
            e2e_answer "$id" Return
            s=0
            wait "$p" || s=$?
            status[$host]=$s
            finished[$host]=1
        fi
    done
done
e2e_expect "Exit-Status ws-a" 0 "${status[ws-a]}"
e2e_expect "Exit-Status ws-b" 0 "${status[ws-b]}"

db="$root/AKTEN/$block.MDB"
e2e_expect "Einträge" "$count" "$(e2e_sql "$db" 'SELECT COUNT(*) FROM PatientAkte')"
e2e_expect "verschiedene Dokumente" "$count" \
    "$(e2e_sql "$db" "SELECT COUNT(DISTINCT substr(FILE, instr(FILE, '_') + 1)) FROM PatientAkte")"
for host in ws-a ws-b; do
    n="$(e2e_sql "$db" "SELECT COUNT(*) FROM PatientAkte WHERE Titel LIKE '$host %'")"
    [ "$n" -gt 0 ] || e2e_fail "$host hat nichts abgelegt"
    echo "$host: $n Dokumente"
done
[ -z "$(find "$inbox" -maxdepth 1 -type f)" ] || e2e_fail "Dokumente blieben im Eingang"
[ -z "$(find "$inbox/in-arbeit" -type f ! -name .uhr)" ] || e2e_fail "ein Dokument blieb in Arbeit"
(cd "$inbox"/erledigt/* && sha1sum -- *.pdf | sort) >"$E2E_TMP/after.txt"
cmp -s "$E2E_TMP/before.txt" "$E2E_TMP/after.txt" || e2e_fail "erledigt/ hält nicht genau die $count Dokumente"
echo "$program: zwei Arbeitsplätze, $count Dokumente, jedes genau einmal abgelegt"
