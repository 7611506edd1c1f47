// RepairOperation: what the repair tool does when Repair is pressed.
//
// Rebuilds the archive opened in an OpenedArchive: every valid record,
// with its block's bytes, goes into a new archive in order of file, block
// and old index position; invalid records are dropped. The rebuild goes
// through archive::RebuildTransaction, which owns every file step: the
// archive's lock, the check that the file still holds what was loaded, the
// new archive written as "<path>X" and flushed to the disk, the swap that
// keeps the previous file as "<path>.bak", and the recovery of what a run
// that died left. Where the opened path is a symbolic link, all of this
// happens beside the file it leads to, and the link stays as it is.
//
// While another repair or patch holds the archive, the run changes nothing
// and says that the archive is in use. A file that another program
// replaced or rewrote since it was loaded (even keeping its times) is
// reloaded first, and the run works on what it holds now; one that changes
// while the run reads it is not replaced, and the window says so.
//
// The opened path always holds a whole archive, and an older "<path>.bak"
// goes only when the next one takes its place:
// - when "<path>X" cannot be created or written, or the file changed, the
//   error "Verdata rebuilding failed!" (or the text that says what changed)
//   is shown, nothing is replaced, and (if the writer had run) the archive
//   is reloaded, since the writer rewrote its offsets;
// - when the new file cannot take the opened path's name, the error
//   "Repaired archive could not replace the opened file (...); nothing was
//   replaced." is shown and the untouched file is reloaded;
// - when the new file is in place but the previous file could not take the
//   backup name, or the folder could not be synced, an error says so
//   instead of the summary.
//
// Progress: status "Sorting blocks...", range 0..N, position i after each
// index position i; status "Rebuilding verdata...", range 0..M, positions
// 1..M from the writer; once the new file is written status "Idle" and
// position 0 (the range stays 0..M).
//
// The window learns of the run through RepairEvents while it goes on (the
// fields empty once the new file is written; the message once the lock is
// released, before the reload) and through the RepairResult once it is
// over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "archive/file_system.h"
#include "archive/sinks.h"
#include "archive/status.h"
#include "repair/opened_archive.h"

namespace repair {

// The opened path as text for the user, and the temporary and backup names
// beside it: the archive layer's, under the names the repair's callers use.
using archive::backupPathOf;
using archive::pathText;
using archive::temporaryPathOf;

// A message box of the run: an error (caption " Error", error icon) or the
// summary (caption " DONE", information icon), with its exact text; lines
// are separated by "\r". Shown with archive::show.
using RepairMessage = archive::UserMessage;

// What a run tells the window while it goes on. Both calls come from the
// run itself, in this order, before the opened path is reloaded; the
// defaults do nothing (a caller without a window presents the result).
class RepairEvents {
public:
    virtual ~RepairEvents() = default;
    // The new file is written and the opened file closed: the window
    // empties its path, size and blocks fields, which stay empty until the
    // reload has succeeded.
    virtual void archiveReleased() {}
    // The run's message: the summary once the new archive is in place, or
    // the error. Called after the archive's lock is released, so that a box
    // left open keeps no other program off the archive. Returns when the
    // user has dismissed it; the run then goes on to the reload. Not called for a run that ends in a failed reload
    // of a file that changed since it was opened, nor with Kind::None.
    virtual void showMessage(const RepairMessage& message) { (void)message; }
};

// How a run ended.
struct [[nodiscard]] RepairResult {
    enum class Outcome {
        NothingLoaded,  // nothing was opened; "No verdata loaded!"
        Repaired,       // the opened path holds the repaired archive
        RebuildFailed,  // "<path>X" not created or not written; nothing moved
        NotReplaced,    // repaired archive left as "<path>X"; old file in place
        InUse,          // another operation holds the archive; nothing done
        InPlaceWithError,  // repaired archive in place, but not all went well
    };

    Outcome outcome = Outcome::NothingLoaded;
    // Ok after a clean repair; otherwise the file the failing call was
    // about and the cause, taken where it failed ("verdata.mulX: no space
    // left on device"). For InPlaceWithError, what did not go well.
    archive::Status status;
    // What the window showed through RepairEvents::showMessage (Kind::None
    // when it showed nothing).
    RepairMessage message;

    // N, M and the blocks filled with zeros; 0 where the run did not get
    // that far.
    std::int32_t records = 0;
    std::int32_t valid = 0;
    std::int32_t shortBlocks = 0;
    // Beside the archive (the target of a link): "<path>X" and "<path>.bak".
    // Empty when nothing was opened.
    std::filesystem::path temporary;
    std::filesystem::path backup;
    // Where the previous archive is once the repaired one is in place: the
    // backup, or for InPlaceWithError the name it was left under. Empty
    // when the repaired archive did not take the name.
    std::filesystem::path previous;

    // Whether the run reloaded the opened path (at the end, or at the start
    // when the file had changed since it was opened), and how the last
    // reload ended. After a failed one nothing is opened any more, and the
    // window says "Cannot open specified verdata file!".
    bool reloaded = false;
    archive::Status reload;
    bool reloadFailed() const { return reloaded && !reload.ok(); }
};

class RepairOperation {
public:
    using Outcome = RepairResult::Outcome;

    // Borrowed for one run: construct one for each press of Repair.
    //  opened    the archive to repair; released during the run (the open
    //            file must be closed before it is renamed) and reloaded at
    //            its end as the header says.
    //  progress  the two stages.
    //  events    the fields and the message box of the window.
    //  fs        the file layer the new archive is written through.
    RepairOperation(OpenedArchive& opened, archive::ProgressSink& progress, RepairEvents& events,
                    archive::FileSystem& fs = archive::FileSystem::system());

    // One press of Repair.
    [[nodiscard]] RepairResult run();

    // The summary shown after a rebuild of n records of which m were
    // valid, with the line on blocks filled with zeros when shortBlocks is
    // not 0. Lines are separated by "\r".
    static std::string summaryText(std::int32_t m, std::int32_t n, std::int32_t shortBlocks);

    // The error shown when another operation holds the archive.
    static std::string inUseText(const std::filesystem::path& openedPath);

private:
    // The run under the archive's lock, up to its message (kept in result,
    // not shown: the lock is released when this returns). True when the
    // opened path must be loaded again (the writer rewrote its offsets).
    bool rebuild(RepairResult& result);
    // Ends a run whose writer has rewritten the archive's offsets: the
    // opened path is loaded again.
    void reload(RepairResult& result);

    OpenedArchive& opened_;
    archive::ProgressSink& progress_;
    RepairEvents& events_;
    archive::FileSystem& fs_;
};

}  // namespace repair
