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
// - exchange: swaps two names in one step, where the file system can.
//
// Every call that can fail returns a Status naming the file and the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/status.h"

namespace archive {

// What identifies a file's content on the disk: which file it is, its length
// and when it was last written. Two stamps differ when the name now leads to
// another file or the file was written meanwhile.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // in the platform's finest unit
    // When the file's content or attributes last changed, as the system
    // keeps it (a program can set the modification time back, not this);
    // 0 where the platform has none.
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

// How a read ended: the bytes delivered and, when a read failed, the error
// number (errno on every platform). Fewer bytes than asked for without an
// error means that the file ended.
struct ReadResult {
    std::size_t bytes = 0;
    int error = 0;
};

// One read of a batch (ReadableFile::readMany): count bytes from offset
// into buffer, and how it ended.
struct ReadRequest {
    std::int64_t offset = 0;
    void* buffer = nullptr;
    std::size_t count = 0;
    ReadResult result;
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

    // Reads each request as readAt would and sets its result; the buffers
    // must not overlap. Where the platform lets it, the reads go to the
    // system together, in a few calls rather than one each: for thousands
    // of blocks of a few KiB at random places, the calls cost more than
    // the copies. All are done when it returns. Two threads may call it on
    // one file at once.
    virtual void readMany(std::span<ReadRequest> requests) const {
        for (ReadRequest& r : requests) r.result = readAt(r.offset, r.buffer, r.count);
    }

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

    // A hint that the view's bytes from offset on (count of them) will be
    // read soon, at random places: where the platform lets it, their pages
    // come into the process in one call now, instead of a fault at the
    // first touch of each. It waits for pages the system has not cached.
    // No effect on what any read delivers.
    virtual void bringInViewPages(std::int64_t offset, std::int64_t count) const {
        (void)offset, (void)count;
    }

    // A hint that count bytes from offset on will be read soon, in no
    // particular order: where the platform lets it, the system starts
    // reading them into its cache now, in the order they lie in the file,
    // so that later reads at random places find them there instead of
    // each waiting for the disk. No effect on what any read delivers.
    virtual void willRead(std::int64_t offset, std::int64_t count) const {
        (void)offset, (void)count;
    }

    // The stamp of the open file, or nothing when it cannot be read.
    virtual std::optional<FileStamp> stamp() const = 0;

