# Shared by the process tests: `vesk-chat --serve` devices, each with its own
# home, data and runtime directory under $work, driven by vesk-chat-ctl.
# The sourcing script sets `chat`, `ctl` and `work` and declares `pids` (an
# associative array); `serve_launcher` (an array) may put a command before
# the program, `serve_env` (an array) adds NAME=VALUE settings, and `users`
# (an associative array, optional) names a device's local user.
# Every wait is generous: the tests run on loaded machines.

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do echo "--- $f" >&2; tail -30 "$f" >&2; done
  exit 1
}

# start NAME [LAUNCHER...]: starts device NAME and waits until it answers.
start() {
  local name=$1
  shift
  mkdir -p "$work/$name/data" "$work/$name/run" "$work/files"
  chmod 700 "$work/$name/run"
  local user_env=()
  if declare -p users >/dev/null 2>&1 && [[ -v "users[$name]" ]]; then
    user_env=(USER="${users[$name]}")
  fi
  "$@" env ${user_env[@]+"${user_env[@]}"} HOME="$work/$name" XDG_DATA_HOME="$work/$name/data" XDG_RUNTIME_DIR="$work/$name/run" \
    VESK_CHAT_ATTACH_DIR="$work/files" VESK_DEVICE_NAME="$name" VESK_LOG=info \
    ${serve_env[@]+"${serve_env[@]}"} "$chat" --serve >>"$work/$name.log" 2>&1 &
  pids[$name]=$!
  for _ in $(seq 300); do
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

# Waits (up to 60 s) until `on NAME replication` satisfies the Python test
# over `s`.
wait_status() {
  local name=$1 test=$2
  for _ in $(seq 600); do
    if on "$name" replication 2>/dev/null |
      python3 -c "import json,sys; s=json.load(sys.stdin); sys.exit(0 if ($test) else 1)"; then
      return 0
    fi
    sleep 0.1
  done
  on "$name" replication >&2 || true
  fail "$name never reached: $test"
}

# Waits (up to 60 s) until search for WORDS on NAME answers TOTAL results,
# the first titled TITLE unless it is empty.
wait_found() {
  local name=$1 words=$2 total=$3 title=$4
  for _ in $(seq 600); do
    if on "$name" search "$words" --limit 1 2>/dev/null | python3 -c "
import json, sys
r = json.load(sys.stdin)
ok = r['total'] == $total and r['results'] and (not sys.argv[1] or r['results'][0]['title'] == sys.argv[1])
sys.exit(0 if ok else 1)" "$title"; then
      return 0
    fi
    sleep 0.1
  done
  on "$name" search "$words" --limit 1 >&2 || true
  fail "$name never found $total × '$words'"
}

# Invites NAME2 from NAME1 and waits until each lists the other as linked.
invite_and_join() {
  local inviter=$1 joiner=$2 ticket key_i key_j
  ticket=$(on "$inviter" invite | field "['ticket']")
  on "$joiner" join "$ticket" >/dev/null || fail "$joiner could not join"
  key_i=$(on "$inviter" replication | field "['key']")
  key_j=$(on "$joiner" replication | field "['key']")
  wait_status "$inviter" "'$key_j' in s['connected']"
  wait_status "$joiner" "'$key_i' in s['connected']"
}

# Stops every device with SIGTERM and fails unless each exits 0.
stop_all() {
  local name status
  for name in "${!pids[@]}"; do
    kill -TERM "${pids[$name]}"
    status=0
    wait "${pids[$name]}" || status=$?
    unset "pids[$name]"
    [[ $status == 0 ]] || fail "$name exited $status on SIGTERM"
  done
}
