#!/usr/bin/env bash
# Ten documents selected at once, filed one after another in the one dialog of
# the real program by keys alone: a title typed for each, Tab to OK, space;
# Pellidor's question about the source answered with Nein. Then the summary,
# the exit status and what the practice holds: ten entries with their titles,
# ten stored copies, every source kept.
#   batch.sh <Pellidor|PellidorNA>
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 2500
block=2
e2e_registry "$root" anna

mkdir -p "$E2E_TMP/Stapel"
documents=()
for i in $(seq 1 10); do
    document="$E2E_TMP/Stapel/Scan $i.pdf"
    { printf '%%PDF-1.4\n%% Seite %s\n' "$i"; head -c 4096 /dev/urandom; printf '\n%%%%EOF\n'; } >"$document"
    documents+=("$document")
done
e2e_listing "$E2E_TMP/Stapel" >"$E2E_TMP/before.txt"

e2e_start "$program" "${documents[@]}"
e2e_sign_in "$password"
for i in $(seq 1 10); do
    id="$(e2e_wait_window "PDF Import – Dokument $i von 10")"
    xdotool windowfocus --sync "$id"
    sleep 0.3
    # The title field has the focus; its text is empty for every document.
    xdotool type --delay 15 -- "Brief Nummer $i"
    xdotool key --delay 80 Tab Tab space
    if [ "$program" = Pellidor ]; then
        q="$(e2e_wait_dialog Pellidor 20)"
        e2e_answer "$q" Tab space # Nein: keep the source
    fi
done
summary="$(e2e_wait_dialog "$program" 20)"
e2e_answer "$summary" Return
e2e_await_exit status 10
e2e_expect "Exit-Status" 0 "$status"

db="$root/AKTEN/$block.MDB"
e2e_expect "Einträge" 10 "$(e2e_sql "$db" 'SELECT COUNT(*) FROM PatientAkte')"
for i in $(seq 1 10); do
    e2e_expect "Titel des Eintrags $i" "Brief Nummer $i" \
        "$(e2e_sql "$db" "SELECT Titel FROM PatientAkte ORDER BY ID LIMIT 1 OFFSET $((i - 1))")"
    file="$(e2e_sql "$db" "SELECT FILE FROM PatientAkte ORDER BY ID LIMIT 1 OFFSET $((i - 1))")"
    [[ "$file" == *"_Scan $i.pdf" ]] || e2e_fail "Eintrag $i nennt $file"
    cmp -s "${documents[$((i - 1))]}" "$root/DATA/$block/$file" || e2e_fail "Ablage $i gleicht der Quelle nicht"
done
e2e_listing "$E2E_TMP/Stapel" >"$E2E_TMP/after.txt"
cmp -s "$E2E_TMP/before.txt" "$E2E_TMP/after.txt" || e2e_fail "die Quellen wurden verändert"
echo "$program: 10 Dokumente nacheinander abgelegt, Status 0"
