#include "repair/repair_operation.h"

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

RepairOperation::RepairOperation(std::filesystem::path openedPath, archive::BlockArchive& archive,
                                 archive::ProgressSink& progress, archive::MessageSink& messages,
                                 ArchiveFields& fields, std::function<void()> open,
                                 archive::FileSystem& fs)
    : openedPath_(std::move(openedPath)),
      archive_(archive),
      progress_(progress),
      messages_(messages),
      fields_(fields),
      open_(std::move(open)),
      fs_(fs) {}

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

RepairOperation::Outcome RepairOperation::run() {
    if (openedPath_.empty()) {
        messages_.showError(kNothingLoaded);
        return Outcome::NothingLoaded;
    }

    // The run works on the file itself: a symbolic link is followed, and
    // the backup and the temporary file go beside its target.
    const std::filesystem::path target = archive::resolveArchivePath(openedPath_);
    // No other repair or patch may touch the archive until the new one is
    // in place.
    const archive::LockAttempt lock = fs_.lockExclusive(archive::lockPathOf(target));
    if (lock.inUse) {
        messages_.showError(inUseText(openedPath_));
        return Outcome::InUse;
    }
    if (!lock.lock) {
        messages_.showError(kRebuildFailed);
        return Outcome::RebuildFailed;
    }
    const archive::RemoveOnInterrupt lockCleanup(archive::lockPathOf(target));
    // Another program may have replaced or rewritten the file since it was
    // loaded; the run then starts from what the file holds now.
    const std::optional<archive::FileStamp> loaded = archive::stampOf(archive_.stream());
    if (!loaded || loaded != archive::stampOf(target)) {
        if (open_) open_();
        if (!open_ || !archive_.stream()) {
            if (!open_) messages_.showError(kChangedWhileRead);
            return Outcome::RebuildFailed;
        }
    }
    const std::optional<archive::FileStamp> before = archive::stampOf(archive_.stream());

    // Sort stage: one plain key per valid record.
    const std::int32_t n = archive_.recordCount();
    progress_.setStatusText("Sorting blocks...");
    progress_.setRange(n);
    archive::BuildOrder order;
    order.reserve(static_cast<std::size_t>(n));
    // Nothing in this pass changes the file, so its length is taken once.
    const std::int64_t fileLength = archive_.fileSize();
    for (std::int32_t i = 0; i < n; ++i) {
        if (archive_.isValidEntry(i, fileLength)) {
            const archive::IndexEntry& e = *archive_.entryAt(i);
            order.insert(archive::SortKey::plain(e.file, e.block, i));
        }
        progress_.setPosition(i);
    }
    const auto m = static_cast<std::int32_t>(order.size());

    // Rebuild stage.
    progress_.setStatusText("Rebuilding verdata...");
    progress_.setRange(m);
    const std::filesystem::path temporary = temporaryPathOf(target);
    // A leftover of an interrupted run is removed, never followed (it may
    // be a link to another file, or a second name of the archive), and the
    // output is a file of our own.
    // Registered first: an interruption right after the file appears must
    // find it.
    archive::RemoveOnInterrupt outputCleanup(temporary);
    (void)fs_.remove(temporary);
    std::unique_ptr<archive::WritableFile> out = fs_.createNew(temporary, target);
    if (!out) {
        // Nothing was written and the archive is untouched.
        messages_.showError(kRebuildFailed);
        return Outcome::RebuildFailed;
    }
    archive::WriteResult written;
    {
        const archive::MappedInputGuard guard;
        written = archive::ArchiveWriter::write(*out, order, archive::BlockSource(archive_), progress_);
        if (guard.faulted()) written.ok = false;
    }
    // The new file must be complete and on the disk before it may replace
    // the opened one.
    const bool synced = written.ok && out->sync();
    const bool closed = out->close();
    out.reset();
    order.clear();
    const bool unchanged = archive::stampOf(archive_.stream()) == before && before;
    // The writer rewrote the archive's offsets, and the file is about to be
    // renamed: release it whatever happened.
    archive_.clear();

    if (!unchanged || !synced || !closed) {
        (void)fs_.remove(temporary);
        messages_.showError(unchanged ? kRebuildFailed : kChangedWhileRead);
        if (open_) open_();
        return Outcome::RebuildFailed;
    }

    fields_.setPathText("");
    fields_.setSizeText("");
    fields_.setBlocksText("");
    progress_.setStatusText("Idle");
    progress_.setPosition(0);

    const std::filesystem::path backup = backupPathOf(target);
    // A leftover backup that cannot be removed makes the replace fail,
    // since the backup name must be free; that is where it shows.
    (void)fs_.remove(backup);
    const archive::ReplaceResult replaced = fs_.replaceKeepingBackup(temporary, target, backup);
    if (replaced == archive::ReplaceResult::NotReplaced) {
        messages_.showError("Repaired archive could not replace the opened file; it was left as " +
                            pathText(temporary));
        if (open_) open_();
        return Outcome::NotReplaced;
    }
    outputCleanup.release();
    // The summary only once the new archive is in place, and only when the
    // disk confirmed it.
    Outcome outcome = Outcome::Repaired;
    if (replaced == archive::ReplaceResult::ReplacedBackupUnderFrom) {
        messages_.showError("The repaired archive is in place, but the previous file could not be "
                            "renamed to " + pathText(backup) + "; it was left as " + pathText(temporary));
        outcome = Outcome::InPlaceWithError;
    } else if (!fs_.syncDirectory(target.parent_path())) {
        messages_.showError("The repaired archive is in place and the previous file is " +
                            pathText(backup) + ", but the disk did not confirm the change (the "
                            "folder could not be synced); a power cut now may undo it.");
        outcome = Outcome::InPlaceWithError;
    } else {
        messages_.showDone(summaryText(m, n, written.shortBlocks));
    }
    if (open_) open_();
    return outcome;
}

}  // namespace repair
