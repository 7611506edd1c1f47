// The window builder of the Qt back end: turns a DialogTemplate into the
// widgets of a window. Controls sit at their template positions, converted
// from dialog units with the base units of the template's font; the menu
// bar sits above the client area and adds to the window's height; tab order
// is template order. Dialog builds its window with this and keeps what it
// returns; the window's life (modal loop, commands, texts) is Dialog's.
// Private to the back end: nothing outside ui/ includes it.
#pragma once

#include <QString>
#include <Qt>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "ui/dialog_template.h"

class QMenuBar;
class QPushButton;
class QWidget;

namespace ui {

// The property of each control's widget that holds its index in the
// template's list of controls.
inline constexpr const char* kTemplateIndexProperty = "blockTemplateIndex";

// What the dialog works with once its window is built. Every pointer is
// owned by the window and lives as long as it does.
struct DialogWidgets {
    // The controls that have a number, by number.
    std::map<int, QWidget*> items;
    // Statics that have a number: their text as given, "&" included.
    std::map<int, std::string> staticTexts;
    QPushButton* defaultButton = nullptr;  // the template's default button, if any
    QWidget* firstTabStop = nullptr;       // the first control in tab order, if any
    QMenuBar* menuBar = nullptr;           // nullptr when the template has no menu
    QWidget* client = nullptr;             // the client area, below the menu bar
};

// The window flags of a template's window: a dialog when it has an owner,
// a window of its own otherwise; a caption always, and the close box and
// the boxes that the template asks for.
Qt::WindowFlags dialogWindowFlags(const DialogTemplate& t, bool owned);

// Builds the template's caption, font, menu bar and controls into window,
// which has no children yet, and sizes it: the client area is the
// template's size and, unless the template has a sizing border, so is the
// window for good (plus the menu bar). Clicking a push button that has a
// number, or choosing a menu item, calls runCommand with that number.
DialogWidgets buildDialogWidgets(QWidget& window, const DialogTemplate& t,
                                 std::function<void(int)> runCommand);

// What a static shows for text: without its mnemonic markers ("&&" shows
// as one "&"), or as given where noPrefix is set.
QString staticDisplayText(std::string_view text, bool noPrefix);

// UTF-8 to a QString.
QString toQString(std::string_view utf8);

}  // namespace ui
