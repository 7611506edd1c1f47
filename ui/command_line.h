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

// What the program says about its command line before any window: a usage
// error (error true) or the answer to --help or --version. text has no
// final line break.
//
// With Qt it goes to standard error (an error) or standard output. On
// Windows a program started from the desktop has neither: an error is
// shown in a message box with no owner (caption " Error") as well, and an
// answer is shown in a box captioned caption when there is no console or
// redirected output to take it (a console the program was started from is
// attached and written to).
void tellCommandLine(std::string_view caption, std::string_view text, bool error);

}  // namespace ui
