#include "cli/blockarc.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "cli/commands.h"

namespace blockarc {

int blockarcMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 bool errIsTerminal) {
    CliEnv env{out, err, errIsTerminal, 0};
    CLI::App app{"blockarc: patch, repair and inspect block archives (verdata.mul, patchdata.mul)",
                 "blockarc"};
    app.set_version_flag("--version", std::string("blockarc 1.0.0.1"));
    // "/x" is a path, never an option, on Windows too.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough();

    addPatchCommand(app, env);
    addRepairCommands(app, env);
    addAuthorCommands(app, env);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp& e) {
        out << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "blockarc: " << e.what() << '\n';
        err << "Run 'blockarc --help' for usage.\n";
        return 2;
    }
    // Whatever a command wrote to standard output must have arrived: a
    // full disk or a closed pipe is a failure, never a success.
    const bool failedEarlier = !out;
    if (!failedEarlier) errno = 0;  // else: the reason of that failure, if nothing changed it
    out.flush();
    if (!out) {
        const int error = errno;
        err << "blockarc: write error: "
            << (error != 0 ? std::strerror(error) : failedEarlier ? "standard output failed"
                                                                  : "cannot flush standard output")
            << '\n';
        return 1;
    }
    return env.exitCode;
}

}  // namespace blockarc
