// The window handle of the Win32 back end: what Dialog::window() and
// Dialog::GetDlgItem() return (an HWND).
#pragma once

struct HWND__;

namespace ui {
using NativeWindow = HWND__*;
}  // namespace ui
