#!/usr/bin/env python3
"""Draws the About box picture, bitmap 130 (69 x 97, 24 bits per pixel), and
writes it as bitmap130.png (for Qt) and bitmap130.bmp (for the Windows
resource file).

The picture, a sibling of the program icon (the patcher's: blocks on a slate
tile): a tall stack of blocks standing in order on a slate panel, one
cracked block pulled out to the right, and a wrench beside the stack. Run it
again after changing the drawing; the outputs are committed.

Icon 128 is the patcher's picture: icon128.png and blockmend.ico here are
copies of blockgraft/resources/icon128.png and blockgraft.ico, to be copied
again when that icon is redrawn."""

import struct
import sys
import zlib
from pathlib import Path

WIDTH, HEIGHT = 69, 97
SLATE = (46, 62, 80)
SLATE_EDGE = (30, 40, 52)
SLATE_LIGHT = (66, 86, 108)
BLOCK = (214, 186, 132)
BLOCK_DARK = (150, 122, 76)
BLOCK_LIGHT = (240, 222, 180)
BROKEN = (196, 70, 52)
BROKEN_DARK = (128, 40, 30)
BROKEN_LIGHT = (236, 130, 110)
CRACK = (40, 20, 16)
STEEL = (196, 204, 214)
STEEL_DARK = (120, 130, 142)
STEEL_LIGHT = (240, 244, 248)

pixels = [[SLATE for _ in range(WIDTH)] for _ in range(HEIGHT)]


def rect(x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(HEIGHT, y1 + 1)):
        for x in range(max(0, x0), min(WIDTH, x1 + 1)):
            pixels[y][x] = colour


def dot(x, y, colour):
    if 0 <= x < WIDTH and 0 <= y < HEIGHT:
        pixels[y][x] = colour


def block(x0, y0, x1, y1, face, dark, light):
    rect(x0, y0, x1, y1, face)
    rect(x0, y0, x1, y0, light)
    rect(x0, y0, x0, y1, light)
    rect(x0, y1, x1, y1, dark)
    rect(x1, y0, x1, y1, dark)


# The panel and its edge, with a lighter floor line under the stack.
rect(0, 0, WIDTH - 1, 0, SLATE_EDGE)
rect(0, HEIGHT - 1, WIDTH - 1, HEIGHT - 1, SLATE_EDGE)
rect(0, 0, 0, HEIGHT - 1, SLATE_EDGE)
rect(WIDTH - 1, 0, WIDTH - 1, HEIGHT - 1, SLATE_EDGE)
rect(4, 88, 64, 89, SLATE_LIGHT)

# The stack: eight blocks in order, one slot left open where the broken
# block came out.
for i in range(8):
    top = 80 - i * 10
    if i == 4:
        continue
    block(6, top, 33, top + 7, BLOCK, BLOCK_DARK, BLOCK_LIGHT)
    # A short tick on each block's face: its place in the order.
    rect(10, top + 3, 10 + i * 2, top + 4, BLOCK_DARK)

# The broken block, pulled out to the right, with a crack across it.
block(38, 40, 65, 47, BROKEN, BROKEN_DARK, BROKEN_LIGHT)
crack = [(44, 40), (45, 41), (45, 42), (46, 43), (47, 43), (48, 44), (48, 45), (49, 46), (50, 47)]
for x, y in crack:
    dot(x, y, CRACK)
# Two dashes showing where it came from.
rect(35, 43, 36, 44, SLATE_LIGHT)

# The wrench, standing on the floor to the right of the stack: a handle
# and an open jaw at the top.
rect(50, 62, 54, 87, STEEL)
rect(50, 62, 50, 87, STEEL_LIGHT)
rect(54, 62, 54, 87, STEEL_DARK)
rect(46, 52, 58, 61, STEEL)
rect(46, 52, 58, 52, STEEL_LIGHT)
rect(46, 52, 46, 61, STEEL_LIGHT)
rect(58, 52, 58, 61, STEEL_DARK)
rect(46, 61, 58, 61, STEEL_DARK)
rect(50, 52, 54, 56, SLATE)  # the jaw's opening
rect(49, 57, 55, 57, STEEL_DARK)

rows_top_down = [bytes(c for p in row for c in p) for row in pixels]


def png_bytes():
    raw = b"".join(b"\x00" + row for row in rows_top_down)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp_bytes():
    # Bottom-up BGR rows, each padded to a multiple of 4 bytes.
    stride = (WIDTH * 3 + 3) // 4 * 4
    rows = []
    for row in reversed(pixels):
        data = bytes(c for p in row for c in (p[2], p[1], p[0]))
        rows.append(data + b"\x00" * (stride - len(data)))
    image = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + image


here = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
(here / "bitmap130.png").write_bytes(png_bytes())
(here / "bitmap130.bmp").write_bytes(bmp_bytes())
