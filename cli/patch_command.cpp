// blockarc patch [DIR] [--progress]: what the patcher does in a game folder,
// without a window: the start-up checks, the load of both archives, then
// the merge.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "blockgraft/game_folder.h"
#include "blockgraft/merge_operation.h"
#include "cli/client_view.h"
#include "cli/commands.h"
#include "cli/terminal_sinks.h"

namespace blockarc {
namespace {

struct PatchOptions {
    std::string folder;
    bool progress = false;
};

int runPatch(const PatchOptions& options, CliEnv& env) {
    archive::FileSystem& fs = archive::FileSystem::system();
    const std::filesystem::path folder = pathFromArgument(options.folder);
    TerminalSinks sinks(env.err, env.errIsTerminal || options.progress);

    if (const auto message = blockgraft::startupCheckMessage(fs, folder)) {
        sinks.showError(*message);
        return 1;
    }
    archive::BlockArchive existing;
    archive::BlockArchive patch;
    const bool hasVerdata = blockgraft::loadGameArchives(existing, patch, fs, folder);

    blockgraft::MergeOperation merge(hasVerdata, existing, patch, sinks, sinks, {}, fs, folder);
    return merge.run() == blockgraft::MergeOperation::Outcome::Patched ? 0 : 1;
}

}  // namespace

void addPatchCommand(CLI::App& app, CliEnv& env) {
    auto options = std::make_shared<PatchOptions>();
    CLI::App* patch = app.add_subcommand(
        "patch",
        "Merge patchdata.mul into verdata.mul in a game folder, keeping the previous "
        "archive as verdata.mul.bak (or write verdata.mul from patchdata.mul alone)");
    patch->add_option("DIR", options->folder, "The game folder (default: the current directory)")
        ->check(CLI::ExistingDirectory);
    patch->add_flag("--progress", options->progress,
                    "Show the stages and a progress bar even when stderr is not a terminal");
    patch->footer(
        "Examples:\n"
        "  blockarc patch                 (in the game folder)\n"
        "  blockarc patch /games/client --progress");
    patch->callback([options, &env] { env.exitCode = runPatch(*options, env); });
}

}  // namespace blockarc
