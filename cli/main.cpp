#include <iostream>
#include <string>
#include <vector>

#include "archive/interrupt_cleanup.h"
#include "archive/file_system.h"
#include "cli/blockarc.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#define BLOCK_ISATTY(fd) _isatty(fd)
#else
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>
#define BLOCK_ISATTY(fd) isatty(fd)
#endif
#include "cli/terminal_sinks.h"

namespace {

// The width of the terminal on standard error, in columns; 0 when unknown.
int errorColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
#else
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
#endif
}

#ifndef _WIN32
extern "C" void onResize(int) { blockarc::noteTerminalResized(); }
#endif

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C or SIGTERM during repair or patch: no partial temporary file.
    archive::removeRegisteredFilesOnInterrupt();
    const blockarc::Terminals terminals{BLOCK_ISATTY(1) != 0, BLOCK_ISATTY(2) != 0, errorColumns};
#ifndef _WIN32
    // A resized terminal: the progress line is drawn again at its new width.
    struct sigaction resize {};
    resize.sa_handler = onResize;
    resize.sa_flags = SA_RESTART;
    sigemptyset(&resize.sa_mask);
    (void)::sigaction(SIGWINCH, &resize, nullptr);
#endif
#ifdef _WIN32
    // argv holds the arguments in the ANSI code page, which cannot spell
    // every file name: take the wide command line and pass it on as UTF-8,
    // which is what the commands expect.
    int wideCount = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount)) {
        std::vector<std::string> utf8;
        for (int i = 0; i < wideCount; ++i) {
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
            if (bytes > 0)
                WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
            text.resize(text.size() - 1);  // the terminating null
            utf8.push_back(std::move(text));
        }
        LocalFree(wide);
        std::vector<const char*> args;
        for (const auto& a : utf8) args.push_back(a.c_str());
        return blockarc::blockarcMain(static_cast<int>(args.size()), args.data(), std::cout,
                                      std::cerr, terminals, archive::FileSystem::system());
    }
#endif
    return blockarc::blockarcMain(argc, argv, std::cout, std::cerr, terminals,
                                  archive::FileSystem::system());
}
