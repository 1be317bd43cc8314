#!/usr/bin/env bash
# The real program given bad input: it either files, or shows a German
# message and writes nothing, or ends as documented; it never crashes (exit
# by signal, sanitizer report), never hangs (each wait has a limit) and never
# leaves anything half-made in the store or the record databases.
#   bad_input.sh <case>   (under tests/with-xvfb.sh)
# Cases: see the table at the end of this file.
case_name="${1:?Fall fehlt}"
source "$(dirname "$0")/program_lib.sh"
e2e_init

root="$E2E_TMP/praxis"
scan="$E2E_TMP/scan"
password="rel-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
e2e_make_practice "$root" anna "$password" 4711
e2e_registry "$root" anna
mkdir -p "$scan"

# What the filing writes: the store and the record databases.
# The document folder may be created before the copy is tried; it is no
# trace of a filing, so only files count.
filed_state() {
    (cd "$root" && find DATA AKTEN -type f -print0 2>/dev/null | sort -z | xargs -0 -r sha1sum)
}

# The program shows either the dialog or a message box first.
first_window() {
    local deadline=$((SECONDS + ${1:-30})) id
    while [ "$SECONDS" -lt "$deadline" ]; do
        if id="$(xdotool search --onlyvisible --name '^PDF Import$' 2>/dev/null | head -n 1)" && [ -n "$id" ]; then
            E2E_WINDOW="$id"
            echo dialog
            return
        fi
        if [ -n "$(e2e_find_dialog "$E2E_PROGRAM")" ]; then
            echo box
            return
        fi
        if id="$(xdotool search --onlyvisible --name '^Anmeldung$' 2>/dev/null | head -n 1)" && [ -n "$id" ]; then
            e2e_sign_in "$password"
            sleep 0.5
            continue
        fi
        kill -0 "$E2E_PID" 2>/dev/null || { echo ended; return; }
        sleep 0.2
    done
    rel_fail "nach ${1:-30}s weder Dialog noch Meldung: hängt"
}

# The document is refused on OK: a message box, then the end with status 0,
# and nothing filed.
expect_refused_on_ok() {
    local before status
    before="$(filed_state)"
    e2e_start Pellidor "$@"
    [ "$(first_window)" = dialog ] || rel_fail "Dialog erwartet"
    e2e_wait_window "PDF Import" >/dev/null
    sleep 0.3
    [ -z "${REL_BEFORE_OK:-}" ] || eval "$REL_BEFORE_OK"
    rel_choose_title
    e2e_click NVButton1
    rel_answer_box Return
    rel_wait_exit 20 >"$E2E_TMP/st"; status="$(cat "$E2E_TMP/st")"
    rel_clean_exit "$status"
    [ "$status" = 0 ] || rel_fail "Exit-Status $status"
    [ "$(filed_state)" = "$before" ] || rel_fail "etwas wurde abgelegt oder eingetragen"
    echo "$case_name: Meldung, nichts abgelegt, Status 0"
}

# The document is filed: the question about the source is answered No
# (Tab to Nein, space), the copy is complete, one row names it, the source stays.
expect_filed() {
    local document="$1" status sum
    sum="$(sha1sum <"$document")"
    e2e_start Pellidor "$document"
    [ "$(first_window)" = dialog ] || rel_fail "Dialog erwartet"
    e2e_wait_window "PDF Import" >/dev/null
    sleep 0.3
    rel_choose_title
    e2e_click NVButton1
    rel_answer_box Tab space
    rel_wait_exit 20 >"$E2E_TMP/st"; status="$(cat "$E2E_TMP/st")"
    rel_clean_exit "$status"
    [ "$status" = 0 ] || rel_fail "Exit-Status $status"
    [ "$(sha1sum <"$document")" = "$sum" ] || rel_fail "Quelle verändert oder verloren"
    [ "$(e2e_sql "$root/AKTEN/5.MDB" 'SELECT COUNT(*) FROM PatientAkte' 2>/dev/null)" = 1 ] || rel_fail "kein Eintrag"
    "$REL_DRIVER" --check "$root" --sources "$(dirname "$document")" || rel_fail "Prüfung der Ablage"
    echo "$case_name: abgelegt, Kopie vollständig, Quelle erhalten"
}

