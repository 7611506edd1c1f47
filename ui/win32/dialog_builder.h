// The window builder of the Win32 back end: turns a DialogTemplate into
// what the dialog manager builds a window from, an in-memory DLGTEMPLATEEX
// (the window's styles, caption, font and controls in dialog units, which
// the dialog manager converts with the font's base units; template order is
// the tab order), and gives the window its menu bar once it exists. Dialog
// runs the window's life. Private to the back end.
#pragma once

#include "ui/win32/win.h"

#include <vector>

#include "ui/dialog_template.h"

namespace ui::win32 {

// The DLGTEMPLATEEX of t, for DialogBoxIndirectParamW(): the window of the
// dialog class, centred, in the dialog font of t, without a menu (see
// addMenuBar()).
std::vector<unsigned char> dialogTemplateBytes(const DialogTemplate& t);

// Builds menu as window's menu bar and sets it, growing the window so that
// its client area keeps its size (a bar that wraps to a second line
// included). window owns the bar from then on; the handle is returned.
HMENU addMenuBar(HWND window, const MenuTemplate& menu);

}  // namespace ui::win32
