/*
 * Rebuilds the opened archive from its valid records, swaps the result in for the old file and
 * words the outcome for the user. run() turns away an unopened archive, calls rebuild(), shows the
 * message that call left and reloads when told to. rebuild() keeps a fixed order: lock, check for
 * outside changes, sort, write, release, commit. Its transaction lives only as long as the call,
 * which is why showing the message is left to run(). Both fill one RepairResult as they go, so an
 * early return still carries the names and counts reached so far.
 */
#include "repair/repair_operation.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive_writer.h"
#include "archive/rebuild_transaction.h"
#include "archive/sort_key.h"

namespace repair {

namespace {

constexpr std::string_view kNothingLoaded = "No verdata loaded!";
// run() compares the message with this text to decide whether to add a cause, so a message that
// explains itself must differ from it.
constexpr std::string_view kRebuildFailed = "Verdata rebuilding failed!";
constexpr std::string_view kChangedWhileRead =
    "The archive changed while it was being read (another program wrote to it); nothing was "
    "replaced. Repair it again once that program has finished.";

}  // namespace

RepairOperation::RepairOperation(OpenedArchive& opened, archive::ProgressSink& progress,
                                 RepairEvents& events, archive::FileSystem& fs)
    : opened_(opened), progress_(progress), events_(events), fs_(fs) {}

// With m = 8, n = 10 and shortBlocks = 0 the text says 8 blocks sorted and 2 invalid blocks
// deleted, and ends at the backup name. With shortBlocks = 3 a last paragraph counts the 3 filled
// blocks.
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

// A run can come here twice, before the sort and at its end; the second call overwrites
// result.reload.
void RepairOperation::reload(RepairResult& result) {
    result.reloaded = true;
    result.reload = opened_.reload();
}

RepairResult RepairOperation::run() {
    RepairResult result;
    if (!opened_.isOpen()) {
        result.outcome = Outcome::NothingLoaded;
        result.status = archive::Status::failure(archive::StatusCode::Failed, {}, "no archive is opened");
        result.message = {RepairMessage::Kind::Error, std::string(kNothingLoaded)};
        events_.showMessage(result.message);
        return result;
    }
    // The message waits for the user only once rebuild() has released the
    // lock: a box left open must not keep other programs off the archive.
    const bool reloadAfter = rebuild(result);
    // The bare failure text says nothing of why: the window adds the cause.
    if (result.message.kind == RepairMessage::Kind::Error && result.message.text == kRebuildFailed &&
        !result.status.ok())
        result.message.cause = archive::plainCauseText(result.status);
    if (result.message.kind != RepairMessage::Kind::None) events_.showMessage(result.message);
    if (reloadAfter) reload(result);
    return result;
}

bool RepairOperation::rebuild(RepairResult& result) {
    using Kind = RepairMessage::Kind;
    // This is a copy because a failed reload() clears the path held by opened_.
    const std::filesystem::path openedPath = opened_.path();
    archive::RebuildTransaction transaction(openedPath, fs_);
    // Both names are stored before the lock is tried, so a run that ends there still reports them.
    result.temporary = transaction.temporary();
    result.backup = transaction.backup();
    if (archive::Status locked = transaction.begin(); !locked) {
        if (transaction.outcome() == archive::RebuildTransaction::Outcome::InUse) {
            result.outcome = Outcome::InUse;
            result.status = archive::Status::failure(
                archive::StatusCode::InUse, openedPath,
                "is in use by another program (a repair or a patch is already working on it)");
            result.message = {Kind::Error, inUseText(openedPath)};
        } else {
            result.outcome = Outcome::RebuildFailed;
            result.status = std::move(locked);
            result.message = {Kind::Error, std::string(kRebuildFailed)};
        }
        // The loaded archive has not been touched yet, so it stays usable without a reload.
        return false;
    }
    // Another program may have replaced or rewritten the file since it was
    // loaded, keeping its times or not; the run then starts from what the
    // file holds now (and the window shows that). When that no longer
    // loads, the failed reload is all the window has to say.
    transaction.addInput(openedPath, opened_.archive().identity());
    if (!transaction.checkInputs().ok()) {
        reload(result);
        if (!result.reload.ok()) {
            result.outcome = Outcome::RebuildFailed;
            result.status = result.reload;
            return false;
        }
        // The identity taken at the first load no longer matches the file; left in the list, it
        // would make a later check of the inputs fail.
        transaction.clearInputs();
        transaction.addInput(openedPath, opened_.archive().identity());
    }
    // The reference stays good across release(), but the archive behind it is then empty, so the
    // summary uses the count copied into n.
    archive::BlockArchive& source = opened_.archive();

    // Sort stage: one plain key per valid record.
    const std::int32_t n = source.recordCount();
    result.records = n;
    progress_.setStatusText("Sorting blocks...");
    progress_.setRange(n);
    archive::BuildOrder order;
    // Nothing in this pass changes the file, so its length is taken once.
    order.insertValid(source.index(), n, source.fileSize(), progress_);
    // The cast cannot overflow: there is at most one key per record, so m <= n, and n is already
    // 32 bits wide.
    const auto m = static_cast<std::int32_t>(order.size());
    result.valid = m;

    // Rebuild stage.
    progress_.setStatusText("Rebuilding verdata...");
    progress_.setRange(m);
    const archive::RebuildTransaction::Written written =
        transaction.write(order, archive::BlockSource(source), progress_, transaction.target());
    result.shortBlocks = written.shortBlocks;
    order.clear();
    // writerRan splits the failures. When it is false the offsets are still as loaded and no
    // reload is needed; when it is true the code goes on to the release and to the return value
    // that makes run() reload.
    if (!written.status && !written.writerRan) {
        // Nothing was written and the archive is untouched.
        result.outcome = Outcome::RebuildFailed;
        result.status = written.status;
        result.message = {Kind::Error, std::string(kRebuildFailed)};
        return false;
    }
    // The writer rewrote the archive's offsets, and the file is about to be
    // renamed: release it whatever happened.
    opened_.release();
    if (!written.status) {
        result.outcome = Outcome::RebuildFailed;
        result.status = written.status;
        result.message = {Kind::Error, std::string(written.status.code() == archive::StatusCode::Changed
                                                       ? kChangedWhileRead
                                                       : kRebuildFailed)};
        return true;
    }
    // A failed write has returned above, so the window hears of the release only when a complete
    // new file is waiting to be swapped in.
    events_.archiveReleased();
    progress_.setStatusText("Idle");
    progress_.setPosition(0);

    archive::Status committed = transaction.commit();
    result.previous = transaction.previousArchive();
    using TxOutcome = archive::RebuildTransaction::Outcome;
    // The outcome decides here, not whether committed is ok: InPlaceWithError carries a failure
    // although the new archive already has the opened path's name.
    switch (transaction.outcome()) {
        case TxOutcome::Replaced:
            result.outcome = Outcome::Repaired;
            result.message = {Kind::Done, summaryText(m, n, written.shortBlocks)};
            break;
        case TxOutcome::InPlaceWithError:
            result.outcome = Outcome::InPlaceWithError;
            result.status = committed;
            // Different paths mean the old file never got the backup name. Equal paths mean both
            // renames worked and only the folder sync is left to report.
            if (transaction.previousArchive() != transaction.backup()) {
                result.message = {Kind::Error, "The repaired archive is in place, but the previous file could "
                                               "not be renamed to " + pathText(transaction.backup()) + " (" +
                                                   committed.reason() + "); it was left as " +
                                                   pathText(transaction.previousArchive())};
            } else {
                result.message = {Kind::Error,
                                  "The repaired archive is in place and the previous file is " +
                                      pathText(transaction.backup()) +
                                      ", but the disk did not confirm the change (the folder could not be "
                                      "synced); a power cut now may undo it."};
            }
            break;
        case TxOutcome::InputChanged:
            result.outcome = Outcome::RebuildFailed;
            result.status = committed;
            result.message = {Kind::Error, pathText(openedPath) +
                                               " changed since it was opened; nothing was replaced. Repair it "
                                               "again once the program that wrote it has finished."};
            break;
        // Any outcome without a case of its own is reported as not replaced, so a new one that
        // moves files needs its own case.
        default:
            result.outcome = Outcome::NotReplaced;
            result.status = committed;
            result.message = {Kind::Error, "Repaired archive could not replace the opened file (" +
                                               committed.message() + "); nothing was replaced."};
            break;
    }
    // Success needs the reload as well, since the release above left opened_ with a path but no
    // records.
    return true;
}

}  // namespace repair
