#include "blockgraft/merge_operation.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "archive/archive_writer.h"
#include "archive/sort_key.h"
#include "blockgraft/game_folder.h"
#include "blockgraft/join_table.h"

namespace blockgraft {
namespace {

constexpr const char* kJoiningText = "Joining blocks...";
constexpr const char* kSortingText = "Sorting blocks...";
constexpr const char* kRebuildingText = "Rebuilding verdata...";
constexpr const char* kFailedText = "Verdata patching failed!";
constexpr const char* kPatchedText = "VERDATA SUCCESSFULLY PATCHED";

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
    archive::BuildOrder order;
    if (hasVerdata_)
        buildMergeOrder(order);
    else
        buildPatchOnlyOrder(order);

    progress_.setStatusText(kRebuildingText);
    progress_.setRange(clampToInt32(order.size()));

    // A merge writes beside "verdata.mul" and swaps the files afterwards;
    // the patch-only build has nothing to keep and writes "verdata.mul".
    const std::filesystem::path output = folder_ / (hasVerdata_ ? kVerdataTempName : kVerdataName);
    std::unique_ptr<archive::WritableFile> out = fs_.createForWrite(output);
    if (!out) {
        // Nothing has been written and no source record touched: the
        // archives are still as loaded and a second press starts afresh.
        messages_.showError(kFailedText);
        return Outcome::Failed;
    }

    const archive::BlockSource source =
        hasVerdata_ ? archive::BlockSource(existing_, patch_) : archive::BlockSource(patch_);
    const archive::WriteResult written = archive::ArchiveWriter::write(*out, order, source, progress_);
    // The output must be complete and on the disk before it may take the
    // place of anything.
    bool complete = written.ok;
    complete = complete && out->sync();
    complete = out->close() && complete;
    out.reset();
    order.clear();
    existing_.clear();
    patch_.clear();

    if (!complete) {
        (void)fs_.remove(output);
        return fail();
    }

    if (hasVerdata_ && !swapInOutput()) {
        (void)fs_.remove(output);
        return fail();
    }
    (void)fs_.syncDirectory(folder_.empty() ? std::filesystem::path(".") : folder_);

    std::string text = kPatchedText;
    if (written.shortBlocks != 0) {
        text += "\r\r" + std::to_string(written.shortBlocks) +
                " blocks ran past the end of their file and were filled with zeros";
    }
    messages_.showDone(text);
    if (endDialog_) endDialog_();
    return Outcome::Patched;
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

// Puts the finished "verdata.mulX" in place of "verdata.mul", keeping the
// previous archive as "verdata.mul.bak". True only when the new archive is
// in place; otherwise the previous one is back under its own name.
bool MergeOperation::swapInOutput() {
    const std::filesystem::path current = folder_ / kVerdataName;
    const std::filesystem::path backup = folder_ / kVerdataBackupName;
    const std::filesystem::path output = folder_ / kVerdataTempName;
    // An absent old backup is no failure; one that cannot be removed makes
    // the replace fail, since the backup name must be free.
    (void)fs_.remove(backup);
    // "verdata.mul" names a whole archive throughout, where the file system
    // allows, so a crash in the middle leaves the old or the new one there.
    return fs_.replaceKeepingBackup(output, current, backup);
}

// After a failed output or swap: tells the user and loads the archives
// again from their files (the writer rewrote their offsets in memory), so
// that another press starts from the same input.
MergeOperation::Outcome MergeOperation::fail() {
    messages_.showError(kFailedText);
    if (hasVerdata_) (void)existing_.load(folder_ / kVerdataName);
    (void)patch_.load(folder_ / kPatchdataName);
    return Outcome::Failed;
}

}  // namespace blockgraft
