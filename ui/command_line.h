// The command line of a desktop program: the answers to --help and
// --version, which come before any window (and need no display), and the
// split of the rest into options and operands. Plain C++, shared by every
// back end.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// argv[1] to argv[argc - 1].
std::vector<std::string> argumentsOf(int argc, char** argv);

// When args (before a "--") hold "--help", "-h" or "--version": writes help,
// or versionLine, to out (each ending in a line break) and returns 0, the
// exit code. Otherwise returns nothing and writes nothing.
std::optional<int> answerHelpOrVersion(const std::vector<std::string>& args, std::string_view help,
                                       std::string_view versionLine, std::ostream& out);

struct CommandLine {
    std::vector<std::string> options;   // arguments that start with "-" (a lone "-" is an operand)
    std::vector<std::string> operands;  // the others in order; every argument after "--"
};

CommandLine splitCommandLine(const std::vector<std::string>& args);

}  // namespace ui
