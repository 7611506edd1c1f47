// The few file calls whose behaviour differs between platforms, behind one
// small interface so that tests can hand in files that fail on demand.
//
// - openRead: a file to read at any offset, mapped into memory where the
//   platform allows it.
// - createForWrite: like fopen(path, "wb"): creates or empties the file.
// - createNew: creates a file that must not exist yet, never through a link.
// - renameNoReplace: a move that fails when the target exists (POSIX
//   rename() would silently replace it).
// - sync: flushes a written file to the disk itself, so that a power cut
//   after a rename cannot leave an empty file under the new name.
// - lockExclusive: one operation at a time on an archive, across processes.
// - replaceKeepingBackup: the swap that puts a rebuilt archive in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace archive {

// What identifies a file's content on the disk: which file it is, its length
// and when it was last written. Two stamps differ when the name now leads to
// another file or the file was written meanwhile.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // in the platform's finest unit
    bool operator==(const FileStamp&) const = default;
};

// How a read ended: the bytes delivered and, when a read failed, the error
// number (errno on every platform). Fewer bytes than asked for without an
// error means that the file ended.
struct ReadResult {
    std::size_t bytes = 0;
    int error = 0;
};

// An open file's length in bytes, or -1 and the error number.
struct LengthResult {
    std::int64_t bytes = -1;
    int error = 0;
};

// A read-only view of a file's first size bytes; data is nullptr when there
// is none.
struct FileView {
    const unsigned char* data = nullptr;
    std::int64_t size = 0;
};

// A file opened for reading. It has no read position: every read names its
// offset, so readers never disturb each other. Closed on destruction.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;

    // The file's length now (another program may have changed it since it
    // was opened).
    [[nodiscard]] virtual LengthResult length() const = 0;

    // Copies up to count bytes from offset on into buffer: all of them
    // unless the file ends first, or a read fails (error set; bytes says
    // how many arrived before). A negative offset delivers nothing.
    [[nodiscard]] virtual ReadResult readAt(std::int64_t offset, void* buffer,
                                            std::size_t count) const = 0;

    // A view of the file's first size bytes that lives as long as this file
    // does, or none where the platform or the file allows none; readAt
    // serves all the same. Touching a byte that the file no longer has
    // (another program cut it short) raises SIGBUS on POSIX systems: see
    // MappedInputGuard. At most one view per file.
    virtual FileView map(std::int64_t size) {
        (void)size;
        return {};
    }

    // A hint that the pages of the view touched so far are not needed again
    // soon: where the platform lets it, they leave this process (the system
    // keeps the file's bytes cached, and a later touch brings them back).
    // No effect on what any read delivers.
    virtual void releaseViewPages() const {}

    // The stamp of the open file, or nothing when it cannot be read.
    virtual std::optional<FileStamp> stamp() const = 0;

    // The system's descriptor of the file, for copies made inside the
    // operating system (WritableFile::appendFrom); -1 where there is none,
    // and every byte is then read through readAt.
    virtual int descriptor() const { return -1; }
};

// What FileSystem::openRead gives: the file, or the error number saying why
// it could not be opened.
struct OpenResult {
    std::unique_ptr<ReadableFile> file;
    int error = 0;
};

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
    // on with reads and write() from there. -1 when this file cannot copy
    // that way at all (or source has no descriptor); nothing was appended
    // then.
    [[nodiscard]] virtual std::int64_t appendFrom(const ReadableFile* source, std::int64_t offset,
                                                  std::size_t count) {
        (void)source, (void)offset, (void)count;
        return -1;
    }
};

// An exclusive lock held by this process; released on destruction, and by
// the system when the process dies.
class FileLock {
public:
    virtual ~FileLock() = default;
};

struct LockAttempt {
    std::unique_ptr<FileLock> lock;  // set when the lock is held
    bool inUse = false;              // another process holds it
    std::string error;               // otherwise: why no lock could be taken, in
                                     // lower case ("permission denied")
};

// The stamp of an open file (ReadableFile::stamp), or of the file a path
// leads to (following links); nothing when there is no file or its stamp
// cannot be read.
std::optional<FileStamp> stampOf(const ReadableFile* open);
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

// Opens path for reading as bytes (a wide name on Windows); nullptr when it
// cannot be opened, errno saying why.
std::FILE* openForRead(const std::filesystem::path& path);

// The file an archive path stands for: a symbolic link is followed to its
// final target (an operation works beside the target and leaves the link
// alone); any other path is returned as given.
std::filesystem::path resolveArchivePath(const std::filesystem::path& path);

