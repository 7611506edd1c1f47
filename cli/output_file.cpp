#include "cli/output_file.h"

#include <ostream>
#include <random>
#include <system_error>
#include <utility>

#include "cli/client_view.h"

namespace blockarc {
namespace fs = std::filesystem;

namespace {

// A refusal that is no system failure, worded as before: "OUT exists (use
// --force to replace it)".
archive::Status refusal(std::string text) {
    return archive::Status::failure(archive::StatusCode::Failed, {}, std::move(text));
}

}  // namespace

OutputFile::OutputFile(fs::path out, bool replace, archive::FileSystem& fs)
    : fs_(fs), out_(std::move(out)), replace_(replace) {
    std::error_code ec;
    const auto status = fs::symlink_status(out_, ec);
    if (fs::exists(status)) {
        if (!replace_) {
            status_ = refusal(displayPath(out_) + " exists (use --force to replace it)");
            return;
        }
        const auto target = fs::status(out_, ec);
        if (!fs::is_regular_file(target)) {
            status_ = refusal(displayPath(out_) + " exists and is not a regular file");
            return;
        }
    }
    if (out_.filename().empty()) {
        status_ = refusal(displayPath(out_) + " is not a file name");
        return;
    }
    // A folder on the way that is missing is named as such, not taken for
    // the file.
    if (const fs::path folder = out_.parent_path(); !folder.empty()) {
        if (const FolderState state = folderState(folder); state != FolderState::Ok) {
            status_ = archive::Status::failure(archive::StatusCode::NotFound, out_,
                                               state == FolderState::Missing
                                                   ? "no such folder " + displayPath(folder)
                                                   : displayPath(folder) + " is not a folder");
            return;
        }
    }
    if (!lock()) return;
    temp_ = freshName("tmp");
    archive::CreateResult created = fs_.createNew(temp_);
    file_ = std::move(created.file);
    if (!file_) (void)fail(std::move(created.status), "cannot create a file beside it");
}

OutputFile::~OutputFile() {
    if (!committed_ && !temp_.empty()) {
        file_.reset();
        if (archive::nameTaken(temp_)) (void)fs_.remove(temp_);
    }
    unlock();
}

bool OutputFile::lock() {
    const fs::path lockFile = archive::lockPathOf(archive::resolveArchivePath(out_));
    archive::LockAttempt attempt = fs_.lockExclusive(lockFile);
    if (attempt.lock) {
        lock_ = std::move(attempt.lock);
        lockCleanup_.emplace(lockFile);
        return true;
    }
    if (attempt.inUse())
        status_ = archive::Status::failure(
            archive::StatusCode::InUse, {},
            displayPath(out_) +
                " is in use by another program (a repair, a patch or another blockarc is "
                "working on it); nothing was written, try again when it has finished");
    else
        status_ = std::move(attempt.status);
    return false;
}

void OutputFile::unlock() {
    // The registration goes first: once the lock is released the lock file
    // may be another program's.
    lockCleanup_.reset();
    lock_.reset();
}

fs::path OutputFile::freshName(const char* kind) const {
    std::random_device seed;
    std::mt19937 random(seed());
    const fs::path folder = out_.parent_path();
    for (;;) {
        // Built as a path, not as text, so that a name outside ASCII keeps
        // its wide form on Windows.
        fs::path name(".");
        name += out_.filename();
        name += std::string(".") + kind + std::to_string(random() % 1000000);
        fs::path candidate = folder.empty() ? name : folder / name;
        if (!archive::nameTaken(candidate)) return candidate;
    }
}

archive::Status OutputFile::fail(archive::Status failed, const char* what) {
    if (failed.ok() || !status_.ok()) return failed;
    // The reason is OUT's: the temporary file is this program's own affair.
    status_ = archive::Status::fromCall(failed.systemError(), out_, what);
    return failed;
}

archive::Status OutputFile::Recorder::write(const void* data, std::size_t size) {
    return owner_.fail(owner_.file_->write(data, size), "cannot write it");
}

archive::Status OutputFile::Recorder::flush() {
    return owner_.fail(owner_.file_->flush(), "cannot write it");
}

archive::Status OutputFile::Recorder::sync() {
    return owner_.fail(owner_.file_->sync(), "cannot write it to the disk");
}

archive::Status OutputFile::Recorder::close() {
    return owner_.fail(owner_.file_->close(), "cannot write it");
}

void OutputFile::Recorder::setEarlyWriteback(bool on) { owner_.file_->setEarlyWriteback(on); }

std::int64_t OutputFile::Recorder::appendFrom(const archive::ReadableFile* source, std::int64_t offset,
                                              std::size_t count) {
    // Fewer bytes or -1 are no failure here: the caller goes on with write().
    return owner_.file_->appendFrom(source, offset, count);
}

archive::Status OutputFile::commit() {
    if (!file_) return status_;
    // A write that failed earlier makes the file incomplete, even where a
    // later sync succeeds.
    const bool written = status_.ok() && recorder_.sync().ok() && recorder_.close().ok();
    file_.reset();
    if (!written) return status_;

    const bool exists = archive::nameTaken(out_);
    if (exists && !replace_) {
        status_ = refusal(displayPath(out_) + " exists (use --force to replace it)");
        return status_;
    }
    // One rename: OUT is the old file or the new one at every moment.
    archive::Status moved = exists ? fs_.renameReplacing(temp_, out_) : fs_.renameNoReplace(temp_, out_);
    if (!moved) {
        (void)fail(std::move(moved), "cannot move the new file into place");
        return status_;
    }
    committed_ = true;
    const fs::path folder = out_.parent_path();
    (void)fs_.syncDirectory(folder.empty() ? fs::path(".") : folder);
    unlock();
    return status_;
}

StandardOutputFile::StandardOutputFile(std::ostream& out) : out_(out) { useBinaryMode(out_); }

archive::Status StandardOutputFile::write(const void* data, std::size_t size) {
    if (out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size))) return {};
    return archive::Status::failure(archive::StatusCode::Failed, "-", "cannot write to standard output");
}

archive::Status StandardOutputFile::flush() {
    if (out_.flush()) return {};
    return archive::Status::failure(archive::StatusCode::Failed, "-", "cannot write to standard output");
}

}  // namespace blockarc
