#include "archive/rebuild_transaction.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "archive/input_guard.h"

namespace archive {
namespace {

// Whether the files at a and b hold the same bytes; false when either
// cannot be read to its end.
bool sameContent(FileSystem& fs, const std::filesystem::path& a, const std::filesystem::path& b) {
    const OpenResult fa = fs.openRead(a);
    const OpenResult fb = fs.openRead(b);
    if (!fa.file || !fb.file) return false;
    const LengthResult la = fa.file->length();
    const LengthResult lb = fb.file->length();
    if (la.bytes < 0 || la.bytes != lb.bytes) return false;
    std::vector<unsigned char> ba(std::size_t{1} << 20), bb(ba.size());
    for (std::int64_t at = 0; at < la.bytes;) {
        const ReadResult ra = fa.file->readAt(at, ba.data(), ba.size());
        const ReadResult rb = fb.file->readAt(at, bb.data(), bb.size());
        if (ra.error != 0 || rb.error != 0 || ra.bytes != rb.bytes || ra.bytes == 0) return false;
        if (std::memcmp(ba.data(), bb.data(), ra.bytes) != 0) return false;
        at += static_cast<std::int64_t>(ra.bytes);
    }
    return true;
}

// A failure of recovery: which file holds the previous archive, and why it
// stays there.
Status stuck(const std::filesystem::path& holder, const std::filesystem::path& backup, const Status& why) {
    return Status::failure(why.code(), holder,
                           "holds the previous archive and cannot be moved to " + pathText(backup) + " (" +
                               why.message() + "); nothing was changed");
}

}  // namespace

std::string exchangeRecord(const FileStamp& previous) {
    char text[96];
    std::snprintf(text, sizeof text, "exchange %" PRIu64 " %" PRIu64 "\n", previous.device, previous.file);
    return text;
}

std::optional<FileStamp> parseExchangeRecord(const std::string& record) {
    std::uint64_t device = 0, file = 0;
    char end = 0;
    if (std::sscanf(record.c_str(), "exchange %" SCNu64 " %" SCNu64 "%c", &device, &file, &end) != 3 ||
        end != '\n')
        return std::nullopt;
    FileStamp stamp;
    stamp.device = device;
    stamp.file = file;
    return stamp;
}

RebuildTransaction::RebuildTransaction(const std::filesystem::path& archive, FileSystem& fs)
    : fs_(fs),
      target_(resolveArchivePath(archive)),
      folder_(target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".")),
      temporary_(temporaryPathOf(target_)),
      backup_(backupPathOf(target_)),
      pending_(pendingBackupPathOf(target_)),
      partial_(partialCopyPathOf(target_)),
      lockPath_(lockPathOf(target_)) {}

RebuildTransaction::~RebuildTransaction() {
    if (written_) (void)fs_.remove(temporary_);
    temporaryCleanup_.reset();
    lockCleanup_.reset();
    lock_.reset();
}

Status RebuildTransaction::begin() {
    LockAttempt attempt = fs_.lockExclusive(lockPath_);
    if (!attempt.lock) {
        outcome_ = attempt.inUse() ? Outcome::InUse : Outcome::NotStarted;
        return std::move(attempt.status);
    }
    lock_ = std::move(attempt.lock);
    if (Status recovered = recover(attempt.record); !recovered) return recovered;
    lockCleanup_.emplace(lockPath_);
    return {};
}

