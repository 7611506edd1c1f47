// RepairOperation: what the repair tool does when Repair is pressed.
//
// Rebuilds the archive loaded from the opened path: every valid record,
// with its block's bytes, goes into a new archive in order of file, block
// and old index position; invalid records are dropped. The new archive is
// written beside the opened one as "<path>X" (the opened path with "X"
// appended), flushed to the disk and closed; then the opened file becomes
// "<path>.bak" (an older backup is removed first), the new file takes its
// place, the summary is shown, and the Open command loads it again. Where
// the opened path is a symbolic link, all of this happens beside the file
// it leads to, and the link stays as it is.
//
// The whole run holds the archive's lock (see FileSystem::lockExclusive):
// while another repair or patch holds it, the run changes nothing and says
// that the archive is in use. A file that another program replaced or
// rewrote since it was loaded is loaded again (through Open) first.
//
// The opened path always holds a whole archive afterwards, and at every
// moment in between:
// - when "<path>X" cannot be created, or a write, flush, sync or close of
//   it fails, "<path>X" is removed, nothing is renamed, the error
//   "Verdata rebuilding failed!" is shown and (if the writer had run) the
//   archive is reloaded through Open, since the writer rewrote its offsets;
//   the same, with its own message, when the file changed while it was
//   being read;
// - when the backup cannot be made or the new file cannot be moved into
//   place, the previous file stays under the opened path, the error
//   "Repaired archive could not replace the opened file; it was left as
//   <path>X" is shown, and Open reloads the untouched file;
// - when the new file is in place but the folder could not be synced (or
//   the previous file could not take the backup name), an error says so
//   instead of the summary.
//
// Progress: status "Sorting blocks...", range 0..N, position i after each
// index position i; status "Rebuilding verdata...", range 0..M, positions
// 1..M from the writer; at the end status "Idle" and position 0 (the range
// stays 0..M).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "archive/sinks.h"

namespace repair {

// The window's path, size and blocks fields, which the repair empties once
// the new file is written (the Open command fills them again).
class ArchiveFields {
public:
    virtual ~ArchiveFields() = default;
    virtual void setPathText(std::string_view text) = 0;
    virtual void setSizeText(std::string_view text) = 0;
    virtual void setBlocksText(std::string_view text) = 0;
};

// Fields that show nothing; for callers without a window.
class NullArchiveFields final : public ArchiveFields {
public:
    void setPathText(std::string_view) override {}
    void setSizeText(std::string_view) override {}
    void setBlocksText(std::string_view) override {}
};

// The opened path as text for the user, and the temporary and backup names
// beside it: the archive layer's, under the names the repair's callers use.
using archive::backupPathOf;
using archive::pathText;
using archive::temporaryPathOf;

class RepairOperation {
public:
    enum class Outcome {
        NothingLoaded,  // the opened path was empty; "No verdata loaded!"
        Repaired,       // the opened path holds the repaired archive
        RebuildFailed,  // "<path>X" not created or not written; nothing moved
        NotReplaced,    // repaired archive left as "<path>X"; old file in place
        InUse,          // another operation holds the archive; nothing done
        InPlaceWithError,  // repaired archive in place, but not all went well
    };

    // Borrowed for one run: construct one for each press of Repair.
    //  openedPath  the dialog's opened path; empty means nothing is loaded.
    //  archive     the archive loaded from openedPath; cleared during the
    //              run (the open file must be closed before it is renamed)
    //              and expected to be loaded again by open.
    //  fields      emptied once the new file is written.
    //  open        the window's Open command: since the opened path is still
    //              held, it reloads it into archive and refreshes the fields,
    //              or reports "Cannot open specified verdata file!" itself.
    RepairOperation(std::filesystem::path openedPath, archive::BlockArchive& archive,
                    archive::ProgressSink& progress, archive::MessageSink& messages,
                    ArchiveFields& fields, std::function<void()> open,
                    archive::FileSystem& fs = archive::FileSystem::system());

    // One press of Repair. The result is for callers without a window (the
    // command-line tool); the window learns everything from the sinks, the
    // fields and the Open command.
    Outcome run();

    // The summary shown after a rebuild of n records of which m were
    // valid, with the line on blocks filled with zeros when shortBlocks is
    // not 0. Lines are separated by "\r".
    static std::string summaryText(std::int32_t m, std::int32_t n, std::int32_t shortBlocks);

    // The error shown when another operation holds the archive.
    static std::string inUseText(const std::filesystem::path& openedPath);

private:

    std::filesystem::path openedPath_;
    archive::BlockArchive& archive_;
    archive::ProgressSink& progress_;
    archive::MessageSink& messages_;
    ArchiveFields& fields_;
    std::function<void()> open_;
    archive::FileSystem& fs_;
};

}  // namespace repair
