// The command line's answers and errors for a Windows program, which
// starts without a console: written where its output was redirected, or to
// the console of the program that started it, and shown in a message box
// when there is neither (and always, for an error).
#include "ui/win32/win.h"

#include <cstdio>
#include <string>

#include "archive/sinks.h"
#include "ui/command_line.h"
#include "ui/message_box.h"
#include "ui/win32/wide.h"

namespace ui {
namespace {

// True when handle leads to a file, a pipe or a console.
bool usable(HANDLE handle) {
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Writes text and a line break where the program's output can be read;
// false when there is no such place.
bool writeOut(std::string_view text, bool error) {
    const DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    if (usable(GetStdHandle(which))) {
        std::FILE* stream = error ? stderr : stdout;
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
        return true;
    }
    // Started from a console (cmd.exe, PowerShell): write to it.
    if (!GetConsoleWindow() && !AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
    const std::wstring wide = win32::widen(std::string(text) + "\n");
    DWORD written = 0;
    const BOOL ok = WriteConsoleW(console, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
    CloseHandle(console);
    return ok != FALSE;
}

}  // namespace

void tellCommandLine(std::string_view caption, std::string_view text, bool error) {
    const bool written = writeOut(text, error);
    if (error)
        showMessage(nullptr, text, archive::kErrorCaption, MessageIcon::Error);
    else if (!written)
        showMessage(nullptr, text, caption, MessageIcon::Information);
}

}  // namespace ui
