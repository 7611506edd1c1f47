/*
 * Turns a template's face name and point size into a Qt font and measures the base units from it;
 * dialogFont() and pinnedFontAvailable() both ask pinnedFamilyFor(), so the check is for the same
 * family.
 */
#include "ui/qt/dialog_font.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace ui {

BaseUnits baseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int extent = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return baseUnitsFromMetrics(extent, metrics.height());
}

// Adding 36, half of the divisor 72, does the rounding: 8 points give 804 / 72, that is 11 pixels.
QFont dialogFont(std::string_view faceName, int pointSize) {
    const std::string_view family = pinnedFamilyFor(faceName);
    QFont font(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
    // A list of one family names no substitutes.
    font.setFamilies(QStringList{font.family()});
    // The pixel height Windows gives a point size at 96 dots per inch,
    // rounded to the nearest pixel.
    font.setPixelSize((pointSize * 96 + 36) / 72);
    font.setWeight(QFont::Normal);
    font.setStyleStrategy(QFont::PreferMatch);
    return font;
}

bool pinnedFontAvailable(std::string_view faceName) {
    const std::string_view family = pinnedFamilyFor(faceName);
    return QFontDatabase::hasFamily(
        QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
}

}  // namespace ui