// What a run that died may have left, and what it holds:
// - "<archive>X" named in the lock's record (it has the recorded identity):
//   the previous archive, after the exchange; it goes to the backup name.
//   Any other "<archive>X" holds a new archive, whole or not: removed.
// - "<archive>.bakX": a second name of the archive (the swap did not
//   happen), a whole copy of it (the same bytes), or the previous archive
//   (the swap happened); only the last goes to the backup name.
// - "<archive>.bak.part": a copy being made; removed.
Status RebuildTransaction::recover(const std::string& record) {
    if (!record.empty()) {
        if (const std::optional<FileStamp> previous = parseExchangeRecord(record)) {
            const OpenResult held = fs_.openRead(temporary_);
            const std::optional<FileStamp> stamp = held.file ? held.file->stamp() : std::nullopt;
            const bool isPrevious = stamp && stamp->device == previous->device && stamp->file == previous->file;
            if (isPrevious) {
                if (Status moved = fs_.renameReplacing(temporary_, backup_); !moved)
                    return stuck(temporary_, backup_, moved);
                (void)fs_.syncDirectory(folder_);
            }
        }
        // The record has done its work; one that cannot be cleared (a lock
        // file of another user's, read-only for us) names a file that is no
        // longer where it says, and does no harm.
        (void)lock_->record({});
    }
    if (nameTaken(pending_)) {
        if (fs_.sameFile(pending_, target_) || sameContent(fs_, pending_, target_)) {
            (void)fs_.remove(pending_);
        } else {
            if (Status moved = fs_.renameReplacing(pending_, backup_); !moved)
                return stuck(pending_, backup_, moved);
            (void)fs_.syncDirectory(folder_);
        }
    }
    (void)fs_.remove(partial_);
    (void)fs_.remove(temporary_);
    return {};
}

void RebuildTransaction::addInput(const std::filesystem::path& path, const ArchiveIdentity& loaded) {
    inputs_.push_back({path, loaded});
    if (resolveArchivePath(path) == target_) previousStamp_ = loaded.stamp;
}

Status RebuildTransaction::checkInputs() {
    for (const Input& input : inputs_) {
        if (Status s = checkUnchanged(input.path, input.loaded, fs_); !s) return s;
    }
    return {};
}

RebuildTransaction::Written RebuildTransaction::write(const BuildOrder& order, const BlockSource& source,
                                                      ProgressSink& progress,
                                                      const std::filesystem::path& permissionsOf) {
    Written result;
    // Registered first: an interruption right after the file appears must
    // find it. A leftover was removed by begin(); one that appeared since
    // is not ours to write through, and the create fails on it.
    temporaryCleanup_.emplace(temporary_);
    CreateResult created = fs_.createNew(temporary_, permissionsOf);
    if (!created.file) {
        temporaryCleanup_.reset();
        outcome_ = Outcome::WriteFailed;
        result.status = std::move(created.status);
        return result;
    }
    written_ = true;  // from here on the file is ours to remove
    WritableFile& out = *created.file;
    {
        const MappedInputGuard guard;
        WriteResult w = ArchiveWriter::write(out, order, source, progress);
        result.writerRan = true;
        result.shortBlocks = w.shortBlocks;
        if (!w.ok)
            result.status = !w.status.ok() ? std::move(w.status)
                                           : Status::failure(StatusCode::Failed, temporary_, w.error);
        if (guard.faulted()) {
            // The bytes the writer got are not all the sources': the output
            // is not the archive it claims to be.
            if (guard.readError() != 0)
                result.status = Status::failure(statusCodeOf(guard.readError()), temporary_,
                                                "a block of an archive could not be read: " +
                                                    systemErrorText(guard.readError()));
            else
                result.status = Status::failure(StatusCode::Changed, temporary_,
                                                "an archive was cut short while it was read");
        }
    }
    // The new archive must be complete and on the disk before it may take
    // the place of anything.
    if (result.status) result.status = out.sync();
    Status closed = out.close();
    if (result.status) result.status = std::move(closed);
    created.file.reset();
    if (!result.status) discardTemporary(Outcome::WriteFailed);
    return result;
}

void RebuildTransaction::discardTemporary(Outcome outcome) {
    (void)fs_.remove(temporary_);
    temporaryTookName();
    outcome_ = outcome;
}

void RebuildTransaction::temporaryTookName() {
    written_ = false;
    temporaryCleanup_.reset();
}

