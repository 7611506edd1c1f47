#include "archive/archive_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>
#include <cstring>
#include <memory>
#include <string>

#include "archive/file_system.h"
#include "archive/large_memory.h"
#include "archive/prefetch.h"
#include "archive/status.h"

namespace archive {

namespace {

// Block bytes travel through one buffer of this size. It is larger than the
// output's own buffer, so full chunks go to the disk without another copy.
constexpr std::size_t kCopyBufferSize = std::size_t{4} << 20;

// How many keys ahead the passes ask for the records (and, one step later,
// the block bytes) they will need: the index and the blocks are read in key
// order, which is random order in memory.
constexpr std::size_t kAhead = 16;

// A block of at least this length, or a run of blocks that lie back to back
// in their source and together are, is copied by the operating system, file
// to file: its bytes never pass through this process nor its view of the
// input. Below it the call costs more than copying through the buffer (on
// Linux, per block: 50,000 blocks of 2-4 KiB took five times the system time
// that way; a 1 GB archive of blocks up to 64 KiB took a third of the
// processor time and a tenth of the memory at 4 KiB than at 64 KiB). A run
// stops growing at the upper bound so that progress still moves along.
constexpr std::int64_t kShortestRun = std::int64_t{4} << 10;
constexpr std::int64_t kLongestRun = std::int64_t{64} << 20;

void prefetchRecord(const BuildOrder& order, const BlockSource& source, std::size_t k) {
    if (k < order.size()) {
        if (const IndexEntry* e = source.resolve(order[k])) prefetchMemory(e);
    }
}

// Sets length to the sum of the (non-negative) sizes of the records the keys
// name, or returns false when a key names no record. The keys are in key
// order, the records in random order; rather than visiting the records in
// that order, this marks each named position in a bitmap (small enough to
// stay in cache) and then sums the marked records in index order.
bool measureBlocks(const BuildOrder& order, const BlockSource& source, std::int64_t& length) {
    struct Marks {
        const BlockArchive* archive = nullptr;
        std::vector<std::uint64_t> bits;
    };
    std::array<Marks, 2> marks;
    marks[0].archive = &source.archiveOf(SortKey::merge(0, 0, SortKey::kExisting, 0));
    marks[1].archive = &source.archiveOf(SortKey::merge(0, 0, SortKey::kPatch, 0));
    for (auto& m : marks) m.bits.assign(static_cast<std::size_t>(m.archive->recordCount()) / 64 + 1, 0);

    auto blockSize = [](const IndexEntry& e) { return static_cast<std::int64_t>(std::max<std::int32_t>(e.size, 0)); };
    std::int64_t sum = 0;
    for (const SortKey& key : order) {
        const BlockArchive* a = &source.archiveOf(key);
        Marks& m = a == marks[0].archive ? marks[0] : marks[1];
        const IndexEntry* e = a->entryAt(key.position);
        if (!e) return false;
        const auto word = static_cast<std::size_t>(key.position) / 64;
        const std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(key.position) % 64);
        if (m.bits[word] & bit) {
            sum += blockSize(*e);  // a second key for the same record
        } else {
            m.bits[word] |= bit;
        }
    }
    const int archives = marks[0].archive == marks[1].archive ? 1 : 2;
    for (int i = 0; i < archives; ++i) {
        const Marks& m = marks[static_cast<std::size_t>(i)];
        const IndexEntry* index = m.archive->index();
        for (std::size_t w = 0; w < m.bits.size(); ++w) {
            for (std::uint64_t bits = m.bits[w]; bits != 0; bits &= bits - 1)
                sum += blockSize(index[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))]);
        }
    }
    length = sum;
    return true;
}

WriteResult failure(std::string error, std::int32_t shortBlocks = 0) {
    WriteResult r;
    r.ok = false;
    r.shortBlocks = shortBlocks;
    r.error = std::move(error);
    return r;
}

}  // namespace

