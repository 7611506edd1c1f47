// The file layer on POSIX systems (Linux first: copy_file_range,
// renameat2, sync_file_range and extended attributes where there are).
#include "archive/file_system.h"
#include "archive/file_system_impl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#ifdef BLOCK_IO_URING
#include <liburing.h>
#endif

namespace archive {
namespace {

std::optional<FileStamp> stampOfDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.file = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// Reads and writes on fd wait again, as they would without O_NONBLOCK.
void clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Opens path without waiting: a pipe with no writer, or a device, would
// otherwise hold the open (or every read after it) forever. Only a regular
// file is kept, in blocking mode again. flags are added to O_NONBLOCK and
// O_CLOEXEC; mode is for O_CREAT.
int openRegular(const std::filesystem::path& path, int flags, Status& status, mode_t mode = 0666) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        status = Status::fromSystemError(errno, path);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        status = Status::fromSystemError(errno, path);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        status = S_ISDIR(st.st_mode) ? Status::fromSystemError(EISDIR, path) : notRegularFile(path);
        ::close(fd);
        return -1;
    }
    clearNonBlocking(fd);
    status = {};
    return fd;
}

// readAt on fd: every byte asked for, unless the file ends first or a read
// fails.
ReadResult readFully(int fd, std::int64_t offset, void* buffer, std::size_t count) {
    ReadResult r;
    if (offset < 0) return r;
    auto* out = static_cast<unsigned char*>(buffer);
    while (r.bytes < count) {
        const ssize_t n = ::pread(fd, out + r.bytes, count - r.bytes,
                                  static_cast<off_t>(offset) + static_cast<off_t>(r.bytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errno;
            break;
        }
        if (n == 0) break;
        r.bytes += static_cast<std::size_t>(n);
    }
    return r;
}

#ifdef BLOCK_IO_URING
// Reads handed to Linux a queue at a time (io_uring): one system call for
// a whole queue of blocks instead of one each. Reads the system's cache
// holds are done inside that call; the others go to the disk together.
// Whatever the queue does not deliver whole (a short read, an error, a
// signal) is read again by pread, so each result is exactly what
// readFully gives.
class ReadQueue {
public:
    ReadQueue() : ready_(io_uring_queue_init(kDepth, &ring_, 0) == 0) {}
    ~ReadQueue() {
        if (ready_) io_uring_queue_exit(&ring_);
    }
    ReadQueue(const ReadQueue&) = delete;
    ReadQueue& operator=(const ReadQueue&) = delete;

    // False where the system offers no such queue (an old kernel, or one
    // that refuses it to this process): reads are then made one by one.
    bool ready() const { return ready_; }

    void read(int fd, std::span<ReadRequest> requests) {
        for (std::size_t from = 0; from < requests.size(); from += kDepth)
            readSome(fd, requests.subspan(from, std::min<std::size_t>(kDepth, requests.size() - from)));
    }

private:
    static constexpr unsigned kDepth = 64;
    // A longer read than this goes by pread: the queue's counts are 32-bit.
    static constexpr std::size_t kLongest = std::size_t{1} << 30;

    void readSome(int fd, std::span<ReadRequest> requests) {
        unsigned inFlight = 0;
        std::array<bool, kDepth> queued{};
        for (std::size_t i = 0; i < requests.size(); ++i) {
            ReadRequest& r = requests[i];
            r.result = {};
            io_uring_sqe* sqe = nullptr;
            if (!ready_ || r.offset < 0 || r.count == 0 || r.count > kLongest ||
                !(sqe = io_uring_get_sqe(&ring_))) {
                r.result = readFully(fd, r.offset, r.buffer, r.count);
                continue;
            }
            io_uring_prep_read(sqe, fd, r.buffer, static_cast<unsigned>(r.count),
                               static_cast<std::uint64_t>(r.offset));
            io_uring_sqe_set_data64(sqe, i);
            queued[i] = true;
            ++inFlight;
        }
        // Every read queued is waited for, whatever comes between: the
        // system writes into the callers' buffers until it reports the read
        // done.
        while (inFlight > 0) {
            const int submitted = io_uring_submit_and_wait(&ring_, 1);
            if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN && submitted != -EBUSY) {
                // Not a state a working queue reaches: it is not used again,
                // and what it has not reported is read by pread.
                ready_ = false;
                for (std::size_t i = 0; i < requests.size(); ++i)
                    if (queued[i]) finish(fd, requests[i], -EIO);
                return;
            }
            io_uring_cqe* cqe;
            unsigned head, seen = 0;
            io_uring_for_each_cqe(&ring_, head, cqe) {
                const auto i = static_cast<std::size_t>(io_uring_cqe_get_data64(cqe));
                finish(fd, requests[i], cqe->res);
                queued[i] = false;
                ++seen;
            }
            io_uring_cq_advance(&ring_, seen);
            inFlight -= seen;
        }
    }

    static void finish(int fd, ReadRequest& r, int res) {
        if (res < 0) {
            r.result = readFully(fd, r.offset, r.buffer, r.count);
            return;
        }
        const auto got = static_cast<std::size_t>(res);
        if (got == 0 || got >= r.count) {
            r.result = {got, 0};
            return;
        }
        const ReadResult rest = readFully(fd, r.offset + res, static_cast<unsigned char*>(r.buffer) + got,
                                          r.count - got);
        r.result = {got + rest.bytes, rest.error};
    }

    io_uring ring_{};
    bool ready_;
};
#endif

