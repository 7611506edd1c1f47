"""What the drawing scripts of the programs' pictures share: the palette, a
canvas with the fill and bevel helpers, the writers for PNG, ICO and BMP, and
the drawing of the program icon itself, at any whole-number scale.

Used by blockgraft/resources/make_icon.py (the icon at 32 x 32),
packaging/icons/make_icons.py (the icon at 128 x 128) and
blockmend/resources/make_bitmap.py (bitmap 130). Not a script of its own."""

import struct
import sys
import zlib
from pathlib import Path

# The palette of the pictures: slate ground, blocks in place, the new block
# and the arrow of the icon, and the broken block and wrench of bitmap 130.
SLATE = (46, 62, 80)
SLATE_EDGE = (30, 40, 52)
SLATE_LIGHT = (66, 86, 108)
BLOCK = (214, 186, 132)
BLOCK_DARK = (150, 122, 76)
BLOCK_LIGHT = (240, 222, 180)
NEW = (236, 128, 40)
NEW_DARK = (168, 80, 20)
NEW_LIGHT = (255, 190, 120)
ARROW = (250, 250, 250)
BROKEN = (196, 70, 52)
BROKEN_DARK = (128, 40, 30)
BROKEN_LIGHT = (236, 130, 110)
CRACK = (40, 20, 16)
STEEL = (196, 204, 214)
STEEL_DARK = (120, 130, 142)
STEEL_LIGHT = (240, 244, 248)


class Canvas:
    """A width x height picture of (r, g, b) pixels, rows top-down."""

    def __init__(self, width, height, background):
        self.width = width
        self.height = height
        self.pixels = [[background for _ in range(width)] for _ in range(height)]

    def fill(self, x0, y0, x1, y1, colour):
        """Fills pixels x0..x1, y0..y1 (inclusive), clipped to the canvas."""
        for y in range(max(0, y0), min(self.height, y1 + 1)):
            for x in range(max(0, x0), min(self.width, x1 + 1)):
                self.pixels[y][x] = colour

    def dot(self, x, y, colour):
        self.fill(x, y, x, y, colour)

    def frame(self, colour, edge=1):
        """A border `edge` pixels wide around the whole canvas."""
        self.fill(0, 0, self.width - 1, edge - 1, colour)
        self.fill(0, self.height - edge, self.width - 1, self.height - 1, colour)
        self.fill(0, 0, edge - 1, self.height - 1, colour)
        self.fill(self.width - edge, 0, self.width - 1, self.height - 1, colour)

    def block(self, x0, y0, x1, y1, face, dark, light, edge=1):
        """A raised block: the face, lit along the top and left, shaded
        along the bottom and right, the bevel `edge` pixels wide."""
        self.fill(x0, y0, x1, y1, face)
        self.fill(x0, y0, x1, y0 + edge - 1, light)
        self.fill(x0, y0, x0 + edge - 1, y1, light)
        self.fill(x0, y1 - edge + 1, x1, y1, dark)
        self.fill(x1 - edge + 1, y0, x1, y1, dark)


def draw_program_icon(scale):
    """The program icon, laid out on a 32-unit grid with `scale` pixels a
    unit: 32 x 32 at scale 1, 128 x 128 at scale 4.

    Two blocks of a stack on a slate tile, with a new, orange block sliding
    in between them from the right, and an arrow showing the way. On a
    finer grid the bevels and the arrow head stay sharp instead of being
    blown up pixel by pixel, and the blocks get a groove across the face."""
    size = 32 * scale
    edge = max(1, scale // 2)  # width of a bevel line, in pixels
    canvas = Canvas(size, size, SLATE)

    def cells(x0, y0, x1, y1):
        """Pixel bounds of grid units x0..x1, y0..y1."""
        return x0 * scale, y0 * scale, (x1 + 1) * scale - 1, (y1 + 1) * scale - 1

    def block(x0, y0, x1, y1, face, dark, light):
        px0, py0, px1, py1 = cells(x0, y0, x1, y1)
        canvas.block(px0, py0, px1, py1, face, dark, light, edge)
        if scale > 1:
            # A faint groove: the block is made of two rows of bytes. The
            # small icon has no room for it.
            mid = (py0 + py1) // 2
            canvas.fill(px0 + edge, mid, px1 - edge, mid, dark)

    # The tile's edge.
    canvas.frame(SLATE_EDGE, edge)

    # The stack: two blocks in place, the new one sliding in between them.
    block(3, 3, 22, 8, BLOCK, BLOCK_DARK, BLOCK_LIGHT)
    block(3, 17, 22, 22, BLOCK, BLOCK_DARK, BLOCK_LIGHT)
    block(9, 10, 28, 15, NEW, NEW_DARK, NEW_LIGHT)

    # A white arrow below the stack, pointing left: the way the new block
    # moves. A shaft, and a triangle for the head that widens from the tip
    # to 4 units each side of the shaft's middle; a pixel row is in the head
    # where its middle lies within the triangle. At scale 1 that is a
    # staircase.
    sx0, sy0, sx1, sy1 = cells(10, 26, 27, 27)
    canvas.fill(sx0, sy0, sx1, sy1, ARROW)
    tip_x, head_end = 7 * scale, 11 * scale
    centre = (sy0 + sy1 + 1) / 2
    half_height = 4 * scale
    for x in range(tip_x, head_end):
        h = half_height * (x - tip_x + 1) / (head_end - tip_x)
        for y in range(size):
            if abs(y + 0.5 - centre) <= h:
                canvas.dot(x, y, ARROW)
    return canvas


def _bgr_rows_bottom_up(canvas):
    """The pixel rows bottom-up as BGR, each padded to a multiple of 4
    bytes: the layout of a 24-bit bitmap in BMP and ICO files."""
    stride = (canvas.width * 3 + 3) // 4 * 4
    rows = []
    for row in reversed(canvas.pixels):
        data = bytes(c for p in row for c in (p[2], p[1], p[0]))
        rows.append(data + b"\x00" * (stride - len(data)))
    return b"".join(rows)


def png_bytes(canvas):
    """An 8-bit RGB PNG."""
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in canvas.pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(canvas):
    """A one-image ICO, 24 bits per pixel, all opaque. The canvas must be
    smaller than 256 x 256."""
    # BITMAPINFOHEADER with doubled height (colour rows then mask rows),
    # the colour rows, then a 1-bit AND mask of zeros.
    colour = _bgr_rows_bottom_up(canvas)
    mask = b"\x00" * ((canvas.width + 31) // 32 * 4 * canvas.height)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height * 2, 1, 24, 0,
                       len(colour) + len(mask), 0, 0, 0, 0)
    image = info + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", canvas.width, canvas.height, 0, 0, 1, 24,
                        len(image), 6 + 16)
    return directory + entry + image


def bmp_bytes(canvas):
    """A 24-bit BMP at 72 dots per inch."""
    image = _bgr_rows_bottom_up(canvas)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0,
                       len(image), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + image


def output_folder(script):
    """Where a drawing script writes: the folder given as its argument, or
    else the script's own folder."""
    return Path(sys.argv[1]) if len(sys.argv) > 1 else Path(script).resolve().parent
