// Runs blockarc in the test's own process, with its streams captured. For
// tests that link blockarc_lib.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "archive/file_system.h"
#include "cli/blockarc.h"

namespace testing_support {

struct BlockarcResult {
    int status;
    std::string out;
    std::string err;
};

// blockarc ARGS...; errIsTerminal makes standard error count as a terminal.
inline BlockarcResult blockarc(std::vector<std::string> args, bool errIsTerminal = false) {
    args.insert(args.begin(), "blockarc");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = blockarc::blockarcMain(static_cast<int>(argv.size()), argv.data(), out, err,
                                              errIsTerminal);
    return {status, out.str(), err.str()};
}

// blockarc ARGS... with its output files going through fs.
inline BlockarcResult blockarcWith(archive::FileSystem& fs, std::vector<std::string> args) {
    args.insert(args.begin(), "blockarc");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = blockarc::blockarcMain(static_cast<int>(argv.size()), argv.data(), out, err,
                                              false, fs);
    return {status, out.str(), err.str()};
}

}  // namespace testing_support
