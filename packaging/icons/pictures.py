"""What the drawing scripts of the programs' pictures share: the palette, a
canvas with the fill and bevel helpers, the writers for PNG, ICO and BMP, and
the drawing of the program icon itself, at any whole-number scale.

Used by blockgraft/resources/make_icon.py (the icon at 32 x 32),
packaging/icons/make_icons.py (the desktop icon at every size and as SVG) and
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

    def wedge(self, tip_x, base_x, centre, half_height, colour):
        """A triangle pointing left: its tip at (tip_x, centre), its base the
        column base_x, half_height each side of centre. Column x is filled
        where the triangle is at its right edge x + 1; a pixel row is in it
        where its middle lies within. At a small scale that is a
        staircase."""
        for x in range(tip_x, base_x):
            h = half_height * (x - tip_x + 1) / (base_x - tip_x)
            for y in range(self.height):
                if abs(y + 0.5 - centre) <= h:
                    self.dot(x, y, colour)


class SvgCanvas(Canvas):
    """Records what is drawn on it as SVG shapes, in pixels of the scale the
    picture is drawn at, instead of setting pixels: the same drawing,
    scalable."""

    def __init__(self, width, height, background):
        self.width = width
        self.height = height
        self.shapes = [_svg_rect(0, 0, width, height, background)]

    def fill(self, x0, y0, x1, y1, colour):
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.width - 1, x1), min(self.height - 1, y1)
        if x0 <= x1 and y0 <= y1:
            self.shapes.append(_svg_rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1, colour))

    def wedge(self, tip_x, base_x, centre, half_height, colour):
        points = (f"{tip_x},{centre:g} {base_x},{centre - half_height:g} "
                  f"{base_x},{centre + half_height:g}")
        self.shapes.append(f'<polygon points="{points}" fill="{_hex(colour)}"/>')


def _hex(colour):
    return "#%02x%02x%02x" % colour


def _svg_rect(x, y, width, height, colour):
    return (f'<rect x="{x}" y="{y}" width="{width}" height="{height}" '
            f'fill="{_hex(colour)}"/>')


def draw_program_icon(scale, canvas_class=Canvas):
    """The program icon, laid out on a 32-unit grid with `scale` pixels a
    unit: 32 x 32 at scale 1, 128 x 128 at scale 4.

    Two blocks of a stack on a slate tile, with a new, orange block sliding
    in between them from the right, and an arrow showing the way. On a
    finer grid the bevels and the arrow head stay sharp instead of being
    blown up pixel by pixel, and the blocks get a groove across the face."""
    size = 32 * scale
    edge = max(1, scale // 2)  # width of a bevel line, in pixels
    canvas = canvas_class(size, size, SLATE)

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
    centre = (sy0 + sy1 + 1) / 2
    canvas.wedge(7 * scale, 11 * scale, centre, 4 * scale, ARROW)
    return canvas


# The desktop icon's sizes in pixels, each drawn at the scale (on the 32-unit
# grid) that is the smallest whole multiple of it, then reduced by averaging
# blocks of pixels: 16 from 32, 24 from 96, 48 from 96.
DESKTOP_ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
_CORNER_UNITS = 3  # radius of the tile's rounded corners, in grid units


def draw_desktop_icon(size):
    """The program icon as the desktop shows it, size x size pixels: the
    tile's corners rounded and transparent outside them. Returns an
    RgbaPicture."""
    scale = next(s for s in range(1, 9) if (32 * s) % size == 0)
    canvas = draw_program_icon(scale, Canvas)
    picture = _round_corners(canvas, _CORNER_UNITS * scale, max(1, scale // 2))
    return picture.reduced((32 * scale) // size)


def desktop_icon_svg():
    """The desktop icon as SVG: the drawing at scale 8 (256 units square),
    clipped to the rounded tile, its edge drawn along the rounding."""
    scale = 8
    canvas = draw_program_icon(scale, SvgCanvas)
    size, radius, edge = 32 * scale, _CORNER_UNITS * scale, scale // 2
    return "\n".join([
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
        f'viewBox="0 0 {size} {size}">',
        f'<defs><clipPath id="tile"><rect width="{size}" height="{size}" rx="{radius}"/>'
        '</clipPath></defs>',
        '<g clip-path="url(#tile)" shape-rendering="crispEdges">',
        *canvas.shapes,
        '</g>',
        f'<rect x="{edge / 2:g}" y="{edge / 2:g}" width="{size - edge:g}" '
        f'height="{size - edge:g}" rx="{radius - edge / 2:g}" fill="none" '
        f'stroke="{_hex(SLATE_EDGE)}" stroke-width="{edge}"/>',
        '</svg>',
        '',
    ])


class RgbaPicture:
    """A width x height picture of (r, g, b, a) pixels, rows top-down."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    def reduced(self, factor):
        """The picture 1/factor the size, each pixel the average of a
        factor x factor block, colours weighted by their opacity."""
        if factor == 1:
            return self
        width, height = self.width // factor, self.height // factor
        rows = []
        for y in range(height):
            row = []
            for x in range(width):
                r = g = b = a = 0
                for yy in range(y * factor, (y + 1) * factor):
                    for p in self.pixels[yy][x * factor:(x + 1) * factor]:
                        r += p[0] * p[3]
                        g += p[1] * p[3]
                        b += p[2] * p[3]
                        a += p[3]
                if a == 0:
                    row.append((0, 0, 0, 0))
                else:
                    row.append((round(r / a), round(g / a), round(b / a),
                                round(a / (factor * factor))))
            rows.append(row)
        return RgbaPicture(width, height, rows)


