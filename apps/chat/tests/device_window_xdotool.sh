#!/usr/bin/env bash
# A window joins a server: a `vesk-chat --serve` device (alice) and a windowed
# vesk-chat (bob), each with its own data, blob store and automation socket.
# In the window, the workspace tile's menu opens "Join with a ticket"; a wrong
# ticket is refused with its reason, the server's ticket typed in joins, and
# the same ticket again is refused as used. The server's earlier message
# shows under alice's name; a picture attached on the server is fetched and
# drawn in the window: the tree lists it as loaded, and a screenshot of the
# window holds the picture's many colours where the tree says it is. The
# window's "Invite a device" shows a ticket and copies it.
# Skips (exit 77) when Xvfb, xdotool or python3 is missing.
# Usage: device_window_xdotool.sh VESK_CHAT VESK_CHAT_CTL; the screenshot is
# kept in VESK_TEST_ARTIFACTS when that names a directory.
set -euo pipefail
chat=$(realpath "$1")
ctl=$(realpath "$2")
here=$(dirname "$0")
pre=$(mktemp -d)
serve=
# Each device keeps its blobs apart, so a picture in the window came over the wire.
export XDG_DATA_HOME="$pre/window-xdg" VESK_SYNC_BIND=127.0.0.1:0 VESK_DEVICE_NAME=window
source "$here/chat_window.sh"
start_chat 1280x800 bob
trap 'kill $app $serve $xvfb_pid 2>/dev/null || true; rm -rf "$work" "$pre"' EXIT

s="$pre/serve"
mkdir -p "$s/data" "$s/run" "$s/files" "$s/xdg" && chmod 700 "$s/run"
HOME="$s" XDG_DATA_HOME="$s/xdg" VESK_CHAT_DATA="$s/data" XDG_RUNTIME_DIR="$s/run" \
  VESK_AUTOMATION_SOCKET="$s/automation.sock" VESK_CHAT_ATTACH_DIR="$s/files" USER=alice \
  VESK_DEVICE_NAME=server VESK_LOG=info "$chat" --serve >"$s/log" 2>&1 &
serve=$!
on_serve() { "$ctl" --socket "$s/automation.sock" "$@"; }
for _ in $(seq 300); do on_serve ping >/dev/null 2>&1 && break; sleep 0.1; done
on_serve ping >/dev/null || { echo "FAILED: the server did not start"; cat "$s/log"; exit 1; }
on_serve invoke chat.channel:c_general post "hello from alice before the join" >/dev/null

# The dialog's children by role, as a Python dict, for until_tree conditions.
dialog='{c["role"]: c["label"] for d in t["tree"]["children"] if d["role"] == "dialog" for c in d.get("children", [])}'

open_entry() {
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  local cx cy
  read -r cx cy < <(center chat.current-context) || { echo "FAILED: no workspace tile"; exit 1; }
  xdotool mousemove --window "$wid" "$cx" "$cy" click 3
  until_tree '"menu" in kids' "the workspace tile's menu opens"
  ctl control "context-menu:item:$1" >/dev/null
  until_tree "any(d['role'] == 'dialog' and d['label'] == '$1' for d in t['tree']['children'])" \
    "the card \"$1\" opens"
}
# Keeps a picture of the window as NAME.png when VESK_TEST_ARTIFACTS names a directory.
keep_shot() {
  [[ -d "${VESK_TEST_ARTIFACTS:-}" ]] || return 0
  python3 "$here/x_window_png.py" "$wid" "$VESK_TEST_ARTIFACTS/$1.png"
}
# Replaces the ticket field's text by typing, as a person pasting would.
type_ticket() {
  click_on chat.device-ticket
  xdotool key --window "$wid" ctrl+a BackSpace
  xdotool type --window "$wid" --delay 4 "$1"
}

open_entry "Join with a ticket"
type_ticket "vesk-invite:not-a-ticket"
click_on chat.device-join
until_tree "'not an invitation ticket' in ($dialog).get('status', '')" "a wrong ticket is refused"

