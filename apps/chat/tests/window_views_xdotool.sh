#!/usr/bin/env bash
# The views in a real window on a private Xvfb display: a person moves to
# another workspace through the Inbox, changes channel, writes a message
# with a mention and finds it; a draft stays with its channel; a picture from
# the attachment directory is shared. Driven by
# xdotool like a person, checked through vesk-chat-ctl (tree and search).
# Skips (exit 77) when Xvfb, xdotool or python3 is missing.
set -euo pipefail
chat=$(realpath "$1")
ctl=$(realpath "$2")
seed=$(realpath "$3")
for tool in Xvfb xdotool python3; do command -v $tool >/dev/null || exit 77; done
source "$(dirname "$0")/../../../platform/vesk_ui/tests/xvfb_display.sh"
start_xvfb 1600x1000
export VESK_CHAT_DATA="$work/data" XDG_RUNTIME_DIR="$work/run" VESK_CHAT_ATTACH_DIR="$work/files"
export VESK_AUTOMATION_SOCKET="$work/automation.sock" NO_AT_BRIDGE=1 USER=views.tester
mkdir -p "$XDG_RUNTIME_DIR" "$VESK_CHAT_ATTACH_DIR" "$VESK_CHAT_DATA" && chmod 700 "$XDG_RUNTIME_DIR"
"$seed" "$VESK_CHAT_DATA/workspace.vdoc"
# No leak report: SDL's input-method support leaks from a library it unloads.
LSAN_OPTIONS=detect_leaks=0 "$chat" >"$work/log" 2>"$work/err" &
app=$!
for _ in $(seq 150); do [[ -S "$VESK_AUTOMATION_SOCKET" ]] && break; sleep 0.1; done
[[ -S "$VESK_AUTOMATION_SOCKET" ]] || { echo "no automation endpoint"; cat "$work/err"; exit 1; }
wid=$(xdotool search --sync --name '^(\([0-9]+\) )?vesk-chat$' | head -1)
ctl() { "$ctl" --socket "$VESK_AUTOMATION_SOCKET" "$@"; }

until_tree() {
  for _ in $(seq 100); do
    if ctl tree | python3 -c '
import json, sys
t = json.load(sys.stdin)
names = {n.get("name"): n for n in t["synthetic"]}
kids = {c["role"]: c for c in t["tree"]["children"]}
sys.exit(0 if eval(sys.argv[1]) else 1)' "$1"; then echo "ok: $2"; return 0; fi
    sleep 0.1
  done
  echo "FAILED: $2"; ctl tree | head -c 4000; exit 1
}
center() {
  ctl tree | python3 -c '
import json, sys
for n in json.load(sys.stdin)["synthetic"]:
    if n.get("name") == sys.argv[1]:
        x0, y0, x1, y1 = n["rect"]; print(int((x0 + x1) / 2), int((y0 + y1) / 2)); sys.exit(0)
sys.exit(1)' "$1"
}
click_on() {
  local cx cy
  read -r cx cy < <(center "$1") || { echo "FAILED: $1 is not on screen"; exit 1; }
  xdotool mousemove --window "$wid" "$cx" "$cy" click 1
}
found() {
  for _ in $(seq 100); do ctl search "$1" | grep -qF "$2" && { echo "ok: search finds $2"; return 0; }; sleep 0.1; done
  echo "FAILED: search $1"; ctl search "$1"; exit 1
}
heading() { until_tree "kids[\"conversation-heading\"][\"label\"] == \"$1\"" "$2"; }

heading "# general" "the first workspace opens #general"
until_tree '"chat.channel:c_crit" in names and "chat.channel:c_kernel" not in names' \
  "the sidebar lists the first workspace's channels"
xdotool windowfocus --sync "$wid" 2>/dev/null || true

# Another workspace, through the Inbox.
click_on chat.inbox
until_tree '"chat.channel:c_kernel" in names' "the Inbox lists every workspace's conversations"
click_on chat.channel:c_kernel
heading "# kernel" "an Inbox row opens a conversation of another workspace"
until_tree '"chat.channel:c_compositor" in names and "chat.channel:c_crit" not in names' \
  "the sidebar now lists that workspace"

# Another channel, by a press on its row.
click_on chat.channel:c_compositor
heading "# compositor" "a channel row opens its conversation"

# A message with a mention, written and sent with the keyboard.
click_on chat.composer
xdotool type --delay 30 "ping @Tessa Moore about the compositor build"
xdotool key Return
found "compositor build" "ping @Tessa Moore about the compositor build"

# A draft stays with its channel: written here, kept while elsewhere, sent on return.
click_on chat.composer
xdotool type --delay 30 "unsent draft for compositor"
click_on chat.channel:c_kernel
heading "# kernel" "away to #kernel"
click_on chat.channel:c_compositor
heading "# compositor" "back to #compositor"
click_on chat.composer
xdotool key Return
found "unsent draft" "unsent draft for compositor"

# A category folds away and back.
click_on chat.category-toggle:cat_vesk_eng
until_tree '"chat.channel:c_compositor" not in names' "a collapsed category hides its channels"
click_on chat.category-toggle:cat_vesk_eng
until_tree '"chat.channel:c_compositor" in names' "expanded again"

# A picture from the attachment directory, picked in the sheet and shared.
python3 - "$VESK_CHAT_ATTACH_DIR/pier.png" <<'EOF'
import struct, sys, zlib
w, h = 96, 64
raw = b"".join(b"\0" + bytes((x * 7 + y * 3) % 256 for x in range(w * 3)) for y in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
EOF
click_on chat.attach
until_tree '"chat.attach-pick:0" in names' "the attachment sheet lists the directory"
click_on chat.attach-pick:0
found pier '"pier.png"'

kill $app; wait $app 2>/dev/null || true
app=
echo "views window test passed"
