// OpenedArchive: the archive a user has opened, by path, and what opening
// and reloading it leave behind.
//
// The repair tool's window, blockarc, the repair and the dump all work on
// one of these, so the rule lives here once: an archive counts as opened
// exactly while path() is not empty, and then archive() holds what was
// loaded from that path. A failed open() or reload() leaves nothing opened
// (no path, an empty archive with its file closed); the window then shows
// kCannotOpenText, blockarc the status's reason.
//
// release() is for the repair, which must close the file before it renames
// it: the path stays, the archive is empty until the next reload().
#pragma once

#include <filesystem>
#include <string_view>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "archive/status.h"

namespace repair {

class OpenedArchive {
public:
    // What the window shows when an open or a reload fails.
    static constexpr std::string_view kCannotOpenText = "Cannot open specified verdata file!";

    // Nothing opened. fs is the file layer the archive is read through; it
    // must outlive the session.
    explicit OpenedArchive(archive::FileSystem& fs = archive::FileSystem::system());
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    // Loads path (whatever was opened before is closed first). On success
    // path is the opened path; on failure nothing is opened and the status
    // names path and the cause.
    archive::Status open(std::filesystem::path path);

    // Loads the opened path again, as it stands on the disk now. On failure
    // nothing is opened any more. Refused (a failure with no path) when
    // nothing is opened.
    archive::Status reload();

    // Closes the file and empties the archive, keeping the path for a
    // reload() (and the index's memory, which the reload reads into).
    // isOpen() stays true.
    void release();

    // Forgets the path and empties the archive.
    void close();

    bool isOpen() const { return !path_.empty(); }
    // The opened path; empty when nothing is opened.
    const std::filesystem::path& path() const { return path_; }
    // The archive loaded from path(); empty when nothing is opened or after
    // release(). The repair's writer rewrites its offsets in place.
    archive::BlockArchive& archive() { return archive_; }
    const archive::BlockArchive& archive() const { return archive_; }
    archive::FileSystem& fileSystem() const { return fs_; }

private:
    std::filesystem::path path_;
    archive::BlockArchive archive_;
    archive::FileSystem& fs_;
};

}  // namespace repair
