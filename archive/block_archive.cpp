#include "archive/block_archive.h"

#include "archive/input_guard.h"
#include "archive/large_memory.h"
#include "archive/two_threads.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace archive {

static_assert(sizeof(IndexEntry) == kEntrySize, "IndexEntry must be five packed int32 fields");

// The index memory is not initialised before the read fills it, and a
// failed allocation is a null pointer.
void BlockArchive::IndexDeleter::operator()(IndexEntry* p) const { freeLarge(p, bytes); }

BlockArchive::BlockArchive() = default;

BlockArchive::~BlockArchive() { clear(); }

void BlockArchive::clear() {
    clearKeepingMemory();
    spare_.reset();
}

void BlockArchive::clearKeepingMemory() {
    mapping_ = {};
    if (index_ && (!spare_ || index_.get_deleter().bytes > spare_.get_deleter().bytes))
        spare_ = std::move(index_);
    index_.reset();
    recordCount_ = 0;
    blockCounts_.fill(0);
    identity_ = {};
    file_.reset();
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

Status BlockArchive::load(const std::filesystem::path& path, FileSystem& fs) {
    // The previous index's memory is read into again when the new one fits;
    // whatever is not used is freed when the load ends.
    clearKeepingMemory();
    std::unique_ptr<IndexEntry[], IndexDeleter> spare = std::move(spare_);
    loadFailure_ = {};
    auto fail = [this, &path](LoadFailure::Kind kind, int systemError = 0) {
        loadFailure_.kind = kind;
        loadFailure_.systemError = systemError;
        if (kind == LoadFailure::Kind::Open || kind == LoadFailure::Kind::Read)
            return Status::fromSystemError(systemError, path);
        return Status::failure(statusCodeOf(loadFailure_), path, loadFailureText(loadFailure_));
    };
    OpenResult opened = fs.openRead(path);
    if (!opened.file) {
        if (opened.status.systemError() == 0) {
            // Refused by the file layer itself (not a regular file).
            loadFailure_.kind = LoadFailure::Kind::Open;
            return std::move(opened.status);
        }
        return fail(LoadFailure::Kind::Open, opened.status.systemError());
    }
    file_ = std::move(opened.file);
    // Taken before anything is read: a change while the load reads shows
    // as a stamp that is no longer the file's.
    const FileStamp stampAtOpen = file_->stamp().value_or(FileStamp{});
    IndexHasher hasher;

    // The length first, so that a short file is told apart from one that
    // cannot be read (a folder opens on some systems and fails at the read).
    const LengthResult length = file_->length();
    if (length.bytes < 0) return fail(LoadFailure::Kind::Read, length.error);
    loadFailure_.fileLength = length.bytes;
    unsigned char header[kHeaderSize];
    const ReadResult headerRead = file_->readAt(0, header, kHeaderSize);
    if (headerRead.error != 0) return fail(LoadFailure::Kind::Read, headerRead.error);
    if (headerRead.bytes != kHeaderSize) return fail(LoadFailure::Kind::ShortHeader);
    hasher.update(header, kHeaderSize);
    const std::int32_t count = decodeInt32(header);
    loadFailure_.count = count;
    if (count < 0) return fail(LoadFailure::Kind::NegativeCount);

    // A header may announce far more records than the file holds; refuse
    // before asking for the memory.
    const std::int64_t indexBytes = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(kEntrySize);
    if (static_cast<std::int64_t>(kHeaderSize) + indexBytes > length.bytes)
        return fail(LoadFailure::Kind::IndexPastEnd);
    if (static_cast<std::uint64_t>(indexBytes) > std::numeric_limits<std::size_t>::max())
        return fail(LoadFailure::Kind::NoMemory);

    std::unique_ptr<IndexEntry[], IndexDeleter> records;
    if (count > 0) {
        const auto bytes = static_cast<std::size_t>(indexBytes);
        if (spare && bytes <= spare.get_deleter().bytes && bytes >= spare.get_deleter().bytes / 2) {
            records = std::move(spare);
        } else {
            spare.reset();
            records = std::unique_ptr<IndexEntry[], IndexDeleter>(
                static_cast<IndexEntry*>(allocateLarge(bytes)), IndexDeleter{bytes});
        }
        if (!records) return fail(LoadFailure::Kind::NoMemory);
        // One read of the whole index straight into the array, then each
        // record decoded in place from its little-endian bytes.
        auto* raw = reinterpret_cast<unsigned char*>(records.get());
        const ReadResult indexRead = file_->readAt(kHeaderSize, raw, bytes);
        if (indexRead.error != 0) return fail(LoadFailure::Kind::Read, indexRead.error);
        if (indexRead.bytes != bytes) return fail(LoadFailure::Kind::ShortIndex);
        if constexpr (std::endian::native == std::endian::little) {
            // The bytes as read are the records already: nothing to decode,
            // and nothing writes them while a large index is hashed on a
            // second thread and counted on this one.
            auto hash = [&hasher, raw, bytes] { hasher.update(raw, bytes); };
            auto countRecords = [this, &records, count] { countFiles(records.get(), count); };
            if (static_cast<std::size_t>(count) >= kTwoThreadsFrom) {
                runOnTwoThreads(countRecords, hash);
            } else {
                hash();
                countRecords();
            }
        } else {
            hasher.update(raw, bytes);
            for (std::int32_t i = 0; i < count; ++i) {
                unsigned char* p = raw + static_cast<std::size_t>(i) * kEntrySize;
                const IndexEntry e = decodeEntry(p);
                std::memcpy(p, &e, kEntrySize);
            }
            countFiles(records.get(), count);
        }
    }

    index_ = std::move(records);
    recordCount_ = count;
    // Blocks are read through the view where there is one: no system call
    // per block.
    mapping_ = file_->map(length.bytes);
    identity_.stamp = stampAtOpen;
    identity_.indexHash = hasher.value();
    return {};
}

void BlockArchive::countFiles(const IndexEntry* records, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const int slot = counterSlot(records[i].file);
        if (slot >= 0) ++blockCounts_[static_cast<std::size_t>(slot)];
    }
}