# The program starts with a configuration it cannot use as it is: whatever
# it shows first is closed (Return on a box, Abbrechen on the dialog), and it
# ends by itself within the limits.
expect_survives_start() {
    local status first seen=""
    e2e_start Pellidor "$scan/Befund.pdf"
    E2E_PROGRAM=Pellidor
    for _ in 1 2 3; do
        first="$(first_window 60)"
        seen="$seen $first"
        case "$first" in
            ended) break ;;
            box)
                rel_answer_box Return
                sleep 0.5
                ;;
            dialog)
                e2e_wait_window "PDF Import" >/dev/null
                e2e_click NVButton2
                break
                ;;
        esac
    done
    rel_wait_exit 20 >"$E2E_TMP/st"; status="$(cat "$E2E_TMP/st")"
    rel_clean_exit "$status"
    echo "$case_name:$seen, Ende mit Status $status"
}

printf '%%PDF-1.4\n%% Befund\n' >"$scan/Befund.pdf"

case "$case_name" in
    no_argument)
        before="$(filed_state)"
        e2e_start Pellidor
        rel_wait_exit 20 >"$E2E_TMP/st"; status="$(cat "$E2E_TMP/st")"
        rel_clean_exit "$status"
        [ "$status" = 0 ] || rel_fail "Exit-Status $status"
        [ "$(filed_state)" = "$before" ] || rel_fail "etwas geschrieben"
        echo "no_argument: Ende ohne Dialog, Status 0"
        ;;
    quotes_only) expect_refused_on_ok '""' ;;
    blanks_only) expect_refused_on_ok '   ' ;;
    long_path) expect_refused_on_ok "/$(printf 'a%.0s' $(seq 1 4095))" ;;
    folder) expect_refused_on_ok "$scan" ;;
    device_file) expect_refused_on_ok /dev/null ;;
    vanishes_before_ok)
        REL_BEFORE_OK='rm -f "$scan/Befund.pdf"'
        expect_refused_on_ok "$scan/Befund.pdf"
        ;;
    dot_file)
        # A hidden file counts as no file, as the original's listing left
        # hidden files out: the dialog opens without a document and OK refuses.
        cp "$scan/Befund.pdf" "$scan/.befund.pdf"
        expect_refused_on_ok "$scan/.befund.pdf"
        ;;
    quoted_with_blanks)
        rm "$scan/Befund.pdf"
        printf '%%PDF-1.4\n%% Leerzeichen\n' >"$scan/Befund vom Labor.pdf"
        expect_filed "$scan/Befund vom Labor.pdf"
        ;;
    quotes_in_name | trailing_blank)
        # The argument as given names a file: that file is the document,
        # although cleaning quotes or blanks off would name another one.
        rm "$scan/Befund.pdf"
        if [ "$case_name" = quotes_in_name ]; then
            exact="Befund \"neu\".pdf" cleaned="Befund neu.pdf"
        else
            exact="Befund.pdf " cleaned="Befund.pdf"
        fi
        printf '%%PDF-1.4\n%% wie angegeben\n' >"$scan/$exact"
        printf '%%PDF-1.4\n%% bereinigt\n' >"$scan/$cleaned"
        cleaned_sum="$(sha1sum <"$scan/$cleaned")"
        expect_filed "$scan/$exact"
        stored="$(e2e_sql "$root/AKTEN/5.MDB" 'SELECT FILE FROM PatientAkte')"
        [ "${stored#*_}" = "$exact" ] || rel_fail "abgelegt wurde $stored statt $exact"
        [ "$(sha1sum <"$scan/$cleaned")" = "$cleaned_sum" ] || rel_fail "$cleaned verändert"
        ;;
    non_utf8_name)
        # The dialog keeps the path as Unicode text, so a name that is not
        # UTF-8 does not come back byte for byte: OK refuses it with a message
        # and the source stays as it is.
        rm "$scan/Befund.pdf"
        name="$(printf 'Befund-\xff\xfe-\xe4.pdf')"
        printf '%%PDF-1.4\n%% kein UTF-8\n' >"$scan/$name"
        sum="$(sha1sum <"$scan/$name")"
        expect_refused_on_ok "$scan/$name"
        [ "$(sha1sum <"$scan/$name")" = "$sum" ] || rel_fail "Quelle verändert"
        ;;
    stdconf_garbage)
        head -c 65536 /dev/urandom >"$root/CONFIG/STDCONF.INI"
        size_before=$(stat -c %s "$root/CONFIG/STDCONF.INI")
        expect_survives_start
        [ "$(stat -c %s "$root/CONFIG/STDCONF.INI")" -ge "$size_before" ] || rel_fail "STDCONF.INI gekürzt"
        ;;
    stdconf_no_sections)
        printf 'AKTEN=%s\nDATA=%s\n' "$root/AKTEN" "$root/DATA" >"$root/CONFIG/STDCONF.INI"
        expect_survives_start
        ;;
    stdconf_huge_values)
        {
            printf '[PATH]\r\nAKTEN=%s\r\n' "$(head -c 1000000 /dev/zero | tr '\0' 'x')"
            printf 'DATA=%s\r\n[PROGRAM]\r\nIMPORTSHOWALLGROUPS=%s\r\n' "$root/DATA" "$(printf '9%.0s' $(seq 1 400))"
            printf '[PROCESSING]\r\nSTDAKTEEventExpirationDays=%s\r\n' "$(head -c 200000 /dev/zero | tr '\0' '7')"
        } >"$root/CONFIG/STDCONF.INI"
        expect_survives_start
        ;;
    user_profile_garbage)
        head -c 65536 /dev/urandom >"$root/CONFIG/USER/anna.INI"
        expect_survives_start
        ;;
    catalogue_odd_names)
        long="$(head -c 20000 /dev/zero | tr '\0' 'L')"
        {
            printf '[GRUPPE]\nNAME=Akten-Eingang\nTITEL=Befund extern|BEFEXT\nTITEL=|\nTITEL=   |LEER\n'
            printf 'TITEL=Befund extern|BEFEXT\nTITEL=%s|LANG\n' "$long"
            printf '[GRUPPE]\nNAME=\n[GRUPPE]\nNAME=   \nTITEL=x|Y\n[GRUPPE]\nNAME=Akten-Eingang\n'
            printf '[GRUPPE]\nNAME=%s\nUNTERGRUPPE=\nUNTERGRUPPE=%s\nTITEL=%s|%s\n' "$long" "$long" "$long" "$long"
        } >"$root/CONFIG/AKTE/KATALOG.INI"
        expect_survives_start
        ;;
    catalogue_10000_titles)
        {
            printf '[GRUPPE]\nNAME=Akten-Eingang\n'
            for i in $(seq 1 10000); do printf 'TITEL=Titel %05d|T%05d\n' "$i" "$i"; done
        } >"$root/CONFIG/AKTE/KATALOG.INI"
        expect_filed "$scan/Befund.pdf"
        ;;
    catalogue_garbage)
        head -c 65536 /dev/urandom >"$root/CONFIG/AKTE/KATALOG.INI"
        expect_survives_start
        ;;
    definitions_odd)
        long="$(head -c 20000 /dev/zero | tr '\0' 'D')"
        {
            printf '[]\nSTATUS=1\n[BEFEXT]\nSTATUS=99999999999\nEREIGNIS=%s\n[BEFEXT]\nSTATUS=1\n' "$long"
            printf '[%s]\nSTATUS=%s\n' "$long" "$long"
            for i in $(seq 1 10000); do printf '[T%05d]\nSTATUS=%d\n' "$i" "$i"; done
        } >"$root/CONFIG/AKTE/STANDARD.HLA"
        expect_filed "$scan/Befund.pdf"
        ;;
    definitions_garbage)
        head -c 65536 /dev/urandom >"$root/CONFIG/AKTE/STANDARD.HLA"
        expect_survives_start
        ;;
    registry_garbage)
        head -c 65536 /dev/urandom >"$PELLIDOR_HKCU_FILE"
        expect_survives_start
        ;;
    registry_huge_value)
        {
            printf 'Windows Registry Editor Version 5.00\r\n\r\n'
            printf '[HKEY_CURRENT_USER\\Software\\Norvex Software\\LOGIN]\r\n"LAST_FOLIANT_DATA_APPPATH"="%s"\r\n' \
                "$(head -c 1000000 /dev/zero | tr '\0' 'r')"
            printf '[HKEY_CURRENT_USER\\Software\\Norvex Software\\QTX]\r\n"LastUser"=hex(2):%s\r\n' \
                "$(head -c 30000 /dev/zero | tr '\0' 'f' | sed 's/../&,/g; s/,$//')"
        } >"$PELLIDOR_HKCU_FILE"
        expect_survives_start
        ;;
    *) rel_fail "unbekannter Fall $case_name" ;;
esac
