// The window's real system menu, where the platform lets a program change
// it (Windows). Elsewhere these do nothing and Dialog offers the items in
// the window's context menu.
#pragma once

#include <QByteArray>
#include <QWindow>
#include <string>

namespace ui {

// True when the platform has a system menu that a program can extend.
bool hasNativeSystemMenu();

// Appends an item (command 0: a separator) to the system menu of window.
void appendNativeSystemMenuItem(WId window, int command, const std::string& text);

// True when message is a system-menu command (WM_SYSCOMMAND); *command is
// its number.
bool nativeSystemCommand(const QByteArray& eventType, void* message, int* command);

}  // namespace ui
