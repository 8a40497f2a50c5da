# Sourced by the chat's window tests: starts vesk-chat ($chat) on a private
# Xvfb display of size $1 as the machine user $2, with its own data and
# automation socket in $work; a third argument names a tool that writes the
# document before the program opens it. Leaves $app (the process), $wid (its window)
# and a ctl function speaking to it through vesk-chat-ctl ($ctl).
# Skips (exit 77) when Xvfb, xdotool or python3 is missing.
start_chat() {
  for tool in Xvfb xdotool python3; do command -v $tool >/dev/null || exit 77; done
  source "$(dirname "${BASH_SOURCE[0]}")/../../../platform/vesk_ui/tests/xvfb_display.sh"
  start_xvfb "$1"
  export VESK_CHAT_DATA="$work/data" XDG_RUNTIME_DIR="$work/run" VESK_CHAT_ATTACH_DIR="$work/files"
  export VESK_AUTOMATION_SOCKET="$work/automation.sock" NO_AT_BRIDGE=1 USER="$2"
  mkdir -p "$XDG_RUNTIME_DIR" "$VESK_CHAT_ATTACH_DIR" "$VESK_CHAT_DATA" && chmod 700 "$XDG_RUNTIME_DIR"
  if [[ -n "${3:-}" ]]; then "$3" "$VESK_CHAT_DATA/workspace.vdoc"; fi
  # No leak report: SDL's input-method support leaks from a library it unloads.
  LSAN_OPTIONS=detect_leaks=0 "$chat" >"$work/log" 2>"$work/err" &
  app=$!
  for _ in $(seq 150); do [[ -S "$VESK_AUTOMATION_SOCKET" ]] && break; sleep 0.1; done
  [[ -S "$VESK_AUTOMATION_SOCKET" ]] || { echo "no automation endpoint"; cat "$work/err"; exit 1; }
  wid=$(xdotool search --sync --name '^(\([0-9]+\) )?vesk-chat$' | head -1)
}
ctl() { "$ctl" --socket "$VESK_AUTOMATION_SOCKET" "$@"; }

# Waits until a Python condition over the tree holds: "t" is the tree,
# "names" the synthetic nodes by semantic name, "kids" the window's children
# by role.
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
# The middle of the named control, in window coordinates.
center() {
  ctl tree | python3 -c '
import json, sys
for n in json.load(sys.stdin)["synthetic"]:
    if n.get("name") == sys.argv[1]:
        x0, y0, x1, y1 = n["rect"]; print(int((x0 + x1) / 2), int((y0 + y1) / 2)); sys.exit(0)
sys.exit(1)' "$1"
}
click_on() {
  local cx cy
  read -r cx cy < <(center "$1") || { echo "FAILED: $1 is not on screen"; exit 1; }
  xdotool mousemove --window "$wid" "$cx" "$cy" click 1
}
# Waits until search for $1 answers with a text containing $2.
found() {
  for _ in $(seq 100); do ctl search "$1" | grep -qF "$2" && { echo "ok: search finds $2"; return 0; }; sleep 0.1; done
  echo "FAILED: search $1"; ctl search "$1"; exit 1
}
