/*
 * Turns dialog units into pixels using a font's measurements, and picks the font family that
 * replaces a Windows dialog face.
 */
#include "ui/dialog_units.h"

#include <array>
#include <cstdint>

namespace ui {
namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int mulDivRound(int a, int b, int c) {
    // Two ints multiplied can exceed 32 bits, so the product is 64-bit.
    const std::int64_t product = std::int64_t{a} * b;
    const std::int64_t half = c / 2;
    // Integer division drops the fraction, so a negative product is negated before half is added:
    // -3 * 6 / 4 gives -((18 + 2) / 4) = -5.
    const std::int64_t q = product >= 0 ? (product + half) / c : -((-product + half) / c);
    return static_cast<int>(q);
}

constexpr std::array<std::string_view, 5> kWindowsDialogFaces = {
    "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma"};

}  // namespace

BaseUnits baseUnitsFromMetrics(int extentOf52Letters, int fontHeight) {
    // Both divisions round down: an extent of 322 gives 12, then 13 / 2 = 6.
    return BaseUnits{(extentOf52Letters / 26 + 1) / 2, fontHeight};
}

int dialogXToPixels(int x, BaseUnits units) { return mulDivRound(x, units.x, 4); }

int dialogYToPixels(int y, BaseUnits units) { return mulDivRound(y, units.y, 8); }

std::string_view pinnedFamilyFor(std::string_view faceName) {
    for (std::string_view face : kWindowsDialogFaces) {
        if (face == faceName) {
#ifdef _WIN32
            return "Tahoma";
#else
            return "Liberation Sans";
#endif
        }
    }
    return faceName;
}

}  // namespace ui
