// The part of Dialog that every back end shares: the default handlers and
// the geometry of a centred icon.
#include "ui/dialog.h"

#include "ui/controls.h"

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

void Dialog::OnOK() { EndDialog(kIdOk); }

void Dialog::OnCancel() { EndDialog(kIdCancel); }

void Dialog::OnSysCommand(int) {}

void Dialog::OnDropFiles(const std::vector<std::filesystem::path>&) {}

void Dialog::OnPaint() {}

}  // namespace ui
