#!/usr/bin/env bash
# Real processes on loopback, each with its own data directory and runtime
# directory: `vesk-chat --serve` devices invited and joined through
# `vesk-chat-ctl`, a reused ticket refused, a device killed with SIGKILL that
# comes back and links again, and SIGTERM ending a server cleanly.
# Usage: serve_processes.sh VESK_CHAT VESK_CHAT_CTL
set -euo pipefail
chat=$1
ctl=$2
work=$(mktemp -d /tmp/vesk_sync_procs.XXXXXX)
declare -A pids

cleanup() {
  for name in "${!pids[@]}"; do kill -KILL "${pids[$name]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The helpers of the chat's own process tests: this one drives the same program.
# shellcheck source=../../../apps/chat/tests/serve_helpers.sh
source "$(dirname "$0")/../../../apps/chat/tests/serve_helpers.sh"
serve_env=(VESK_SYNC_BIND=127.0.0.1:0)

start a
start b
start c

# Invite and join: both learn both members and link.
ticket=$(on a invite | field "['ticket']")
on b join "$ticket" >/dev/null || fail "b could not join"
key_a=$(on a replication | field "['key']")
key_b=$(on b replication | field "['key']")
wait_status a "s['members'] == 2 and '$key_b' in s['connected']"
wait_status b "s['members'] == 2 and '$key_a' in s['connected']"

# The same ticket again is refused, with the reason.
if out=$(on c join "$ticket" 2>&1); then fail "a used ticket was accepted"; fi
grep -q "already used" <<<"$out" || fail "unclear refusal: $out"
# A damaged ticket is refused before anything is sent.
if out=$(on c join "vesk-invite:damaged" 2>&1); then fail "a damaged ticket was accepted"; fi
grep -q "not an invitation ticket" <<<"$out" || fail "unclear refusal: $out"

# C joins through B: all three learn each other.
ticket=$(on b invite | field "['ticket']")
on c join "$ticket" >/dev/null || fail "c could not join through b"
wait_status a "s['members'] == 3"
wait_status c "s['members'] == 3 and '$key_b' in s['connected']"

# B dies without warning and comes back: it keeps its key and links again.
kill -KILL "${pids[b]}"
wait "${pids[b]}" 2>/dev/null || true
wait_status a "'$key_b' not in s['connected']"
start b
[[ $(on b replication | field "['key']") == "$key_b" ]] || fail "b came back as another device"
wait_status b "s['members'] == 3 and '$key_a' in s['connected']"
wait_status a "'$key_b' in s['connected']"

# SIGTERM flushes and exits 0.
kill -TERM "${pids[c]}"
status=0
wait "${pids[c]}" || status=$?
unset 'pids[c]'
[[ $status == 0 ]] || fail "c exited $status on SIGTERM"
echo "serve processes: ok"
