#include "ui/dialog_units.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace ui {
namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int mulDivRound(int a, int b, int c) {
    const std::int64_t product = std::int64_t{a} * b;
    const std::int64_t half = c / 2;
    const std::int64_t q = product >= 0 ? (product + half) / c : -((-product + half) / c);
    return static_cast<int>(q);
}

constexpr std::array<std::string_view, 5> kWindowsDialogFaces = {
    "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma"};

}  // namespace

BaseUnits baseUnitsFromMetrics(int extentOf52Letters, int fontHeight) {
    return BaseUnits{(extentOf52Letters / 26 + 1) / 2, fontHeight};
}

BaseUnits baseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int extent = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return baseUnitsFromMetrics(extent, metrics.height());
}

int dialogXToPixels(int x, BaseUnits units) { return mulDivRound(x, units.x, 4); }

int dialogYToPixels(int y, BaseUnits units) { return mulDivRound(y, units.y, 8); }

std::string_view pinnedFamilyFor(std::string_view faceName) {
    for (std::string_view face : kWindowsDialogFaces) {
        if (face == faceName) {
#ifdef Q_OS_WIN
            return "Tahoma";
#else
            return "Liberation Sans";
#endif
        }
    }
    return faceName;
}

QFont dialogFont(std::string_view faceName, int pointSize) {
    const std::string_view family = pinnedFamilyFor(faceName);
    QFont font(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
    font.setFamilies(QStringList{font.family()});
    // The pixel height Windows gives a point size at 96 dots per inch.
    font.setPixelSize(mulDivRound(pointSize, 96, 72));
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
