// RebuildTransaction: the one way an archive is rebuilt and put in place.
//
// The repair and the patch say what goes where (the build order and the
// archives its blocks come from) and present the result; this owns every
// step between, in this order:
//
//   begin()        takes the archive's lock (one operation at a time, across
//                  processes) and finishes what a run that died left behind
//   addInput()     names each archive the rebuild reads, with the identity
//                  it had when it was loaded
//   checkInputs()  compares each input with the file under its name now;
//                  before a single block is read and again before the swap
//   write()        writes the new archive to "<archive>X" (a new file, never
//                  one found under that name), through reads that survive a
//                  file cut short, then flushes it to the disk and closes it
//   commit()       checks the inputs again, then puts the new archive in
//                  place keeping the previous one as "<archive>.bak", and
//                  makes the change durable
//
// Where the archive's path is a symbolic link, all of this happens beside
// the file it leads to, and the link stays as it is.
//
// The archive's name holds a whole archive at every moment, and the
// previous archive is at every moment at the name, or at the backup name,
// or under a name the next run recovers to the backup name (this class's
// begin()), whatever the process is stopped by and wherever:
// - with hard links: the previous archive gets the second name
//   "<archive>.bakX", the new one replaces it in one rename, and
//   "<archive>.bakX" replaces the old backup in one rename;
// - where no second name can be made (another user's archive, a file
//   system without them): the lock file records the previous archive's
//   identity, the two names are exchanged in one step, and "<archive>X",
//   which now holds the previous archive, replaces the old backup; a run
//   that died in between leaves the record, and the next one moves that
//   file to the backup name;
// - where neither works: the previous archive is copied to
//   "<archive>.bak.part", synced, renamed "<archive>.bakX", and the new
//   archive replaces it in one rename, then "<archive>.bakX" the old
//   backup.
// The old backup goes only in the rename that puts the next one in its
// place, after the new archive is at the name.
//
// Ctrl-C, SIGTERM and SIGHUP remove the temporary file while it holds only
// the new archive, and a lock file without a record; never a file that
// holds the previous archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_identity.h"
#include "archive/archive_writer.h"
#include "archive/file_system.h"
#include "archive/interrupt_cleanup.h"
#include "archive/sinks.h"
#include "archive/sort_key.h"
#include "archive/status.h"

namespace archive {

class RebuildTransaction {
public:
    // How the run ended, as far as the names on the disk go.
    enum class Outcome {
        NotStarted,    // begin() not called yet, or it failed: nothing touched
        InUse,         // another operation holds the archive: nothing touched
        InputChanged,  // an input is not what was loaded: nothing replaced
        WriteFailed,   // the new archive could not be written: nothing replaced
        NotReplaced,   // written, but it could not take the name: nothing replaced
        // The new archive is at the name, but the previous one could not
        // take the backup name (it is under the name status() gives, and
        // the next run moves it there), or the folder could not be synced.
        InPlaceWithError,
        Replaced,  // the new archive is at the name, the previous one the backup
    };

    // archive: the archive's path as the user gave it. fs makes every file
    // call; it must outlive the transaction.
    RebuildTransaction(const std::filesystem::path& archive, FileSystem& fs);
    // Removes the temporary file if it still holds a new archive that did
    // not take the name, and releases the lock.
    ~RebuildTransaction();
    RebuildTransaction(const RebuildTransaction&) = delete;
    RebuildTransaction& operator=(const RebuildTransaction&) = delete;

    // The archive's file (the target of a link), and the names beside it.
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temporary_; }
    const std::filesystem::path& backup() const { return backup_; }

    // Takes the lock without waiting: InUse when another operation holds
    // it. Then recovers what a run that died left: the previous archive on
    // its way to the backup name goes there; a temporary file or a partial
    // copy is removed. A failure of that says which file holds what, and
    // nothing else is done.
    Status begin();

    // An archive this rebuild reads, and its identity at load. The target
    // among them is the previous archive the commit keeps as the backup;
    // without it, the commit puts the new archive under a free name only.
    void addInput(const std::filesystem::path& path, const ArchiveIdentity& loaded);
    // Forgets the inputs (after a reload, before they are added afresh).
    void clearInputs() {
        inputs_.clear();
        previousStamp_.reset();
    }
    // Ok when every input is what was loaded; otherwise Changed naming the
    // first that is not, or why it could not be looked at.
    Status checkInputs();

    // What write() did.
    struct Written {
        Status status;             // ok: complete, synced and closed
        std::int32_t shortBlocks = 0;
        bool writerRan = false;    // the sources' offsets were rewritten
    };
    // Writes the archive order describes, taking blocks from source, to the
    // temporary file, created anew with the permissions (and owner, where
    // allowed) of permissionsOf when that is given. A block read that
    // fails, or a source cut short meanwhile, fails the write. On failure
    // the temporary file is gone.
    Written write(const BuildOrder& order, const BlockSource& source, ProgressSink& progress,
                  const std::filesystem::path& permissionsOf);

    // Puts the written archive in place (see the header). The inputs are
    // checked first: a changed one leaves everything as it was
    // (InputChanged). The outcome says where things are; the status names
    // the file and the cause of what did not work.
    Status commit();

    Outcome outcome() const { return outcome_; }
    // Where the previous archive went: the backup name after Replaced; for
    // InPlaceWithError, the name it is under; empty when there was none.
    const std::filesystem::path& previousArchive() const { return previous_; }

private:
    struct Input {
        std::filesystem::path path;
        ArchiveIdentity loaded;
    };

    Status recover(const std::string& record);
    // The three ways of the swap; Unsupported when the file system cannot
    // take this way, and the next one is tried.
    Status swapByLink();
    Status swapByExchange();
    Status swapByCopy();
    // Clears the lock's record; once it is cleared, an interruption may
    // remove the lock file again.
    void clearRecord();
    Status finishSwap(const std::filesystem::path& previousAt);
    // The temporary file is gone: removed here (the run ends with outcome),
    // or renamed to another name.
    void discardTemporary(Outcome outcome);
    void temporaryTookName();

    FileSystem& fs_;
    std::filesystem::path target_;
    std::filesystem::path folder_;  // the folder target_ lies in
    std::filesystem::path temporary_;
    std::filesystem::path backup_;
    std::filesystem::path pending_;
    std::filesystem::path partial_;
    std::filesystem::path lockPath_;

    std::unique_ptr<FileLock> lock_;
    std::optional<RemoveOnInterrupt> lockCleanup_;
    std::optional<RemoveOnInterrupt> temporaryCleanup_;
    std::vector<Input> inputs_;
    // The identity of the input that is the target itself at load: the
    // previous archive the swap keeps. None for a build from other inputs
    // alone, which takes a free name only.
    std::optional<FileStamp> previousStamp_;
    bool written_ = false;  // the temporary file holds the complete new archive
    Outcome outcome_ = Outcome::NotStarted;
    std::filesystem::path previous_;
};

// The text a lock file records while "<archive>X" holds the previous
// archive on the exchange way, and its reading: the device and file number
// of that archive.
std::string exchangeRecord(const FileStamp& previous);
std::optional<FileStamp> parseExchangeRecord(const std::string& record);

}  // namespace archive