ticket=$(on_serve invite | python3 -c 'import json,sys; print(json.load(sys.stdin)["ticket"])')
type_ticket "$ticket"
until_tree "'status' not in ($dialog)" "a new ticket clears the old refusal"
click_on chat.device-join
for _ in $(seq 4); do
  ctl tree | python3 -c "import json,sys; t=json.load(sys.stdin); sys.exit(0 if 'Joined' in ($dialog).get('status', '') else 1)" && break
  sleep 5
done
until_tree "'Joined' in ($dialog).get('status', '')" "the server's ticket joins"
click_on chat.device-close
until_tree '"chat.device-close" not in names' "the card closes"

found "hello from alice" "hello from alice before the join"
label=$(ctl search "hello from alice" --limit 1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["results"][0]["address"])')
ctl resolve "$label" | python3 -c '
import json, sys
label = json.load(sys.stdin)["label"]
sys.exit(0 if label == "alice: hello from alice before the join" else f"FAILED: the message reads {label!r}")'
echo "ok: the server's message shows under alice's name"
for _ in $(seq 300); do
  ctl resolve chat.people | python3 -c '
import json, sys
sys.exit(0 if sorted(k["label"] for k in json.load(sys.stdin).get("children", [])) == ["alice", "bob"] else 1)' && break
  sleep 0.2
done
ctl resolve chat.people | grep -q '"alice"' || { echo "FAILED: the window does not list alice"; exit 1; }
echo "ok: the window lists alice and bob"

# The ticket was used: a second join with it is refused with that reason.
open_entry "Join with a ticket"
type_ticket "$ticket"
click_on chat.device-join
until_tree "'already used' in ($dialog).get('status', '')" "a used ticket is refused"
keep_shot join_card
xdotool key --window "$wid" Escape
until_tree '"chat.device-close" not in names' "Escape closes the card"

# A picture attached on the server is fetched and drawn in the window.
python3 "$here/write_test_png.py" "$s/files/pier.png"
on_serve invoke chat.channel:c_general attach pier.png >/dev/null
# An import is taken in at the program's next frame; a message makes one.
for i in $(seq 100); do
  on_serve search pier --limit 1 | grep -qF '"pier.png"' && break
  sleep 0.2
  on_serve invoke chat.channel:c_general post "tick $i" >/dev/null
done
picture='[c for c in kids["message-list"].get("children", []) if c["role"] == "img" and c["label"].startswith("Picture pier.png")]'
for _ in $(seq 4); do
  ctl tree | python3 -c "import json,sys; t=json.load(sys.stdin); kids={c['role']: c for c in t['tree']['children']}; sys.exit(0 if any(p['label'] == 'Picture pier.png' for p in $picture) else 1)" && break
  sleep 5
done
until_tree "any(p['label'] == 'Picture pier.png' for p in $picture)" "the window draws the server's picture"
rect=$(ctl tree | python3 -c "
import json, sys
t = json.load(sys.stdin)
kids = {c['role']: c for c in t['tree']['children']}
print(*[p['rect'] for p in $picture if p['label'] == 'Picture pier.png'][0])")
shot="$work/device_window.png"
[[ -d "${VESK_TEST_ARTIFACTS:-}" ]] && shot="$VESK_TEST_ARTIFACTS/device_window.png"
# shellcheck disable=SC2086  # the rectangle is four numbers
python3 "$here/x_window_png.py" "$wid" "$shot" $rect ||
  { echo "FAILED: the screenshot shows no picture at $rect ($shot)"; exit 1; }
echo "ok: the screenshot holds the picture ($shot)"

# The window invites too: the card shows the ticket and copies it.
open_entry "Invite a device"
until_tree "($dialog).get('text', '').startswith('vesk-invite:')" "the invitation card shows a ticket"
click_on chat.device-copy-ticket
until_tree "'Copied' in ($dialog).get('status', '')" "the ticket is copied"
keep_shot invite_card
click_on chat.device-close

kill -TERM "$serve"
wait "$serve" || { echo "FAILED: the server did not end cleanly"; tail -20 "$s/log"; exit 1; }
serve=
kill $app; wait $app 2>/dev/null || true
app=
echo "device window test passed"
