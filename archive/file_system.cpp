#include "archive/file_system.h"
#include "archive/status.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace archive {
namespace {

constexpr std::size_t kWriteBufferSize = 1 << 20;

#ifdef _WIN32

class WinWritableFile final : public WritableFile {
public:
    explicit WinWritableFile(std::FILE* f) : f_(f) {}
    ~WinWritableFile() override {
        if (f_) std::fclose(f_);
    }
    bool write(const void* data, std::size_t size) override {
        return f_ && std::fwrite(data, 1, size, f_) == size;
    }
    bool flush() override { return f_ && std::fflush(f_) == 0; }
    bool sync() override { return flush() && _commit(_fileno(f_)) == 0; }
    bool close() override {
        if (!f_) return false;
        const bool ok = std::fclose(f_) == 0;
        f_ = nullptr;
        return ok;
    }

private:
    std::FILE* f_;
};

class WinFileLock final : public FileLock {
public:
    explicit WinFileLock(HANDLE h) : h_(h) {}
    ~WinFileLock() override { CloseHandle(h_); }

private:
    HANDLE h_;
};

// The error number (errno) that stands for a Windows error, so that every
// platform reports failures alike. path names the file the call was about:
// opening a folder is refused as access denied.
int errnoOf(DWORD error, const std::filesystem::path& path = {}) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED: {
            const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
            return EACCES;
        }
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

std::optional<FileStamp> stampOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return std::nullopt;
    FileStamp s;
    s.device = info.dwVolumeSerialNumber;
    s.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    s.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    s.modified = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                           info.ftLastWriteTime.dwLowDateTime);
    return s;
}

class WinReadableFile final : public ReadableFile {
public:
    explicit WinReadableFile(HANDLE h) : h_(h) {}
    ~WinReadableFile() override {
        if (view_.data) UnmapViewOfFile(view_.data);
        if (mapping_) CloseHandle(mapping_);
        CloseHandle(h_);
    }
    LengthResult length() const override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(h_, &size)) return {-1, errnoOf(GetLastError())};
        return {static_cast<std::int64_t>(size.QuadPart), 0};
    }
    ReadResult readAt(std::int64_t offset, void* buffer, std::size_t count) const override {
        ReadResult r;
        if (offset < 0) return r;
        auto* out = static_cast<unsigned char*>(buffer);
        while (r.bytes < count) {
            const std::uint64_t at = static_cast<std::uint64_t>(offset) + r.bytes;
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - r.bytes, DWORD{1} << 30));
            DWORD got = 0;
            if (!ReadFile(h_, out + r.bytes, want, &got, &where)) {
                const DWORD error = GetLastError();
                if (error != ERROR_HANDLE_EOF) r.error = errnoOf(error);
                break;
            }
            if (got == 0) break;
            r.bytes += got;
        }
        return r;
    }
    FileView map(std::int64_t size) override {
        if (view_.data || size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return view_;
        HANDLE mapping = CreateFileMappingW(h_, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!mapping) return {};
        void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
        if (!p) {
            CloseHandle(mapping);
            return {};
        }
        mapping_ = mapping;
        view_ = {static_cast<const unsigned char*>(p), size};
        return view_;
    }
    std::optional<FileStamp> stamp() const override { return stampOfHandle(h_); }

private:
    HANDLE h_;
    HANDLE mapping_ = nullptr;
    FileView view_;
};

