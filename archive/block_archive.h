// BlockArchive: one block archive opened for reading.
//
// load() reads the header and the whole index into memory, counts the
// records of each recognised data file and keeps the file open, so that
// ArchiveWriter can copy block bytes out of it. Every read goes through a
// FileSystem (the real one unless the caller hands in another). The archive
// owns its index and its file and is never copied.
//
// Typical life: construct; load(); queries; clear() or another load();
// destruction (which clears).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "archive/archive_identity.h"
#include "archive/file_id_table.h"
#include "archive/file_system.h"
#include "archive/index_entry.h"
#include "archive/prefetch.h"
#include "archive/status.h"
#include "archive/validity.h"

namespace archive {

// Why the last load() failed, recorded where it failed, so that a caller can
// tell the user without looking at the file again.
struct LoadFailure {
    enum class Kind {
        None,          // the last load succeeded (or none was made)
        Open,          // the file could not be opened: systemError
        Read,          // a read failed: systemError
        ShortHeader,   // fileLength < 4 bytes
        NegativeCount, // count < 0
        IndexPastEnd,  // 4 + 20 * count > fileLength
        NoMemory,      // the index of count records could not be allocated
        ShortIndex,    // the file ended inside the index
    };
    Kind kind = Kind::None;
    int systemError = 0;            // errno (or the platform's equivalent)
    std::int32_t count = 0;         // the header's record count, once read
    std::int64_t fileLength = -1;   // the file's length, once known
};

// Why a load failed, in the words of a tool, e.g. "not a block archive:
// count 16,777,276 needs 335,545,524 bytes but the file has 5,974".
std::string loadFailureText(const LoadFailure& failure);

class BlockArchive {
public:
    BlockArchive();
    ~BlockArchive();
    BlockArchive(const BlockArchive&) = delete;
    BlockArchive& operator=(const BlockArchive&) = delete;

    // Clears, then opens path through fs for reading and reads header and
    // index. Fails when the file cannot be opened or read, is shorter than 4
    // bytes, announces a negative count, an index longer than the file or
    // one that cannot be allocated, or holds fewer whole records than
    // announced; the status then names path and that cause. After a failure
    // the archive holds no records and loadFailure() has the details; the
    // file may stay open until clear(), the next load() or destruction.
    // fs must outlive the loaded archive (its file is read until clear()).
    Status load(const std::filesystem::path& path, FileSystem& fs = FileSystem::system());

    // What the loaded archive was read from: its file's stamp and the hash
    // of its header and index as stored, taken by load(). Compared with the
    // file under the name (checkUnchanged) before an operation trusts that
    // its blocks are still where the index says.
    const ArchiveIdentity& identity() const { return identity_; }

    // Why the last load() failed; Kind::None after a successful one.
    const LoadFailure& loadFailure() const { return loadFailure_; }

    // Releases the index, closes the file, zeroes every count. Harmless on
    // an empty archive.
    void clear();

    // The same, except that the index's memory stays allocated for the next
    // load(), which reads into it when the new index fits (and is not far
    // smaller). A repair releases the archive before it swaps the files and
    // loads the new one right after: memory the process already touched is
    // much cheaper than fresh pages. clear() or a load() frees what is kept.
    void clearKeepingMemory();

    // The record at index position i, modifiable (the writer rewrites
    // offsets), or nullptr when there is no index or i is out of range.
    IndexEntry* entryAt(std::int32_t i) {
        return index_ && i >= 0 && i < recordCount_ ? &index_[static_cast<std::size_t>(i)] : nullptr;
    }
    const IndexEntry* entryAt(std::int32_t i) const {
        return index_ && i >= 0 && i < recordCount_ ? &index_[static_cast<std::size_t>(i)] : nullptr;
    }

    // Current length of the open file in bytes, or -1 without a file (or
    // when it cannot be measured). One system call.
    std::int32_t fileSize() const;

    // Whether there is a record at i (0 <= i < recordCount) and it passes
    // the validity rule (archive/validity.h) against the file's length
    // measured now.
    bool isValidEntry(std::int32_t i) const;

    // The same with a length measured by the caller. A pass over all
    // records takes fileSize() once and uses this (nothing in such a pass
    // changes the file).
    bool isValidEntry(std::int32_t i, std::int64_t fileLength) const {
        const IndexEntry* e = entryAt(i);
        return e && isValid(*e, fileLength);
    }

    // Number of records of a file identifier: its blockCounts slot, or 0
    // for an unrecognised identifier.
    std::int32_t blocksOfFile(std::int32_t id) const;

    // The record count N from the header; 0 while nothing is loaded.
    std::int32_t recordCount() const { return recordCount_; }

    // For each counter slot, the number of records (valid or not) whose
    // file maps to it.
    const std::array<std::int32_t, kFileIdCount>& blockCounts() const { return blockCounts_; }

    // The whole index in file order: recordCount() records, or nullptr.
    IndexEntry* index() { return index_.get(); }
    const IndexEntry* index() const { return index_.get(); }

    // The open file, or nullptr: what the operations take the stamp of
    // and the writer copies from inside the operating system. It has no
    // read position; a caller reads it at any offset.
    const ReadableFile* stream() const { return file_.get(); }

