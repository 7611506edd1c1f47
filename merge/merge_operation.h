// MergeOperation: what the patcher does when Patch is pressed.
//
// Merges the patch archive of a GameArchives session into its existing
// archive and puts the result in place of "verdata.mul" (keeping the
// previous file as "verdata.mul.bak"), or, without an existing archive,
// writes "verdata.mul" from the patch alone. Reports its stages through the
// ProgressSink while it runs and returns its outcome as a value: the one
// message the window shows and whether the window's work is done. It calls
// nothing of the window: the window shows the message, then, when the work
// is done, ends itself.
//
// Both builds go through archive::RebuildTransaction, which owns every file
// step: the archive's lock, the check that "verdata.mul" and
// "patchdata.mul" still hold what was loaded (before a block is read and
// again before the swap), "verdata.mulX" written and flushed to the disk,
// the swap that keeps the previous archive as "verdata.mul.bak" (an older
// backup goes only when the next one takes its place), and the recovery of
// what a run that died left. "verdata.mul" names a whole archive at every
// moment. Where "verdata.mul" is a symbolic link, all of this happens
// beside the file it leads to, and the link stays as it is.
//
// While another patch or repair holds the archive, the run changes nothing
// and says that the archive is in use. Archives that another program
// replaced or rewrote since the session loaded them (even keeping their
// times) are loaded again first (GameArchives::refresh). A "verdata.mul"
// that is there but could not be used (unreadable, or not loadable and not
// moved aside) is never replaced: the run says why and stops.
//
// When the output cannot be created, written or put in place, or an input
// changed while the run read it, "verdata.mul" keeps its previous content,
// no "verdata.mulX" is left behind, the result says so, and the session
// holds what the files hold (GameArchives::reload where the writer had
// touched the archives), so run() may be called again. When the new archive
// is in place but not all went well (the folder could not be synced, or the
// previous archive could not take the backup name), the result is an error
// message instead of the success message, and the window's work is done all
// the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/file_system.h"
#include "archive/sinks.h"
#include "archive/sort_key.h"
#include "archive/status.h"
#include "merge/game_folder.h"

namespace merge {

// A message for the user, and how it is shown: the archive layer's.
using Message = archive::UserMessage;
using archive::show;

class MergeOperation {
public:
    enum class Outcome {
        Patched,
        Failed,            // nothing replaced
        InUse,             // another operation holds the archive; nothing done
        InPlaceWithError,  // the new archive is in place, but not all went well
    };

    struct [[nodiscard]] Result {
        Outcome outcome = Outcome::Failed;
        // Blocks that ran past the end of their file and were filled with
        // zeros (the success message counts them too).
        std::int32_t shortBlocks = 0;
        // The one message the window shows, with the texts the patcher has
        // always shown; "Verdata patching failed!" carries the cause of
        // status.
        Message message;
        // The new archive is in place: after the message the window ends.
        bool windowDone = false;
        // Ok after success; otherwise what went wrong in the words of a
        // tool, naming the file and the cause where it happened
        // ("DIR/verdata.mulX: cannot write: no space left on device;
        // verdata.mul is unchanged").
        archive::Status status;
        // Once the new archive is in place: where the previous one is (the
        // backup beside the archive's file, or where it waits for the next
        // run); empty when there was none.
        std::filesystem::path previousArchive;
    };

    // The session and the sink are borrowed for the run; fs makes the
    // output, the lock and the swap (the session loads through its own).
    MergeOperation(GameArchives& archives, archive::ProgressSink& progress, archive::FileSystem& fs);
    // The same, with the session's file system.
    MergeOperation(GameArchives& archives, archive::ProgressSink& progress);

    // One press of Patch.
    Result run();

    // The error shown when another operation holds the archive.
    static std::string inUseText(const std::filesystem::path& verdata);

private:
    Result runSteps();
    void buildMergeOrder(archive::BuildOrder& order);
    void buildPatchOnlyOrder(archive::BuildOrder& order);
    Result unusableVerdata() const;
    Result fail(std::string text, archive::Status status);

    GameArchives& archives_;
    archive::ProgressSink& progress_;
    archive::FileSystem& fs_;
};

}  // namespace merge
