#!/usr/bin/env python3
"""Draws the desktop icon that blockgraft and blockmend share, at 128 x 128,
for the hicolor icon theme: the same picture as the programs' 32 x 32 icon
(blockgraft/resources/make_icon.py), drawn again on a finer grid so that the
bevels and the arrow head stay sharp instead of being blown up pixel by pixel.

Writes blocktools-128.png beside this script (or into the folder given).
Run it again after changing the drawing; the output is committed."""

import struct
import sys
import zlib
from pathlib import Path

GRID = 32          # the picture is laid out on the 32-unit grid of the small icon
SCALE = 4          # output pixels per grid unit
SIZE = GRID * SCALE
EDGE = SCALE // 2  # width of a bevel line, in pixels

SLATE = (46, 62, 80)
SLATE_EDGE = (30, 40, 52)
BLOCK = (214, 186, 132)
BLOCK_DARK = (150, 122, 76)
BLOCK_LIGHT = (240, 222, 180)
NEW = (236, 128, 40)
NEW_DARK = (168, 80, 20)
NEW_LIGHT = (255, 190, 120)
ARROW = (250, 250, 250)

pixels = [[SLATE for _ in range(SIZE)] for _ in range(SIZE)]


def fill(x0, y0, x1, y1, colour):
    """Fills pixels x0..x1, y0..y1 (inclusive, output pixels)."""
    for y in range(max(0, y0), min(SIZE, y1 + 1)):
        for x in range(max(0, x0), min(SIZE, x1 + 1)):
            pixels[y][x] = colour


def cells(x0, y0, x1, y1):
    """Output pixel bounds of grid cells x0..x1, y0..y1."""
    return x0 * SCALE, y0 * SCALE, (x1 + 1) * SCALE - 1, (y1 + 1) * SCALE - 1


def block(x0, y0, x1, y1, face, dark, light):
    px0, py0, px1, py1 = cells(x0, y0, x1, y1)
    fill(px0, py0, px1, py1, face)
    fill(px0, py0, px1, py0 + EDGE - 1, light)
    fill(px0, py0, px0 + EDGE - 1, py1, light)
    fill(px0, py1 - EDGE + 1, px1, py1, dark)
    fill(px1 - EDGE + 1, py0, px1, py1, dark)
    # A faint groove across the face: the block is made of two rows of bytes.
    mid = (py0 + py1) // 2
    fill(px0 + EDGE, mid, px1 - EDGE, mid, dark)


# The tile's edge.
fill(0, 0, SIZE - 1, EDGE - 1, SLATE_EDGE)
fill(0, SIZE - EDGE, SIZE - 1, SIZE - 1, SLATE_EDGE)
fill(0, 0, EDGE - 1, SIZE - 1, SLATE_EDGE)
fill(SIZE - EDGE, 0, SIZE - 1, SIZE - 1, SLATE_EDGE)

# The stack: two blocks in place, the new one sliding in between them.
block(3, 3, 22, 8, BLOCK, BLOCK_DARK, BLOCK_LIGHT)
block(3, 17, 22, 22, BLOCK, BLOCK_DARK, BLOCK_LIGHT)
block(9, 10, 28, 15, NEW, NEW_DARK, NEW_LIGHT)

# A white arrow below the stack, pointing left: a shaft and a true triangle
# for the head, which the small icon can only suggest with steps.
sx0, sy0, sx1, sy1 = cells(10, 26, 27, 27)
fill(sx0, sy0, sx1, sy1, ARROW)
tip_x = 7 * SCALE
head_end = 11 * SCALE
centre = (sy0 + sy1) / 2
half_height = 4 * SCALE
for x in range(tip_x, head_end):
    h = half_height * (x - tip_x + 1) / (head_end - tip_x)
    fill(x, round(centre - h), x, round(centre + h), ARROW)


def png_bytes():
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


here = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
(here / f"blocktools-{SIZE}.png").write_bytes(png_bytes())
