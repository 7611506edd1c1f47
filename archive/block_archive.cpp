#include "archive/block_archive.h"

#include "archive/file_system.h"

#include "archive/large_memory.h"
#include "archive/prefetch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace archive {

static_assert(sizeof(IndexEntry) == kEntrySize, "IndexEntry must be five packed int32 fields");

namespace {

// ---- platform part: open, length, positioned read, read-only mapping ----

// Length of the open file in bytes, or -1. One system call; the stream's
// position is untouched.
std::int64_t lengthOf(std::FILE* f) {
    if (!f) return -1;
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(_fileno(f), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
#else
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
#endif
}

// Reads up to count bytes at offset without moving the stream's position.
std::size_t readFromFile(std::FILE* f, std::int64_t offset, unsigned char* out, std::size_t count) {
    std::size_t done = 0;
#ifdef _WIN32
    const __int64 saved = _ftelli64(f);
    if (saved < 0 || _fseeki64(f, offset, SEEK_SET) != 0) return 0;
    done = std::fread(out, 1, count, f);
    std::clearerr(f);
    _fseeki64(f, saved, SEEK_SET);
#else
    const int fd = ::fileno(f);
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
#endif
    return done;
}

}  // namespace

// The index memory is not initialised before the read fills it, and a
// failed allocation is a null pointer.
void BlockArchive::IndexDeleter::operator()(IndexEntry* p) const { freeLarge(p, bytes); }

BlockArchive::BlockArchive() = default;

BlockArchive::~BlockArchive() { clear(); }

void BlockArchive::releaseMapping() {
#ifdef _WIN32
    if (mapping_) UnmapViewOfFile(mapping_);
    if (mappingHandle_) CloseHandle(static_cast<HANDLE>(mappingHandle_));
#else
    if (mapping_) ::munmap(const_cast<unsigned char*>(mapping_), static_cast<std::size_t>(mappingSize_));
#endif
    mapping_ = nullptr;
    mappingSize_ = 0;
    mappingHandle_ = nullptr;
}

void BlockArchive::clear() {
    releaseMapping();
    index_.reset();
    recordCount_ = 0;
    blockCounts_.fill(0);
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

std::string loadFailureText(const LoadFailure& f) {
    using Kind = LoadFailure::Kind;
    switch (f.kind) {
        case Kind::None: return "loaded";
        case Kind::Open:
        case Kind::Read: return systemErrorText(f.systemError);
        case Kind::ShortHeader:
            return "not a block archive: the file has " + groupedNumber(f.fileLength) +
                   (f.fileLength == 1 ? " byte" : " bytes") + ", too short for the record count";
        case Kind::NegativeCount:
            return "not a block archive: count " + groupedNumber(f.count) + " is negative";
        case Kind::IndexPastEnd:
            return "not a block archive: count " + groupedNumber(f.count) + " needs " +
                   groupedNumber(4 + std::int64_t{20} * f.count) + " bytes but the file has " +
                   groupedNumber(f.fileLength);
        case Kind::NoMemory:
            return "not enough memory for an index of " + groupedNumber(f.count) + " records";
        case Kind::ShortIndex:
            return "the file ended inside its index of " + groupedNumber(f.count) +
                   " records (did it change while it was read?)";
    }
    return "cannot be loaded";
}

namespace {

StatusCode statusCodeOf(const LoadFailure& f) {
    using Kind = LoadFailure::Kind;
    switch (f.kind) {
        case Kind::None: return StatusCode::Ok;
        case Kind::Open:
        case Kind::Read: return archive::statusCodeOf(f.systemError);
        case Kind::NoMemory: return StatusCode::NoMemory;
        case Kind::ShortHeader:
        case Kind::NegativeCount:
        case Kind::IndexPastEnd:
        case Kind::ShortIndex: break;
    }
    return StatusCode::NotAnArchive;
}

}  // namespace

Status BlockArchive::load(const std::filesystem::path& path) {
    clear();
    loadFailure_ = {};
    auto fail = [this, &path](LoadFailure::Kind kind, int systemError = 0) {
        loadFailure_.kind = kind;
        loadFailure_.systemError = systemError;
        if (kind == LoadFailure::Kind::Open || kind == LoadFailure::Kind::Read)
            return Status::fromSystemError(systemError, path);
        return Status::failure(statusCodeOf(loadFailure_), path, loadFailureText(loadFailure_));
    };
    errno = 0;
    stream_ = openForRead(path);
    if (!stream_) return fail(LoadFailure::Kind::Open, errno);

    // The length first, so that a short file is told apart from one that
    // cannot be read (a folder opens on some systems and fails at the read).
    errno = 0;
    const std::int64_t length = lengthOf(stream_);
    const int lengthError = errno;
    loadFailure_.fileLength = length;
    unsigned char header[kHeaderSize];
    errno = 0;
    if (std::fread(header, 1, kHeaderSize, stream_) != kHeaderSize) {
        if (std::ferror(stream_)) return fail(LoadFailure::Kind::Read, errno);
        return fail(LoadFailure::Kind::ShortHeader);
    }
    const std::int32_t count = decodeInt32(header);
    loadFailure_.count = count;
    if (count < 0) return fail(LoadFailure::Kind::NegativeCount);

    // A header may announce far more records than the file holds; refuse
    // before asking for the memory.
    const std::int64_t indexBytes = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(kEntrySize);
    if (length < 0) return fail(LoadFailure::Kind::Read, lengthError);
    if (static_cast<std::int64_t>(kHeaderSize) + indexBytes > length)
        return fail(LoadFailure::Kind::IndexPastEnd);
    if (static_cast<std::uint64_t>(indexBytes) > std::numeric_limits<std::size_t>::max())
        return fail(LoadFailure::Kind::NoMemory);

    std::unique_ptr<IndexEntry[], IndexDeleter> records;
    if (count > 0) {
        const auto bytes = static_cast<std::size_t>(indexBytes);
        records = std::unique_ptr<IndexEntry[], IndexDeleter>(
            static_cast<IndexEntry*>(allocateLarge(bytes)), IndexDeleter{bytes});
        if (!records) return fail(LoadFailure::Kind::NoMemory);
        // One read of the whole index straight into the array, then each
        // record decoded in place from its little-endian bytes.
        auto* raw = reinterpret_cast<unsigned char*>(records.get());
        errno = 0;
        if (std::fread(raw, kEntrySize, static_cast<std::size_t>(count), stream_) !=
            static_cast<std::size_t>(count))
            return std::ferror(stream_) ? fail(LoadFailure::Kind::Read, errno)
                                        : fail(LoadFailure::Kind::ShortIndex);
        for (std::int32_t i = 0; i < count; ++i) {
            unsigned char* p = raw + static_cast<std::size_t>(i) * kEntrySize;
            const IndexEntry e = decodeEntry(p);
            std::memcpy(p, &e, kEntrySize);
        }
    }

    index_ = std::move(records);
    recordCount_ = count;
    for (std::int32_t i = 0; i < count; ++i) {
        const int slot = counterSlot(index_[static_cast<std::size_t>(i)].file);
        if (slot >= 0) ++blockCounts_[static_cast<std::size_t>(slot)];
    }
    mapFile(length);
    return {};
}

void BlockArchive::mapFile(std::int64_t length) {
    if (length <= 0 || static_cast<std::uint64_t>(length) > std::numeric_limits<std::size_t>::max())
        return;
#ifdef _WIN32
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    if (file == INVALID_HANDLE_VALUE) return;
    HANDLE map = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!map) return;
    void* view = MapViewOfFile(map, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    if (!view) {
        CloseHandle(map);
        return;
    }
    mapping_ = static_cast<const unsigned char*>(view);
    mappingHandle_ = map;
#else
    void* view = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED,
                        ::fileno(stream_), 0);
    if (view == MAP_FAILED) return;
    mapping_ = static_cast<const unsigned char*>(view);
#endif
    mappingSize_ = length;
}

std::int32_t BlockArchive::fileSize() const {
    const std::int64_t length = lengthOf(stream_);
    if (length < 0) return -1;
    // File positions are 32-bit: a longer file reads as the largest one.
    return length > kMaxArchiveSize ? static_cast<std::int32_t>(kMaxArchiveSize)
                                    : static_cast<std::int32_t>(length);
}

bool BlockArchive::isValidEntry(std::int32_t i) const {
    if (!entryAt(i)) return false;  // rule 1, without measuring the file
    return isValidEntry(i, fileSize());
}

std::int32_t BlockArchive::blocksOfFile(std::int32_t id) const {
    const int slot = counterSlot(id);
    return slot < 0 ? 0 : blockCounts_[static_cast<std::size_t>(slot)];
}

std::size_t BlockArchive::readAt(std::int64_t offset, void* buffer, std::size_t count) const {
    if (!stream_ || offset < 0 || count == 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    if (mapping_ && offset < mappingSize_) {
        const auto available = static_cast<std::uint64_t>(mappingSize_ - offset);
        done = available < count ? static_cast<std::size_t>(available) : count;
        std::memcpy(out, mapping_ + offset, done);
        if (done == count) return done;
    }
    // Past the mapped length (the file may have grown) or without a mapping.
    return done + readFromFile(stream_, offset + static_cast<std::int64_t>(done), out + done, count - done);
}

void BlockArchive::prefetchAt(std::int64_t offset, std::size_t count) const {
    if (!mapping_ || offset < 0 || offset >= mappingSize_ || count == 0) return;
    // The first and the last cache line of the block's start; longer runs
    // are left to the processor's own prefetcher.
    const std::int64_t last = std::min<std::int64_t>(offset + static_cast<std::int64_t>(std::min<std::size_t>(count, 256)),
                                                     mappingSize_) - 1;
    prefetchMemory(mapping_ + offset);
    prefetchMemory(mapping_ + last);
}

}  // namespace archive
