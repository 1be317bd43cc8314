#!/usr/bin/env bash
# The scanner's inbox with the real program: `--eingang` shows the oldest
# ready document, then the next. The program is killed while it shows the
# third of four: the two filed stay filed and out of the inbox, the claimed
# one is back at the next start, which files the rest. A hidden file, a
# partial one and a truncated PDF are never offered.
#   inbox.sh <Pellidor|PellidorNA>
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

root="$E2E_TMP/praxis"
inbox="$E2E_TMP/Eingang"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 2500
block=2
printf '[EINGANG]\r\nOrdner=%s\r\nRuhezeit=1\r\nErledigt=1\r\n' "$inbox" >>"$root/CONFIG/STDCONF.INI"
e2e_registry "$root" anna

mkdir -p "$inbox" "$E2E_TMP/Vorlage"
for i in 1 2 3 4; do
    { printf '%%PDF-1.4\n%% Scan %s\n' "$i"; head -c 4096 /dev/urandom; printf '\n%%%%EOF\n'; } >"$E2E_TMP/Vorlage/Scan $i.pdf"
    cp "$E2E_TMP/Vorlage/Scan $i.pdf" "$inbox/Scan $i.pdf"
    touch -d "-$((10 - i)) min" "$inbox/Scan $i.pdf" # oldest first: 1, 2, 3, 4
done
cp "$E2E_TMP/Vorlage/Scan 1.pdf" "$inbox/.versteckt.pdf"
cp "$E2E_TMP/Vorlage/Scan 1.pdf" "$inbox/Scan 5.pdf.part"
head -c 2000 "$E2E_TMP/Vorlage/Scan 1.pdf" >"$inbox/Scan 6.pdf"
touch -d "-20 min" "$inbox/.versteckt.pdf" "$inbox/Scan 5.pdf.part" "$inbox/Scan 6.pdf"

file_shown() { # <position> <title>
    local id
    id="$(e2e_wait_window "PDF Import – Dokument $1 aus dem Scan-Eingang")"
    xdotool windowfocus --sync "$id"
    sleep 0.3
    xdotool type --delay 15 -- "$2"
    xdotool key --delay 80 Tab Tab space
}
top_level() { (cd "$inbox" && find . -maxdepth 1 -type f -printf '%f\n' | sort | tr '\n' '|'); }

e2e_start "$program" --eingang
e2e_sign_in "$password"
file_shown 1 "Eingang eins"
file_shown 2 "Eingang zwei"
e2e_wait_window "PDF Import – Dokument 3 aus dem Scan-Eingang" >/dev/null
kill -KILL "$E2E_PID"
wait "$E2E_PID" 2>/dev/null || true
E2E_PID=""

db="$root/AKTEN/$block.MDB"
e2e_expect "Einträge nach dem Abbruch" 2 "$(e2e_sql "$db" 'SELECT COUNT(*) FROM PatientAkte')"
e2e_expect "Eingang nach dem Abbruch" ".versteckt.pdf|Scan 4.pdf|Scan 5.pdf.part|Scan 6.pdf|" "$(top_level)"
claimed="$(find "$inbox/in-arbeit" -type f -name 'Scan 3.pdf')"
[ -n "$claimed" ] || e2e_fail "Scan 3.pdf ist nicht in Arbeit"

e2e_start "$program" --eingang
file_shown 1 "Eingang drei"
file_shown 2 "Eingang vier"
summary="$(e2e_wait_dialog "$program" 20)"
e2e_answer "$summary" Return
e2e_await_exit status 10
e2e_expect "Exit-Status" 0 "$status"

e2e_expect "Einträge" 4 "$(e2e_sql "$db" 'SELECT COUNT(*) FROM PatientAkte')"
titles="$(e2e_sql "$db" 'SELECT Titel FROM PatientAkte ORDER BY ID' | tr '\n' '|')"
e2e_expect "Titel" "Eingang eins|Eingang zwei|Eingang drei|Eingang vier|" "$titles"
# The returned document held still again only after its return: the second
# run may show it after the fourth. Each is filed exactly once.
for i in 1 2 3 4; do
    e2e_expect "Einträge für Scan $i" 1 "$(e2e_sql "$db" "SELECT COUNT(*) FROM PatientAkte WHERE FILE LIKE '%\_Scan $i.pdf' ESCAPE '\\'")"
    file="$(e2e_sql "$db" "SELECT FILE FROM PatientAkte WHERE FILE LIKE '%\_Scan $i.pdf' ESCAPE '\\'")"
    cmp -s "$E2E_TMP/Vorlage/Scan $i.pdf" "$root/DATA/$block/$file" || e2e_fail "Ablage $i gleicht der Vorlage nicht"
    done_copy="$(find "$inbox/erledigt" -type f -name "Scan $i.pdf")"
    [ -n "$done_copy" ] && cmp -s "$E2E_TMP/Vorlage/Scan $i.pdf" "$done_copy" || e2e_fail "Scan $i.pdf fehlt in erledigt/"
done
e2e_expect "Eingang am Ende" ".versteckt.pdf|Scan 5.pdf.part|Scan 6.pdf|" "$(top_level)"
[ -z "$(find "$inbox/in-arbeit" -type f ! -name .uhr)" ] || e2e_fail "ein Dokument blieb in Arbeit"
echo "$program: Scan-Eingang nach Abbruch fortgesetzt, 4 Dokumente je einmal abgelegt"
