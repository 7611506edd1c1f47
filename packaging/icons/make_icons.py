#!/usr/bin/env python3
"""Draws the desktop icon that blockgraft and blockmend share, for the
hicolor icon theme: blocktools-<size>.png at 16, 24, 32, 48, 64, 128 and
256 pixels (RGB with alpha: the tile's corners are rounded and transparent)
and blocktools.svg; and for Windows the same sizes in one blocktools.ico
(the installer's icon) and the picture of the installer's Welcome and
Finish pages, blocktools-installer.bmp. Here or into the folder given.

It is the programs' 32 x 32 icon (blockgraft/resources/make_icon.py), drawn
by draw_program_icon in pictures.py beside this script on its 32-unit grid
at a whole scale and reduced where a size needs it. Run this again after
changing the drawing; the outputs are committed."""

import sys

sys.dont_write_bytecode = True
import pictures  # noqa: E402  (beside this script, so on the path)

here = pictures.output_folder(__file__)
icons = [pictures.draw_desktop_icon(size) for size in pictures.DESKTOP_ICON_SIZES]
for icon in icons:
    (here / f"blocktools-{icon.width}.png").write_bytes(pictures.png_bytes(icon))
(here / "blocktools.ico").write_bytes(pictures.multi_ico_bytes(icons))
(here / "blocktools-installer.bmp").write_bytes(pictures.bmp_bytes(pictures.installer_bitmap()))
(here / "blocktools.svg").write_text(pictures.desktop_icon_svg(), encoding="utf-8")
