// <windows.h> for the Win32 back end and its tests, without the macros
// that would rename the desktop layer's own members (SetWindowText,
// GetDlgItemText, ...) to their wide Windows names.
#pragma once

#include <windows.h>
#include <commctrl.h>

#undef SetWindowText
#undef GetWindowText
#undef SetDlgItemText
#undef GetDlgItemText
