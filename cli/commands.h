// The subcommands of blockarc, each group in its own file, and what they
// share: the streams, the exit status and the options about what is shown.
#pragma once

#include <functional>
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
    // Whether standard output is a terminal: binary data is not sent there
    // unless asked for by name.
    bool outIsTerminal = false;
    // The width of the terminal that standard error is, in columns; unset
    // or 0 when unknown. The progress line fits it.
    std::function<int()> errColumns;
    // Set by the command that ran: 0 success, 1 failure, 2 bad usage.
    int exitCode = 0;
    // Where output files are created, written and moved.
    archive::FileSystem& fs;
};

// The version of the JSON that every --json output carries as
// "format_version"; raised when a key changes meaning or goes away.
// 2: every command gives {"loaded": false, "error": ...} for an archive that
// does not load and "loaded": true otherwise; `list` calls its records
// "entries" and a record's validity "is_valid"; one object a line (JSON
// Lines) everywhere; `past_end` counts the blocks that run past the end.
inline constexpr int kJsonFormatVersion = 2;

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

// Archives are read at random places and must be files: "-" (standard
// input) is refused with a message. True when argument is "-".
bool refuseStandardInput(std::string_view argument, std::string_view command, CliEnv& env);

void addPatchCommand(CLI::App& app, CliEnv& env);    // patch
void addRepairCommands(CLI::App& app, CliEnv& env);  // repair, dump, info, check
void addAuthorCommands(CLI::App& app, CliEnv& env);  // list, extract, create, diff
void addRestoreCommand(CLI::App& app, CliEnv& env);  // restore

}  // namespace blockarc
