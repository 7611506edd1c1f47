// The window handle of the Qt back end: what Dialog::window() and
// Dialog::GetDlgItem() return.
#pragma once

class QWidget;

namespace ui {
using NativeWindow = QWidget*;
}  // namespace ui
