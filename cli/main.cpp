#include <iostream>
#include <string>
#include <vector>

#include "archive/interrupt_cleanup.h"
#include "cli/blockarc.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#define BLOCK_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define BLOCK_ISATTY(fd) isatty(fd)
#endif

int main(int argc, char** argv) {
    // Ctrl-C or SIGTERM during repair or patch: no partial temporary file.
    archive::removeRegisteredFilesOnInterrupt();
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
                                      std::cerr, BLOCK_ISATTY(2) != 0);
    }
#endif
    return blockarc::blockarcMain(argc, argv, std::cout, std::cerr, BLOCK_ISATTY(2) != 0);
}
