// blockarc patch [DIR]: what the patcher does in a game folder, without a
// window: the start-up checks, the load of both archives, then the merge.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "archive/file_system.h"
#include "archive/status.h"
#include "merge/game_folder.h"
#include "merge/merge_operation.h"
#include "cli/client_view.h"
#include "cli/commands.h"
#include "cli/terminal_sinks.h"

namespace blockarc {
namespace {

struct PatchOptions {
    std::string folder;
    ShowOptions show;
};

int runPatch(const PatchOptions& options, CliEnv& env) {
    archive::FileSystem& fs = archive::FileSystem::system();
    const std::filesystem::path folder = pathFromArgument(options.folder);
    const std::string folderText = options.folder.empty() ? "." : options.folder;

    // A folder that is not there is a failure like a file that is not there.
    if (const FolderState state = folderState(folder); state != FolderState::Ok) {
        env.err << "blockarc: " << folderText
                << (state == FolderState::Missing ? ": no such folder\n" : ": not a folder\n");
        return 1;
    }
    // The patcher's start-up checks, in its order, naming the file missing.
    if (const merge::StartupCheck check = merge::checkGameFolder(fs, folder); !check.status.ok()) {
        env.err << "blockarc: " << check.status.message();
        if (check.gameFile) env.err << " (a game folder holds anim.mul, map0.mul and statics0.mul)";
        env.err << '\n';
        return 1;
    }
    // The window would merge a patch that does not load as an empty one;
    // here that is an error, before anything is touched.
    merge::GameArchives archives(folder, fs, merge::GameArchives::PatchRule::MustLoad);
    if (const archive::Status loaded = archives.load(); !loaded.ok()) {
        env.err << "blockarc: " << loaded.message() << '\n';
        return 1;
    }

    TerminalSinks sinks(env.err, options.show.showProgress(env), folderText, env.errColumns);
    const merge::MergeOperation::Result result = merge::MergeOperation(archives, sinks, fs).run();
    sinks.endProgress();
    if (result.outcome != merge::MergeOperation::Outcome::Patched) {
        env.err << "blockarc: " << result.status.message() << '\n';
        return 1;
    }
    if (!options.show.quiet) {
        // As the run found the folder (it loads again what changed meanwhile).
        if (!result.previousArchive.empty())
            env.out << "patched " << displayPath(folder / merge::kVerdataName)
                    << "; the previous archive is " << displayPath(result.previousArchive) << '\n';
        else
            env.out << "wrote " << displayPath(folder / merge::kVerdataName)
                    << " from patchdata.mul alone (there was no usable verdata.mul)\n";
    }
    return 0;
}

}  // namespace

void addPatchCommand(CLI::App& app, CliEnv& env) {
    auto options = std::make_shared<PatchOptions>();
    CLI::App* patch = app.add_subcommand(
        "patch",
        "Merge patchdata.mul into verdata.mul in a game folder, keeping the previous "
        "archive as verdata.mul.bak (or write verdata.mul from patchdata.mul alone)");
    patch->add_option("DIR", options->folder, "The game folder (default: the current directory)");
    addProgressOptions(*patch, options->show);
    patch->footer(
        "verdata.mul.bak replaces an older verdata.mul.bak at each patch. A verdata.mul\n"
        "that does not load is moved to verdata.mul.bak2 (if that name is free) and the\n"
        "archive is written from patchdata.mul alone.\n"
        "\n"
        "Examples:\n"
        "  blockarc patch                 (in the game folder)\n"
        "  blockarc patch /games/client --progress");
    patch->callback([options, &env] { env.exitCode = runPatch(*options, env); });
}

}  // namespace blockarc
