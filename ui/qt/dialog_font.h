// The dialog font of the Qt back end and the base units measured from it.
#pragma once

#include <QFont>
#include <string_view>

#include "ui/dialog_units.h"

namespace ui {

// The base units of a font, from its metrics.
BaseUnits baseUnitsOf(const QFont& font);

// The font of a dialog template: the pinned family at the pixel size that
// pointSize has at 96 dots per inch (8 pt: 11 px, base units 6 x 12 with
// Liberation Sans). No style hint lets Qt swap in another sans-serif face.
QFont dialogFont(std::string_view faceName, int pointSize);

// True when the family that dialogFont() asks for is installed. The
// programs warn once on the standard error when it is not.
bool pinnedFontAvailable(std::string_view faceName);

}  // namespace ui
