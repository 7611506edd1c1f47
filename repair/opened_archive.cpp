/*
 * Holds one archive with its path; open() only stores the path and leaves the loading to reload(),
 * so both share the same handling of failure.
 */
#include "repair/opened_archive.h"

#include <utility>

namespace repair {

OpenedArchive::OpenedArchive(archive::FileSystem& fs) : fs_(fs) {}

archive::Status OpenedArchive::open(std::filesystem::path path) {
    path_ = std::move(path);
    return reload();
}

archive::Status OpenedArchive::reload() {
    if (path_.empty())
        return archive::Status::failure(archive::StatusCode::Failed, {}, "no archive is opened");
    archive::Status status = archive_.load(path_, fs_);
    // This clears path_ too, so a later reload() is refused.
    if (!status.ok()) close();
    return status;
}

void OpenedArchive::release() { archive_.clearKeepingMemory(); }

void OpenedArchive::close() {
    path_.clear();
    archive_.clear();
}

}  // namespace repair
