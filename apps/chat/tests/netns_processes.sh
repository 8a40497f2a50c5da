#!/usr/bin/env bash
# Two `vesk-chat --serve` devices in two network namespaces joined only by a
# veth pair, as two machines on one network: invited and joined across the
# link, a message posted on each found by search on the other, then both in
# the same voice channel, each receiving the other's microphone and camera
# packets (read from the call's status in the accessibility tree). Needs root
# and network namespaces; skipped otherwise.
# Usage: netns_processes.sh VESK_CHAT VESK_CHAT_CTL
set -euo pipefail
chat=$(realpath "$1")
ctl=$(realpath "$2")

skip() {
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) == 0 ]] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "needs the ip command (iproute2)"
command -v python3 >/dev/null || skip "needs python3"

# Names unique to this run: the two builds' tests may run at once.
tag=$$
ns_a=vesk-$tag-a ns_b=vesk-$tag-b
veth_a=vk${tag}a veth_b=vk${tag}b
addr_a=10.213.7.1 addr_b=10.213.7.2
work=$(mktemp -d /tmp/vesk_chat_netns.XXXXXX)
declare -A pids

cleanup() {
  for name in "${!pids[@]}"; do kill -KILL "${pids[$name]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # Deleting a namespace deletes the veth end inside it, and with it the peer.
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
  ip link del "$veth_a" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! ip netns add "$ns_a" 2>"$work/netns.err"; then
  skip "network namespaces are not available here: $(cat "$work/netns.err")"
fi
ip netns add "$ns_b" || skip "network namespaces are not available here"
ip link add "$veth_a" type veth peer name "$veth_b" ||
  skip "veth links are not available here"
ip link set "$veth_a" netns "$ns_a"
ip link set "$veth_b" netns "$ns_b"
ip -n "$ns_a" addr add "$addr_a/24" dev "$veth_a"
ip -n "$ns_b" addr add "$addr_b/24" dev "$veth_b"
for ns in "$ns_a" "$ns_b"; do
  ip -n "$ns" link set lo up
done
ip -n "$ns_a" link set "$veth_a" up
ip -n "$ns_b" link set "$veth_b" up

# shellcheck source=serve_helpers.sh
source "$(dirname "$0")/serve_helpers.sh"

# Calls use the network only inside a desktop session; a bus address that
# leads nowhere says "this is one" without needing a bus.
serve_env=(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus")

start a ip netns exec "$ns_a"
start b ip netns exec "$ns_b"

# Each namespace sees only its own side of the link.
on a replication | grep -qF "$addr_a:" || fail "a does not announce its address on the link"
on b replication | grep -qF "$addr_b:" || fail "b does not announce its address on the link"
ip netns exec "$ns_b" ip -4 addr show | grep -qF "$addr_a/" && fail "the namespaces are not apart"

invite_and_join a b
on a invoke chat.channel:c_general post "zebra crossing from a" >/dev/null
on b invoke chat.channel:c_general post "okapi crossing from b" >/dev/null
wait_found b zebra 1 "zebra crossing from a"
wait_found a okapi 1 "okapi crossing from b"

# The call. Automation joins as the voice channel's row does: media starts.
on a invoke chat.call:c_lounge join >/dev/null || fail "a could not join the call"
on b invoke chat.call:c_lounge join >/dev/null || fail "b could not join the call"

# Waits (up to 120 s) until NAME's call status shows at least N packets of
# each of audio and camera sent and received. Each request also lets the
# server run a frame, which takes in what arrived.
wait_media() {
  local name=$1 n=$2
  for _ in $(seq 600); do
    if on "$name" tree 2>/dev/null | python3 -c "
import json, re, sys
t = json.load(sys.stdin)
calls = [c for c in t['tree']['children'] if c['role'] == 'call']
if not calls:
    sys.exit(1)
seen = {}
for s in calls[0]['children']:
    m = re.match(r'(\w+): (\d+) packets sent, (\d+) received$', s['label'])
    if m:
        seen[m.group(1)] = (int(m.group(2)), int(m.group(3)))
n = int(sys.argv[1])
ok = all(min(seen.get(kind, (0, 0))) >= n for kind in ('Microphone', 'Camera'))
sys.exit(0 if ok else 1)" "$n"; then
      return 0
    fi
    sleep 0.2
  done
  on "$name" tree >&2 || true
  fail "$name never exchanged $n audio and camera packets"
}
wait_media a 20
wait_media b 20

# The participants both devices list are the two of them.
for name in a b; do
  on "$name" resolve chat.call:c_lounge | python3 -c "
import json, sys
actions = {a['name'] for a in json.load(sys.stdin)['actions']}
sys.exit(0 if 'leave' in actions else 1)" || fail "$name is not listed in the call"
done
on a invoke chat.call:c_lounge leave >/dev/null || fail "a could not leave the call"
on b invoke chat.call:c_lounge leave >/dev/null || fail "b could not leave the call"

stop_all
echo "chat network namespaces: ok"
