/*
 * Turns the raw arguments into strings, answers help and version requests from them, and sorts
 * arguments into options and operands, with "--" ending option handling in both.
 */
#include "ui/command_line.h"

namespace ui {

std::vector<std::string> argumentsOf(int argc, char** argv) {
    std::vector<std::string> out;
    // Starts past the program name; a null entry becomes an empty string, so later arguments keep
    // their positions.
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

std::optional<int> answerHelpOrVersion(const std::vector<std::string>& args, std::string_view help,
                                       std::string_view versionLine, std::ostream& out) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            out << help << '\n';
            return 0;
        }
        if (arg == "--version") {
            out << versionLine << '\n';
            return 0;
        }
    }
    return std::nullopt;
}

CommandLine splitCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool onlyOperands = false;
    for (const std::string& arg : args) {
        if (onlyOperands) {
            line.operands.push_back(arg);
        } else if (arg == "--") {
            // The first "--" lands in neither list: "-a -- -b --" gives option "-a" and operands
            // "-b" and "--".
            onlyOperands = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            line.options.push_back(arg);
        } else {
            line.operands.push_back(arg);
        }
    }
    return line;
}

}  // namespace ui