class PosixReadableFile final : public ReadableFile {
public:
    explicit PosixReadableFile(int fd) : fd_(fd) {}
    ~PosixReadableFile() override {
        if (view_.data) ::munmap(const_cast<unsigned char*>(view_.data), static_cast<std::size_t>(view_.size));
        ::close(fd_);
    }
    LengthResult length() const override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return {-1, errno};
        return {static_cast<std::int64_t>(st.st_size), 0};
    }
    ReadResult readAt(std::int64_t offset, void* buffer, std::size_t count) const override {
        return readFully(fd_, offset, buffer, count);
    }
    void readMany(std::span<ReadRequest> requests) const override {
#ifdef BLOCK_IO_URING
        // A few reads are not worth setting up the queue for; a queue busy
        // on another thread is not waited for.
        constexpr std::size_t kQueueFrom = 4;
        if (requests.size() >= kQueueFrom) {
            const std::unique_lock<std::mutex> lock(queueMutex_, std::try_to_lock);
            if (lock.owns_lock()) {
                if (!queue_) queue_ = std::make_unique<ReadQueue>();
                if (queue_->ready()) {
                    queue_->read(fd_, requests);
                    return;
                }
            }
        }
#endif
        ReadableFile::readMany(requests);
    }
    FileView map(std::int64_t size) override {
        if (view_.data || size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return view_;
        void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) return {};
        view_ = {static_cast<const unsigned char*>(p), size};
        return view_;
    }
    void releaseViewPages() const override {
        if (view_.data)
            (void)::madvise(const_cast<unsigned char*>(view_.data), static_cast<std::size_t>(view_.size),
                            MADV_DONTNEED);
    }
    void bringInViewPages(std::int64_t offset, std::int64_t count) const override {
#ifdef MADV_POPULATE_READ
        if (!view_.data || offset < 0 || count <= 0 || offset >= view_.size) return;
        constexpr std::int64_t kPage = 4096;
        const std::int64_t from = offset / kPage * kPage;
        const std::int64_t end = std::min(view_.size, offset + count);
        // A page the file no longer reaches (another program cut it short)
        // fails the call, which the hint ignores: the reads find out.
        (void)::madvise(const_cast<unsigned char*>(view_.data) + from, static_cast<std::size_t>(end - from),
                        MADV_POPULATE_READ);
#else
        (void)offset, (void)count;
#endif
    }
    void willRead(std::int64_t offset, std::int64_t count) const override {
        // Linux starts no more than one read-ahead window's worth (often
        // 128 KiB) per call, however long the range: the range goes in
        // steps of that size, in file order. The calls return once the reads
        // are queued; a full queue makes them wait for the disk, which is
        // the pace the blocks can be had at anyway.
        constexpr std::int64_t kStep = std::int64_t{128} << 10;
        if (offset < 0 || count <= 0) return;
        for (std::int64_t at = offset, end = offset + count; at < end; at += kStep)
            (void)::posix_fadvise(fd_, static_cast<off_t>(at), static_cast<off_t>(std::min(kStep, end - at)),
                                  POSIX_FADV_WILLNEED);
    }
    std::optional<FileStamp> stamp() const override { return stampOfDescriptor(fd_); }
    int descriptor() const override { return fd_; }

