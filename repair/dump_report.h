// DumpReport: what the repair tool does when Dump... is pressed, and the
// text report it writes.
//
// The report of an archive with N records has 30 + N lines, each ending
// with the two bytes CR LF on every platform:
//   "File:     <path>"
//   "Records:  <N>", an empty line
//   the per-file table: a title, a ruler of 27 hyphens, one row per
//   FileIdTable entry in table order (name in 12 columns, record count in
//   15), a ruler, an empty line
//   the record table: a title, a ruler of 77 hyphens, one line per index
//   record in index order (name in 12 columns, or 12 blanks for an
//   unrecognised file; block, offset, size and extra in 15 columns each;
//   four blanks; "E" for an invalid record, else a blank), a ruler
//   "Note: E - Invalid block"
//
// The command only reads the archive: it changes neither the archive nor
// anything shown in the window, and reports no progress.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "archive/sinks.h"
#include "repair/opened_archive.h"

namespace repair {

// The window's save dialog for the report.
class SavePathChooser {
public:
    virtual ~SavePathChooser() = default;
    // Runs the dialog; the full path of the chosen file, or std::nullopt
    // when the user cancelled it.
    virtual std::optional<std::filesystem::path> chooseSavePath() = 0;
};

// Receives the report in chunks of up to about a megabyte. Returns false
// when it could not take a chunk; the writing then stops.
using ReportOutput = std::function<bool(std::string_view chunk)>;

// Writes the whole report of archive, with pathText on its first line, to
// out. Validity is judged against the archive file's length measured once
// at the start. Returns false when out refused a chunk.
[[nodiscard]] bool writeReport(std::string_view pathText, const archive::BlockArchive& archive,
                               const ReportOutput& out);

// The same, to a stream opened in binary mode (the line ends are written
// as CR LF here, whatever the stream would do with "\n"). False when the
// stream failed.
[[nodiscard]] bool writeReport(std::string_view pathText, const archive::BlockArchive& archive,
                               std::ostream& out);

class DumpReport {
public:
    enum class Outcome {
        NothingLoaded,  // the opened path was empty; "No verdata loaded!"
        Cancelled,      // the save dialog was cancelled; nothing written
        Dumped,         // "VERDATA SUCCESSFULLY DUMPED"
        Failed,         // "Verdata dumping failed!"; no report left behind
    };

    // How a run ended: the outcome, the one message the window shows
    // (none after a cancelled save dialog), and what went wrong, naming the
    // file and the cause, when it failed.
    struct Result {
        Outcome outcome = Outcome::Failed;
        archive::UserMessage message;
        archive::Status status;
    };

    // Borrowed for one run.
    //  openedPath  the dialog's opened path; empty means nothing is loaded;
    //              written on line 1 (see pathText in repair_operation.h).
    //  archive     the archive loaded from openedPath; only read.
    //  chooser     the save dialog; it keeps the last chosen name itself.
    DumpReport(std::filesystem::path openedPath, const archive::BlockArchive& archive,
               SavePathChooser& chooser, archive::FileSystem& fs = archive::FileSystem::system());
    // The same over what opened holds now (nothing opened: the refusal).
    DumpReport(const OpenedArchive& opened, SavePathChooser& chooser,
               archive::FileSystem& fs = archive::FileSystem::system());

    // One press of Dump.... A report over the opened archive itself (the
    // same file, however its path is spelt) is refused with "Verdata
    // dumping failed!" and the archive is left untouched. A report that
    // cannot be created, written or closed gives the same error, and a
    // partly written report is removed.
    [[nodiscard]] Result run();

private:
    std::filesystem::path openedPath_;
    const archive::BlockArchive& archive_;
    SavePathChooser& chooser_;
    archive::FileSystem& fs_;
};

}  // namespace repair
