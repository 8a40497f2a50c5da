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
source "$(dirname "$0")/chat_window.sh"
start_chat 1600x1000 views.tester "$seed"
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
python3 "$(dirname "$0")/write_test_png.py" "$VESK_CHAT_ATTACH_DIR/pier.png"
click_on chat.attach
until_tree '"chat.attach-pick:0" in names' "the attachment sheet lists the directory"
click_on chat.attach-pick:0
found pier '"pier.png"'

kill $app; wait $app 2>/dev/null || true
app=
echo "views window test passed"
