#!/usr/bin/env python3
"""Draws the About box picture, bitmap 130 (69 x 97, 24 bits per pixel), and
writes it as bitmap130.png (for Qt) and bitmap130.bmp (for the Windows
resource file), here or into the folder given.

The picture, a sibling of the program icon (the patcher's: blocks on a slate
tile): a tall stack of blocks standing in order on a slate panel, one
cracked block pulled out to the right, and a wrench beside the stack. The
palette, the canvas and the file writers are packaging/icons/pictures.py.
Run it again after changing the drawing; the outputs are committed.

Icon 128 is the patcher's picture: icon128.png and blockmend.ico here are
copies of blockgraft/resources/icon128.png and blockgraft.ico (drawn by
blockgraft/resources/make_icon.py), to be copied again when that icon is
redrawn."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging" / "icons"))
import pictures  # noqa: E402
from pictures import (BLOCK, BLOCK_DARK, BLOCK_LIGHT, BROKEN, BROKEN_DARK,  # noqa: E402
                      BROKEN_LIGHT, CRACK, SLATE, SLATE_EDGE, SLATE_LIGHT, STEEL,
                      STEEL_DARK, STEEL_LIGHT)

canvas = pictures.Canvas(69, 97, SLATE)

# The panel and its edge, with a lighter floor line under the stack.
canvas.frame(SLATE_EDGE)
canvas.fill(4, 88, 64, 89, SLATE_LIGHT)

# The stack: eight blocks in order, one slot left open where the broken
# block came out.
for i in range(8):
    top = 80 - i * 10
    if i == 4:
        continue
    canvas.block(6, top, 33, top + 7, BLOCK, BLOCK_DARK, BLOCK_LIGHT)
    # A short tick on each block's face: its place in the order.
    canvas.fill(10, top + 3, 10 + i * 2, top + 4, BLOCK_DARK)

# The broken block, pulled out to the right, with a crack across it.
canvas.block(38, 40, 65, 47, BROKEN, BROKEN_DARK, BROKEN_LIGHT)
crack = [(44, 40), (45, 41), (45, 42), (46, 43), (47, 43), (48, 44), (48, 45), (49, 46), (50, 47)]
for x, y in crack:
    canvas.dot(x, y, CRACK)
# Two dashes showing where it came from.
canvas.fill(35, 43, 36, 44, SLATE_LIGHT)

# The wrench, standing on the floor to the right of the stack: a handle
# and an open jaw at the top.
canvas.fill(50, 62, 54, 87, STEEL)
canvas.fill(50, 62, 50, 87, STEEL_LIGHT)
canvas.fill(54, 62, 54, 87, STEEL_DARK)
canvas.block(46, 52, 58, 61, STEEL, STEEL_DARK, STEEL_LIGHT)
canvas.fill(50, 52, 54, 56, SLATE)  # the jaw's opening
canvas.fill(49, 57, 55, 57, STEEL_DARK)

here = pictures.output_folder(__file__)
(here / "bitmap130.png").write_bytes(pictures.png_bytes(canvas))
(here / "bitmap130.bmp").write_bytes(pictures.bmp_bytes(canvas))
