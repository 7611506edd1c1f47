# Shots of the patcher: idle, mid-patch and at the success message, in a
# sample folder large enough for the patch to take a few seconds.
# Sourced by scripts/screenshots.

SHOT_TARGETS+=(blockgraft)

shots_blockgraft() {
  local folder="$WORK/blockgraft-sample"
  "$ROOT/scripts/make-sample" "$folder" --blocks 400000 >/dev/null

  (cd "$folder" && exec "$BUILD/blockgraft/blockgraft") &
  local pid=$!
  local window
  window=$(wait_for_window '^BlockGraft v1\.01$')
  sleep 1
  shot "$WORK/blockgraft-idle.png"

  # Press Patch (the button's centre, 183+25, 19+13 dialog units) and take
  # shots until the success message shows.
  click_at "$window" 312 49
  local n=0 done_window=""
  while [ $n -lt 400 ]; do
    done_window=$(xdotool search --onlyvisible --name '^ DONE$' 2>/dev/null | head -n 1 || true)
    [ -n "$done_window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    shot "$WORK/blockgraft-run-$(printf '%03d' "$n").png"
    n=$((n + 1))
  done
  if [ -z "$done_window" ]; then
    echo "screenshots: the patcher showed no success message" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  sleep 0.5
  shot "$WORK/blockgraft-done.png"
  # OK (the message has the focus) ends the message, and the program with it.
  xdotool windowactivate --sync "$done_window" >/dev/null 2>&1 || true
  xdotool key Return
  wait "$pid" || true

  if [ $n -lt 3 ]; then
    echo "screenshots: the patch ended before a shot could show it running" >&2
    return 1
  fi
  keep_shot blockgraft-idle.png "$WORK/blockgraft-idle.png"
  keep_shot blockgraft-patching.png "$WORK/blockgraft-run-$(printf '%03d' $((n / 2))).png"
  keep_shot blockgraft-done.png "$WORK/blockgraft-done.png"
  [ -f "$folder/verdata.mul.bak" ] || echo "screenshots: warning: no verdata.mul.bak after the patch" >&2
}