def _round_corners(canvas, radius, edge):
    """The canvas with its four corners rounded off at radius pixels: outside
    the rounding transparent (partly, along the curve, by 4 x 4 samples per
    pixel), and the tile's edge, `edge` pixels wide, following the curve."""
    size_x, size_y = canvas.width, canvas.height
    rows = []
    for y in range(size_y):
        row = []
        for x in range(size_x):
            colour = canvas.pixels[y][x]
            # The centre of the corner's circle, if (x, y) is in a corner square.
            cx = radius if x < radius else size_x - radius if x >= size_x - radius else None
            cy = radius if y < radius else size_y - radius if y >= size_y - radius else None
            if cx is None or cy is None:
                row.append(colour + (255,))
                continue
            inside = 0
            for sy in range(4):
                for sx in range(4):
                    dx = x + (sx + 0.5) / 4 - cx
                    dy = y + (sy + 0.5) / 4 - cy
                    if dx * dx + dy * dy <= radius * radius:
                        inside += 1
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            if (dx * dx + dy * dy) ** 0.5 > radius - edge:
                colour = SLATE_EDGE
            row.append(colour + (round(255 * inside / 16),))
        rows.append(row)
    return RgbaPicture(size_x, size_y, rows)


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
    """An 8-bit PNG: RGB, or RGB with alpha for an RgbaPicture."""
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in canvas.pixels)
    colour_type = 6 if isinstance(canvas, RgbaPicture) else 2

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, colour_type, 0, 0, 0)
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


def multi_ico_bytes(pictures):
    """An ICO holding every RgbaPicture given, smallest first: 32-bit
    images with alpha (and an AND mask that marks the fully transparent
    pixels, for readers that ignore alpha), the 256 x 256 one as PNG, as
    Windows keeps its large icons."""
    images = []
    for picture in pictures:
        if picture.width >= 256:
            images.append(png_bytes(picture))
            continue
        colour = b"".join(bytes(c for p in row for c in (p[2], p[1], p[0], p[3]))
                          for row in reversed(picture.pixels))
        stride = (picture.width + 31) // 32 * 4
        mask = bytearray()
        for row in reversed(picture.pixels):
            bits = bytearray(stride)
            for x, p in enumerate(row):
                if p[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack("<IiiHHIIiiII", 40, picture.width, picture.height * 2, 1, 32, 0,
                           len(colour) + len(mask), 0, 0, 0, 0)
        images.append(info + colour + bytes(mask))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for picture, image in zip(pictures, images):
        side = picture.width if picture.width < 256 else 0  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def installer_bitmap(width=164, height=314):
    """The picture at the left of the installer's Welcome and Finish pages
    (164 x 314, the size the installer asks for): the desktop icon at 128
    pixels on a slate ground that darkens downwards. An RgbaPicture, all
    opaque."""
    icon = draw_desktop_icon(128)
    left, top = (width - icon.width) // 2, 48
    rows = []
    for y in range(height):
        shade = 1.0 - 0.45 * y / (height - 1)
        ground = tuple(round(c * shade) for c in SLATE_LIGHT)
        row = []
        for x in range(width):
            colour = ground
            if left <= x < left + icon.width and top <= y < top + icon.height:
                p = icon.pixels[y - top][x - left]
                a = p[3] / 255
                colour = tuple(round(p[i] * a + ground[i] * (1 - a)) for i in range(3))
            row.append(colour + (255,))
        rows.append(row)
    return RgbaPicture(width, height, rows)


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
