#!/usr/bin/env bash
# The chat in a real window on a private Xvfb display, driven by xdotool like
# a person and by vesk-chat-ctl like an agent; every effect is checked in the
# accessibility tree or through search.
# Skips (exit 77) when Xvfb, xdotool or python3 is missing.
set -euo pipefail
chat=$(realpath "$1")
ctl=$(realpath "$2")
source "$(dirname "$0")/chat_window.sh"
start_chat 1600x1000 window.tester

until_tree 'kids["conversation-heading"]["label"] == "# general"' "the home workspace opens #general"
until_tree '"chat.send" in names and "chat.inbox" in names' "sidebar and composer are on screen"

# A person types and sends.
xdotool windowfocus --sync "$wid" 2>/dev/null || true
click_on chat.composer
xdotool type --delay 30 "hello from the keyboard"
xdotool key Return
found "keyboard" "hello from the keyboard"

# An agent posts through an action and navigates through an operation.
ctl invoke chat.channel:c_general post "posted by an agent" >/dev/null
found "agent" "posted by an agent"
ctl invoke chat.channel:c_lounge open >/dev/null
until_tree 'kids["conversation-heading"]["label"] == "🔊 Lounge"' "an operation opens the voice channel"
ctl control chat.channel:c_general >/dev/null
until_tree 'kids["conversation-heading"]["label"] == "# general"' "a control by name opens #general"

# Wide: Tab past the call button to the details toggle; Enter docks the people panel.
until_tree 'kids["message-list"]["rect"][2] == 1280' "wide: conversation reaches the right edge"
click_on chat.composer
xdotool key Tab Tab Return
until_tree 'kids["message-list"]["rect"][2] == 920' "Tab + Enter docks the right panel"

# Compact: the user's choice is cleared and the right panel hides.
xdotool windowsize --sync "$wid" 1000 800
until_tree 'kids["message-list"]["rect"][2] == 1000' "compact: the right panel hides"

# Narrow: the sidebar is an overlay, opened with its toggle, closed on the scrim.
xdotool windowsize --sync "$wid" 700 800
until_tree '"chat.inbox" not in names and "chat.toggle-navigation" in names' "narrow: sidebar hidden"
click_on chat.toggle-navigation
until_tree '"chat.inbox" in names' "the navigation toggle slides the sidebar in"
xdotool mousemove --window "$wid" 650 400 click 1
until_tree '"chat.inbox" not in names' "a press on the scrim closes it"

kill $app; wait $app 2>/dev/null || true
app=
echo "window test passed"
