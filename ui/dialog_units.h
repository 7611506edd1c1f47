// Dialog units and the dialog font.
//
// A dialog unit is a quarter of the font's average character width
// horizontally and an eighth of its height vertically, measured the way the
// Windows dialog manager measures them: the horizontal base unit is the
// width of the 52 letters A-Z a-z, divided by 26, plus 1, halved (integer
// division); the vertical base unit is the font's height (ascent plus
// descent). A coordinate converts as x * base / 4 and y * base / 8, rounded
// to the nearest pixel, halves away from zero.
#pragma once

#include <string_view>

namespace ui {

struct BaseUnits {
    int x = 0;
    int y = 0;
};

// Base units from the width of "A..Za..z" and the font height, in pixels.
BaseUnits baseUnitsFromMetrics(int extentOf52Letters, int fontHeight);

// Dialog units to pixels.
int dialogXToPixels(int x, BaseUnits units);
int dialogYToPixels(int y, BaseUnits units);

// The family that stands in for the Windows dialog faces ("MS Shell Dlg",
// "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma"):
// "Liberation Sans" (metric-compatible, from fonts-liberation), or "Tahoma"
// on Windows. Any other face name is used as given. (The Win32 back end
// leaves the face to the dialog manager, which maps "MS Shell Dlg" itself.)
std::string_view pinnedFamilyFor(std::string_view faceName);

}  // namespace ui