std::int32_t BlockArchive::fileSize() const {
    if (!file_) return -1;
    return static_cast<std::int32_t>(addressableLength(file_->length().bytes));
}

bool BlockArchive::isValidEntry(std::int32_t i) const {
    if (!entryAt(i)) return false;  // rule 1, without measuring the file
    return isValidEntry(i, fileSize());
}

std::int32_t BlockArchive::blocksOfFile(std::int32_t id) const {
    const int slot = counterSlot(id);
    return slot < 0 ? 0 : blockCounts_[static_cast<std::size_t>(slot)];
}

std::size_t BlockArchive::readBeyondView(std::int64_t offset, void* buffer, std::size_t count) const {
    if (!file_ || offset < 0 || count == 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    if (mapping_.data && offset < mapping_.size) {
        const auto available = static_cast<std::uint64_t>(mapping_.size - offset);
        done = available < count ? static_cast<std::size_t>(available) : count;
        std::memcpy(out, mapping_.data + offset, done);
        if (done == count) return done;
    }
    // Past the mapped length (the file may have grown) or without a view.
    const ReadResult r = file_->readAt(offset + static_cast<std::int64_t>(done), out + done, count - done);
    if (r.error != 0) MappedInputGuard::noteReadFailure(r.error);
    return done + r.bytes;
}

std::size_t BlockArchive::readDirect(std::int64_t offset, void* buffer, std::size_t count) const {
    if (!file_ || offset < 0 || count == 0) return 0;
    const ReadResult r = file_->readAt(offset, buffer, count);
    if (r.error != 0) MappedInputGuard::noteReadFailure(r.error);
    return r.bytes;
}

void BlockArchive::readDirectMany(std::span<ReadRequest> requests) const {
    if (!file_) {
        for (ReadRequest& r : requests) r.result = {};
        return;
    }
    file_->readMany(requests);
    for (ReadRequest& r : requests)
        if (r.result.error != 0) MappedInputGuard::noteReadFailure(r.result.error);
}

void BlockArchive::willRead(std::int64_t offset, std::int64_t count) const {
    // The length measured at load: the hint needs no call of its own.
    const std::int64_t length = loadFailure_.fileLength;
    if (file_ && offset >= 0 && count > 0 && length > offset)
        file_->willRead(offset, std::min(count, length - offset));
}

}  // namespace archive