class WinFileSystem final : public FileSystem {
public:
    OpenResult openRead(const std::filesystem::path& path) override {
        // Others may read and write the file meanwhile, as with _wfopen.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {nullptr, errnoOf(GetLastError(), path)};
        return {std::make_unique<WinReadableFile>(h), 0};
    }
    std::unique_ptr<WritableFile> createForWrite(const std::filesystem::path& path) override {
        std::FILE* f = _wfopen(path.c_str(), L"wb");
        if (!f) return nullptr;
        std::setvbuf(f, nullptr, _IOFBF, kWriteBufferSize);
        return std::make_unique<WinWritableFile>(f);
    }
    std::unique_ptr<WritableFile> createNew(const std::filesystem::path& path,
                                            const std::filesystem::path& permissionsOf) override {
        // CREATE_NEW fails on any existing name, a link included. A new
        // file takes the folder's inherited permissions.
        (void)permissionsOf;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // errno is what callers read the cause from, as on POSIX.
            const DWORD error = GetLastError();
            errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                                                                               : errnoOf(error, path);
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
        if (fd < 0) {
            CloseHandle(h);
            return nullptr;
        }
        std::FILE* f = _fdopen(fd, "wb");
        if (!f) {
            _close(fd);
            return nullptr;
        }
        std::setvbuf(f, nullptr, _IOFBF, kWriteBufferSize);
        return std::make_unique<WinWritableFile>(f);
    }
    LockAttempt lockExclusive(const std::filesystem::path& lockFile) override {
        // Opened without sharing, a second open fails until this handle is
        // closed (by us or by the end of the process), which also deletes
        // the file.
        LockAttempt attempt;
        HANDLE h = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
                attempt.inUse = true;
            else
                attempt.error = systemErrorText(errnoOf(error, lockFile));
            return attempt;
        }
        attempt.lock = std::make_unique<WinFileLock>(h);
        return attempt;
    }
    bool remove(const std::filesystem::path& path) override {
        return _wremove(path.c_str()) == 0;
    }
    bool renameNoReplace(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists.
        if (MoveFileW(from.c_str(), to.c_str())) return true;
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : errnoOf(error, to);
        return false;
    }
    bool canOpenForRead(const std::filesystem::path& path) override {
        std::FILE* f = openForRead(path);
        if (!f) return false;
        std::fclose(f);
        return true;
    }
    bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) override {
        std::error_code ec;
        return std::filesystem::equivalent(a, b, ec);
    }
    LinkResult linkNoReplace(const std::filesystem::path& existing,
                             const std::filesystem::path& newName) override {
        if (CreateHardLinkW(newName.c_str(), existing.c_str(), nullptr)) return LinkResult::Linked;
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
            error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return LinkResult::Failed;
        // A file system without hard links (FAT), or one that refuses it.
        return LinkResult::Refused;
    }
    bool exchange(const std::filesystem::path&, const std::filesystem::path&) override {
        return false;  // no such call
    }
    bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        errno = errnoOf(GetLastError(), to);
        return false;
    }
    // NTFS makes renames durable without a flush of the folder; what is
    // left to report is whether the folder is there.
    bool syncDirectory(const std::filesystem::path& dir) override {
        std::error_code ec;
        return dir.empty() || std::filesystem::is_directory(dir, ec);
    }
};

#else

