// blockarc restore [FILE]: the backup that a repair or a patch kept goes
// back in place, and the archive it replaces becomes the backup, so that a
// run the user regrets is undone by one command (and a second restore
// undoes the first).
//
// Everything happens under the archive's lock, the one a repair or a patch
// takes, after the recovery of what a run that died left behind. The two
// names are exchanged in one step where the file system can. Where it
// cannot (Windows, some network file systems), the archive is first copied,
// synced, to "<archive>.before-restore", then the backup replaces the
// archive in one rename and the copy takes the backup name: the archive's
// name holds an archive at every moment, and a run that is stopped leaves
// the archive it replaced under "<archive>.before-restore", which the next
// restore refuses to overwrite.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "archive/interrupt_cleanup.h"
#include "archive/rebuild_transaction.h"
#include "archive/status.h"
#include "cli/client_view.h"
#include "cli/commands.h"

namespace blockarc {
namespace {

namespace fs = std::filesystem;

struct RestoreOptions {
    std::string file;
    ShowOptions show;
};

struct Restored {
    archive::Status status;  // ok, or what failed
    bool inPlace = false;    // the backup is at the archive's name
};

// The archive back from the backup without an exchange of names (see the
// top of this file).
Restored restoreByCopy(const fs::path& target, const fs::path& backup, const fs::path& saved,
                       archive::FileSystem& files) {
    {
        // The copy is only a copy until the backup has replaced the archive.
        archive::RemoveOnInterrupt partial(saved);
        if (archive::Status copied = files.copyToNewFile(target, saved); !copied)
            return {std::move(copied)};
    }
    if (archive::Status moved = files.renameReplacing(backup, target); !moved) {
        (void)files.remove(saved);
        return {std::move(moved)};
    }
    if (archive::Status kept = files.renameReplacing(saved, backup); !kept)
        return {archive::Status::failure(kept.code(), saved,
                                         "the archive that the backup replaced is here: it could "
                                         "not take the backup name (" +
                                             kept.reason() + ")"),
                true};
    return {{}, true};
}

int runRestore(const RestoreOptions& o, CliEnv& env) {
    if (refuseStandardInput(o.file, "restore", env)) return 2;
    const std::string shown = o.file.empty() ? "verdata.mul" : o.file;
    const fs::path path = pathFromArgument(shown);

    archive::RebuildTransaction transaction(path, env.fs);
    if (const archive::Status begun = transaction.begin(); !begun) {
        if (begun.code() == archive::StatusCode::InUse)
            env.err << "blockarc: " << shown
                    << ": is in use by another program (a repair, a patch or another blockarc "
                       "is working on it); nothing was restored\n";
        else
            env.err << "blockarc: " << begun.message() << "; nothing was restored\n";
        return 1;
    }
    const fs::path& target = transaction.target();
    const fs::path& backup = transaction.backup();
    const std::string backupText = displayPath(backup);

    // The backup must be an archive that loads; it is closed again before
    // its name changes.
    {
        archive::BlockArchive previous;
        if (const archive::Status loaded = previous.load(backup, env.fs); !loaded) {
            if (loaded.code() == archive::StatusCode::NotFound && !archive::nameTaken(backup))
                env.err << "blockarc: " << shown << ": there is no backup (" << backupText
                        << "); nothing was restored\n";
            else
                env.err << "blockarc: " << loaded.message() << "; nothing was restored\n";
            return 1;
        }
    }
    const fs::path saved = archive::besideName(target, ".before-restore");
    if (archive::nameTaken(saved)) {
        env.err << "blockarc: " << displayPath(saved)
                << ": left by a restore that was stopped (it holds the archive that restore "
                   "replaced); move it away, then restore again; nothing was restored\n";
        return 1;
    }

    const bool hadArchive = archive::nameTaken(target);
    Restored done;
    if (!hadArchive) {
        done.status = env.fs.renameNoReplace(backup, target);
        done.inPlace = done.status.ok();
    } else {
        done.status = env.fs.exchange(target, backup);
        done.inPlace = done.status.ok();
        if (done.status.code() == archive::StatusCode::Unsupported)
            done = restoreByCopy(target, backup, saved, env.fs);
    }
    if (!done.status) {
        env.err << "blockarc: " << done.status.message()
                << (done.inPlace ? "; the backup is back in place" : "; nothing was restored")
                << '\n';
        return 1;
    }
    if (const archive::Status synced = env.fs.syncDirectory(target.parent_path()); !synced) {
        env.err << "blockarc: " << synced.message()
                << "; the backup is in place, but the disk did not confirm the change (a power "
                   "cut now may undo it)\n";
        return 1;
    }
    if (!o.show.quiet) {
        env.out << "restored " << shown << " from " << backupText;
        if (hadArchive)
            env.out << "; the archive it replaced is now " << backupText << '\n';
        else
            env.out << " (there was no " << shown << ", so no backup is left)\n";
    }
    return 0;
}

}  // namespace

void addRestoreCommand(CLI::App& app, CliEnv& env) {
    auto o = std::make_shared<RestoreOptions>();
    CLI::App* cmd = app.add_subcommand(
        "restore",
        "Put FILE.bak, kept by the last repair or patch, back in place as FILE, keeping "
        "the archive it replaces as FILE.bak (FILE: verdata.mul in the current directory)");
    cmd->add_option("FILE", o->file, "The archive (default: verdata.mul)");
    addQuietOption(*cmd, o->show);
    cmd->footer(
        "The two files change places under the lock that repair and patch take, in\n"
        "one step where the file system can (elsewhere FILE is first copied to\n"
        "FILE.before-restore); a second restore undoes the first. Without a FILE.bak,\n"
        "or with one that does not load, nothing is touched.\n"
        "\n"
        "Examples:\n"
        "  cd ~/games/client && blockarc restore     undo the last patch\n"
        "  blockarc restore patchdata.mul            undo a repair of patchdata.mul");
    cmd->callback([o, &env] { env.exitCode = runRestore(*o, env); });
}

}  // namespace blockarc
