#include "cli/output_file.h"

#include <ostream>
#include <random>
#include <system_error>

#include "cli/client_view.h"

namespace blockarc {
namespace fs = std::filesystem;

OutputFile::OutputFile(fs::path out, bool replace, archive::FileSystem& fs)
    : fs_(fs), out_(std::move(out)), replace_(replace) {
    std::error_code ec;
    const auto status = fs::symlink_status(out_, ec);
    if (fs::exists(status)) {
        if (!replace_) {
            error_ = displayPath(out_) + " exists (use --force to replace it)";
            return;
        }
        const auto target = fs::status(out_, ec);
        if (!fs::is_regular_file(target)) {
            error_ = displayPath(out_) + " exists and is not a regular file";
            return;
        }
    }
    if (out_.filename().empty()) {
        error_ = displayPath(out_) + " is not a file name";
        return;
    }
    temp_ = freshName("tmp");
    file_ = fs_.createForWrite(temp_);
    if (!file_) error_ = "cannot create " + displayPath(temp_);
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

bool OutputFile::commit() {
    if (!file_) return false;
    if (!file_->sync() || !file_->close()) {
        file_.reset();
        error_ = "cannot write " + displayPath(out_) + " (disk full?)";
        return false;
    }
    file_.reset();

    std::error_code ec;
    fs::path aside;
    if (fs::exists(fs::symlink_status(out_, ec))) {
        if (!replace_) {
            error_ = displayPath(out_) + " exists (use --force to replace it)";
            return false;
        }
        aside = freshName("old");
        if (!fs_.renameNoReplace(out_, aside)) {
            error_ = "cannot move the old " + displayPath(out_) + " aside";
            return false;
        }
    }
    if (!fs_.renameNoReplace(temp_, out_)) {
        error_ = "cannot move the new file to " + displayPath(out_);
        if (!aside.empty()) (void)fs_.renameNoReplace(aside, out_);
        return false;
    }
    committed_ = true;
    if (!aside.empty()) (void)fs_.remove(aside);
    const fs::path folder = out_.parent_path();
    (void)fs_.syncDirectory(folder.empty() ? fs::path(".") : folder);
    return true;
}

StandardOutputFile::StandardOutputFile(std::ostream& out) : out_(out) { useBinaryMode(out_); }

bool StandardOutputFile::write(const void* data, std::size_t size) {
    return static_cast<bool>(
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)));
}

bool StandardOutputFile::flush() { return static_cast<bool>(out_.flush()); }

}  // namespace blockarc
