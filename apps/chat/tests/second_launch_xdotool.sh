#!/usr/bin/env bash
# A second start of the chat on a private Xvfb display: with a window open it
# brings that window over whatever covers it and exits 0, leaving one window;
# with the document served headless (--serve) it says so and opens nothing.
# The window's title is the program's name while nothing is unread.
# Skips (exit 77) when Xvfb, xdotool, xwininfo or xmessage is missing.
set -euo pipefail
chat=$(realpath "$1")
for tool in Xvfb xdotool xwininfo xmessage; do command -v $tool >/dev/null || exit 77; done
source "$(dirname "$0")/../../../platform/vesk_ui/tests/xvfb_display.sh"
start_xvfb 1600x1000
# The default endpoint path, as a second start from the desktop finds it.
unset VESK_AUTOMATION_SOCKET
export VESK_CHAT_DATA="$work/data" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 USER=launch.tester
export LSAN_OPTIONS=detect_leaks=0  # SDL's input-method support leaks from a library it unloads
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
socket="$XDG_RUNTIME_DIR/vesk-chat/automation.sock"
fail() { echo "FAILED: $*"; for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done; exit 1; }
wait_socket() {
  for _ in $(seq 300); do [[ -S "$socket" ]] && return 0; sleep 0.1; done
  fail "no automation endpoint at $socket"
}
chat_windows() { xdotool search --onlyvisible --name '^(\([0-9]+\) )?vesk-chat$' 2>/dev/null || true; }
# How deep a window lies among the root's children: xwininfo lists them top
# first, so the window on top is 1.
depth() {
  xwininfo -root -children | awk -v id="$(printf '0x%x' "$1")" '
    /^ +0x/ { n++; if ($1 == id) { print n; exit } }'
}
# Runs the second start; its exit code lands in $second_rc.
second_start() {
  second_rc=0
  timeout 60 "$chat" >"$work/second.out" 2>"$work/second.err" || second_rc=$?
}

ln -sf "$chat" "$work/vesk-chat"
chat="$work/vesk-chat"  # started by its installed name, as the desktop does

"$chat" >"$work/first.out" 2>"$work/first.err" &
app=$!
wait_socket
wid=$(xdotool search --sync --onlyvisible --name '^vesk-chat$' | head -1)
[[ "$(xdotool getwindowname "$wid")" == "vesk-chat" ]] || fail "title is not vesk-chat"
echo "ok: the window is titled vesk-chat"

# Something else comes over the chat.
xmessage -geometry 1600x1000+0+0 "a window on top" 2>/dev/null &
cover=$!
cover_wid=$(xdotool search --sync --onlyvisible --name '^xmessage$' | head -1)
for _ in $(seq 100); do
  (($(depth "$cover_wid") < $(depth "$wid"))) && break
  sleep 0.1
done
(($(depth "$cover_wid") < $(depth "$wid"))) || fail "the cover is not on top"

second_start
((second_rc == 0)) || fail "the second start exited $second_rc"
grep -q "brought to the front" "$work/second.out" || fail "the second start said nothing"
for _ in $(seq 100); do
  (($(depth "$wid") < $(depth "$cover_wid"))) && break
  sleep 0.1
done
(($(depth "$wid") < $(depth "$cover_wid"))) || fail "the chat is still covered"
[[ $(chat_windows | wc -l) -eq 1 ]] || fail "not exactly one chat window: $(chat_windows)"
kill -0 $app || fail "the first chat went away"
echo "ok: a second start raised the one window and exited 0"

kill $app; wait $app 2>/dev/null || true
kill $cover; wait $cover 2>/dev/null || true

# Served without a window: the second start says so and opens nothing.
"$chat" --serve >"$work/serve.out" 2>"$work/serve.err" &
app=$!
wait_socket
second_start
((second_rc != 0)) || fail "the second start claimed success beside --serve"
grep -q "already running without a window (--serve)" "$work/second.err" ||
  fail "the second start did not say why: $(cat "$work/second.err")"
[[ -z "$(chat_windows)" ]] || fail "a window opened beside --serve"
kill -0 $app || fail "the served chat went away"
echo "ok: beside --serve the second start says so and exits $second_rc"

kill $app; wait $app 2>/dev/null || true
app=
echo "second launch test passed"
