# Sourced by the chat's window tests: starts the program ($1) on a private
# Xvfb display with its own data directory and automation socket, and
# defines helpers over vesk-chat-ctl ($2). Afterwards $wid is the window,
# $app the process, $work the scratch directory (gone on exit).
# Skips (exit 77) when Xvfb, xdotool or python3 is missing.
start_chat() {
  chat=$(realpath "$1")
  ctl_bin=$(realpath "$2")
  for tool in Xvfb xdotool python3; do command -v $tool >/dev/null || exit 77; done
  source "$(dirname "${BASH_SOURCE[0]}")/../../../platform/vesk_ui/tests/xvfb_display.sh"
  start_xvfb "${XVFB_SIZE:-1600x1000}"
  export VESK_CHAT_DATA="$work/data" XDG_RUNTIME_DIR="$work/run" VESK_CHAT_ATTACH_DIR="$work/files"
  export VESK_AUTOMATION_SOCKET="$work/automation.sock" NO_AT_BRIDGE=1 USER=${USER_NAME:-window.tester}
  mkdir -p "$XDG_RUNTIME_DIR" "$VESK_CHAT_ATTACH_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # No leak report: SDL's input-method support leaks from a library it unloads.
  LSAN_OPTIONS=detect_leaks=0 "$chat" >"$work/log" 2>"$work/err" &
  app=$!
  for _ in $(seq 150); do [[ -S "$VESK_AUTOMATION_SOCKET" ]] && break; sleep 0.1; done
  [[ -S "$VESK_AUTOMATION_SOCKET" ]] || { echo "no automation endpoint"; cat "$work/err"; exit 1; }
  wid=$(xdotool search --sync --name dev.vesk.app | head -1)
}

ctl() { "$ctl_bin" --socket "$VESK_AUTOMATION_SOCKET" "$@"; }

# Waits until a Python condition over the tree holds: "names" are the
# synthetic nodes by semantic name, "kids" the window's children by role.
until_tree() {
  for _ in $(seq 150); do
    if ctl tree | python3 -c '
import json, sys
t = json.load(sys.stdin)
names = {n.get("name"): n for n in t["synthetic"]}
kids = {c["role"]: c for c in t["tree"]["children"]}
sys.exit(0 if eval(sys.argv[1]) else 1)' "$1"; then echo "ok: $2"; return 0; fi
    sleep 0.1
  done
  echo "FAILED: $2"; ctl tree | head -c 4000; echo; tail -20 "$work/err"; exit 1
}
