#!/usr/bin/env bash
# Two `vesk-chat --serve` devices on loopback, each with its own data and
# runtime directory, joined by invite/join through vesk-chat-ctl: messages
# posted on either are found by search on the other, an image attached on one
# lands byte for byte in the other's blob store and is listed there, and a
# device killed with SIGKILL catches up on what was posted while it was away.
# Usage: replication_processes.sh VESK_CHAT VESK_CHAT_CTL
set -euo pipefail
chat=$(realpath "$1")
ctl=$(realpath "$2")
command -v python3 >/dev/null || exit 77
work=$(mktemp -d /tmp/vesk_chat_repl.XXXXXX)
declare -A pids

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
invite_and_join a b
wait_found b zebra 1 "zebra crossing before the join"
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
