// The file layer on Windows: wide names, handles, no exchange of names.
#include "archive/file_system.h"
#include "archive/file_system_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <io.h>
#include <windows.h>

namespace archive {
namespace {

class WinWritableFile final : public WritableFile {
public:
    WinWritableFile(std::FILE* f, std::filesystem::path path) : f_(f), path_(std::move(path)) {}
    ~WinWritableFile() override {
        if (f_) std::fclose(f_);
    }
    Status write(const void* data, std::size_t size) override {
        if (!f_) return closedFile();
        if (std::fwrite(data, 1, size, f_) != size) return failed();
        return {};
    }
    Status flush() override {
        if (!f_) return closedFile();
        if (std::fflush(f_) != 0) return failed();
        return {};
    }
    Status sync() override {
        if (Status s = flush(); !s) return s;
        if (_commit(_fileno(f_)) != 0) return failed();
        return {};
    }
    Status close() override {
        if (!f_) return closedFile();
        const bool ok = std::fclose(f_) == 0;
        f_ = nullptr;
        if (!ok) return failed();
        return {};
    }

private:
    Status closedFile() const { return Status::failure(StatusCode::Failed, path_, "the file is closed"); }
    // The C runtime leaves the cause in errno.
    Status failed() const { return Status::fromSystemError(errno != 0 ? errno : EIO, path_); }

    std::FILE* f_;
    std::filesystem::path path_;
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
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_ACCESS_DENIED: {
            const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
            return EACCES;
        }
        // Another program holds the file open and does not share it.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

// True when another program holds path open without letting it be
// deleted or renamed. Windows refuses to move or replace such a file, often
// with "access denied" rather than a sharing violation, so a failed move is
// asked again this way before it is put down to permissions.
bool heldByAnotherProgram(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// A move of from to to that failed with error because another program
// holds one of them: the failure names that file; nothing otherwise.
std::optional<Status> heldFailure(DWORD error, const std::filesystem::path& from, const std::filesystem::path& to) {
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
        return std::nullopt;
    for (const std::filesystem::path* named : {&from, &to})
        if (heldByAnotherProgram(*named)) return Status::fromSystemError(EBUSY, *named);
    return std::nullopt;
}

Status lastError(const std::filesystem::path& path) {
    return Status::fromSystemError(errnoOf(GetLastError(), path), path);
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
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        s.changed = static_cast<std::int64_t>(basic.ChangeTime.QuadPart);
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

// Whether the open handle is a file on the disk (not a console, a pipe or a
// device), and why not.
Status diskFileOnly(HANDLE h, const std::filesystem::path& path) {
    if (GetFileType(h) == FILE_TYPE_DISK) return {};
    return notRegularFile(path);
}

class WinFileSystem final : public FileSystem {
public:
    OpenResult openRead(const std::filesystem::path& path) override {
        // Others may read and write the file meanwhile, as with _wfopen.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {nullptr, lastError(path)};
        if (Status kind = diskFileOnly(h, path); !kind) {
            CloseHandle(h);
            return {nullptr, std::move(kind)};
        }
        return {std::make_unique<WinReadableFile>(h), {}};
    }
    CreateResult createForWrite(const std::filesystem::path& path) override {
        std::FILE* f = _wfopen(path.c_str(), L"wb");
        if (!f) return {nullptr, Status::fromSystemError(errno != 0 ? errno : EIO, path)};
        std::setvbuf(f, nullptr, _IOFBF, kWriteBufferSize);
        return {std::make_unique<WinWritableFile>(f, path), {}};
    }
    CreateResult createNew(const std::filesystem::path& path, const std::filesystem::path& permissionsOf) override {
        // CREATE_NEW fails on any existing name, a link included. A new
        // file takes the folder's inherited permissions.
        (void)permissionsOf;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {nullptr, lastError(path)};
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
        if (fd < 0) {
            CloseHandle(h);
            return {nullptr, Status::fromSystemError(EMFILE, path)};
        }
        std::FILE* f = _fdopen(fd, "wb");
        if (!f) {
            _close(fd);
            return {nullptr, Status::fromSystemError(EMFILE, path)};
        }
        std::setvbuf(f, nullptr, _IOFBF, kWriteBufferSize);
        return {std::make_unique<WinWritableFile>(f, path), {}};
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
                attempt.status = Status::failure(StatusCode::InUse, lockFile, "in use by another program");
            else
                attempt.status = Status::fromSystemError(errnoOf(error, lockFile), lockFile);
            return attempt;
        }
        if (Status kind = diskFileOnly(h, lockFile); !kind) {
            CloseHandle(h);
            attempt.status = std::move(kind);
            return attempt;
        }
        attempt.lock = std::make_unique<WinFileLock>(h);
        return attempt;
    }
    Status remove(const std::filesystem::path& path) override {
        if (DeleteFileW(path.c_str())) return {};
        return lastError(path);
    }
    Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists.
        if (MoveFileW(from.c_str(), to.c_str())) return {};
        const DWORD error = GetLastError();
        if (std::optional<Status> held = heldFailure(error, from, to)) return std::move(*held);
        const std::filesystem::path& about =
            error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? from : to;
        return Status::fromSystemError(errnoOf(error, about), about);
    }
    Status canOpenForRead(const std::filesystem::path& path) override {
        OpenResult opened = openRead(path);
        return std::move(opened.status);
    }
    bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) override {
        std::error_code ec;
        return std::filesystem::equivalent(a, b, ec);
    }
    Status linkNoReplace(const std::filesystem::path& existing, const std::filesystem::path& newName) override {
        // A second name for a file that another program holds could be
        // neither moved nor removed again while it holds it, and the file
        // could not be replaced under its first name either: refused.
        if (heldByAnotherProgram(existing)) return Status::fromSystemError(EBUSY, existing);
        if (CreateHardLinkW(newName.c_str(), existing.c_str(), nullptr)) return {};
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return Status::fromSystemError(EEXIST, newName);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Status::fromSystemError(ENOENT, existing);
        // A file system without hard links (FAT), or one that refuses it.
        return Status::failure(StatusCode::Unsupported, newName, "no second name can be made here");
    }
    Status exchange(const std::filesystem::path&, const std::filesystem::path& b) override {
        return Status::failure(StatusCode::Unsupported, b, "names cannot be exchanged here");
    }
    Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD error = GetLastError();
        if (std::optional<Status> held = heldFailure(error, from, to)) return std::move(*held);
        return Status::fromSystemError(errnoOf(error, to), to);
    }
    // NTFS makes renames durable without a flush of the folder; what is
    // left to report is whether the folder is there.
    Status syncDirectory(const std::filesystem::path& dir) override {
        std::error_code ec;
        if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
        return Status::fromSystemError(ENOENT, dir);
    }
};

}  // namespace

FileSystem& FileSystem::system() {
    static WinFileSystem fs;
    return fs;
}

}  // namespace archive