    // The system's descriptor of the file, for copies made inside the
    // operating system (WritableFile::appendFrom); -1 where there is none,
    // and every byte is then read through readAt.
    virtual int descriptor() const { return -1; }
};

// What FileSystem::openRead gives: the file, or why it could not be
// opened (status.systemError() is the system's error number where there is
// one, 0 for a refusal of the file layer's own: a file that is not a
// regular file).
struct OpenResult {
    std::unique_ptr<ReadableFile> file;
    Status status;
};

// A file opened for writing. Writes go through a buffer of the
// implementation's choosing; every call says how it ended, naming the file
// and the cause of a failure. close() flushes; destroying an unclosed file
// closes it and drops any error.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    virtual Status write(const void* data, std::size_t size) = 0;
    // Hands buffered bytes to the operating system.
    virtual Status flush() = 0;
    // flush(), then waits until the bytes are on the disk.
    virtual Status sync() = 0;
    virtual Status close() = 0;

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

// What the creating calls give: the file, or why there is none.
struct CreateResult {
    std::unique_ptr<WritableFile> file;
    Status status;
};

// An exclusive lock held by this process; released on destruction, and by
// the system when the process dies.
//
// A lock file can carry a short record for whoever takes the lock next: an
// operation that is about to leave a file in a state only it knows of (the
// previous archive under a temporary name) writes what that state is, and
// clears the record once it is over. When the process dies in between, the
// next holder finds the record (LockAttempt::record) and can finish the
// work. While a record is held the lock file stays when the lock is
// released.
class FileLock {
public:
    virtual ~FileLock() = default;
    // Replaces the record with text (empty: clears it) and makes it durable.
    // Unsupported where the platform drops the lock file with the process.
    virtual Status record(std::string_view text) {
        (void)text;
        return Status::failure(StatusCode::Unsupported, {}, "the lock keeps no record here");
    }
};

struct LockAttempt {
    std::unique_ptr<FileLock> lock;  // set when the lock is held
    // Ok with a lock; InUse when another process holds it; otherwise why no
    // lock could be taken ("PATH: permission denied").
    Status status;
    // What the previous holder recorded and did not clear (see FileLock).
    std::string record;
    bool inUse() const { return status.code() == StatusCode::InUse; }
};

// The stamp of an open file (ReadableFile::stamp), or of the file a path
// leads to (following links); nothing when there is no file or its stamp
// cannot be read.
std::optional<FileStamp> stampOf(const ReadableFile* open);
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

// The file an archive path stands for: a symbolic link is followed to its
// final target (an operation works beside the target and leaves the link
// alone); any other path is returned as given.
std::filesystem::path resolveArchivePath(const std::filesystem::path& path);

// The name of a file that goes beside an archive: the archive's own name
// with suffix appended, or, where that would be longer than a file name may
// be, a short name made from the archive's name (the same archive always
// gives the same name) with suffix appended.
std::filesystem::path besideName(const std::filesystem::path& archive, std::string_view suffix);

// Whether anything (a file, a folder, a link, even a dangling one) has the
// name path.
bool nameTaken(const std::filesystem::path& path);

// The names that go beside an archive, made with besideName so that a name
// of any length has them:
//   "<archive>X"          the rebuilt archive while it is written, and until
//                         it takes the archive's place
//   "<archive>.bak"       the previous archive, kept after a rebuild
//   "<archive>.bakX"      the previous archive on its way to the backup
//                         name: a second name of it, or a whole copy
//   "<archive>.bak.part"  a copy of the archive while it is being made
//   "<archive>.bak2"      an archive that does not load, moved aside
//   "<archive>.lock"      the lock of the operations (lockPathOf)
std::filesystem::path temporaryPathOf(const std::filesystem::path& archive);
std::filesystem::path backupPathOf(const std::filesystem::path& archive);
std::filesystem::path pendingBackupPathOf(const std::filesystem::path& archive);
std::filesystem::path partialCopyPathOf(const std::filesystem::path& archive);
std::filesystem::path asidePathOf(const std::filesystem::path& archive);

// A path as text for the user: its native bytes on POSIX (exactly as
// given), UTF-8 on Windows.
std::string pathText(const std::filesystem::path& path);

// The lock file that guards an archive: "<archive>.lock" beside it, or a
// short name derived from the archive's name where that one would be too
// long for the file system.
std::filesystem::path lockPathOf(const std::filesystem::path& archive);

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The real file system of this machine.
    static FileSystem& system();

    // Opens path for reading as bytes (a wide name on Windows). Only a
    // regular file is opened: anything else (a folder, a pipe, a device) is
    // refused without waiting for a writer that may never come.
    virtual OpenResult openRead(const std::filesystem::path& path) = 0;

    // Creates path, or empties it if it exists, for writing.
    virtual CreateResult createForWrite(const std::filesystem::path& path) = 0;
    // Creates path as a new, empty file for writing; Exists when anything
    // (a file, a link, a folder) already has that name: a link is never
    // followed. When permissionsOf names a file, the new file gets its
    // permission bits, its access control lists and extended attributes
    // where the file system has them, and, where the process may set them,
    // its owner and group.
    virtual CreateResult createNew(const std::filesystem::path& path,
                                   const std::filesystem::path& permissionsOf = {}) = 0;
    // Takes the lock that lockFile (created when absent) stands for without
    // waiting. Releasing it removes lockFile, unless it holds a record.
    virtual LockAttempt lockExclusive(const std::filesystem::path& lockFile) = 0;
    // Removes a file; NotFound when it is absent.
    virtual Status remove(const std::filesystem::path& path) = 0;
    // Moves from to to; Exists, changing nothing, when to exists.
    virtual Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Gives the file existing the second name newName, which must be free:
    // Exists when it is taken, NotFound when existing is missing, and
    // Unsupported when this file system or this file allows no second name
    // here.
    virtual Status linkNoReplace(const std::filesystem::path& existing,
                                 const std::filesystem::path& newName) = 0;
    // Swaps the files named a and b in one step; Unsupported, changing
    // nothing, where the file system cannot.
    virtual Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Moves from to to in one step, replacing a file named to.
    virtual Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Whether path is a regular file that can be opened for reading (it is
    // opened and closed), and why not.
    virtual Status canOpenForRead(const std::filesystem::path& path) = 0;
    // True when both paths name the same existing file (by identity, not
    // spelling).
    virtual bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Makes the renames and removes in a folder durable, where the platform
    // needs that.
    virtual Status syncDirectory(const std::filesystem::path& dir) = 0;

    // Copies the file from to the new file to (created as createNew does,
    // with from's permissions), synced to the disk and closed. On failure
    // to is removed and the status names the file and the cause.
    Status copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to);
};

}  // namespace archive
