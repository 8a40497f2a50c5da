#!/usr/bin/env bash
# Threads, edit history, the emoji picker and context menus in a real window
# on a private Xvfb display: xdotool presses and types like a person, and
# every effect is checked in the accessibility tree or through search.
# Skips (exit 77) when Xvfb, xdotool or python3 is missing.
set -euo pipefail
chat=$(realpath "$1")
ctl=$(realpath "$2")
source "$(dirname "$0")/chat_window.sh"
start_chat 1600x1000 panel.tester

# Runs a Python snippet over the tree: t (the tree), names (synthetic nodes by
# name), kids (the window's children by role), menu (the open menu's items by
# label) and the arguments in a.
tree_py() {
  local code=$1; shift
  ctl tree | python3 -c '
import json, sys
t = json.load(sys.stdin)
names = {n.get("name"): n for n in t["synthetic"]}
kids = {c["role"]: c for c in t["tree"]["children"]}
menu = {i["label"]: i for i in kids.get("menu", {}).get("children", [])}
def mid(r): return "%d %d" % ((r[0] + r[2]) / 2, (r[1] + r[3]) / 2)
'"$code" "$@"
}
# Waits until a Python condition over the tree holds.
until_tree() {
  for _ in $(seq 100); do
    if tree_py 'sys.exit(0 if eval(sys.argv[1]) else 1)' "$1" "${@:3}" 2>/dev/null; then echo "ok: $2"; return 0; fi
    sleep 0.1
  done
  echo "FAILED: $2"; ctl tree | head -c 6000; exit 1
}
press_at() { xdotool mousemove --window "$wid" $1 $2 click "$3"; }
# Presses (1) or secondary-presses (3) the control of that name.
press() {
  local at; at=$(tree_py 'print(mid(names[sys.argv[1]]["rect"]))' "$1")
  press_at $at "${2:-1}"
}
# Chooses an item of the open context menu by pointing at it.
choose() {
  until_tree "sys.argv[2] in menu" "the menu offers $1" "$1" >/dev/null
  local at; at=$(tree_py 'print(mid(menu[sys.argv[1]]["rect"]))' "$1")
  press_at $at 1
}
found() {
  for _ in $(seq 100); do ctl search "$1" | grep -qF "$2" && { echo "ok: search finds $2"; return 0; }; sleep 0.1; done
  echo "FAILED: search $1"; ctl search "$1"; exit 1
}
# The id of the only message whose text search finds for a word.
message_id() {
  tree_py '
import re
ids = [m.group(1) for n in names for m in [re.search(r"MessageMenu \{ msg: \"(m_[0-9a-f]+)\" \}", n or "")] if m]
print(ids[int(sys.argv[1])])' "$1"
}

until_tree 'kids["conversation-heading"]["label"] == "# general"' "the home workspace opens #general"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
press chat.composer
xdotool type --delay 30 "first words"
xdotool key Return
found "first" "first words"
until_tree 'any("MessageMenu" in (n or "") for n in names)' "the message is on screen"
msg=$(message_id 0)
menu_control="chat.control:MessageMenu { msg: \"$msg\" }"

# Reply in thread: the message's menu opens its thread, the thread composer sends.
press "$menu_control" 3
until_tree '"menu" in kids' "a secondary press opens the message menu"
choose "Reply in thread"
until_tree '"chat.thread-composer" in names and "menu" not in kids' "the thread opens with its composer"
xdotool type --delay 30 "a threaded reply"
xdotool key Return
found "threaded" "a threaded reply"
until_tree 'sys.argv[2] in names' "the root shows its thread summary" "chat.open-thread:$msg"
press chat.close-thread
until_tree '"chat.thread-composer" not in names' "the thread closes"

# Edit: the menu enters edit mode, Enter saves, the history card shows both texts.
press "$menu_control" 3
choose "Edit message"
until_tree '"chat.edit-save" in names' "edit mode shows Save"
xdotool key ctrl+a
xdotool type --delay 30 "second words"
xdotool key Return
found "second" "second words"
until_tree 'sys.argv[2] in names' "the edited message offers its history" "chat.edit-history:$msg"
press "chat.edit-history:$msg"
until_tree 'kids.get("dialog", {}).get("label") == "Edit history" and any("first words" in c["label"] for c in kids["dialog"]["children"])' \
  "the history card lists the earlier text"
xdotool key Escape
until_tree '"dialog" not in kids' "Escape closes the card"

# React through the picker (a message without reactions offers it in its
# menu), then take the reaction back with its chip.
press "$menu_control" 3
choose "Add reaction"
until_tree '"chat.emoji-choice:🎉" in names' "the picker opens"
press "chat.emoji-choice:🎉"
until_tree 'sys.argv[2] in names' "the reaction shows" "chat.reaction:$msg:🎉"
press "chat.reaction:$msg:🎉"
until_tree 'sys.argv[2] not in names' "its chip removes it" "chat.reaction:$msg:🎉"

# Rename a channel through its menu.
press chat.channel:c_general 3
until_tree 'list(menu)[:1] == ["Delete"]' "the channel menu lists Delete first"
choose "Rename"
xdotool key ctrl+a
xdotool type --delay 30 "renamed"
xdotool key Return
until_tree 'kids["conversation-heading"]["label"] == "# renamed"' "the channel is renamed"

# A new channel from the category's menu, then deleted through its own.
press chat.category-toggle:cat_home_text 3
choose "New text channel"
until_tree 'sum(1 for n in names if (n or "").startswith("chat.channel:")) == 2' "a new text channel appears"
new=$(tree_py 'print([n for n in names if (n or "").startswith("chat.channel:") and n != "chat.channel:c_general"][0])')
press "$new" 3
choose "Delete"
until_tree 'sys.argv[2] not in names and "chat.channel:c_general" in names' "the channel is deleted" "$new"

kill $app; wait $app 2>/dev/null || true
app=
echo "panels window test passed"
