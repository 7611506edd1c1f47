// MergeOperation: what the patcher does when Patch is pressed.
//
// Merges the patch archive into the existing archive and puts the result in
// place of "verdata.mul" (keeping the previous file as "verdata.mul.bak"),
// or, without an existing archive, writes "verdata.mul" from the patch
// alone. Reports its stages through the ProgressSink and its outcome through
// the MessageSink; after success it ends the dialog through endDialog.
//
// Both builds write "verdata.mulX" (a leftover of that name is removed,
// never followed, and the output created anew), flush it to the disk, and
// only then move it into place: "verdata.mul" names a whole archive at every
// moment. Where "verdata.mul" is a symbolic link, all of this happens beside
// the file it leads to, and the link stays as it is.
//
// The whole run holds the archive's lock (see FileSystem::lockExclusive):
// while another patch or repair holds it, the run changes nothing and says
// that the archive is in use. Archives that another program replaced since
// the window loaded them are loaded again first. A "verdata.mul" that is
// there but could not be used (unreadable, or not loadable and not moved
// aside) is never replaced: the run says why and stops.
//
// When the output cannot be created, written or put in place, or an input
// changed while it was read, "verdata.mul" keeps its previous content, no
// "verdata.mulX" is left behind, the user sees "Verdata patching failed!"
// (or what changed), and the archives hold what their files hold (reloaded
// where the writer had touched them: the existing archive only when
// hasVerdata), so run() may be called again. When the new archive is in
// place but the folder could not be synced, an error says so instead of
// the success message.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "archive/sinks.h"
#include "archive/sort_key.h"

namespace merge {

class MergeOperation {
public:
    enum class Outcome {
        Patched,
        Failed,            // nothing replaced
        InUse,             // another operation holds the archive; nothing done
        InPlaceWithError,  // the new archive is in place, but not all went well
    };

    // All names are relative to folder (empty: the current directory).
    // The archives, sinks and file system are borrowed for the run.
    MergeOperation(bool hasVerdata, archive::BlockArchive& existing, archive::BlockArchive& patch,
                   archive::ProgressSink& progress, archive::MessageSink& messages,
                   std::function<void()> endDialog,
                   archive::FileSystem& fs = archive::FileSystem::system(),
                   std::filesystem::path folder = {});

    // One press of Patch. The result is for callers without a dialog (the
    // command-line tool); the dialog learns everything from the sinks.
    Outcome run();

    // The error shown when another operation holds the archive.
    static std::string inUseText(const std::filesystem::path& verdata);

private:
    void buildMergeOrder(archive::BuildOrder& order);
    void buildPatchOnlyOrder(archive::BuildOrder& order);
    std::string unusableVerdataText(const std::filesystem::path& verdata) const;
    Outcome fail(const char* text);

    bool hasVerdata_;
    archive::BlockArchive& existing_;
    archive::BlockArchive& patch_;
    archive::ProgressSink& progress_;
    archive::MessageSink& messages_;
    std::function<void()> endDialog_;
    archive::FileSystem& fs_;
    std::filesystem::path folder_;
};

}  // namespace merge
