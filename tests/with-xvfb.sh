#!/usr/bin/env bash
# Runs a command on a private Xvfb whose display number the server picks
# itself (-displayfd), so runs started one right after another, or at the
# same moment, never share or race for a display. -noreset keeps the server
# from resetting between two clients, when a new connection would be refused.
#   with-xvfb.sh <command> [arguments...]
set -uo pipefail
dir="$(mktemp -d "${TMPDIR:-/tmp}/pellidor-xvfb.XXXXXX")"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 1 200); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$dir/xvfb.log" >&2; echo "Xvfb startete nicht" >&2; exit 1; }
    sleep 0.05
done
[ -s "$dir/display" ] || { echo "Xvfb meldete keinen Bildschirm" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
"$@"
