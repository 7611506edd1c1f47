// The subcommands of blockarc, each group in its own file.
#pragma once

#include <iosfwd>

namespace CLI {
class App;
}

namespace blockarc {

struct CliEnv {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    // Set by the command that ran: 0 success, 1 failure, 2 bad usage.
    int exitCode = 0;
};

void addPatchCommand(CLI::App& app, CliEnv& env);    // patch
void addRepairCommands(CLI::App& app, CliEnv& env);  // repair, dump, info, check
void addAuthorCommands(CLI::App& app, CliEnv& env);  // list, extract, create, diff

}  // namespace blockarc
