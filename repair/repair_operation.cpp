#include "repair/repair_operation.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive_writer.h"
#include "archive/input_guard.h"
#include "archive/interrupt_cleanup.h"
#include "archive/sort_key.h"

namespace repair {

namespace {

constexpr std::string_view kNothingLoaded = "No verdata loaded!";
constexpr std::string_view kRebuildFailed = "Verdata rebuilding failed!";
constexpr std::string_view kChangedWhileRead =
    "The archive changed while it was being read (another program wrote to it); nothing was "
    "replaced. Repair it again once that program has finished.";

}  // namespace

RepairOperation::RepairOperation(OpenedArchive& opened, archive::ProgressSink& progress,
                                 RepairEvents& events, archive::FileSystem& fs)
    : opened_(opened), progress_(progress), events_(events), fs_(fs) {}

std::string RepairOperation::summaryText(std::int32_t m, std::int32_t n,
                                         std::int32_t shortBlocks) {
    std::string text = "VERDATA SUCCESSFULLY REPAIRED\r\r";
    text += std::to_string(m);
    text += " blocks sorted\r";
    // n - m cannot overflow: 0 <= m <= n.
    text += std::to_string(n - m);
    text += " invalid blocks deleted\r\rOld verdata renamed to verdata.mul.bak";
    if (shortBlocks != 0) {
        text += "\r\r";
        text += std::to_string(shortBlocks);
        text += " blocks ran past the end of the file and were filled with zeros";
    }
    return text;
}

std::string RepairOperation::inUseText(const std::filesystem::path& openedPath) {
    return pathText(openedPath) +
           " is in use by another program (a repair or a patch is already working on it). "
           "Nothing was changed; try again when it has finished.";
}

void RepairOperation::show(RepairResult& result, RepairMessage::Kind kind, std::string text) {
    result.message = {kind, std::move(text)};
    events_.showMessage(result.message);
}

void RepairOperation::reload(RepairResult& result) {
    result.reloaded = true;
    result.reload = opened_.reload();
}

RepairResult RepairOperation::run() {
    using Kind = RepairMessage::Kind;
    RepairResult result;
    if (!opened_.isOpen()) {
        result.outcome = Outcome::NothingLoaded;
        result.status = archive::Status::failure(archive::StatusCode::Failed, {}, "no archive is opened");
        show(result, Kind::Error, std::string(kNothingLoaded));
        return result;
    }

    const std::filesystem::path openedPath = opened_.path();
    // The run works on the file itself: a symbolic link is followed, and
    // the backup and the temporary file go beside its target.
    const std::filesystem::path target = archive::resolveArchivePath(openedPath);
    const std::filesystem::path temporary = temporaryPathOf(target);
    const std::filesystem::path backup = backupPathOf(target);
    result.temporary = temporary;
    result.backup = backup;
    // No other repair or patch may touch the archive until the new one is
    // in place.
    const archive::LockAttempt lock = fs_.lockExclusive(archive::lockPathOf(target));
    if (lock.inUse) {
        result.outcome = Outcome::InUse;
        result.status = archive::Status::failure(
            archive::StatusCode::InUse, openedPath,
            "is in use by another program (a repair or a patch is already working on it)");
        show(result, Kind::Error, inUseText(openedPath));
        return result;
    }
    if (!lock.lock) {
        result.outcome = Outcome::RebuildFailed;
        result.status = archive::Status::failure(
            archive::StatusCode::Failed, archive::lockPathOf(target),
            lock.error.empty() ? "cannot be locked" : lock.error);
        show(result, Kind::Error, std::string(kRebuildFailed));
        return result;
    }
    const archive::RemoveOnInterrupt lockCleanup(archive::lockPathOf(target));
    // Another program may have replaced or rewritten the file since it was
    // loaded; the run then starts from what the file holds now. When that
    // no longer loads, the failed reload is all the window has to say.
    archive::BlockArchive& source = opened_.archive();
    const std::optional<archive::FileStamp> loaded = archive::stampOf(source.stream());
    if (!loaded || loaded != archive::stampOf(target)) {
        reload(result);
        if (!result.reload.ok()) {
            result.outcome = Outcome::RebuildFailed;
            result.status = result.reload;
            return result;
        }
    }
    const std::optional<archive::FileStamp> before = archive::stampOf(source.stream());

    // Sort stage: one plain key per valid record.
    const std::int32_t n = source.recordCount();
    result.records = n;
    progress_.setStatusText("Sorting blocks...");
    progress_.setRange(n);
    archive::BuildOrder order;
    order.reserve(static_cast<std::size_t>(n));
    // Nothing in this pass changes the file, so its length is taken once.
    const std::int64_t fileLength = source.fileSize();
    for (std::int32_t i = 0; i < n; ++i) {
        if (source.isValidEntry(i, fileLength)) {
            const archive::IndexEntry& e = *source.entryAt(i);
            order.insert(archive::SortKey::plain(e.file, e.block, i));
        }
        progress_.setPosition(i);
    }
    const auto m = static_cast<std::int32_t>(order.size());
    result.valid = m;

    // Rebuild stage.
    progress_.setStatusText("Rebuilding verdata...");
    progress_.setRange(m);
    // A leftover of an interrupted run is removed, never followed (it may
    // be a link to another file, or a second name of the archive), and the
    // output is a file of our own.
    // Registered first: an interruption right after the file appears must
    // find it.
    archive::RemoveOnInterrupt outputCleanup(temporary);
    (void)fs_.remove(temporary);
    // Each failing file call's errno is taken right after it, before any
    // other call can change it.
    errno = 0;
    std::unique_ptr<archive::WritableFile> out = fs_.createNew(temporary, target);
    if (!out) {
        // Nothing was written and the archive is untouched.
        result.outcome = Outcome::RebuildFailed;
        result.status = archive::Status::fromCall(errno, temporary, "cannot be created");
        show(result, Kind::Error, std::string(kRebuildFailed));
        return result;
    }
    archive::WriteResult written;
    archive::Status writeFailure;
    {
        const archive::MappedInputGuard guard;
        errno = 0;
        written = archive::ArchiveWriter::write(*out, order, archive::BlockSource(source), progress_);
        if (!written.ok)
            writeFailure = archive::Status::fromCall(errno, temporary,
                                       written.error.empty() ? "cannot be written" : written.error);
        if (guard.faulted()) {
            written.ok = false;
            if (writeFailure.ok())
                writeFailure = archive::Status::failure(archive::StatusCode::Changed, openedPath,
                                                        "could not be read to the end");
        }
    }
    result.shortBlocks = written.shortBlocks;
    // The new file must be complete and on the disk before it may replace
    // the opened one.
    errno = 0;
    const bool synced = written.ok && out->sync();
    if (written.ok && !synced) writeFailure = archive::Status::fromCall(errno, temporary, "cannot be synced");
    errno = 0;
    const bool closed = out->close();
    if (!closed && writeFailure.ok()) writeFailure = archive::Status::fromCall(errno, temporary, "cannot be closed");
    out.reset();
    order.clear();
    const bool unchanged = archive::stampOf(source.stream()) == before && before;
    // The writer rewrote the archive's offsets, and the file is about to be
    // renamed: release it whatever happened.
    opened_.release();

    if (!unchanged || !synced || !closed) {
        (void)fs_.remove(temporary);
        result.outcome = Outcome::RebuildFailed;
        result.status = unchanged ? writeFailure
                                  : archive::Status::failure(
                                        archive::StatusCode::Changed, openedPath,
                                        "another program wrote to it while it was being read");
        show(result, Kind::Error, std::string(unchanged ? kRebuildFailed : kChangedWhileRead));
        reload(result);
        return result;
    }

    events_.archiveReleased();
    progress_.setStatusText("Idle");
    progress_.setPosition(0);

    // A leftover backup that cannot be removed makes the replace fail,
    // since the backup name must be free; that is where it shows, and why.
    errno = 0;
    const bool backupRemoved = fs_.remove(backup);
    const int backupError = backupRemoved || errno == ENOENT ? 0 : errno;
    errno = 0;
    const archive::ReplaceResult replaced = fs_.replaceKeepingBackup(temporary, target, backup);
    const int replaceError = errno;
    if (replaced == archive::ReplaceResult::NotReplaced) {
        result.outcome = Outcome::NotReplaced;
        result.status = backupError != 0 ? archive::Status::fromSystemError(backupError, backup)
                                          : archive::Status::fromCall(replaceError, target, "cannot be replaced");
        show(result, Kind::Error,
             "Repaired archive could not replace the opened file; it was left as " + pathText(temporary));
        reload(result);
        return result;
    }
    outputCleanup.release();
    // The summary only once the new archive is in place, and only when the
    // disk confirmed it.
    if (replaced == archive::ReplaceResult::ReplacedBackupUnderFrom) {
        result.outcome = Outcome::InPlaceWithError;
        result.status = archive::Status::fromCall(replaceError, backup, "cannot be created");
        show(result, Kind::Error,
             "The repaired archive is in place, but the previous file could not be renamed to " +
                 pathText(backup) + "; it was left as " + pathText(temporary));
    } else if (errno = 0; !fs_.syncDirectory(target.parent_path())) {
        result.outcome = Outcome::InPlaceWithError;
        result.status = archive::Status::fromCall(errno, target.parent_path(), "cannot be synced");
        show(result, Kind::Error,
             "The repaired archive is in place and the previous file is " + pathText(backup) +
                 ", but the disk did not confirm the change (the folder could not be synced); a "
                 "power cut now may undo it.");
    } else {
        result.outcome = Outcome::Repaired;
        show(result, Kind::Done, summaryText(m, n, written.shortBlocks));
    }
    reload(result);
    return result;
}

}  // namespace repair
