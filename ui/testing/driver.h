// A test driver for dialogs that works the same on both back ends: it
// clicks buttons, types keys and chooses menu items the way a user's input
// reaches the window, and reads back what the window shows. Tests that
// check behaviour (not how one toolkit draws it) use only this and the
// public ui/ headers, and so run against Qt and Win32 alike.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {
class Dialog;
}

namespace ui::testing {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class Key { Enter, Escape, Tab, F1 };

// Delivers what waits in the queue (paints, timers, posted input).
void processEvents();

// A left click on button id, delivered now (the command runs before this
// returns).
void clickButton(Dialog& dialog, int id);
// A key typed into the window's focused control, delivered now.
void pressKey(Dialog& dialog, Key key);
// A left click on button id that waits in the queue, as input made while
// a command runs does.
void queueClick(Dialog& dialog, int id);
// A click on the window's minimise box, and the window system's request to
// restore the window (a click on its task-bar button), that wait in the
// queue.
void queueMinimiseBoxClick(Dialog& dialog);
void queueRestore(Dialog& dialog);

// The texts of the menu bar's entries (path empty) or of the pop-up menu
// reached through the entries named in path, separators as "".
std::vector<std::string> menuTexts(Dialog& dialog, const std::vector<std::string>& path = {});
// Chooses the item named by path (its texts from the menu bar down); false
// when there is no such item.
bool chooseMenuItem(Dialog& dialog, const std::vector<std::string>& path);

// The items that the program appended to the window's system menu (on
// Linux: the window's context menu), separators as "".
std::vector<std::string> appendedSystemMenuTexts(Dialog& dialog);
// Chooses the appended system-menu item with text; false when absent.
bool chooseSystemMenuItem(Dialog& dialog, const std::string& text);

// Runs action on the next dialog that the program opens by itself (Details,
// About, ...), from inside its modal loop, once it is shown; a dialog that
// action leaves open is then ended with kStillOpen. Waits up to five
// seconds for it; returns a flag that tells whether it came.
std::shared_ptr<bool> whenDialogOpens(std::function<void(Dialog&)> action);

bool isShown(Dialog& dialog);
// True when the window shows the wait cursor, asked as the window system
// asks it at a move of the mouse over the client area.
bool showsWaitCursor(Dialog& dialog);
// False while the window is disabled or another modal window blocks it.
bool acceptsInput(Dialog& dialog);
std::string caption(Dialog& dialog);
bool hasWindowIcon(Dialog& dialog);
// True when item id is the control that keys go to in its window.
bool hasFocus(Dialog& dialog, int id);
// The client area and an item's place in it, in pixels.
Rect clientRect(Dialog& dialog);
Rect itemRect(Dialog& dialog, int id);
// A rectangle in the dialog's units, in pixels, as the window lays out its
// controls.
Rect toPixels(Dialog& dialog, Rect dialogUnits);

// What one control of the window shows: its place in the client area, in
// pixels, and the width of its text as drawn in the control's font (0 for
// a control whose text is not fixed by the template: edits, bars,
// pictures).
struct ControlView {
    Rect rect;
    int textWidth = 0;
};
// Every control of the window, in template order, labels without a number
// included.
std::vector<ControlView> controlViews(Dialog& dialog);
// The dots per inch that the window is laid out for.
int windowDpi(Dialog& dialog);

// Counts the paints of dialog item id (0: the dialog's own window) from
// its construction on.
class PaintWatch {
public:
    PaintWatch(Dialog& dialog, int id);
    ~PaintWatch();
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;

    int paints() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui::testing