// The output is byte for byte what writing each record in place as its
// block is appended would give; it is produced in three passes instead:
// check the keys and the final length, write the whole index (rewriting
// each source record's offset), then stream the blocks, advancing progress
// as each one is copied.
WriteResult ArchiveWriter::write(WritableFile& out, const BuildOrder& order,
                                 const BlockSource& source, ProgressSink& progress) {
    const std::size_t n = order.size();
    const auto maxRecords = static_cast<std::size_t>((kMaxArchiveSize - kHeaderSize) / kEntrySize);
    if (n > maxRecords) return failure("too many records for one archive");

    // Pass 1: every key names a record, and the archive fits 32-bit offsets.
    const std::int64_t dataStart =
        static_cast<std::int64_t>(kHeaderSize) + static_cast<std::int64_t>(n * kEntrySize);
    std::int64_t length = 0;
    if (!measureBlocks(order, source, length)) {
        for (std::size_t k = 0; k < n; ++k) {
            const SortKey key = order[k];
            if (!source.resolve(key)) return failure("key " + key.text() + " names no record");
        }
        return failure("a key names no record");
    }
    if (dataStart + length > kMaxArchiveSize)
        return failure("the rebuilt archive would be longer than 2147483647 bytes");

    struct Buffer {
        unsigned char* p = static_cast<unsigned char*>(allocateLarge(kCopyBufferSize));
        ~Buffer() { freeLarge(p, kCopyBufferSize); }
    } buffer;
    if (!buffer.p) return failure("out of memory");
    unsigned char* const buf = buffer.p;
    std::size_t fill = 0;
    auto drain = [&]() {
        const bool ok = fill == 0 || out.write(buf, fill);
        fill = 0;
        return ok;
    };

    // Where each block comes from, in key order, so that the block pass
    // reads a list front to back instead of the index at random. It lives
    // in the space the keys' sort is done with, where there is one: memory
    // touched for the first time is slow to come by.
    struct From {
        std::int32_t offset;
        std::int32_t size;
    };
    // One 64-bit word a block: the offset in the low half, the size in the
    // high half.
    struct FromList {
        std::size_t bytes = 0;
        std::uint64_t* p = nullptr;
        bool owned = false;
        FromList(std::size_t n, std::uint64_t* spare) : p(spare) {
            if (!p) {
                bytes = n * sizeof(std::uint64_t);
                p = static_cast<std::uint64_t*>(allocateLarge(bytes));
                owned = true;
            }
        }
        ~FromList() {
            if (owned) freeLarge(p, bytes);
        }
        FromList(const FromList&) = delete;
        FromList& operator=(const FromList&) = delete;
        void set(std::size_t k, std::int32_t offset, std::int32_t size) {
            p[k] = static_cast<std::uint32_t>(offset) |
                   std::uint64_t{static_cast<std::uint32_t>(size)} << 32;
        }
        From operator[](std::size_t k) const {
            return {static_cast<std::int32_t>(static_cast<std::uint32_t>(p[k])),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(p[k] >> 32))};
        }
    } from(n, order.spareSpace());
    if (n > 0 && !from.p) return failure("out of memory");

    // Pass 2: count and index, with every new offset computed up front.
    // Each source record's offset is rewritten here, after its old value
    // went to the list: a record that two keys name is read the second time
    // from where the first copy put it, as copying one block after the
    // other would.
    encodeInt32(buf, static_cast<std::int32_t>(n));
    fill = kHeaderSize;
    std::int64_t next = dataStart;
    for (std::size_t k = 0; k < n; ++k) {
        if (kCopyBufferSize - fill < kEntrySize && !drain()) return failure("cannot write the output");
        prefetchRecord(order, source, k + kAhead);
        IndexEntry* e = source.resolve(order[k]);
        from.set(k, e->offset, e->size);
        e->offset = static_cast<std::int32_t>(next);
        encodeEntry(buf + fill, *e);
        fill += kEntrySize;
        next += std::max<std::int32_t>(e->size, 0);
    }

    // Pass 3: the blocks, back to back.
    std::int32_t shortBlocks = 0;
    // Copies count bytes from at through the buffer; the part the source
    // does not deliver (it ended, or a read failed) is zeros, so every later
    // offset still holds. False when the output fails.
    auto copyBuffered = [&](const BlockArchive& archive, std::int64_t at, std::size_t count,
                            bool& isShort) {
        while (count > 0) {
            if (fill == kCopyBufferSize && !drain()) return false;
            const std::size_t want = std::min(count, kCopyBufferSize - fill);
            const std::size_t got = isShort ? 0 : archive.readAt(at, buf + fill, want);
            if (got < want) {
                std::memset(buf + fill + got, 0, want - got);
                isShort = true;
            }
            fill += want;
            at += static_cast<std::int64_t>(want);
            count -= want;
        }
        return true;
    };
    auto sizeOf = [](const From& f) { return static_cast<std::size_t>(std::max<std::int32_t>(f.size, 0)); };
    bool kernelCopy = true;
    for (std::size_t k = 0; k < n;) {
        const BlockArchive& archive = source.archiveOf(order[k]);

        // A long block, or blocks that already lie back to back in one
        // source file (an archive that is sorted, or nearly), go out in one
        // copy inside the operating system when they are long enough to pay
        // for the call.
        std::size_t runEnd = k;
        const std::int64_t runStart = from[k].offset;
        std::int64_t runLength = 0;
        if (kernelCopy && runStart >= 0) {
            while (runEnd < n && runLength < kLongestRun) {
                const From f = from[runEnd];
                if (f.size < 0 || f.offset != runStart + runLength ||
                    (runEnd > k && &source.archiveOf(order[runEnd]) != &archive))
                    break;
                runLength += f.size;
                ++runEnd;
            }
        }
        if (runLength >= kShortestRun) {
            if (!drain()) return failure("cannot write the output", shortBlocks);
            const std::int64_t got =
                out.appendFrom(archive.stream(), runStart, static_cast<std::size_t>(runLength));
            if (got < 0) {
                kernelCopy = false;  // this block again, through the buffer
                continue;
            }
            // Where the copy stopped short, the rest of the run goes
            // through the buffer.
            std::int64_t copiedTo = runStart + got;
            for (; k < runEnd; ++k) {
                const std::int64_t at = from[k].offset;
                const std::int64_t end = at + from[k].size;
                if (end > copiedTo) {
                    const std::int64_t rest = std::max(at, copiedTo);
                    bool isShort = false;
                    if (!copyBuffered(archive, rest, static_cast<std::size_t>(end - rest), isShort))
                        return failure("cannot write the output", shortBlocks);
                    if (isShort) ++shortBlocks;
                    copiedTo = end;
                }
                progress.setPosition(static_cast<std::int32_t>(k + 1));
            }
            continue;
        }

        if (k + kAhead < n && from[k + kAhead].size < kShortestRun) {
            const From soon = from[k + kAhead];
            source.archiveOf(order[k + kAhead]).prefetchAt(soon.offset, sizeOf(soon));
        }
        bool isShort = false;
        if (!copyBuffered(archive, from[k].offset, sizeOf(from[k]), isShort))
            return failure("cannot write the output", shortBlocks);
        if (isShort) ++shortBlocks;
        ++k;
        progress.setPosition(static_cast<std::int32_t>(k));
    }

    if (!drain() || !out.flush()) return failure("cannot write the output", shortBlocks);
    WriteResult result;
    result.shortBlocks = shortBlocks;
    return result;
}