std::optional<FileStamp> stampOfDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.file = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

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
        ReadResult r;
        if (offset < 0) return r;
        auto* out = static_cast<unsigned char*>(buffer);
        while (r.bytes < count) {
            const ssize_t n = ::pread(fd_, out + r.bytes, count - r.bytes,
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
    std::optional<FileStamp> stamp() const override { return stampOfDescriptor(fd_); }
    int descriptor() const override { return fd_; }

private:
    int fd_;
    FileView view_;
};

class PosixWritableFile final : public WritableFile {
public:
    explicit PosixWritableFile(int fd) : fd_(fd) { buffer_.reserve(kWriteBufferSize); }
    // Like fclose() on the Windows side: buffered bytes still go out.
    ~PosixWritableFile() override { (void)close(); }

    bool write(const void* data, std::size_t size) override {
        if (fd_ < 0) return false;
        const auto* p = static_cast<const unsigned char*>(data);
        // A write of half the buffer or more goes straight to the system
        // rather than being copied into the buffer first.
        if (buffer_.size() + size > kWriteBufferSize || size >= kWriteBufferSize / 2) {
            if (!flush()) return false;
            if (size >= kWriteBufferSize / 2) return writeAll(p, size);
        }
        buffer_.insert(buffer_.end(), p, p + size);
        return true;
    }

    bool flush() override {
        if (fd_ < 0) return false;
        const bool ok = writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    bool sync() override { return flush() && ::fsync(fd_) == 0; }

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

    bool close() override {
        if (fd_ < 0) return false;
        const bool flushed = flush();
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return flushed && closed;
    }

private:
    bool writeAll(const unsigned char* p, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
            noteWritten(n);
        }
        return true;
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
    std::vector<unsigned char> buffer_;
    off_t written_ = 0;           // bytes handed to the system so far
    off_t writebackStarted_ = 0;  // of those, bytes whose writeback was started
    bool kernelCopy_ = true;      // appendFrom may use copy_file_range
    bool earlyWriteback_ = true;  // noteWritten starts the writeback
};

bool linkThenUnlink(const char* from, const char* to) {
    // link() fails with EEXIST when the target exists, which is exactly the
    // no-replace rule; the source is removed only once the link is made.
    if (::link(from, to) != 0) return false;
    if (::unlink(from) != 0) {
        ::unlink(to);
        return false;
    }
    return true;
}

class PosixFileLock final : public FileLock {
public:
    PosixFileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    // Removed while still held, so that whoever locks the name next locks
    // a new file (see lockExclusive).
    ~PosixFileLock() override {
        (void)::unlink(path_.c_str());
        ::close(fd_);
    }

private:
    int fd_;
    std::filesystem::path path_;
};

class PosixFileSystem final : public FileSystem {
public:
    OpenResult openRead(const std::filesystem::path& path) override {
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return {nullptr, errno};
        return {std::make_unique<PosixReadableFile>(fd), 0};
    }

    std::unique_ptr<WritableFile> createForWrite(const std::filesystem::path& path) override {
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixWritableFile>(fd);
    }

    std::unique_ptr<WritableFile> createNew(const std::filesystem::path& path,
                                            const std::filesystem::path& permissionsOf) override {
        // O_EXCL fails on any existing name, a symbolic link included.
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return nullptr;
        struct stat model {};
        if (!permissionsOf.empty() && ::stat(permissionsOf.c_str(), &model) == 0) {
            // Owner and group only where allowed (another user's file keeps
            // ours); the mode after, since a change of owner may clear bits.
            if (::fchown(fd, model.st_uid, model.st_gid) != 0) {
                // Not allowed: the file stays ours, with the old mode below.
            }
            if (::fchmod(fd, model.st_mode & 07777) != 0) {
                ::close(fd);
                (void)::unlink(path.c_str());
                return nullptr;
            }
        }
        return std::make_unique<PosixWritableFile>(fd);
    }

    LockAttempt lockExclusive(const std::filesystem::path& lockFile) override {
        LockAttempt attempt;
        for (;;) {
            const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EINTR) continue;
                attempt.error = systemErrorText(errno);
                return attempt;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                if (error == EINTR) continue;
                if (error == EWOULDBLOCK) {
                    attempt.inUse = true;
                } else {
                    attempt.error = systemErrorText(error);
                }
                return attempt;
            }
            // The holder before us removes the file as it lets go; a lock on
            // a file that no longer has this name guards nothing: again.
            struct stat held {}, named {};
            if (::fstat(fd, &held) == 0 && ::lstat(lockFile.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                attempt.lock = std::make_unique<PosixFileLock>(fd, lockFile);
                return attempt;
            }
            ::close(fd);
        }
    }

    LinkResult linkNoReplace(const std::filesystem::path& existing,
                             const std::filesystem::path& newName) override {
        if (::link(existing.c_str(), newName.c_str()) == 0) return LinkResult::Linked;
        if (errno == EEXIST || errno == ENOENT) return LinkResult::Failed;
        // No hard links on this file system (EPERM, EOPNOTSUPP), protected
        // hard links (EPERM), no inodes or links left (ENOSPC, EMLINK)...
        return LinkResult::Refused;
    }

    bool exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
#if defined(__linux__) && defined(SYS_renameat2)
        constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
        return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kExchange) == 0;
#else
        (void)a, (void)b;
        return false;
#endif
    }

    bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    bool remove(const std::filesystem::path& path) override {
        return ::unlink(path.c_str()) == 0;
    }

    bool renameNoReplace(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
#if defined(__linux__) && defined(SYS_renameat2)
        constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
        if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kNoReplace) == 0)
            return true;
        // Filesystems without renameat2 support answer EINVAL or ENOSYS;
        // every other error is final.
        if (errno != EINVAL && errno != ENOSYS) return false;
