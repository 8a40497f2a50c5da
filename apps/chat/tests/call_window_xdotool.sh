#!/usr/bin/env bash
# The call card in a real window on a private Xvfb display: joined from the
# sidebar, dragged by a person (xdotool) out of the window into a desktop
# window of its own ("Active call"), used there, dragged back in, and left
# from both places. Every step is checked in the accessibility tree
# (vesk-chat-ctl) and in the X window list.
# Skips (exit 77) when Xvfb, xdotool or python3 is missing.
set -euo pipefail
chat=$(realpath "$1")
ctl=$(realpath "$2")
source "$(dirname "$0")/chat_window.sh"
# Wide enough that the whole card fits beside the window once dragged out.
start_chat 2100x1000 call.tester


# Screen coordinates of a point of the tree (window coordinates) given as a
# Python expression over "r", the rectangle of the named node or kid.
eval "$(xdotool getwindowgeometry --shell "$wid")"
win_x=$X win_y=$Y
at() {
  ctl tree | python3 -c '
import json, sys
t = json.load(sys.stdin)
names = {n.get("name"): n for n in t["synthetic"]}
kids = {c["role"]: c for c in t["tree"]["children"]}
node = names.get(sys.argv[1]) or kids.get(sys.argv[1])
x0, y0, x1, y1 = node["rect"]
x, y = eval(sys.argv[2])
print(int(x) + int(sys.argv[3]), int(y) + int(sys.argv[4]))' "$1" "$2" "$win_x" "$win_y"
}
click_at() { local x y; read -r x y < <(at "$1" "${2:-((x0 + x1) / 2, (y0 + y1) / 2)}"); xdotool mousemove "$x" "$y" sleep 0.2 click 1; }
desktop_card() { xdotool search --name "^Active call$" 2>/dev/null | head -1 || true; }
until_window() {
  for _ in $(seq 100); do
    local w; w=$(desktop_card)
    if [[ ( "$1" == shown && -n "$w" ) || ( "$1" == gone && -z "$w" ) ]]; then echo "ok: $2"; return 0; fi
    sleep 0.1
  done
  echo "FAILED: $2"; exit 1
}
# Drags the card, held by its title, to screen point ($1, $2) in steps.
drag_card_to() {
  local x y; read -r x y < <(at call "(x0 + 60, y0 + 10)")
  xdotool mousemove "$x" "$y" sleep 0.2 mousedown 1
  xdotool mousemove $(((x + $1) / 2)) $(((y + $2) / 2)) sleep 0.2
  xdotool mousemove "$1" "$2" sleep 0.2 mouseup 1
}

until_tree '"chat.voice-channel:c_lounge" in names' "the sidebar lists the Lounge"
ctl control chat.voice-channel:c_lounge >/dev/null
until_tree '"call" in kids and kids["call"]["label"].startswith("Call card: Lounge")' \
  "joining shows the call card over the chat"

# Out of the window onto the desktop: its own window, titled "Active call".
drag_card_to $((win_x + 1280 + 80)) $((win_y + 300))
until_tree 'kids["call"]["label"].startswith("Active call")' "dropped outside, the card is detached"
until_window shown "the desktop window \"Active call\" exists"
card=$(desktop_card)
eval "$(xdotool getwindowgeometry --shell "$card")"
((X >= win_x + 1280 - 20)) || { echo "FAILED: the desktop card sits at x=$X, not beyond the window"; exit 1; }
echo "ok: the desktop card sits beyond the window's right edge (x=$X)"

# Its buttons work there: Mute.
click_at chat.call-mute
until_tree '"microphone muted" in kids["call"]["label"] and kids["call"]["label"].startswith("Active call")' \
  "Mute on the desktop card mutes"

# Back into the window: attached again, the desktop window gone.
eval "$(xdotool getwindowgeometry --shell "$card")"
xdotool mousemove $((X + 60)) $((Y + 10)) sleep 0.2 mousedown 1
xdotool mousemove $((win_x + 700)) $((win_y + 300)) sleep 0.2
xdotool mousemove $((win_x + 600)) $((win_y + 250)) sleep 0.2 mouseup 1
until_tree 'kids["call"]["label"].startswith("Call card")' "dropped on the window, the card is adopted"
until_window gone "the desktop window went away"

# Leave on the attached card ends the call.
click_at chat.call-leave
until_tree '"call" not in kids and "chat.call-leave" not in names' "Leave on the card ends the call"

# Again, and Leave on the desktop card.
ctl control chat.voice-channel:c_lounge >/dev/null
until_tree '"call" in kids and kids["call"]["label"].startswith("Call card")' "joined again, attached"
drag_card_to $((win_x + 1280 + 80)) $((win_y + 500))
until_tree 'kids["call"]["label"].startswith("Active call")' "detached again"
until_window shown "the desktop window is back"
click_at chat.call-leave
until_tree '"call" not in kids' "Leave on the desktop card ends the call"
until_window gone "and its desktop window goes with it"

kill $app; wait $app 2>/dev/null || true
app=
echo "call window test passed"
