#!/usr/bin/env bash
# Files a document with the real program, through its dialog as a user does,
# and reads back what the filing left behind: the stored copy, the record entry
# and the workflow event (with the sqlite3 program), the notice to the record
# window, the remembered title, the source and the exit status.
#   filing.sh <Pellidor|PellidorNA> <fest|wahl>
#     fest: the title's definition names the recipient of its event, so nobody
#           is asked; Pellidor is told to remove the source (Ja).
#     wahl: the definition names no recipient; the user picks "Bernd Berger" in
#           "Empfänger auswählen"; Pellidor is told to keep the source (Nein).
#   PellidorNA asks nothing about the source and always keeps it.
# With E2E_SCREEN_DIR set, screenshots of the filled dialog (and of the
# recipient choice) are saved there.
program="${1:?Pellidor oder PellidorNA}"
case="${2:?fest oder wahl}"
source "$(dirname "$0")/lib.sh"
e2e_init

case "$case" in
    fest) title="Kleines Blutbild" match=LABKBB row=0 state=2 recipient="" ;;
    wahl) title="Großes Blutbild" match=LABGBB row=1 state=3 recipient=bernd ;;
    *) e2e_fail "unbekannter Fall $case" ;;
esac

root="$E2E_TMP/praxis"
password="e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
# Patient 2500 lies in block 2: 2.5 goes to the even neighbour.
e2e_make_practice "$root" anna "$password" 2500
block=2
head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' | sed 's/^/e2e-/' |
    "$E2E_ADMIN" --data-root "$root" add-user bernd --name "Bernd Berger" --id BB >/dev/null
cat >>"$root/CONFIG/AKTE/STANDARD.HLA" <<'EOF'
[LABKBB]
STATUS=2
EREIGNIS=1
EMPFAENGER=bernd
[LABGBB]
STATUS=3
EREIGNIS=1
EMPFAENGER=
EOF
e2e_registry "$root" anna

mkdir -p "$E2E_TMP/Scan"
document="$E2E_TMP/Scan/Befund vom Labor.pdf"
{
    printf '%%PDF-1.4\n%% e2e\n'
    head -c 65536 /dev/urandom
    printf '\n%%%%EOF\n'
} >"$document"
reference="$E2E_TMP/reference.pdf"
cp "$document" "$reference"
note="Kontrolle in 4 Wochen, Werte im Normbereich"
today_before="$(date +%F)"

e2e_listener_start "FOLIANT-5 Akte"
e2e_start "$program" "$document"
e2e_sign_in "$password"
e2e_wait_window "PDF Import" >/dev/null

e2e_choose CGRUPPE 1        # Labor, a group with sub-headings
e2e_choose CTITELS 0        # Blutbild
e2e_choose CTITEL "$row"
e2e_click CMEMO
e2e_type "$note"
if [ -n "${E2E_SCREEN_DIR:-}" ]; then
    e2e_screenshot_window "$E2E_SCREEN_DIR/filing-$program-$case.png"
fi
e2e_click NVButton1

# While the program files, the one window it may show next is named here; any
# other ordinary window of its own, or one it must not show, fails the run.
if [ "$case" = wahl ]; then
    id="$(e2e_wait_dialog "Empfänger auswählen" 20 "$program")"
    if [ -n "${E2E_SCREEN_DIR:-}" ]; then
        e2e_screenshot "$E2E_SCREEN_DIR/filing-$program-$case-recipient.png"
    fi
    # The list names Dr. Anna Arzt, then Bernd Berger.
    e2e_answer "$id" Home Down Return
fi
if [ "$program" = Pellidor ]; then
    id="$(e2e_wait_dialog Pellidor 20 "Empfänger auswählen")"
    case "$case" in
        fest) e2e_answer "$id" Return ;;      # Ja, the default button
        wahl) e2e_answer "$id" Tab space ;;   # to Nein, and press it
    esac
fi
deadline=$((SECONDS + 20))
while kill -0 "$E2E_PID" 2>/dev/null; do
    [ -z "$(e2e_find_dialog "Empfänger auswählen")" ] || e2e_fail "unerwartete Empfängerauswahl"
    [ -z "$(e2e_find_dialog "$program")" ] || e2e_fail "unerwartete Meldung von $program"
    [ "$SECONDS" -lt "$deadline" ] || e2e_fail "Programm nach dem Ablegen nicht beendet"
    sleep 0.1