// The name of a file that goes beside an archive: the archive's own name
// with suffix appended, or, where that would be longer than a file name may
// be, a short name made from the archive's name (the same archive always
// gives the same name) with suffix appended.
std::filesystem::path besideName(const std::filesystem::path& archive, std::string_view suffix);

// "<archive>X" and "<archive>.bak": the temporary file a rebuilt archive is
// written to, and the name the previous archive keeps (besideName, so a
// name of any length has them).
std::filesystem::path temporaryPathOf(const std::filesystem::path& archive);
std::filesystem::path backupPathOf(const std::filesystem::path& archive);

// A path as text for the user: its native bytes on POSIX (exactly as
// given), UTF-8 on Windows.
std::string pathText(const std::filesystem::path& path);

// The lock file that guards an archive: "<archive>.lock" beside it, or a
// short name derived from the archive's name where that one would be too
// long for the file system.
std::filesystem::path lockPathOf(const std::filesystem::path& archive);

// How replaceKeepingBackup ended.
enum class ReplaceResult {
    Replaced,     // from is in place and the previous file is the backup
    NotReplaced,  // to holds what it held, from is still there, backup is free
    // from is in place, but the previous file could not take the backup
    // name and is now under from's name.
    ReplacedBackupUnderFrom,
};

// How linkNoReplace ended.
enum class LinkResult {
    Linked,
    Failed,   // the new name is taken or the file is missing
    Refused,  // this file system or this file allows no second name here
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The real file system of this machine.
    static FileSystem& system();

    // Opens path for reading as bytes (a wide name on Windows).
    virtual OpenResult openRead(const std::filesystem::path& path) = 0;

    // Creates path, or empties it if it exists, for writing. nullptr when
    // it cannot be opened.
    virtual std::unique_ptr<WritableFile> createForWrite(const std::filesystem::path& path) = 0;
    // Creates path as a new, empty file for writing; nullptr when anything
    // (a file, a link, a folder) already has that name: a link is never
    // followed. When permissionsOf names a file, the new file gets its
    // permission bits and, where the process may set them, its owner and
    // group.
    virtual std::unique_ptr<WritableFile> createNew(const std::filesystem::path& path,
                                                    const std::filesystem::path& permissionsOf = {}) = 0;
    // Takes the lock that lockFile (created when absent) stands for without
    // waiting. Releasing it removes lockFile.
    virtual LockAttempt lockExclusive(const std::filesystem::path& lockFile) = 0;
    // Removes a file. False when it is absent or cannot be removed.
    [[nodiscard]] virtual bool remove(const std::filesystem::path& path) = 0;
    // Moves from to to; fails, changing nothing, when to exists.
    [[nodiscard]] virtual bool renameNoReplace(const std::filesystem::path& from,
                                               const std::filesystem::path& to) = 0;
    // Gives the file existing the second name newName, which must be free.
    [[nodiscard]] virtual LinkResult linkNoReplace(const std::filesystem::path& existing,
                                                   const std::filesystem::path& newName) = 0;
    // Swaps the files named a and b in one step. False, changing nothing,
    // where the file system cannot.
    [[nodiscard]] virtual bool exchange(const std::filesystem::path& a,
                                        const std::filesystem::path& b) = 0;
    // Moves from to to in one step, replacing a file named to.
    [[nodiscard]] virtual bool renameReplacing(const std::filesystem::path& from,
                                               const std::filesystem::path& to) = 0;
    // True when path can be opened for reading (it is opened and closed).
    virtual bool canOpenForRead(const std::filesystem::path& path) = 0;
    // True when both paths name the same existing file (by identity, not
    // spelling).
    virtual bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Makes the renames and removes in a folder durable, where the platform
    // needs that. False when that could not be confirmed.
    virtual bool syncDirectory(const std::filesystem::path& dir) = 0;

    // Copies the file from to the new file to (created as createNew does,
    // with from's permissions), synced to the disk and closed. False, with
    // to removed, when any step fails.
    [[nodiscard]] bool copyToNewFile(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

    // Puts the file from in place of the regular file to, keeping the
    // previous one as backup, a name that must be free. to names a whole
    // file at every moment, on every path, so a crash or a power cut leaves
    // either file under to:
    // - the previous file gets backup as a second name, then from replaces
    //   to in one step;
    // - where no second name can be made, from and to swap places in one
    //   step and the previous file moves on from from to backup;
    // - where neither works, the previous file is copied to backup (synced
    //   to the disk) and from replaces to in one step.
    // Made of the calls above, so a test's file system can fail each.
    [[nodiscard]] ReplaceResult replaceKeepingBackup(const std::filesystem::path& from,
                                                     const std::filesystem::path& to,
                                                     const std::filesystem::path& backup);
};

}  // namespace archive
