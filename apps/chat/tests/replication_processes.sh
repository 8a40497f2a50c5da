#!/usr/bin/env bash
# Two `vesk-chat --serve` devices on loopback, each with its own data and
# runtime directory, joined by invite/join through vesk-chat-ctl: messages
# posted on either are found by search on the other, an image attached on one
# lands byte for byte in the other's blob store and is listed there, and a
# device killed with SIGKILL catches up on what was posted while it was away.
# Both devices start alone and write their own home workspace first; after the
# join each lists both people and shows each message under its author's name.
# Usage: replication_processes.sh VESK_CHAT VESK_CHAT_CTL
set -euo pipefail
chat=$(realpath "$1")
ctl=$(realpath "$2")
command -v python3 >/dev/null || exit 77
work=$(mktemp -d /tmp/vesk_chat_repl.XXXXXX)
declare -A pids
# The local user of each device (serve_helpers.sh reads it).
declare -A users=([a]=alice [b]=bob)
declare -A users=([a]=alice [b]=bob)

cleanup() {
  for name in "${!pids[@]}"; do kill -KILL "${pids[$name]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=serve_helpers.sh
source "$(dirname "$0")/serve_helpers.sh"
serve_env=(VESK_SYNC_BIND=127.0.0.1:0)

# Waits (up to 60 s) until the people of NAME are exactly the given names.
wait_people() {
  local name=$1
  shift
  for _ in $(seq 600); do
    if on "$name" resolve chat.people 2>/dev/null | python3 -c "
import json, sys
kids = json.load(sys.stdin).get('children', [])
sys.exit(0 if sorted(k['label'] for k in kids) == sorted(sys.argv[1:]) else 1)" "$@"; then
      return 0
    fi
    sleep 0.1
  done
  on "$name" resolve chat.people >&2 || true
  fail "$name never listed exactly the people: $*"
}

# The label of the first message search finds for WORDS on NAME, which names
# its author.
message_label() {
  local address
  address=$(on "$1" search "$2" --limit 1 | field "['results'][0]['address']")
  on "$1" resolve "$address" | field "['label']"
}

start a
start b

# A posts before anyone joins, a message and an image; B joins, finds the
# message and fetches the image, verified, from A.
python3 "$(dirname "$0")/write_test_png.py" "$work/files/pier.png"
ref=$(sha256sum "$work/files/pier.png" | cut -c1-64)
on a invoke chat.channel:c_general attach pier.png >/dev/null
# The program takes a finished import in only when something else makes it
# draw (an import asks for no frame of its own), so a message follows it.
for i in $(seq 100); do
  sleep 0.2
  on a invoke chat.channel:c_general post "tick $i" >/dev/null
  on a search pier --limit 1 | grep -qF '"pier.png"' && break
done
wait_found a pier 1 "pier.png"
on a invoke chat.channel:c_general post "zebra crossing before the join" >/dev/null
# B wrote into its own home workspace before it joins: that stays too.
on b invoke chat.channel:c_general post "yak written on b before the join" >/dev/null
invite_and_join a b
wait_found b zebra 1 "zebra crossing before the join"
wait_found a yak 1 "yak written on b before the join"
wait_found b yak 1 "yak written on b before the join"
wait_people a alice bob
wait_people b alice bob
label=$(message_label b zebra)
[[ $label == "alice: zebra crossing before the join" ]] || fail "b shows the message as '$label'"
blob="$work/b/data/vesk/blobs/${ref:0:2}/${ref:2}"
for _ in $(seq 600); do
  [[ -f "$blob" ]] && break
  sleep 0.1
done
[[ -f "$blob" ]] || fail "the attachment never reached b's blob store"
cmp -s "$blob" "$work/files/pier.png" || fail "b holds other bytes than were attached"
wait_status b "s['blobs_missing'] == 0 and s['blobs_fetched'] >= 1"
wait_found b pier 1 "pier.png"
message=$(on b search pier --limit 1 | field "['results'][0]['address']")
on b resolve "$message" | python3 -c "
import json, sys
kids = json.load(sys.stdin).get('children', [])
sys.exit(0 if any(k['address'].startswith('chat.attachment:') and k.get('label') == 'pier.png'
                  for k in kids) else 1)" || fail "b does not hold the attachment's message"

# Both ways, live.
on b invoke chat.channel:c_general post "okapi written on b" >/dev/null
on a invoke chat.channel:c_general post "giraffe written on a" >/dev/null
wait_found a okapi 1 "okapi written on b"
wait_found b giraffe 1 "giraffe written on a"
label=$(message_label a okapi)
[[ $label == "bob: okapi written on b" ]] || fail "a shows the message as '$label'"

# B dies without warning; A posts 1,000 messages; B comes back and has them all.
kill -KILL "${pids[b]}"
wait "${pids[b]}" 2>/dev/null || true
unset 'pids[b]'
for i in $(seq 1000); do on a invoke chat.channel:c_general post "walrus $i while b was away" >/dev/null; done
on a invoke chat.channel:c_general post "narwhal last while b was away" >/dev/null
start b
wait_found b narwhal 1 "narwhal last while b was away"
wait_found b walrus 1000 ""
wait_found b okapi 1 "okapi written on b"

# SIGTERM ends both cleanly.
stop_all
echo "chat replication processes: ok"
