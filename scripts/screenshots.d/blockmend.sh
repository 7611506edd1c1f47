# Shots of the repair tool: the main window with an archive loaded, the
# Details box, the About box and the repair summary. The archive is a small
# one written here, with a few broken records so that the repair has
# something to drop. Sourced by scripts/screenshots.

SHOT_TARGETS+=(blockmend)

# blockmend_sample FILE: 300 records over the 19 data files, 9 of them
# invalid (an unknown data file, an empty block, a block past the end).
blockmend_sample() {
  python3 - "$1" <<'PY'
import struct, sys
ids = list(range(17)) + [30, 31]
records, data = [], bytearray()
count = 300
base = 4 + 20 * count
for i in range(count):
    file = ids[(i * 7) % len(ids)]
    block = 100 + i * 3
    body = (b"B %d:%d " % (file, block)) * (1 + i % 5)
    records.append([file, block, base + len(data), len(body), -1 if file == 4 else 0])
    data += body
for i in (13, 77, 150):
    records[i][0] = 20          # an unknown data file
for i in (40, 190, 260):
    records[i][3] = 0           # an empty block
for i in (5, 120, 299):
    records[i][2] = 1 << 30     # a block past the end of the file
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<i", count))
    for r in records:
        out.write(struct.pack("<5i", *r))
    out.write(data)
PY
}

shots_blockmend() {
  # A short, fixed path, since the window shows it.
  local folder=/tmp/blockmend-sample
  if [ -e "$folder" ]; then folder=$(mktemp -d /tmp/blockmend-sample.XXXXXX); fi
  mkdir -p "$folder"
  blockmend_sample "$folder/verdata.mul"

  "$BUILD/blockmend/blockmend" &
  local pid=$!
  local window
  window=$(wait_for_window '^BlockMend$')
  sleep 1
  # Keys go to the focused window: the main window now, each box later.
  xdotool windowactivate --sync "$window" 2>/dev/null || true

  # File, Open...: type the archive's full path into the file dialog.
  xdotool key alt+f o
  sleep 1.5
  xdotool type --delay 5 "$folder/verdata.mul"
  xdotool key Return
  sleep 1
  shot "$WORK/blockmend-loaded.png"

  # File, Details.
  xdotool key alt+f d
  wait_for_window '^Details$' >/dev/null
  sleep 0.5
  shot "$WORK/blockmend-details.png"
  xdotool key Return
  sleep 0.5

  # Help, About.
  xdotool key alt+h a
  wait_for_window '^About BlockMend$' >/dev/null
  sleep 0.5
  shot "$WORK/blockmend-about.png"
  xdotool key Return
  sleep 0.5

  # File, Repair: the summary, then the reloaded archive.
  xdotool key alt+f r
  wait_for_window '^ DONE$' >/dev/null
  sleep 0.5
  shot "$WORK/blockmend-repaired.png"
  xdotool key Return
  sleep 0.5

  # File, Exit ends the program.
  xdotool key alt+f x
  wait "$pid" || true

  [ -f "$folder/verdata.mul.bak" ] || echo "screenshots: warning: no verdata.mul.bak after the repair" >&2
  rm -rf "$folder"
  keep_shot blockmend-loaded.png "$WORK/blockmend-loaded.png"
  keep_shot blockmend-details.png "$WORK/blockmend-details.png"
  keep_shot blockmend-about.png "$WORK/blockmend-about.png"
  keep_shot blockmend-repaired.png "$WORK/blockmend-repaired.png"
}
