#include "cli/output_file.h"

#include <cerrno>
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
    temp_ = freshName("tmp");
    errno = 0;
    file_ = fs_.createForWrite(temp_);
    if (!file_) fail(errno, "cannot create a file beside it");
}

OutputFile::~OutputFile() {
    if (committed_ || temp_.empty()) return;
    file_.reset();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(temp_, ec))) (void)fs_.remove(temp_);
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
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

void OutputFile::fail(int error, const char* what) {
    if (!status_.ok()) return;
    // The reason is OUT's: the temporary file is this program's own affair.
    status_ = archive::Status::fromCall(error, out_, what);
}

// Each call starts from errno 0, so that a failure that sets no error
// number is not blamed on an older one.
bool OutputFile::Recorder::write(const void* data, std::size_t size) {
    errno = 0;
    if (owner_.file_->write(data, size)) return true;
    owner_.fail(errno, "cannot write it");
    return false;
}

bool OutputFile::Recorder::flush() {
    errno = 0;
    if (owner_.file_->flush()) return true;
    owner_.fail(errno, "cannot write it");
    return false;
}

bool OutputFile::Recorder::sync() {
    errno = 0;
    if (owner_.file_->sync()) return true;
    owner_.fail(errno, "cannot write it to the disk");
    return false;
}

bool OutputFile::Recorder::close() {
    errno = 0;
    if (owner_.file_->close()) return true;
    owner_.fail(errno, "cannot write it");
    return false;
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
    const bool written = status_.ok() && recorder_.sync() && recorder_.close();
    file_.reset();
    if (!written) return status_;

    std::error_code ec;
    fs::path aside;
    if (fs::exists(fs::symlink_status(out_, ec))) {
        if (!replace_) {
            status_ = refusal(displayPath(out_) + " exists (use --force to replace it)");
            return status_;
        }
        aside = freshName("old");
        errno = 0;
        if (!fs_.renameNoReplace(out_, aside)) {
            fail(errno, "cannot move the old file aside");
            return status_;
        }
    }
    errno = 0;
    if (!fs_.renameNoReplace(temp_, out_)) {
        fail(errno, "cannot move the new file into place");
        if (!aside.empty()) (void)fs_.renameNoReplace(aside, out_);
        return status_;
    }
    committed_ = true;
    if (!aside.empty()) (void)fs_.remove(aside);
    const fs::path folder = out_.parent_path();
    (void)fs_.syncDirectory(folder.empty() ? fs::path(".") : folder);
    return status_;
}

StandardOutputFile::StandardOutputFile(std::ostream& out) : out_(out) { useBinaryMode(out_); }

bool StandardOutputFile::write(const void* data, std::size_t size) {
    return static_cast<bool>(
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)));
}

bool StandardOutputFile::flush() { return static_cast<bool>(out_.flush()); }

}  // namespace blockarc
