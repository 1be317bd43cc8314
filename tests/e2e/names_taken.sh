#!/usr/bin/env bash
# A filing refused because every stored name for its time stamps is taken
# files nothing and changes nothing: the block's record database, which did
# not exist, still does not exist afterwards; no copy, no temporary is left;
# the source is untouched. The names are taken by files put into the block
# folder for every millisecond around the moment OK is pressed.
#   names_taken.sh <Pellidor|PellidorNA>
program="${1:?Pellidor oder PellidorNA}"
source "$(dirname "$0")/lib.sh"
e2e_init

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 2500
e2e_registry "$root" anna
folder="$root/DATA/2"
mkdir -p "$folder"
document="$E2E_TMP/Befund.pdf"
printf '%%PDF-1.4\n%% e2e names taken\n%%%%EOF\n' >"$document"

# take_names <seconds>: a file under every stored name "<stamp>_Befund.pdf"
# from a second ago to <seconds> ahead; the stamp is the UTC time without
# leading zeros, milliseconds last.
take_names() {
    local from to s ms y mo d h mi se
    from=$(($(date -u +%s) - 1))
    to=$((from + $1))
    for ((s = from; s <= to; s++)); do
        read -r y mo d h mi se < <(date -u -d "@$s" '+%Y %-m %-d %-H %-M %-S')
        for ((ms = 0; ms < 1000; ms++)); do
            printf '%s\n' "$y$mo$d$h$mi$se${ms}_Befund.pdf"
        done
    done | (cd "$folder" && xargs -d '\n' touch)
}

e2e_start "$program" "$document"
e2e_sign_in "$password"
e2e_wait_window "PDF Import" >/dev/null
e2e_choose CTITEL 0 # Befund extern
take_names 40
taken="$(find "$folder" -type f | wc -l)"
before="$(sha1sum "$document")"
e2e_click NVButton1
box="$(e2e_wait_dialog "$program" 30)"
e2e_answer "$box" Return
e2e_click NVButton2
e2e_await_exit status 20
e2e_expect "Exit-Status" 0 "$status"

[ ! -e "$root/AKTEN/2.MDB" ] || e2e_fail "eine leere Aktendatenbank blieb zurück: $(ls -l "$root/AKTEN")"
e2e_expect "Dateien im Ablageordner" "$taken" "$(find "$folder" -type f | wc -l)"
e2e_expect "Quelle" "$before" "$(sha1sum "$document")"
grep -q '"outcome":"failed".*kein freier Ablagename' "$root"/LOG/*.jsonl || e2e_fail "keine Protokollzeile zur Ablehnung"
echo "$program: alle Ablagenamen vergeben, nichts angelegt"
