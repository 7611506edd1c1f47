# Helpers for the scripts that drive the Windows programs under wine by
# keys on a virtual X display (test-windows-e2e, test-windows-start,
# test-windows-long-paths). Sourced; the script defines fail().

# The X window whose title is exactly $1, waiting up to $2 seconds (20).
find_window() {
  local deadline=$((SECONDS + ${2:-20})) w
  while [ $SECONDS -lt $deadline ]; do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$w" ]; then echo "$w"; return 0; fi
    sleep 0.2
  done
  return 1
}

# Waits up to $2 seconds (20) until no visible window has the title $1.
window_gone() {
  local deadline=$((SECONDS + ${2:-20}))
  while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# Gives window $1 the keyboard focus and types the keys that follow.
keys() {
  local w=$1; shift
  xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
  sleep 0.3
  xdotool key --delay 80 "$@"
}

# Types text $2 into window $1.
type_into() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.3
  xdotool type --delay 30 "$2"
}

# Presses OK (Enter) in the message box $1 titled $2 until it is gone: a
# key that arrives while the box is still being set up can be lost.
dismiss() {
  local try
  for try in 1 2 3 4; do
    keys "$1" Return
    window_gone "$2" 5 && return 0
  done
  fail "the box \"$2\" does not go away"
  return 1
}

# Waits up to $2 seconds (20) for process $1 to end.
wait_gone() {
  local deadline=$((SECONDS + ${2:-20}))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
