/*
 * Checks the arithmetic that turns font metrics into dialog base units and dialog units into
 * pixels, then the font that supplies those metrics. The first tests use fixed numbers and need no
 * installed font. The last one measures the real dialog font and ties both halves together.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>

#include "ui/qt/dialog_font.h"

namespace {

// The extent is divided by 26, then halved with rounding up; the height becomes baseY unchanged.
struct MetricsCase {
    int extent;
    int height;
    int baseX;
    int baseY;
};

TEST(DialogUnits, BaseUnitsFromMetricsFollowTheDialogManagersRounding) {
    const MetricsCase cases[] = {
        {334, 12, 6, 12},  // Liberation Sans 11 px
        {309, 11, 6, 11},  // 309 / 26 = 11, (11 + 1) / 2 = 6
        {311, 13, 6, 13},  // 311 / 26 = 11 -> 6, although 311 / 52 is below 6
        {368, 14, 7, 14},  // 368 / 26 = 14, (14 + 1) / 2 = 7
        {0, 0, 0, 0},
    };
    for (const MetricsCase& c : cases) {
        SCOPED_TRACE(c.extent);
        const ui::BaseUnits units = ui::baseUnitsFromMetrics(c.extent, c.height);
        EXPECT_EQ(units.x, c.baseX);
        EXPECT_EQ(units.y, c.baseY);
    }
}

// At base 6 x 12 both axes scale by 1.5 (6 / 4 and 12 / 8), so the pixel columns agree.
struct ConvertCase {
    int units;
    int pixelsX;  // base 6
    int pixelsY;  // base 12
};

TEST(DialogUnits, ConversionRoundsHalvesAwayFromZero) {
    const ConvertCase cases[] = {
        {0, 0, 0},     {1, 2, 2},     // 1.5 -> 2 both ways
        {2, 3, 3},     {3, 5, 5},     // 4.5 -> 5
        {7, 11, 11},   {8, 12, 12},   // 10.5 -> 11
        {73, 110, 110}, {250, 375, 375},
        {-1, -2, -2},  {-3, -5, -5},
    };
    const ui::BaseUnits units{6, 12};
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(ui::dialogXToPixels(c.units, units), c.pixelsX);
        EXPECT_EQ(ui::dialogYToPixels(c.units, units), c.pixelsY);
    }
}

TEST(DialogUnits, WindowsDialogFacesMapToThePinnedFamily) {
    for (const char* face : {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Tahoma"}) {
        SCOPED_TRACE(face);
        EXPECT_EQ(ui::pinnedFamilyFor(face), "Liberation Sans");
    }
    // A face outside the mapped set keeps its own name.
    EXPECT_EQ(ui::pinnedFamilyFor("Courier New"), "Courier New");
}

TEST(DialogUnits, DialogFontIsLiberationSansWithBaseUnitsSixByTwelve) {
    // Stops here without the font, since a fallback's metrics would make the checks below
    // meaningless.
    ASSERT_TRUE(ui::pinnedFontAvailable("MS Shell Dlg")) << "fonts-liberation is not installed";
    const QFont font = ui::dialogFont("MS Shell Dlg", 8);
    EXPECT_EQ(font.pixelSize(), 11);
    // The font that is really used, not the one asked for: no fallback.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
    // The pixel rectangles expected in the dialog tests hold only at these base units.
    const ui::BaseUnits units = ui::baseUnitsOf(font);
    EXPECT_EQ(units.x, 6);
    EXPECT_EQ(units.y, 12);
}

}  // namespace
