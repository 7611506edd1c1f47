// The platform-independent part of the file layer: names beside an
// archive, stamps, and the copy made of the calls of a FileSystem.
#include "archive/file_system.h"
#include "archive/file_system_impl.h"
#include "archive/status.h"

#include <cstdio>
#include <system_error>
#include <string>
#include <vector>

namespace archive {

Status FileSystem::copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    OpenResult in = openRead(from);
    if (!in.file) return std::move(in.status);
    CreateResult created = createNew(to, from);
    // Returning here skips the removal at the end, so a file that already had the name to is left
    // as it was.
    if (!created.file) return std::move(created.status);
    WritableFile& out = *created.file;
    std::vector<unsigned char> buffer(kWriteBufferSize);
    Status status;
    for (std::int64_t at = 0;;) {
        const ReadResult got = in.file->readAt(at, buffer.data(), buffer.size());
        // Bytes that arrived before a read error are still written, and a failed write is reported
        // ahead of that error.
        if (got.bytes > 0) status = out.write(buffer.data(), got.bytes);
        if (!status) break;
        if (got.error != 0) {
            status = Status::fromSystemError(got.error, from);
            break;
        }
        // A short read without an error is the end of the source; a source of exactly two 1 MiB
        // buffers takes a third read that delivers 0 bytes.
        if (got.bytes < buffer.size()) break;
        at += static_cast<std::int64_t>(got.bytes);
    }
    if (status) status = out.sync();
    // Closed even after a failure, but its status counts only when nothing failed earlier, so the
    // first cause is the one returned.
    Status closed = out.close();
    if (status) status = std::move(closed);
    created.file.reset();
    if (!status) (void)remove(to);
    return status;
}

std::optional<FileStamp> stampOf(const ReadableFile* open) {
    return open ? open->stamp() : std::nullopt;
}

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    // A failed open leaves file null, which the other overload turns into nothing.
    const OpenResult opened = FileSystem::system().openRead(path);
    return stampOf(opened.file.get());
}

std::filesystem::path resolveArchivePath(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    // A dangling link makes canonical fail, and the link's own path is returned instead.
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target;
}

std::filesystem::path temporaryPathOf(const std::filesystem::path& archive) {
    return besideName(archive, "X");
}

std::filesystem::path backupPathOf(const std::filesystem::path& archive) {
    return besideName(archive, ".bak");
}

std::filesystem::path pendingBackupPathOf(const std::filesystem::path& archive) {
    return besideName(archive, ".bakX");
}

std::filesystem::path partialCopyPathOf(const std::filesystem::path& archive) {
    return besideName(archive, ".bak.part");
}

std::filesystem::path asidePathOf(const std::filesystem::path& archive) {
    return besideName(archive, ".bak2");
}

std::string pathText(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

bool nameTaken(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::filesystem::path besideName(const std::filesystem::path& archive, std::string_view suffix) {
    std::filesystem::path name = archive;
    name += std::filesystem::path(std::string(suffix));
    constexpr std::size_t kLongestName = 255;
    // The limit covers the last path component with its suffix: a name of 250 characters still
    // takes .lock (255) but not .bak.part (259), so one archive can have both kinds of name.
    if (name.filename().native().size() <= kLongestName) return name;
    // FNV-1a of the name: the same archive always gives the same name.
    std::uint64_t hash = 14695981039346656037ull;
    const std::filesystem::path filename = archive.filename();
    // Only the file name is hashed, not the folder, since the result stays in the archive's own
    // folder.
    for (const auto c : filename.native()) {
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ull;
    }
    // A dot, 16 hex digits and the terminator take 18 of the 24 bytes.
    char text[24];
    std::snprintf(text, sizeof text, ".%016llx", static_cast<unsigned long long>(hash));
    std::filesystem::path shortName = archive.parent_path() / text;
    shortName += std::filesystem::path(std::string(suffix));
    return shortName;
}

std::filesystem::path lockPathOf(const std::filesystem::path& archive) {
    return besideName(archive, ".lock");
}

}  // namespace archive
