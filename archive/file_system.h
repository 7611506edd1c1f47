// The few file calls whose behaviour differs between platforms, behind one
// small interface so that tests can hand in files that fail on demand.
//
// - createForWrite: like fopen(path, "wb"): creates or empties the file.
// - renameNoReplace: a move that fails when the target exists (POSIX
//   rename() would silently replace it).
// - sync: flushes a written file to the disk itself, so that a power cut
//   after a rename cannot leave an empty file under the new name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace archive {

// A file opened for writing. Writes go through a buffer of the
// implementation's choosing; every call reports failure. close() flushes;
// destroying an unclosed file closes it and drops any error.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    [[nodiscard]] virtual bool write(const void* data, std::size_t size) = 0;
    // Hands buffered bytes to the operating system.
    [[nodiscard]] virtual bool flush() = 0;
    // flush(), then waits until the bytes are on the disk.
    [[nodiscard]] virtual bool sync() = 0;
    [[nodiscard]] virtual bool close() = 0;

    // Whether written bytes are sent on towards the disk as they pile up,
    // so that a sync() at the end finds little left to do (on by default,
    // where the system allows it). A file that is never synced turns it off
    // and spares the disk and itself that work.
    virtual void setEarlyWriteback(bool on) { (void)on; }

    // Appends up to count bytes of the open file source, read from offset,
    // copying them inside the operating system where it can (buffered bytes
    // go out first). Returns the bytes appended: fewer than count when
    // source ends or the copy stopped early, in which case the caller goes
    // on with read() and write() from there. -1 when this file cannot copy
    // that way at all; nothing was appended then.
    [[nodiscard]] virtual std::int64_t appendFrom(std::FILE* source, std::int64_t offset,
                                                  std::size_t count) {
        (void)source, (void)offset, (void)count;
        return -1;
    }
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The real file system of this machine.
    static FileSystem& system();

    // Creates path, or empties it if it exists, for writing. nullptr when
    // it cannot be opened.
    virtual std::unique_ptr<WritableFile> createForWrite(const std::filesystem::path& path) = 0;
    // Removes a file. False when it is absent or cannot be removed.
    [[nodiscard]] virtual bool remove(const std::filesystem::path& path) = 0;
    // Moves from to to; fails, changing nothing, when to exists.
    [[nodiscard]] virtual bool renameNoReplace(const std::filesystem::path& from,
                                               const std::filesystem::path& to) = 0;
    // True when path can be opened for reading (it is opened and closed).
    virtual bool canOpenForRead(const std::filesystem::path& path) = 0;
    // True when both paths name the same existing file (by identity, not
    // spelling).
    virtual bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Makes the renames and removes in a folder durable, where the platform
    // needs that. Best effort.
    virtual bool syncDirectory(const std::filesystem::path& dir) = 0;

    // Puts the file from in place of the file to, keeping the previous one
    // as backup, a name that must be free. True only when from is in place
    // and the previous file is the backup; otherwise to holds what it held,
    // from is still there and backup is free again (unless putting the old
    // file back failed too, in which case it is the backup).
    //
    // Where the file system allows, to names a whole file at every moment:
    // the previous file gets its second name first, then from replaces to
    // in one step, so a crash or a power cut leaves either file under to.
    // The default makes two moves, renameNoReplace(to, backup) and
    // renameNoReplace(from, to), between which to is absent.
    [[nodiscard]] virtual bool replaceKeepingBackup(const std::filesystem::path& from,
                                                    const std::filesystem::path& to,
                                                    const std::filesystem::path& backup);
};

}  // namespace archive