private:
    int fd_;
    FileView view_;
#ifdef BLOCK_IO_URING
    mutable std::mutex queueMutex_;
    mutable std::unique_ptr<ReadQueue> queue_;  // made at the first readMany that pays for it
#endif
};

class PosixWritableFile final : public WritableFile {
public:
    PosixWritableFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
        buffer_.reserve(kWriteBufferSize);
    }
    // Like fclose() on the Windows side: buffered bytes still go out.
    ~PosixWritableFile() override { (void)close(); }

    Status write(const void* data, std::size_t size) override {
        if (fd_ < 0) return closedFile();
        const auto* p = static_cast<const unsigned char*>(data);
        // A write of half the buffer or more goes straight to the system
        // rather than being copied into the buffer first.
        if (buffer_.size() + size > kWriteBufferSize || size >= kWriteBufferSize / 2) {
            if (Status s = flush(); !s) return s;
            if (size >= kWriteBufferSize / 2) return writeAll(p, size);
        }
        buffer_.insert(buffer_.end(), p, p + size);
        return {};
    }

    Status flush() override {
        if (fd_ < 0) return closedFile();
        Status s = writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return s;
    }

    Status sync() override {
        if (Status s = flush(); !s) return s;
        if (::fsync(fd_) != 0) return Status::fromSystemError(errno, path_);
        return {};
    }

    void setEarlyWriteback(bool on) override { earlyWriteback_ = on; }

    std::int64_t appendFrom(const ReadableFile* source, std::int64_t offset, std::size_t count) override {
#ifdef __linux__
        const int in = source ? source->descriptor() : -1;
        if (fd_ < 0 || !kernelCopy_ || in < 0 || offset < 0) return -1;
        if (!flush()) return -1;
        loff_t from = offset;
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::copy_file_range(in, &from, fd_, nullptr, count - done, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && done == 0) {
                // Filesystems or kernels that cannot copy between these two
                // files; read() and write() will do from now on.
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                    errno == EBADF) {
                    kernelCopy_ = false;
                    return -1;
                }
            }
            if (n <= 0) break;  // the source ended, or an error the caller meets again
            done += static_cast<std::size_t>(n);
        }
        noteWritten(static_cast<off_t>(done));
        return static_cast<std::int64_t>(done);
#else
        (void)source, (void)offset, (void)count;
        return -1;
#endif
    }

    Status close() override {
        if (fd_ < 0) return closedFile();
        Status flushed = flush();
        const bool closed = ::close(fd_) == 0;
        const int error = errno;
        fd_ = -1;
        if (!flushed) return flushed;
        if (!closed) return Status::fromSystemError(error, path_);
        return {};
    }

private:
    Status closedFile() const { return Status::failure(StatusCode::Failed, path_, "the file is closed"); }

    Status writeAll(const unsigned char* p, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Status::fromSystemError(errno, path_);
            }
            if (n == 0) return Status::fromSystemError(EIO, path_);
            p += n;
            size -= static_cast<std::size_t>(n);
            noteWritten(n);
        }
        return {};
    }

    void noteWritten(off_t n) {
        written_ += n;
#ifdef __linux__
        // Start writing back what has piled up, without waiting for it, so
        // that a sync() at the end finds little left to do.
        if (earlyWriteback_ && written_ - writebackStarted_ >= kWritebackStep) {
            (void)::sync_file_range(fd_, writebackStarted_, written_ - writebackStarted_,
                                    SYNC_FILE_RANGE_WRITE);
            writebackStarted_ = written_;
        }
#endif
    }

    static constexpr off_t kWritebackStep = off_t{16} << 20;

    int fd_;
    std::filesystem::path path_;
    std::vector<unsigned char> buffer_;
    off_t written_ = 0;           // bytes handed to the system so far
    off_t writebackStarted_ = 0;  // of those, bytes whose writeback was started
    bool kernelCopy_ = true;      // appendFrom may use copy_file_range
    bool earlyWriteback_ = true;  // noteWritten starts the writeback
};

