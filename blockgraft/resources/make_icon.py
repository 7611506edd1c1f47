#!/usr/bin/env python3
"""Draws the program icon, icon 128 (32 x 32, 24 bits per pixel), and writes
it as icon128.png (for Qt) and blockgraft.ico (for the Windows resource
file), here or into the folder given.

The drawing itself, shared with the 128 x 128 desktop icon
(packaging/icons/make_icons.py), is draw_program_icon in
packaging/icons/pictures.py. Run this again after changing it; the outputs
are committed, and blockmend/resources holds copies of them."""

import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging" / "icons"))
import pictures  # noqa: E402

icon = pictures.draw_program_icon(scale=1)
here = pictures.output_folder(__file__)
(here / "icon128.png").write_bytes(pictures.png_bytes(icon))
(here / "blockgraft.ico").write_bytes(pictures.ico_bytes(icon))