#endif
        return linkThenUnlink(from.c_str(), to.c_str());
    }

    bool canOpenForRead(const std::filesystem::path& path) override {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        // POSIX opens a directory for reading, Windows does not; a
        // directory is no file on either.
        struct stat st {};
        const bool isFile = ::fstat(::fileno(f), &st) == 0 && !S_ISDIR(st.st_mode);
        std::fclose(f);
        return isFile;
    }

    bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) override {
        struct stat sa {}, sb {};
        if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    bool syncDirectory(const std::filesystem::path& dir) override {
        const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
        const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    }

};

#endif

}  // namespace

std::FILE* openForRead(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

bool FileSystem::copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    const OpenResult in = openRead(from);
    if (!in.file) return false;
    std::unique_ptr<WritableFile> out = createNew(to, from);
    if (!out) return false;
    std::vector<unsigned char> buffer(kWriteBufferSize);
    bool ok = true;
    for (std::int64_t at = 0;;) {
        const ReadResult got = in.file->readAt(at, buffer.data(), buffer.size());
        if (got.bytes > 0 && !out->write(buffer.data(), got.bytes)) {
            ok = false;
            break;
        }
        if (got.bytes < buffer.size()) {
            ok = got.error == 0;
            break;
        }
        at += static_cast<std::int64_t>(got.bytes);
    }
    ok = ok && out->sync();
    ok = out->close() && ok;
    out.reset();
    if (!ok) (void)remove(to);
    return ok;
}

ReplaceResult FileSystem::replaceKeepingBackup(const std::filesystem::path& from,
                                               const std::filesystem::path& to,
                                               const std::filesystem::path& backup) {
    switch (linkNoReplace(to, backup)) {
        case LinkResult::Linked:
            if (renameReplacing(from, to)) return ReplaceResult::Replaced;
            (void)remove(backup);
            return ReplaceResult::NotReplaced;
        case LinkResult::Failed:
            return ReplaceResult::NotReplaced;
        case LinkResult::Refused:
            break;
    }
    if (exchange(from, to)) {
        // The new file is in place; the previous one is under from.
        if (renameNoReplace(from, backup)) return ReplaceResult::Replaced;
        if (exchange(from, to)) return ReplaceResult::NotReplaced;
        return ReplaceResult::ReplacedBackupUnderFrom;
    }
    // The backup is a whole copy on the disk before the one rename that
    // replaces the previous file.
    if (!copyToNewFile(to, backup)) return ReplaceResult::NotReplaced;
    if (!syncDirectory(backup.parent_path()) || !renameReplacing(from, to)) {
        (void)remove(backup);
        return ReplaceResult::NotReplaced;
    }
    return ReplaceResult::Replaced;
}

std::optional<FileStamp> stampOf(const ReadableFile* open) {
    return open ? open->stamp() : std::nullopt;
}

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    const OpenResult opened = FileSystem::system().openRead(path);
    return stampOf(opened.file.get());
}

std::filesystem::path resolveArchivePath(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target;
}

std::filesystem::path temporaryPathOf(const std::filesystem::path& archive) {
    return besideName(archive, "X");
}

std::filesystem::path backupPathOf(const std::filesystem::path& archive) {
    return besideName(archive, ".bak");
}

std::string pathText(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

std::filesystem::path besideName(const std::filesystem::path& archive, std::string_view suffix) {
    std::filesystem::path name = archive;
    name += std::filesystem::path(std::string(suffix));
    constexpr std::size_t kLongestName = 255;
    if (name.filename().native().size() <= kLongestName) return name;
    // FNV-1a of the name: the same archive always gives the same name.
    std::uint64_t hash = 14695981039346656037ull;
    const std::filesystem::path filename = archive.filename();
    for (const auto c : filename.native()) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, ".%016llx", static_cast<unsigned long long>(hash));
    std::filesystem::path shortName = archive.parent_path() / text;
    shortName += std::filesystem::path(std::string(suffix));
    return shortName;
}

std::filesystem::path lockPathOf(const std::filesystem::path& archive) {
    return besideName(archive, ".lock");
}

FileSystem& FileSystem::system() {
#ifdef _WIN32
    static WinFileSystem fs;
#else
    static PosixFileSystem fs;
#endif
    return fs;
}

}  // namespace archive