// New blocks come from files of any length, which nothing has checked
// against the format's 32-bit offsets yet: the length is measured first,
// then index and blocks go out through one buffer.
WriteResult ArchiveWriter::writeBlocks(WritableFile& out, std::span<const IndexEntry> records,
                                       BlockFeed& blocks, ProgressSink& progress) {
    const std::size_t n = records.size();
    const std::int64_t dataStart =
        static_cast<std::int64_t>(kHeaderSize) + static_cast<std::int64_t>(n * kEntrySize);
    std::int64_t length = dataStart;
    for (const IndexEntry& e : records) length += std::max<std::int32_t>(e.size, 0);
    if (length > kMaxArchiveSize)
        return failure("output past 2 GiB: the archive would be " + groupedNumber(length) +
                       " bytes, more than the " + groupedNumber(kMaxArchiveSize) +
                       " an archive can address");

    std::vector<unsigned char> buffer(std::min<std::size_t>(
        kCopyBufferSize, std::max<std::int64_t>(length, static_cast<std::int64_t>(kHeaderSize))));
    std::size_t fill = 0;
    auto drain = [&]() {
        const bool ok = fill == 0 || out.write(buffer.data(), fill);
        fill = 0;
        return ok;
    };

    encodeInt32(buffer.data(), static_cast<std::int32_t>(n));
    fill = kHeaderSize;
    std::int64_t next = dataStart;
    for (IndexEntry e : records) {
        if (buffer.size() - fill < kEntrySize && !drain()) return failure("cannot write the output");
        e.offset = static_cast<std::int32_t>(next);
        encodeEntry(buffer.data() + fill, e);
        fill += kEntrySize;
        next += std::max<std::int32_t>(e.size, 0);
    }

    for (std::size_t k = 0; k < n; ++k) {
        auto left = static_cast<std::int64_t>(std::max<std::int32_t>(records[k].size, 0));
        // One more read past the end, which must find nothing.
        for (bool atEnd = false; !atEnd;) {
            if (fill == buffer.size() && !drain()) return failure("cannot write the output");
            atEnd = left == 0;
            // Past the end, the read goes to the free part of the buffer,
            // and anything it delivers is a failure.
            const std::size_t want =
                atEnd ? buffer.size() - fill
                      : static_cast<std::size_t>(
                            std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size() - fill)));
            const std::int64_t got = blocks.read(k, buffer.data() + fill, want);
            if (got < 0) return failure("block " + std::to_string(k) + " cannot be read");
            if (atEnd ? got != 0 : got == 0)
                return failure("block " + std::to_string(k) + " does not hold exactly " +
                               std::to_string(records[k].size) + " bytes");
            if (static_cast<std::uint64_t>(got) > want)
                return failure("block " + std::to_string(k) + " delivered more than asked for");
            fill += static_cast<std::size_t>(got);
            left -= got;
        }
        progress.setPosition(static_cast<std::int32_t>(k + 1));
    }

    if (!drain() || !out.flush()) return failure("cannot write the output");
    return WriteResult{};
}

}  // namespace archive
