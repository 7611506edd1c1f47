// The subcommands of blockarc, each group in its own file, and what they
// share: the streams, the exit status and the options about what is shown.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace CLI {
class App;
}
namespace archive {
class FileSystem;
}

namespace blockarc {

struct CliEnv {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    // Set by the command that ran: 0 success, 1 failure, 2 bad usage.
    int exitCode = 0;
    // Where output files are created, written and moved.
    archive::FileSystem& fs;
};

// The version of the JSON that every --json output carries as
// "format_version"; raised when a key changes meaning or goes away.
inline constexpr int kJsonFormatVersion = 1;

// -q/--quiet and, for commands that draw progress, --progress/--no-progress.
struct ShowOptions {
    bool quiet = false;
    bool progress = false;
    bool noProgress = false;

    // Progress is drawn on a terminal, or when asked for; never when quiet.
    bool showProgress(const CliEnv& env) const {
        return !quiet && !noProgress && (progress || env.errIsTerminal);
    }
};
void addQuietOption(CLI::App& command, ShowOptions& options);
void addProgressOptions(CLI::App& command, ShowOptions& options);  // and -q

// A check for an option's value: refuses a word that is itself an option
// ("--file --block 5" leaves --file without its value). "-" and negative
// numbers pass.
std::string notAnOption(const std::string& value);

// Archives are read at random places and must be files: "-" (standard
// input) is refused with a message. True when argument is "-".
bool refuseStandardInput(std::string_view argument, std::string_view command, CliEnv& env);

void addPatchCommand(CLI::App& app, CliEnv& env);    // patch
void addRepairCommands(CLI::App& app, CliEnv& env);  // repair, dump, info, check
void addAuthorCommands(CLI::App& app, CliEnv& env);  // list, extract, create, diff

}  // namespace blockarc
