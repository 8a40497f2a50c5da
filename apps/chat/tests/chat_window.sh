# Sourced by the chat's window tests: starts vesk-chat ($chat) on a private
# Xvfb display of size $1 as the machine user $2, with its own data and
# automation socket in $work. Leaves $app (the process), $wid (its window)
# and a ctl function speaking to it through vesk-chat-ctl ($ctl).
# Skips (exit 77) when Xvfb, xdotool or python3 is missing.
start_chat() {
  for tool in Xvfb xdotool python3; do command -v $tool >/dev/null || exit 77; done
  source "$(dirname "${BASH_SOURCE[0]}")/../../../platform/vesk_ui/tests/xvfb_display.sh"
  start_xvfb "$1"
  export VESK_CHAT_DATA="$work/data" XDG_RUNTIME_DIR="$work/run" VESK_CHAT_ATTACH_DIR="$work/files"
  export VESK_AUTOMATION_SOCKET="$work/automation.sock" NO_AT_BRIDGE=1 USER="$2"
  mkdir -p "$XDG_RUNTIME_DIR" "$VESK_CHAT_ATTACH_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # No leak report: SDL's input-method support leaks from a library it unloads.
  LSAN_OPTIONS=detect_leaks=0 "$chat" >"$work/log" 2>"$work/err" &
  app=$!
  for _ in $(seq 150); do [[ -S "$VESK_AUTOMATION_SOCKET" ]] && break; sleep 0.1; done
  [[ -S "$VESK_AUTOMATION_SOCKET" ]] || { echo "no automation endpoint"; cat "$work/err"; exit 1; }
  wid=$(xdotool search --sync --name '^(\([0-9]+\) )?vesk-chat$' | head -1)
}
ctl() { "$ctl" --socket "$VESK_AUTOMATION_SOCKET" "$@"; }
