#include "merge/merge_operation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "archive/archive_writer.h"
#include "archive/rebuild_transaction.h"
#include "archive/sort_key.h"
#include "merge/game_folder.h"
#include "merge/join_table.h"
#include "merge/merge_choice.h"

namespace merge {
namespace {

constexpr const char* kJoiningText = "Joining blocks...";
constexpr const char* kSortingText = "Sorting blocks...";
constexpr const char* kRebuildingText = "Rebuilding verdata...";
constexpr const char* kFailedText = "Verdata patching failed!";
constexpr const char* kPatchedText = "VERDATA SUCCESSFULLY PATCHED";
constexpr const char* kChangedText =
    "An archive changed since it was opened (another program wrote to it); nothing was "
    "replaced. Patch again once that program has finished.";

using archive::backupPathOf;
using archive::pathText;
using archive::temporaryPathOf;

std::int32_t clampToInt32(std::size_t n) {
    return static_cast<std::int32_t>(
        std::min<std::size_t>(n, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
}

Message errorMessage(std::string text) { return {Message::Kind::Error, std::move(text)}; }

// The failure of a file call on path, in a tool's words:
// "PATH: <action>: <cause>; <consequence>". error is the errno the call left;
// 0 where the call says nothing there (the Windows calls report through
// GetLastError), and the cause is then left out.
archive::Status systemFailure(int error, const std::filesystem::path& path, const char* action,
                              const char* consequence) {
    std::string reason = action;
    if (error != 0) reason += ": " + archive::systemErrorText(error);
    return archive::Status::failure(error != 0 ? archive::statusCodeOf(error) : archive::StatusCode::Failed,
                                    path, reason + "; " + consequence);
}

// A failure of a file call in a tool's words, from the status the file
// layer gave: "PATH: <action>: <cause>; <consequence>".
archive::Status withConsequence(const archive::Status& failed, const char* action, const char* consequence) {
    return archive::Status::at(failed.code(), failed.pathText(),
                                    std::string(action) + ": " + failed.reason() + "; " + consequence);
}

// An input that is not what was loaded.
archive::Status changedStatus(const archive::Status& why) {
    if (why.code() != archive::StatusCode::Changed) return why;
    return archive::Status::at(archive::StatusCode::Changed, why.pathText(),
                                    why.reason() + "; nothing was replaced, patch again once that "
                                                   "program has finished");
}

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

// The sort stage: the chosen blocks' merge keys into the order, a step of
// progress for each.
void fillOrder(MergeChoice& chosen, archive::BuildOrder& order, archive::ProgressSink& progress) {
    progress.setStatusText(kSortingText);
    const std::size_t entries = chosen.size();
    progress.setRange(clampToInt32(entries));
    chosen.moveInto(order);
    for (std::size_t k = 0; k < entries; ++k) progress.setPosition(clampToInt32(k));
}

void fillOrder(const JoinTable& table, archive::BuildOrder& order, archive::ProgressSink& progress) {
    progress.setStatusText(kSortingText);
    const std::size_t entries = table.size();
    progress.setRange(clampToInt32(entries));
    order.reserve(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        order.insert(table[k].mergeKey());
        progress.setPosition(clampToInt32(k));
    }
}

}  // namespace

MergeOperation::MergeOperation(GameArchives& archives, archive::ProgressSink& progress,
                               archive::FileSystem& fs)
    : archives_(archives), progress_(progress), fs_(fs) {}

MergeOperation::MergeOperation(GameArchives& archives, archive::ProgressSink& progress)
    : MergeOperation(archives, progress, archives.fileSystem()) {}

MergeOperation::Result MergeOperation::run() {
    Result result = runSteps();
    // The bare failure text says nothing of why: the window adds the cause.
    if (result.message.kind == Message::Kind::Error && result.message.text == kFailedText && !result.status.ok())
        result.message.cause = archive::plainCauseText(result.status);
    return result;
}

MergeOperation::Result MergeOperation::runSteps() {
    const std::filesystem::path named = archives_.pathOf(kVerdataName);
    const std::filesystem::path patchPath = archives_.pathOf(kPatchdataName);
    archive::RebuildTransaction transaction(named, fs_);
    // No other patch or repair may touch the archive until the new one is
    // in place.
    if (archive::Status locked = transaction.begin(); !locked) {
        if (transaction.outcome() == archive::RebuildTransaction::Outcome::InUse) {
            return {Outcome::InUse, 0, errorMessage(inUseText(named)), false,
                    archive::Status::failure(archive::StatusCode::InUse, named,
                                             "in use by another program (a patch or a repair is already "
                                             "working on it); nothing was changed, try again when it has "
                                             "finished"), {}};
        }
        return {Outcome::Failed, 0, errorMessage(kFailedText), false,
                archive::Status::at(locked.code(), locked.pathText(),
                                         locked.reason() + "; nothing was changed"), {}};
    }
    // Another program may have replaced or rewritten "verdata.mul" or
    // "patchdata.mul" since the session loaded them; the merge then starts
    // from what they hold now.
    if (archive::Status why = archives_.refresh(); !why.ok())
        return {Outcome::Failed, 0, errorMessage(kFailedText), false, std::move(why), {}};
    const bool hasVerdata = archives_.hasVerdata();
    archive::BlockArchive& existing = archives_.existing();
    archive::BlockArchive& patch = archives_.patch();

    // A file that is there but could not be used is never replaced.
    std::error_code ec;
    if (!hasVerdata && std::filesystem::exists(std::filesystem::symlink_status(named, ec)))
        return unusableVerdata();

    // What is read is what was loaded: refresh() has just compared both
    // archives with their files under the lock, and the transaction does
    // again before the swap.
    if (hasVerdata) transaction.addInput(named, existing.identity());
    if (archives_.patchStatus().ok()) transaction.addInput(patchPath, patch.identity());

    archive::BuildOrder order;
    if (hasVerdata)
        buildMergeOrder(order);
    else
        buildPatchOnlyOrder(order);

    progress_.setStatusText(kRebuildingText);
    progress_.setRange(clampToInt32(order.size()));

    // What the user is told about the old archive when nothing replaced it.
    const char* const untouched = hasVerdata ? "verdata.mul is unchanged" : "nothing was patched";

    const archive::BlockSource source =
        hasVerdata ? archive::BlockSource(existing, patch) : archive::BlockSource(patch);
    const archive::RebuildTransaction::Written written =
        transaction.write(order, source, progress_, hasVerdata ? transaction.target() : std::filesystem::path());
    order.clear();
    if (!written.status) {
        if (!written.writerRan) {
            // Nothing has been written and no source record touched: the
            // archives are still as loaded and a second press starts afresh.
            return {Outcome::Failed, 0, errorMessage(kFailedText), false,
                    withConsequence(written.status, "cannot create", untouched), {}};
        }
        if (written.status.code() == archive::StatusCode::Changed)
            return fail(kChangedText, changedStatus(written.status));
        return fail(kFailedText, withConsequence(written.status, "cannot write", untouched));
    }
    archives_.clear();

    archive::Status committed = transaction.commit();
    using TxOutcome = archive::RebuildTransaction::Outcome;
    switch (transaction.outcome()) {
        case TxOutcome::InputChanged:
            return fail(kChangedText, changedStatus(committed));
        case TxOutcome::Replaced:
            break;
        case TxOutcome::InPlaceWithError: {
            Result result{Outcome::InPlaceWithError, written.shortBlocks, {}, true, {}, {}};
            result.previousArchive = transaction.previousArchive();
            if (!transaction.previousArchive().empty() && transaction.previousArchive() != transaction.backup()) {
                const std::string left = pathText(transaction.previousArchive().filename());
                result.message = errorMessage(
                    "verdata.mul was patched, but the previous archive could not be renamed to "
                    "verdata.mul.bak; it was left as " + left + ".");
                result.status = archive::Status::failure(
                    committed.code(), named,
                    "was patched, but the previous archive could not be renamed to verdata.mul.bak (" +
                        committed.reason() + "); it was left as " + left);
            } else {
                result.message = errorMessage(
                    "verdata.mul was patched, but the disk did not confirm the change (the folder could "
                    "not be synced); a power cut now may undo it.");
                result.status = archive::Status::failure(
                    committed.code(), named,
                    "was patched, but the disk did not confirm the change (the folder could not be synced: " +
                        committed.reason() + "); a power cut now may undo it");
            }
            return result;
        }
        default:
            return fail(kFailedText, withConsequence(committed, "cannot put the new archive in place", untouched));
    }
    std::string text = kPatchedText;
    if (written.shortBlocks != 0) {
        text += "\r\r" + std::to_string(written.shortBlocks) +
                " blocks ran past the end of their file and were filled with zeros";
    }
    Result result{Outcome::Patched, written.shortBlocks, {Message::Kind::Done, std::move(text)}, true, {}, {}};
    result.previousArchive = transaction.previousArchive();
    return result;
}

std::string MergeOperation::inUseText(const std::filesystem::path& verdata) {
    return pathText(verdata) +
           " is in use by another program (a patch or a repair is already working on it). "
           "Nothing was changed; try again when it has finished.";
}

// Why a "verdata.mul" that is there was not used, for the patch-only build
// that will not replace it: what the session found when it loaded it.
MergeOperation::Result MergeOperation::unusableVerdata() const {
    const std::filesystem::path verdata = archives_.pathOf(kVerdataName);
    const archive::Status& why = archives_.verdataStatus();
    const char* const leftAlone = "it was left as it is and nothing was patched";
    if (archives_.verdataState() != GameArchives::VerdataState::Stuck) {
        // It could not be opened (or went and came back since the load), or
        // it is no file to read (a pipe, a device).
        if (why.systemError() == 0 && !why.ok()) {
            return {Outcome::Failed, 0,
                    errorMessage("Cannot read " + pathText(verdata) + " (" + why.reason() + "); " + leftAlone + "."),
                    false, withConsequence(why, "cannot read", leftAlone), {}};
        }
        const int error = why.systemError() != 0 ? why.systemError() : ENOENT;
        return {Outcome::Failed, 0,
                errorMessage("Cannot read " + pathText(verdata) + " (" + std::strerror(error) + "); " +
                             leftAlone + "."),
                false, systemFailure(error, verdata, "cannot read", leftAlone), {}};
    }
    std::error_code ec;
    const std::filesystem::path aside = archives_.asidePath();
    const bool asideTaken = std::filesystem::exists(std::filesystem::symlink_status(aside, ec));
    const std::string movedText = " could not be moved to " + pathText(aside) +
                                  (asideTaken ? ", which already exists" : "");
    return {Outcome::Failed, 0,
            errorMessage(pathText(verdata) + " does not load and" + movedText +
                         "; both were left as they are and nothing was patched."),
            false,
            archive::Status::failure(why.code(), verdata,
                                     why.reason() + "; it" + movedText +
                                         "; both were left as they are and nothing was patched"), {}};
}

// Joining and sorting: every valid existing record keyed by file and block
// (the last duplicate winning), each valid patch record replacing the
// existing one, then the table walked in order into merge keys.
void MergeOperation::buildMergeOrder(archive::BuildOrder& order) {
    const std::int32_t existingCount = archives_.existing().recordCount();
    const std::int32_t patchCount = archives_.patch().recordCount();
    progress_.setStatusText(kJoiningText);
    progress_.setRange(clampToInt32(static_cast<std::size_t>(existingCount) +
                                    static_cast<std::size_t>(patchCount)));

    // Archives of up to 2^27 records (more than a file of 2 GiB holds) have
    // their blocks chosen from both archives' records put in order; beyond,
    // through the map of block keys.
    if (existingCount <= MergeChoice::kPositionLimit && patchCount <= MergeChoice::kPositionLimit) {
        MergeChoice choice;
        choice.reserve(static_cast<std::size_t>(existingCount) + static_cast<std::size_t>(patchCount));
        joinRecords(archives_.existing(), archives_.patch(), progress_,
                    [&](std::int32_t file, std::int32_t block, std::int32_t i) { choice.addExisting(file, block, i); },
                    [&](std::int32_t file, std::int32_t block, std::int32_t j) { choice.addPatch(file, block, j); });
        fillOrder(choice, order, progress_);
        return;
    }
    JoinTable table;
    table.reserve(static_cast<std::size_t>(existingCount) + 2 * static_cast<std::size_t>(patchCount));
    joinRecords(
        archives_.existing(), archives_.patch(), progress_,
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
    const std::int32_t patchCount = archives_.patch().recordCount();
    progress_.setStatusText(kSortingText);
    progress_.setRange(patchCount);
    order.insertValid(archives_.patch().index(), patchCount, archives_.patch().fileSize(), progress_);
}

// After a failed output or swap: loads the archives again from their
// files (the writer rewrote their offsets in memory), so that another press
// starts from the same input, and says what failed.
MergeOperation::Result MergeOperation::fail(std::string text, archive::Status status) {
    archives_.reload();
    return {Outcome::Failed, 0, errorMessage(std::move(text)), false, std::move(status), {}};
}

}  // namespace merge
