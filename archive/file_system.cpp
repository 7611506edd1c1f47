#include "archive/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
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

class WinFileSystem final : public FileSystem {
public:
    std::unique_ptr<WritableFile> createForWrite(const std::filesystem::path& path) override {
        std::FILE* f = _wfopen(path.c_str(), L"wb");
        if (!f) return nullptr;
        std::setvbuf(f, nullptr, _IOFBF, kWriteBufferSize);
        return std::make_unique<WinWritableFile>(f);
    }
    bool remove(const std::filesystem::path& path) override {
        return _wremove(path.c_str()) == 0;
    }
    bool renameNoReplace(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists.
        return MoveFileW(from.c_str(), to.c_str()) != 0;
    }
    bool canOpenForRead(const std::filesystem::path& path) override {
        std::FILE* f = _wfopen(path.c_str(), L"rb");
        if (!f) return false;
        std::fclose(f);
        return true;
    }
    bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) override {
        std::error_code ec;
        return std::filesystem::equivalent(a, b, ec);
    }
    bool replaceKeepingBackup(const std::filesystem::path& from, const std::filesystem::path& to,
                              const std::filesystem::path& backup) override {
        // As on POSIX: the previous file gets its backup name as a second
        // link, then the new file replaces it in one move.
        if (!CreateHardLinkW(backup.c_str(), to.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
                error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                error == ERROR_ACCESS_DENIED)
                return false;
            // A file system without hard links (FAT): two moves.
            return FileSystem::replaceKeepingBackup(from, to, backup);
        }
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(backup.c_str());
            return false;
        }
        return true;
    }
    // NTFS makes renames durable without a flush of the folder; what is
    // left to report is whether the folder is there.
    bool syncDirectory(const std::filesystem::path& dir) override {
        std::error_code ec;
        return dir.empty() || std::filesystem::is_directory(dir, ec);
    }
};

#else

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

    std::int64_t appendFrom(std::FILE* source, std::int64_t offset, std::size_t count) override {
#ifdef __linux__
        if (fd_ < 0 || !kernelCopy_ || !source || offset < 0) return -1;
        if (!flush()) return -1;
        const int in = ::fileno(source);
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

class PosixFileSystem final : public FileSystem {
public:
    std::unique_ptr<WritableFile> createForWrite(const std::filesystem::path& path) override {
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixWritableFile>(fd);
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

    bool replaceKeepingBackup(const std::filesystem::path& from, const std::filesystem::path& to,
                              const std::filesystem::path& backup) override {
        // A hard link gives the previous file its backup name while it keeps
        // its own; link() fails when the backup name is taken.
        if (::link(to.c_str(), backup.c_str()) != 0) {
            if (errno == EEXIST || errno == ENOENT) return false;
            // A file system without hard links: two moves.
            return FileSystem::replaceKeepingBackup(from, to, backup);
        }
        // rename() replaces to in one step.
        if (::rename(from.c_str(), to.c_str()) != 0) {
            ::unlink(backup.c_str());
            return false;
        }
        return true;
    }
};

#endif

}  // namespace

bool FileSystem::replaceKeepingBackup(const std::filesystem::path& from, const std::filesystem::path& to,
                                      const std::filesystem::path& backup) {
    if (!renameNoReplace(to, backup)) return false;
    if (renameNoReplace(from, to)) return true;
    (void)renameNoReplace(backup, to);
    return false;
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
