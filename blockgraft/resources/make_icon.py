#!/usr/bin/env python3
"""Draws the program icon (32 x 32, 24 bits per pixel) and writes it as
icon128.png (for Qt) and blockgraft.ico (for the Windows resource file).

The picture: two blocks of a stack on a slate tile, with a new, orange
block sliding in between them from the right, and an arrow showing the way. Run it again after
changing the drawing; the outputs are committed."""

import struct
import sys
import zlib
from pathlib import Path

SIZE = 32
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


def rect(x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(SIZE, y1 + 1)):
        for x in range(max(0, x0), min(SIZE, x1 + 1)):
            pixels[y][x] = colour


def block(x0, y0, x1, y1, face, dark, light):
    rect(x0, y0, x1, y1, face)
    rect(x0, y0, x1, y0, light)
    rect(x0, y0, x0, y1, light)
    rect(x0, y1, x1, y1, dark)
    rect(x1, y0, x1, y1, dark)


# The tile's edge.
rect(0, 0, SIZE - 1, 0, SLATE_EDGE)
rect(0, SIZE - 1, SIZE - 1, SIZE - 1, SLATE_EDGE)
rect(0, 0, 0, SIZE - 1, SLATE_EDGE)
rect(SIZE - 1, 0, SIZE - 1, SIZE - 1, SLATE_EDGE)

# The stack: two blocks in place, the new one sliding in between them.
block(3, 3, 22, 8, BLOCK, BLOCK_DARK, BLOCK_LIGHT)
block(3, 17, 22, 22, BLOCK, BLOCK_DARK, BLOCK_LIGHT)
block(9, 10, 28, 15, NEW, NEW_DARK, NEW_LIGHT)

# A white arrow below the stack, pointing left: the way the new block moves.
rect(10, 26, 27, 27, ARROW)
for i in range(4):
    rect(7 + i, 26 - i, 7 + i, 27 + i, ARROW)

rows_top_down = [bytes(c for p in row for c in p) for row in pixels]


def png_bytes():
    raw = b"".join(b"\x00" + row for row in rows_top_down)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes():
    # BITMAPINFOHEADER with doubled height (colour rows then mask rows),
    # bottom-up BGR rows, then an all-opaque 1-bit AND mask.
    colour = b"".join(bytes(c for p in row for c in (p[2], p[1], p[0]))
                      for row in reversed(pixels))
    mask_row = b"\x00" * 4  # 32 bits, already a multiple of 4 bytes
    mask = mask_row * SIZE
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 24, 0,
                       len(colour) + len(mask), 0, 0, 0, 0)
    image = info + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


here = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
(here / "icon128.png").write_bytes(png_bytes())
(here / "blockgraft.ico").write_bytes(ico_bytes())
