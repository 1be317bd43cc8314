#!/usr/bin/env bash
# What a document that takes over its renderer can reach: nothing. The
# stand-in renderer (preview_standin_renderer) is bound over
# /usr/bin/pdftoppm in a mount namespace of this test alone; the stand-in
# dialog (preview_attempts_driver) runs as an unprivileged user with a home
# of its own on a real X display and shows a PDF with the real
# pellidor-vorschau, then a picture with a test build of it that makes the
# same attempts while it decodes. The driver judges each attempt from
# outside (files, listeners, the X server, its own memory and state); this
# script adds the process table after the dialog ended.
#   attempts.sh <pellidor-vorschau> <test build of it> <stand-in> <driver>
# Runs under tests/with-xvfb.sh, as root (to bind the stand-in and create
# the user); skipped (77) otherwise.
set -uo pipefail
child="${1:?}" attempts_child="${2:?}" standin="${3:?}" driver="${4:?}"
[ "$(id -u)" -eq 0 ] || { echo "braucht root (Benutzer anlegen, Renderer ersetzen)"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "kein DISPLAY"; exit 1; }
user=pvtuser1
id "$user" >/dev/null 2>&1 || useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
    { echo "Benutzer $user nicht anlegbar"; exit 1; }

top="$(mktemp -d "${TMPDIR:-/tmp}/pellidor-versuche.XXXXXX")"
chmod 755 "$top"
bin="$top/bin"
mkdir -p "$bin"
# Where the user can reach them, whatever the build folder's modes.
cp "$child" "$attempts_child" "$standin" "$driver" "$bin/"
chmod 755 "$bin"/*
cleanup() {
    ps -o pid= -u "$user" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    rm -rf "$top"
}
trap cleanup EXIT

failed=0
run() { # <kind> <child program>
    local kind="$1" program="$2" home="$top/home-$1" work="$top/arbeit-$1"
    mkdir -p "$home" "$work"
    chown "$user:" "$home" "$work"
    chmod 700 "$home" "$work"
    echo "== $kind =="
    unshare --mount --propagation private bash -c '
        mount --bind "$1" /usr/bin/pdftoppm || exit 3
        exec env -i HOME="$2" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
            setpriv --reuid="$3" --regid="$3" --init-groups --inh-caps=-all \
            "$4" "$5" "$6" "$7"' \
        _ "$bin/$(basename "$standin")" "$home" "$user" "$bin/$(basename "$driver")" "$bin/$(basename "$program")" \
        "$kind" "$work"
    local status=$?
    [ "$status" -eq 0 ] || { echo "Fahrer endete mit $status"; failed=1; }
    # Nothing of the preview outlives the dialog.
    sleep 1
    local left
    left="$(ps -o pid=,args= -u "$user" || true)"
    if [ -n "$left" ]; then
        echo "GELUNGEN: Prozesse überleben den Dialog:"
        echo "$left"
        failed=1
    else
        echo "abgewehrt: kein Prozess überlebt den Dialog"
    fi
}
run pdf "$child"
run bild "$attempts_child"
exit "$failed"