Status RebuildTransaction::commit() {
    if (!written_) return Status::failure(StatusCode::Failed, temporary_, "no rebuilt archive to put in place");
    // What was read must still be what is under the names: an archive that
    // another program rewrote or replaced meanwhile is neither overwritten
    // nor kept as "the previous archive".
    if (Status unchanged = checkInputs(); !unchanged) {
        discardTemporary(Outcome::InputChanged);
        return unchanged;
    }
    Status status;
    if (!previousStamp_) {
        // Nothing was there to keep: the new archive takes a free name
        // only, never one that a file took meanwhile.
        status = fs_.renameNoReplace(temporary_, target_);
        if (status) {
            temporaryTookName();
            outcome_ = Outcome::Replaced;
            if (Status synced = fs_.syncDirectory(folder_); !synced) {
                outcome_ = Outcome::InPlaceWithError;
                return synced;
            }
            return {};
        }
    } else {
        status = swapByLink();
        if (status.code() == StatusCode::Unsupported) status = swapByExchange();
        if (status.code() == StatusCode::Unsupported) status = swapByCopy();
        if (outcome_ == Outcome::Replaced || outcome_ == Outcome::InPlaceWithError) return status;
    }
    discardTemporary(Outcome::NotReplaced);
    return status;
}

Status RebuildTransaction::swapByLink() {
    if (Status linked = fs_.linkNoReplace(target_, pending_); !linked) return linked;
    // The previous archive has the second name: the new one replaces it.
    if (Status replaced = fs_.renameReplacing(temporary_, target_); !replaced) {
        (void)fs_.remove(pending_);
        return replaced;
    }
    return finishSwap(pending_);
}

Status RebuildTransaction::swapByExchange() {
    // The next run must know that "<archive>X" holds the previous archive
    // should this one die after the exchange; without a record, no exchange
    // (the copy way then).
    if (Status recorded = lock_->record(exchangeRecord(*previousStamp_)); !recorded)
        return Status::failure(StatusCode::Unsupported, lockPath_, "keeps no record: " + recorded.reason());
    // From the exchange on, neither the temporary name nor the record may
    // go with an interruption.
    lockCleanup_.reset();
    temporaryCleanup_.reset();
    Status exchanged = fs_.exchange(temporary_, target_);
    if (!exchanged) {
        temporaryCleanup_.emplace(temporary_);
        clearRecord();
        return exchanged;
    }
    Status finished = finishSwap(temporary_);
    // Once the previous archive is at the backup name the record has done
    // its work; otherwise it stays for the next run.
    if (previous_ == backup_) clearRecord();
    return finished;
}

void RebuildTransaction::clearRecord() {
    if (lock_->record({})) lockCleanup_.emplace(lockPath_);
}

Status RebuildTransaction::swapByCopy() {
    (void)fs_.remove(partial_);
    RemoveOnInterrupt partialCleanup(partial_);
    if (Status copied = fs_.copyToNewFile(target_, partial_); !copied) return copied;
    // "<archive>.bakX" is free (begin() moved or removed what was there, and
    // the lock keeps other runs away): a plain rename, which every file
    // system has.
    if (Status named = fs_.renameReplacing(partial_, pending_); !named) {
        (void)fs_.remove(partial_);
        return named;
    }
    partialCleanup.release();
    // The whole copy is durable under its name before the previous archive
    // leaves its own.
    if (Status synced = fs_.syncDirectory(folder_); !synced) {
        (void)fs_.remove(pending_);
        return synced;
    }
    if (Status replaced = fs_.renameReplacing(temporary_, target_); !replaced) {
        (void)fs_.remove(pending_);
        return replaced;
    }
    return finishSwap(pending_);
}

// The new archive is at the name and the previous one at previousAt: it
// replaces the old backup, and the folder is synced.
Status RebuildTransaction::finishSwap(const std::filesystem::path& previousAt) {
    temporaryTookName();
    if (Status kept = fs_.renameReplacing(previousAt, backup_); !kept) {
        outcome_ = Outcome::InPlaceWithError;
        previous_ = previousAt;
        return kept;
    }
    previous_ = backup_;
    if (Status synced = fs_.syncDirectory(folder_); !synced) {
        outcome_ = Outcome::InPlaceWithError;
        return synced;
    }
    outcome_ = Outcome::Replaced;
    return {};
}

}  // namespace archive
