#include "blockmend/repair_operation.h"

#include <utility>

#include "archive/archive_writer.h"
#include "archive/sort_key.h"

namespace blockmend {

namespace {

constexpr std::string_view kNothingLoaded = "No verdata loaded!";
constexpr std::string_view kRebuildFailed = "Verdata rebuilding failed!";

}  // namespace

std::string pathText(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
#else
    return path.native();
#endif
}

std::filesystem::path temporaryPathOf(const std::filesystem::path& openedPath) {
    std::filesystem::path p = openedPath;
    p += "X";
    return p;
}

std::filesystem::path backupPathOf(const std::filesystem::path& openedPath) {
    std::filesystem::path p = openedPath;
    p += ".bak";
    return p;
}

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

RepairOperation::Outcome RepairOperation::run() {
    if (openedPath_.empty()) {
        messages_.showError(kNothingLoaded);
        return Outcome::NothingLoaded;
    }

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
    const std::filesystem::path temporary = temporaryPathOf(openedPath_);
    std::unique_ptr<archive::WritableFile> out = fs_.createForWrite(temporary);
    if (!out) {
        // Nothing was written and the archive is untouched.
        messages_.showError(kRebuildFailed);
        return Outcome::RebuildFailed;
    }
    const archive::WriteResult written =
        archive::ArchiveWriter::write(*out, order, archive::BlockSource(archive_), progress_);
    // The new file must be complete and on the disk before it may replace
    // the opened one.
    const bool synced = written.ok && out->sync();
    const bool closed = out->close();
    out.reset();
    order.clear();
    // The writer rewrote the archive's offsets, and the file is about to be
    // renamed: release it whatever happened.
    archive_.clear();

    if (!synced || !closed) {
        (void)fs_.remove(temporary);
        messages_.showError(kRebuildFailed);
        if (open_) open_();
        return Outcome::RebuildFailed;
    }

    messages_.showDone(summaryText(m, n, written.shortBlocks));
    fields_.setPathText("");
    fields_.setSizeText("");
    fields_.setBlocksText("");
    progress_.setStatusText("Idle");
    progress_.setPosition(0);

    const bool replaced = replaceOpenedFile(temporary, backupPathOf(openedPath_));
    if (!replaced) {
        messages_.showError("Repaired archive could not replace the opened file; it was left as " +
                            pathText(temporary));
    }
    if (open_) open_();
    return replaced ? Outcome::Repaired : Outcome::NotReplaced;
}

bool RepairOperation::replaceOpenedFile(const std::filesystem::path& temporary,
                                        const std::filesystem::path& backup) {
    // A leftover backup that cannot be removed makes the replace fail,
    // since the backup name must be free; that is where it shows.
    (void)fs_.remove(backup);
    // The opened path keeps an archive throughout, where the file system
    // allows: a crash in the middle leaves the old or the new one there.
    // When the new file cannot go in, the old one stays (or is put back).
    if (!fs_.replaceKeepingBackup(temporary, openedPath_, backup)) return false;
    (void)fs_.syncDirectory(openedPath_.parent_path());
    return true;
}

}  // namespace blockmend
