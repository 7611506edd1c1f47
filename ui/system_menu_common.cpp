// The part of the system-menu handling that every back end shares: which
// commands are the program's appended items, and running one. The back
// ends put the items where the user sees them (the real system menu, or
// the window's context menu where the window manager owns that menu).
#include "ui/dialog.h"

namespace ui {

void Dialog::runSystemCommand(int command) {
    runGuarded([this, command] { OnSysCommand(command); });
}

bool Dialog::isSystemMenuCommand(int command) const {
    for (const auto& entry : systemMenu_)
        if (entry.first != 0 && entry.first == (command & 0xFFF0)) return true;
    return false;
}

}  // namespace ui
