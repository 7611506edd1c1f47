#!/usr/bin/env python3
"""Draws the desktop icon that blockgraft and blockmend share, at 128 x 128,
for the hicolor icon theme, and writes it as blocktools-128.png here or into
the folder given.

It is the programs' 32 x 32 icon (blockgraft/resources/make_icon.py) drawn
at scale 4 on its 32-unit grid, by draw_program_icon in pictures.py beside
this script. Run this again after changing the drawing; the output is
committed."""

import sys

sys.dont_write_bytecode = True
import pictures  # noqa: E402  (beside this script, so on the path)

icon = pictures.draw_program_icon(scale=4)
here = pictures.output_folder(__file__)
(here / f"blocktools-{icon.width}.png").write_bytes(pictures.png_bytes(icon))
