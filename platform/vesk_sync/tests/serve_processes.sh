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

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do echo "--- $f" >&2; tail -20 "$f" >&2; done
  exit 1
}

start() {
  local name=$1
  mkdir -p "$work/$name/data" "$work/$name/run"
  chmod 700 "$work/$name/run"
  HOME="$work/$name" XDG_DATA_HOME="$work/$name/data" XDG_RUNTIME_DIR="$work/$name/run" \
    VESK_SYNC_BIND=127.0.0.1:0 VESK_DEVICE_NAME="$name" VESK_LOG=info \
    "$chat" --serve >>"$work/$name.log" 2>&1 &
  pids[$name]=$!
  for _ in $(seq 200); do
    on "$name" ping >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$name did not start serving"
}

on() {
  local name=$1
  shift
  XDG_RUNTIME_DIR="$work/$name/run" "$ctl" "$@"
}

field() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

# Waits (up to 30 s) until `on NAME replication` satisfies the Python test.
wait_status() {
  local name=$1 test=$2
  for _ in $(seq 300); do
    if on "$name" replication 2>/dev/null |
      python3 -c "import json,sys; s=json.load(sys.stdin); sys.exit(0 if ($test) else 1)"; then
      return 0
    fi
    sleep 0.1
  done
  on "$name" replication >&2 || true
  fail "$name never reached: $test"
}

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
