/*
 * Extends a window's own system menu through the Win32 API and recognises the commands chosen from
 * it; on other platforms the same functions are stubs that do nothing and answer false.
 */
#include "ui/qt/native_system_menu.h"

#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ui {

#ifdef Q_OS_WIN

bool hasNativeSystemMenu() { return true; }

void appendNativeSystemMenuItem(WId window, int command, const std::string& text) {
    HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(window), FALSE);
    if (!menu) return;
    if (command == 0) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (!text.empty()) {
        const std::wstring wide = QString::fromStdString(text).toStdWString();
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command), wide.c_str());
    }
}

// Writes *command only when it returns true. Windows uses the low four bits of wParam itself, so
// they are masked off: 0x0123 arrives as 0x0120.
bool nativeSystemCommand(const QByteArray& eventType, void* message, int* command) {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_SYSCOMMAND) return false;
    *command = static_cast<int>(msg->wParam & 0xFFF0);
    return true;
}

#else

bool hasNativeSystemMenu() { return false; }

void appendNativeSystemMenuItem(WId, int, const std::string&) {}

bool nativeSystemCommand(const QByteArray&, void*, int*) { return false; }

#endif

}  // namespace ui
