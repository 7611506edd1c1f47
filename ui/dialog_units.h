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

class QFont;

namespace ui {

struct BaseUnits {
    int x = 0;
    int y = 0;
};

// Base units from the width of "A..Za..z" and the font height, in pixels.
BaseUnits baseUnitsFromMetrics(int extentOf52Letters, int fontHeight);

// The base units of a font, from its metrics.
BaseUnits baseUnitsOf(const QFont& font);

// Dialog units to pixels.
int dialogXToPixels(int x, BaseUnits units);
int dialogYToPixels(int y, BaseUnits units);

// The family that stands in for the Windows dialog faces ("MS Shell Dlg",
// "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma"):
// "Liberation Sans" (metric-compatible, from fonts-liberation), or "Tahoma"
// on Windows. Any other face name is used as given.
std::string_view pinnedFamilyFor(std::string_view faceName);

// The font of a dialog template: the pinned family at the pixel size that
// pointSize has at 96 dots per inch (8 pt: 11 px, base units 6 x 12 with
// Liberation Sans). No style hint lets Qt swap in another sans-serif face.
QFont dialogFont(std::string_view faceName, int pointSize);

// True when the family that dialogFont() asks for is installed. The
// programs warn once on the standard error when it is not.
bool pinnedFontAvailable(std::string_view faceName);

}  // namespace ui