    // Copies up to count bytes starting at absolute file position offset
    // into buffer and returns how many were delivered: fewer when the file
    // ends (or a read fails) first, 0 without a file or for a negative
    // offset. A read that fails is reported to MappedInputGuard, so that an
    // operation does not take the zeros in its place for the file's bytes.
    // This is how the writer reads blocks; it makes no system call per
    // block where the platform lets it map the file, and a block that the
    // view holds whole is copied without any call: for millions of blocks
    // of a few bytes, a call each costs more than the copy.
    std::size_t readAt(std::int64_t offset, void* buffer, std::size_t count) const {
        if (mapping_.data && offset >= 0 && offset < mapping_.size &&
            count <= static_cast<std::uint64_t>(mapping_.size - offset)) {
            copyBytes(static_cast<unsigned char*>(buffer), mapping_.data + offset, count);
            return count;
        }
        return readBeyondView(offset, buffer, count);
    }

    // The same, always by a read call on the file, never through its view:
    // the process holds no more of the file than the caller's buffer. For
    // blocks of a few KiB and more, read at random places, this costs less
    // than touching the view's pages and keeps memory from growing with the
    // archive.
    std::size_t readDirect(std::int64_t offset, void* buffer, std::size_t count) const;

    // readDirect of each request: its result says what arrived and, when a
    // read failed, why (reported to MappedInputGuard as readDirect does).
    // The reads go to the system together where it allows (see
    // ReadableFile::readMany).
    void readDirectMany(std::span<ReadRequest> requests) const;

    // A hint that the count bytes at offset (as far as the file reached at
    // load()) will be read soon, at random places (see
    // ReadableFile::willRead). No effect on results.
    void willRead(std::int64_t offset, std::int64_t count) const;

    // The file's length as load() found it; -1 before it was measured.
    std::int64_t lengthAtLoad() const { return loadFailure_.fileLength; }

    // A hint that count bytes at offset will be read soon: where the file is
    // mapped, asks the processor to start fetching them. No effect on
    // results.
    void prefetchAt(std::int64_t offset, std::size_t count) const {
        if (!mapping_.data || offset < 0 || offset >= mapping_.size || count == 0) return;
        // The first and the last cache line of the block's start; longer
        // runs are left to the processor's own prefetcher.
        const std::int64_t end = offset + static_cast<std::int64_t>(count < 256 ? count : 256);
        prefetchMemory(mapping_.data + offset);
        prefetchMemory(mapping_.data + (end < mapping_.size ? end : mapping_.size) - 1);
    }

    // Lets the pages of the file's view that reads have touched leave the
    // process (the system keeps them cached); see
    // ReadableFile::releaseViewPages.
    void releaseViewPages() const {
        if (file_) file_->releaseViewPages();
    }

    // A hint that the view's bytes from offset on will be read soon at
    // random places; see ReadableFile::bringInViewPages.
    void bringInViewPages(std::int64_t offset, std::int64_t count) const {
        if (file_ && mapping_.data) file_->bringInViewPages(offset, count);
    }

private:
    // readAt of bytes that the view does not hold whole (or without one).
    std::size_t readBeyondView(std::int64_t offset, void* buffer, std::size_t count) const;

    // Copies count bytes. Blocks of 4 to 32 bytes are copied in two
    // overlapping moves, without calling the library's copy: gathering
    // millions of 16-byte blocks spent a third of its time in that call.
    static void copyBytes(unsigned char* to, const unsigned char* from, std::size_t count) {
        auto twoMoves = [&](auto word) {
            constexpr std::size_t w = sizeof word;
            decltype(word) head, tail;
            std::memcpy(&head, from, w);
            std::memcpy(&tail, from + count - w, w);
            std::memcpy(to, &head, w);
            std::memcpy(to + count - w, &tail, w);
        };
        struct Wide {
            std::uint64_t a, b;
        };
        if (count >= 16 && count <= 32) {
            twoMoves(Wide{});
        } else if (count >= 8 && count < 16) {
            twoMoves(std::uint64_t{});
        } else if (count >= 4 && count < 8) {
            twoMoves(std::uint32_t{});
        } else {
            std::memcpy(to, from, count);
        }
    }

    // Adds count records to blockCounts_.
    void countFiles(const IndexEntry* records, std::int32_t count);

    struct IndexDeleter {
        std::size_t bytes;  // what was allocated
        void operator()(IndexEntry* p) const;
    };

    std::int32_t recordCount_ = 0;
    std::array<std::int32_t, kFileIdCount> blockCounts_{};
    std::unique_ptr<IndexEntry[], IndexDeleter> index_;
    // An index's memory kept for the next load (clearKeepingMemory), or
    // nullptr.
    std::unique_ptr<IndexEntry[], IndexDeleter> spare_;
    std::unique_ptr<ReadableFile> file_;
    LoadFailure loadFailure_;
    ArchiveIdentity identity_;

    // Read-only view of the file taken at load, where the file allows one;
    // it goes with file_.
    FileView mapping_;
};

}  // namespace archive
