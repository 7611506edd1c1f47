// The part of Dialog that every back end shares: the default handlers and
// the geometry of a centred icon.
#include "ui/dialog.h"

#include "ui/controls.h"

#include <utility>

namespace ui {

void Dialog::centredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight,
                               int& x, int& y) {
    x = (clientWidth - iconWidth + 1) / 2;
    y = (clientHeight - iconHeight + 1) / 2;
}

bool Dialog::OnInitDialog() {
    DataExchange dx(*this);
    DoDataExchange(dx);
    return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

void Dialog::onCommand(int id, CommandHandler handler) { commands_[id] = std::move(handler); }

// A registered handler runs; OK and Cancel without one end the dialog.
void Dialog::runCommand(int id) {
    runGuarded([this, id] {
        if (auto it = commands_.find(id); it != commands_.end() && it->second) {
            it->second();
            return;
        }
        if (id == kIdOk) OnOK();
        else if (id == kIdCancel) OnCancel();
    });
}

void Dialog::OnOK() { EndDialog(kIdOk); }

void Dialog::OnCancel() { EndDialog(kIdCancel); }

void Dialog::OnSysCommand(int) {}

void Dialog::OnDropFiles(const std::vector<std::filesystem::path>&) {}

void Dialog::OnPaint() {}

}  // namespace ui
