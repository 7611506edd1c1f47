#include "merge/merge_operation.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "archive/archive_writer.h"
#include "archive/input_guard.h"
#include "archive/interrupt_cleanup.h"
#include "archive/sort_key.h"
#include "merge/game_folder.h"
#include "merge/join_table.h"

namespace merge {
namespace {

constexpr const char* kJoiningText = "Joining blocks...";
constexpr const char* kSortingText = "Sorting blocks...";
constexpr const char* kRebuildingText = "Rebuilding verdata...";
constexpr const char* kFailedText = "Verdata patching failed!";
constexpr const char* kPatchedText = "VERDATA SUCCESSFULLY PATCHED";
constexpr const char* kChangedText =
    "An archive changed while it was being read (another program wrote to it); nothing was "
    "replaced. Patch again once that program has finished.";

using archive::backupPathOf;
using archive::pathText;
using archive::temporaryPathOf;

std::int32_t clampToInt32(std::size_t n) {
    return static_cast<std::int32_t>(
        std::min<std::size_t>(n, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
}

archive::SortKey mergeKeyOf(const JoinTable::Entry& e) { return e.mergeKey(); }
archive::SortKey mergeKeyOf(const archive::SortKey& key) { return key; }

// The join stage's walk: every existing record, then every patch record, in
// index order; each valid one handed on, each one a step of progress.
template <typename Existing, typename Patch>
void joinRecords(const archive::BlockArchive& existing, const archive::BlockArchive& patch,
                 archive::ProgressSink& progress, Existing&& existingRecord, Patch&& patchRecord) {
    std::int32_t counter = 0;
    const std::int32_t existingCount = existing.recordCount();
    const archive::IndexEntry* existingIndex = existing.index();
    const std::int64_t existingLength = existing.fileSize();
    for (std::int32_t i = 0; i < existingCount; ++i) {
        if (existing.isValidEntry(i, existingLength)) {
            const archive::IndexEntry& e = existingIndex[i];
            existingRecord(e.file, e.block, i);
        }
        progress.setPosition(counter++);
    }

    const std::int32_t patchCount = patch.recordCount();
    const archive::IndexEntry* patchIndex = patch.index();
    const std::int64_t patchLength = patch.fileSize();
    for (std::int32_t j = 0; j < patchCount; ++j) {
        if (patch.isValidEntry(j, patchLength)) {
            const archive::IndexEntry& e = patchIndex[j];
            patchRecord(e.file, e.block, j);
        }
        progress.setPosition(counter++);
    }
}

// The sort stage: the chosen blocks' merge keys into the order.
template <typename Chosen>
void fillOrder(const Chosen& chosen, archive::BuildOrder& order, archive::ProgressSink& progress) {
    progress.setStatusText(kSortingText);
    const std::size_t entries = chosen.size();
    progress.setRange(clampToInt32(entries));
    order.reserve(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        order.insert(mergeKeyOf(chosen[k]));
        progress.setPosition(clampToInt32(k));
    }
}

}  // namespace

MergeOperation::MergeOperation(bool hasVerdata, archive::BlockArchive& existing,
                               archive::BlockArchive& patch, archive::ProgressSink& progress,
                               archive::MessageSink& messages, std::function<void()> endDialog,
                               archive::FileSystem& fs, std::filesystem::path folder)
    : hasVerdata_(hasVerdata),
      existing_(existing),
      patch_(patch),
      progress_(progress),
      messages_(messages),
      endDialog_(std::move(endDialog)),
      fs_(fs),
      folder_(std::move(folder)) {}

MergeOperation::Outcome MergeOperation::run() {
    const std::filesystem::path named = folder_ / kVerdataName;
    // The merge works on the file itself: a symbolic link is followed, and
    // the backup and the temporary file go beside its target.
    const std::filesystem::path current = archive::resolveArchivePath(named);
    // No other patch or repair may touch the archive until the new one is
    // in place.
    const archive::LockAttempt lock = fs_.lockExclusive(archive::lockPathOf(current));
    if (lock.inUse) {
        messages_.showError(inUseText(named));
        return Outcome::InUse;
    }
    if (!lock.lock) {
        messages_.showError(kFailedText);
        return Outcome::Failed;
    }
    const archive::RemoveOnInterrupt lockCleanup(archive::lockPathOf(current));
    // Another program may have replaced or rewritten "verdata.mul" since
    // the window loaded it; the merge then starts from what it holds now.
    std::error_code ec;
    const bool verdataNamed = std::filesystem::exists(std::filesystem::symlink_status(named, ec));
    const std::optional<archive::FileStamp> loaded = archive::stampOf(existing_.stream());
    const bool loadedIsCurrent =
        hasVerdata_ ? loaded && loaded == archive::stampOf(current) : !verdataNamed;
    if (!loadedIsCurrent) hasVerdata_ = loadGameArchives(existing_, patch_, fs_, folder_);

    // A file that is there but could not be used is never replaced.
    if (!hasVerdata_ && std::filesystem::exists(std::filesystem::symlink_status(named, ec))) {
        messages_.showError(unusableVerdataText(named));
        return Outcome::Failed;
    }

    archive::BuildOrder order;
    if (hasVerdata_)
        buildMergeOrder(order);
    else
        buildPatchOnlyOrder(order);

    progress_.setStatusText(kRebuildingText);
    progress_.setRange(clampToInt32(order.size()));

    // Both builds write beside "verdata.mul" and move the result into
    // place only when it is complete and on the disk. A leftover of an
    // interrupted run is removed, never followed (it may be a link to
    // another file, or a second name of the archive).
    const std::filesystem::path output = temporaryPathOf(current);
    // Registered first: an interruption right after the file appears must
    // find it.
    archive::RemoveOnInterrupt outputCleanup(output);
    (void)fs_.remove(output);
    std::unique_ptr<archive::WritableFile> out =
        fs_.createNew(output, hasVerdata_ ? current : std::filesystem::path());
    if (!out) {
        // Nothing has been written and no source record touched: the
        // archives are still as loaded and a second press starts afresh.
        messages_.showError(kFailedText);
        return Outcome::Failed;
    }

    const std::optional<archive::FileStamp> existingBefore =
        hasVerdata_ ? archive::stampOf(existing_.stream()) : std::nullopt;
    const std::optional<archive::FileStamp> patchBefore = archive::stampOf(patch_.stream());
    const archive::BlockSource source =
        hasVerdata_ ? archive::BlockSource(existing_, patch_) : archive::BlockSource(patch_);
    archive::WriteResult written;
    {
        const archive::MappedInputGuard guard;
        written = archive::ArchiveWriter::write(*out, order, source, progress_);
        if (guard.faulted()) written.ok = false;
    }
    // The output must be complete and on the disk before it may take the
    // place of anything.
    bool complete = written.ok;
    complete = complete && out->sync();
    complete = out->close() && complete;
    out.reset();
    order.clear();
    const bool unchanged =
        (!hasVerdata_ || (existingBefore && archive::stampOf(existing_.stream()) == existingBefore)) &&
        archive::stampOf(patch_.stream()) == patchBefore;
    existing_.clear();
    patch_.clear();

    if (!unchanged) {
        (void)fs_.remove(output);
        return fail(kChangedText);
    }
    if (!complete) {
        (void)fs_.remove(output);
        return fail(kFailedText);
    }

    Outcome outcome = Outcome::Patched;
    if (hasVerdata_) {
        const std::filesystem::path backup = backupPathOf(current);
        // An absent old backup is no failure; one that cannot be removed
        // makes the replace fail, since the backup name must be free.
        (void)fs_.remove(backup);
        // "verdata.mul" names a whole archive throughout, so a crash in the
        // middle leaves the old or the new one there.
        switch (fs_.replaceKeepingBackup(output, current, backup)) {
            case archive::ReplaceResult::NotReplaced:
                (void)fs_.remove(output);
                return fail(kFailedText);
            case archive::ReplaceResult::ReplacedBackupUnderFrom:
                outputCleanup.release();
                messages_.showError("verdata.mul was patched, but the previous archive could not be "
                                    "renamed to verdata.mul.bak; it was left as verdata.mulX.");
                outcome = Outcome::InPlaceWithError;
                break;
            case archive::ReplaceResult::Replaced:
                break;
        }
    } else if (!fs_.renameNoReplace(output, current)) {
        // A file that took the name meanwhile is not replaced either.
        (void)fs_.remove(output);
        return fail(kFailedText);
    }
    outputCleanup.release();

    if (outcome == Outcome::Patched && !fs_.syncDirectory(current.parent_path())) {
        messages_.showError(
            "verdata.mul was patched, but the disk did not confirm the change (the folder could "
            "not be synced); a power cut now may undo it.");
        outcome = Outcome::InPlaceWithError;
    }
    if (outcome == Outcome::Patched) {
        std::string text = kPatchedText;
        if (written.shortBlocks != 0) {
            text += "\r\r" + std::to_string(written.shortBlocks) +
                    " blocks ran past the end of their file and were filled with zeros";
        }
        messages_.showDone(text);
    }
    // The new archive is in place either way: the window's work is done.
    if (endDialog_) endDialog_();
    return outcome;
}

std::string MergeOperation::inUseText(const std::filesystem::path& verdata) {
    return pathText(verdata) +
           " is in use by another program (a patch or a repair is already working on it). "
           "Nothing was changed; try again when it has finished.";
}

// Why a "verdata.mul" that is there was not used, for the patch-only build
// that will not replace it.
std::string MergeOperation::unusableVerdataText(const std::filesystem::path& verdata) const {
    const std::string why = archive::openForReadError(verdata);
    if (!why.empty())
        return "Cannot read " + pathText(verdata) + " (" + why +
               "); it was left as it is and nothing was patched.";
    std::error_code ec;
    const std::filesystem::path aside = folder_ / kVerdataUnreadableName;
    const bool asideTaken = std::filesystem::exists(std::filesystem::symlink_status(aside, ec));
    return pathText(verdata) + " does not load and could not be moved to " + pathText(aside) +
           (asideTaken ? ", which already exists" : "") +
           "; both were left as they are and nothing was patched.";
}

// Joining and sorting: every valid existing record keyed by file and block
// (the last duplicate winning), each valid patch record replacing the
// existing one, then the table walked in order into merge keys.
void MergeOperation::buildMergeOrder(archive::BuildOrder& order) {
    const std::int32_t existingCount = existing_.recordCount();
    const std::int32_t patchCount = patch_.recordCount();
    progress_.setStatusText(kJoiningText);
    progress_.setRange(clampToInt32(static_cast<std::size_t>(existingCount) +
                                    static_cast<std::size_t>(patchCount)));

    // Archives of up to 2^27 records (all but the largest) have their
    // blocks chosen in one sort; beyond, through the map of block keys.
    if (existingCount <= MergeChoice::kPositionLimit && patchCount <= MergeChoice::kPositionLimit) {
        MergeChoice choice;
        choice.reserve(static_cast<std::size_t>(existingCount) + static_cast<std::size_t>(patchCount));
        joinRecords(existing_, patch_, progress_,
                    [&](std::int32_t file, std::int32_t block, std::int32_t i) { choice.addExisting(file, block, i); },
                    [&](std::int32_t file, std::int32_t block, std::int32_t j) { choice.addPatch(file, block, j); });
        fillOrder(choice, order, progress_);
        return;
    }
    JoinTable table;
    table.reserve(static_cast<std::size_t>(existingCount) + 2 * static_cast<std::size_t>(patchCount));
    joinRecords(
        existing_, patch_, progress_,
        [&](std::int32_t file, std::int32_t block, std::int32_t i) {
            table.set(file, block, archive::SortKey::kExisting, i);
        },
        [&](std::int32_t file, std::int32_t block, std::int32_t j) {
            table.remove(file, block, archive::SortKey::kExisting);
            table.set(file, block, archive::SortKey::kPatch, j);
        });
    fillOrder(table, order, progress_);
}



// Sorting for the patch-only build: a plain key for every valid patch
// record, duplicates included.
void MergeOperation::buildPatchOnlyOrder(archive::BuildOrder& order) {
    const std::int32_t patchCount = patch_.recordCount();
    progress_.setStatusText(kSortingText);
    progress_.setRange(patchCount);
    order.reserve(static_cast<std::size_t>(patchCount));
    const archive::IndexEntry* patchIndex = patch_.index();
    const std::int64_t patchLength = patch_.fileSize();
    for (std::int32_t j = 0; j < patchCount; ++j) {
        if (patch_.isValidEntry(j, patchLength)) {
            const archive::IndexEntry& e = patchIndex[j];
            order.insert(archive::SortKey::plain(e.file, e.block, j));
        }
        progress_.setPosition(j);
    }
}

// After a failed output or swap: tells the user and loads the archives
// again from their files (the writer rewrote their offsets in memory), so
// that another press starts from the same input.
MergeOperation::Outcome MergeOperation::fail(const char* text) {
    messages_.showError(text);
    if (hasVerdata_) (void)existing_.load(folder_ / kVerdataName);
    (void)patch_.load(folder_ / kPatchdataName);
    return Outcome::Failed;
}

}  // namespace merge