// The longest record a lock file holds; a longer text is not a record of
// ours.
constexpr std::size_t kLongestRecord = 4096;

class PosixFileLock final : public FileLock {
public:
    PosixFileLock(int fd, std::filesystem::path path, bool writable, bool holdsRecord)
        : fd_(fd), path_(std::move(path)), writable_(writable), holdsRecord_(holdsRecord) {}
    // Removed while still held, so that whoever locks the name next locks
    // a new file (see lockExclusive); kept while it holds a record.
    ~PosixFileLock() override {
        if (!holdsRecord_) (void)::unlink(path_.c_str());
        ::close(fd_);
    }

    Status record(std::string_view text) override {
        if (!writable_) return Status::fromSystemError(EACCES, path_);
        if (text.size() > kLongestRecord)
            return Status::failure(StatusCode::TooLarge, path_, "the record is too long");
        if (::ftruncate(fd_, 0) != 0) return Status::fromSystemError(errno, path_);
        holdsRecord_ = false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Status::fromSystemError(n < 0 ? errno : EIO, path_);
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd_) != 0) return Status::fromSystemError(errno, path_);
        holdsRecord_ = !text.empty();
        return {};
    }

private:
    int fd_;
    std::filesystem::path path_;
    bool writable_;
    bool holdsRecord_;
};

// Copies the access control lists and other extended attributes of the file
// model is open as onto the file fd. Attributes that this process may not
// set (the system's and the security modules' own, another user's) are
// left out; the file keeps its permission bits then.
void copyExtendedAttributes(int model, int fd) {
#ifdef __linux__
    const ssize_t listSize = ::flistxattr(model, nullptr, 0);
    if (listSize <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(listSize));
    const ssize_t got = ::flistxattr(model, names.data(), names.size());
    if (got <= 0) return;
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        const ssize_t size = ::fgetxattr(model, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = ::fgetxattr(model, name, value.data(), value.size());
        if (read < 0) continue;
        (void)::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(read), 0);
    }
#else
    (void)model, (void)fd;
#endif
}

class PosixFileSystem final : public FileSystem {
public:
    OpenResult openRead(const std::filesystem::path& path) override {
        Status status;
        const int fd = openRegular(path, O_RDONLY, status);
        if (fd < 0) return {nullptr, std::move(status)};
        return {std::make_unique<PosixReadableFile>(fd), {}};
    }

    CreateResult createForWrite(const std::filesystem::path& path) override {
        // Without waiting: a pipe that no program reads is refused at once
        // instead of holding the open forever.
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return {nullptr, Status::fromSystemError(errno, path)};
        clearNonBlocking(fd);
        return {std::make_unique<PosixWritableFile>(fd, path), {}};
    }

