# Shots of the patcher: idle, mid-patch, busy and repainted after another
# window covered part of it and went away, and at the success message, in a
# sample folder large enough for the patch to take a few seconds.
# Sourced by scripts/screenshots.

SHOT_TARGETS+=(blockgraft)

shots_blockgraft() {
  local folder="$WORK/blockgraft-sample"
  "$ROOT/scripts/make-sample" "$folder" --blocks 1000000 >/dev/null

  (cd "$folder" && exec "$BUILD/blockgraft/blockgraft") &
  local pid=$!
  local window
  window=$(wait_for_window '^BlockGraft v1\.01$')
  sleep 1
  shot "$WORK/blockgraft-idle.png"

  # Press Patch (the button's centre, 183+25, 19+13 dialog units) and take
  # shots until the success message shows.
  click_at "$window" 312 49
  local n=0 done_window="" uncovered=""
  while [ $n -lt 400 ]; do
    done_window=$(xdotool search --onlyvisible --name '^ DONE$' 2>/dev/null | head -n 1 || true)
    [ -n "$done_window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    shot "$WORK/blockgraft-run-$(printf '%03d' "$n").png"
    if [ $n -eq 1 ] && [ -z "$uncovered" ]; then
      cover_and_uncover "$window" && uncovered=yes
    fi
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
  if [ -n "$uncovered" ]; then
    keep_shot blockgraft-uncovered.png "$WORK/blockgraft-uncovered.png"
  else
    echo "screenshots: warning: the patch ended before the cover-and-uncover shot" >&2
  fi
  [ -f "$folder/verdata.mul.bak" ] || echo "screenshots: warning: no verdata.mul.bak after the patch" >&2
}

# cover_and_uncover WINDOW: while the patcher works, another window covers
# its status line and bar and closes again; the patcher must paint the
# uncovered part at once (under this plain window manager nothing else
# would: the cover's picture would stay). Shots: covered, then uncovered.
cover_and_uncover() {
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y)=')"
  display -title cover -geometry "+$((X + 20))+$((Y + 20))" -size 260x70 xc:"#c04040" &
  local cover_pid=$!
  wait_for_window '^cover$' 5 >/dev/null || { kill "$cover_pid" 2>/dev/null; return 1; }
  sleep 0.3
  shot "$WORK/blockgraft-covered.png"
  kill "$cover_pid" 2>/dev/null || true
  wait "$cover_pid" 2>/dev/null || true
  sleep 0.25
  kill -0 "$pid" 2>/dev/null || return 1
  shot "$WORK/blockgraft-uncovered.png"
}