done
e2e_await_exit status 5
e2e_expect "Exit-Status" 0 "$status"
today_after="$(date +%F)"

# The notice to the record window.
e2e_expect "Nachricht an das Aktenfenster" "NOTICE 256 256 13" "$(e2e_listener_stop)"

# The stored copy: one file, named by time stamp and source name, byte-equal.
folder="$root/DATA/$block"
[ -d "$folder" ] || e2e_fail "kein Ablageordner $folder"
mapfile -t stored < <(ls -A "$folder")
e2e_expect "Dateien im Ablageordner" 1 "${#stored[@]}"
file="${stored[0]}"
[[ "$file" =~ ^[1-9][0-9]{9,16}_Befund\ vom\ Labor\.pdf$ ]] || e2e_fail "Name der Ablage: $file"
cmp -s "$reference" "$folder/$file" || e2e_fail "die Ablage gleicht der Quelle nicht"

# The record entry, field by field, with the types the table gives them.
db="$root/AKTEN/$block.MDB"
[ -f "$db" ] || e2e_fail "keine Aktendatenbank $db"
e2e_expect "Einträge" 1 "$(e2e_sql "$db" 'SELECT COUNT(*) FROM PatientAkte')"
entry_id="$(e2e_sql "$db" 'SELECT ID FROM PatientAkte')"
made="$(e2e_sql "$db" 'SELECT ErstelltAm FROM PatientAkte')"
[ "$made" = "$today_before" ] || [ "$made" = "$today_after" ] || e2e_fail "ErstelltAm $made ist nicht heute"
q() { printf "'%s'" "${1//\'/\'\'}"; }
declare -A expected=(
    [PatientID]=2500.0
    [PatNr]="'2500'"
    [PatNrExt]="'2500'"
    [Typ]=300.0
    [Titel]="$(q "$title")"
    [MATCHCODE]="'$match'"
    [INOUT]=0
    [Gruppe]="'Labor'"
    [SUBGruppe]="'Blutbild'"
    [FILE]="$(q "$file")"
    [Quelle]="$(q "{APPPATH}/DATA/$block/$file")"
    [ErstelltVon]="'AA'"
    [Status]="$state"
    [Symbol]=14
    [Sort]=99
    [Note]="$(q "$note")"
    [Propertys]="'1'"
    [ErstelltAm]="'$made'"
    [GeaendertAm]="'$made'"
)
for field in "${!expected[@]}"; do
    e2e_expect "PatientAkte.$field" "${expected[$field]}" "$(e2e_sql "$db" "SELECT quote($field) FROM PatientAkte")"
done

# The workflow event.
events="$root/WORKFLOW/EVENTS.DB"
[ -f "$events" ] || e2e_fail "kein Ereignisspeicher"
e2e_expect "Ereignisse" 1 "$(e2e_sql "$events" 'SELECT COUNT(*) FROM EVENTS')"
declare -A event=(
    [v03]=2500
    [v06]="$entry_id"
    [v08]="'Labor'"
    [v09]="'Blutbild'"
    [v10]="'$match'"
    [v11]="'$match'"
    [v12]="$(q "$title")"
    [v13]="'AA'"
    [v14]="'anna'"
    [v16]="$state"
    [v26]="'Dr. Anna Arzt'"
    [v27]="'$recipient'"
    [v29]="$(q "$folder/$file")"
    [v30]=30
)
for field in "${!event[@]}"; do
    e2e_expect "EVENTS.$field" "${event[$field]}" "$(e2e_sql "$events" "SELECT quote($field) FROM EVENTS")"
done

# The title is remembered for the sub-heading.
tr -d '\r' <"$root/CONFIG/USER/anna.INI" | grep -qFx "Blutbild=$title" ||
    e2e_fail "gemerkter Titel fehlt im Benutzerprofil"

# The source.
if [ "$program" = Pellidor ] && [ "$case" = fest ]; then
    [ ! -e "$document" ] || e2e_fail "die Quelle ist nach Ja noch da"
else
    cmp -s "$reference" "$document" || e2e_fail "die Quelle fehlt oder wurde verändert"
fi
echo "$program ($case): abgelegt als $file, Eintrag $entry_id, Ereignis, Nachricht, Status 0"