    CreateResult createNew(const std::filesystem::path& path,
                           const std::filesystem::path& permissionsOf) override {
        // O_EXCL fails on any existing name, a symbolic link included.
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return {nullptr, Status::fromSystemError(errno, path)};
        if (!permissionsOf.empty()) {
            Status modelStatus;
            const int model = openRegular(permissionsOf, O_RDONLY, modelStatus);
            struct stat st {};
            if (model >= 0 && ::fstat(model, &st) == 0) {
                // Owner and group only where allowed (another user's file
                // keeps ours); the mode after, since a change of owner may
                // clear bits; the access control lists last, since a change
                // of mode rewrites the list's mask.
                if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                    // Not allowed: the file stays ours, with the old mode below.
                }
                if (::fchmod(fd, st.st_mode & 07777) != 0) {
                    const int error = errno;
                    ::close(model);
                    ::close(fd);
                    (void)::unlink(path.c_str());
                    return {nullptr, Status::fromSystemError(error, path)};
                }
                copyExtendedAttributes(model, fd);
            }
            if (model >= 0) ::close(model);
        }
        return {std::make_unique<PosixWritableFile>(fd, path), {}};
    }

    LockAttempt lockExclusive(const std::filesystem::path& lockFile) override {
        LockAttempt attempt;
        for (;;) {
            // Read and write, for the record; read only where the file is
            // another user's and lets us read it.
            Status status;
            bool writable = true;
            int fd = openRegular(lockFile, O_RDWR | O_CREAT | O_NOFOLLOW, status);
            if (fd < 0 && status.systemError() == EACCES) {
                writable = false;
                fd = openRegular(lockFile, O_RDONLY | O_NOFOLLOW, status);
            }
            if (fd < 0) {
                attempt.status = std::move(status);
                return attempt;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                if (error == EINTR) continue;
                attempt.status = error == EWOULDBLOCK
                                     ? Status::failure(StatusCode::InUse, lockFile, "in use by another program")
                                     : Status::fromSystemError(error, lockFile);
                return attempt;
            }
            // The holder before us removes the file as it lets go; a lock on
            // a file that no longer has this name guards nothing: again.
            struct stat held {}, named {};
            if (::fstat(fd, &held) == 0 && ::lstat(lockFile.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                // A holder that died may have left a record.
                char text[kLongestRecord + 1];
                ssize_t n;
                do {
                    n = ::pread(fd, text, sizeof text, 0);
                } while (n < 0 && errno == EINTR);
                if (n > 0 && static_cast<std::size_t>(n) <= kLongestRecord)
                    attempt.record.assign(text, static_cast<std::size_t>(n));
                attempt.lock = std::make_unique<PosixFileLock>(fd, lockFile, writable, !attempt.record.empty());
                return attempt;
            }
            ::close(fd);
        }
    }

    Status linkNoReplace(const std::filesystem::path& existing, const std::filesystem::path& newName) override {
        if (::link(existing.c_str(), newName.c_str()) == 0) return {};
        const int error = errno;
        if (error == EEXIST) return Status::fromSystemError(error, newName);
        if (error == ENOENT) return Status::fromSystemError(error, existing);
        // No hard links on this file system (EPERM, EOPNOTSUPP), protected
        // hard links (EPERM), no inodes or links left (ENOSPC, EMLINK)...
        return Status::failure(StatusCode::Unsupported, newName,
                               "no second name can be made here: " + systemErrorText(error));
    }

    Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
#if defined(__linux__) && defined(SYS_renameat2)
        constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
        if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kExchange) == 0) return {};
        const int error = errno;
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            return Status::failure(StatusCode::Unsupported, b, "names cannot be exchanged here");
        return Status::fromSystemError(error, b);
#else
        (void)a;
        return Status::failure(StatusCode::Unsupported, b, "names cannot be exchanged here");
#endif
    }

    Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        return Status::fromSystemError(errno, errno == ENOENT ? from : to);
    }

    Status remove(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) == 0) return {};
        return Status::fromSystemError(errno, path);
    }

    Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
#if defined(__linux__) && defined(SYS_renameat2)
        constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
        if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kNoReplace) == 0)
            return {};
        // Filesystems without renameat2 support answer EINVAL or ENOSYS;
        // every other error is final.
        if (errno != EINVAL && errno != ENOSYS) return Status::fromSystemError(errno, errno == ENOENT ? from : to);
#endif
        // link() fails with EEXIST when the target exists, which is exactly
        // the no-replace rule; the source is removed only once the link is
        // made.
        if (::link(from.c_str(), to.c_str()) != 0) return Status::fromSystemError(errno, errno == ENOENT ? from : to);
        if (::unlink(from.c_str()) != 0) {
            const int error = errno;
            (void)::unlink(to.c_str());
            return Status::fromSystemError(error, from);
        }
        return {};
    }

    Status canOpenForRead(const std::filesystem::path& path) override {
        Status status;
        const int fd = openRegular(path, O_RDONLY, status);
        if (fd >= 0) ::close(fd);
        return status;
    }

    bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) override {
        struct stat sa {}, sb {};
        if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    Status syncDirectory(const std::filesystem::path& dir) override {
        const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
        const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Status::fromSystemError(errno, d);
        Status status;
        if (::fsync(fd) != 0) status = Status::fromSystemError(errno, d);
        ::close(fd);
        return status;
    }
};

}  // namespace

FileSystem& FileSystem::system() {
    static PosixFileSystem fs;
    return fs;
}

}  // namespace archive
