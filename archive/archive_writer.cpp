#include "archive/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/file_system.h"

namespace archive {

namespace {

// Block bytes travel through one buffer of this size. It is larger than the
// output's own buffer, so full chunks go to the disk without another copy.
constexpr std::size_t kCopyBufferSize = std::size_t{4} << 20;

WriteResult failure(std::string error, std::int32_t shortBlocks = 0) {
    WriteResult r;
    r.ok = false;
    r.shortBlocks = shortBlocks;
    r.error = std::move(error);
    return r;
}

}  // namespace

// The output is byte for byte what writing each record in place as its
// block is appended would give; it is produced in three sequential passes
// instead: check the keys and the final length, write the whole index, then
// stream the blocks. Each source record's offset is rewritten, and progress
// advanced, as its block is copied.
WriteResult ArchiveWriter::write(WritableFile& out, const BuildOrder& order,
                                 const BlockSource& source, ProgressSink& progress) {
    const std::size_t n = order.size();
    const auto maxRecords = static_cast<std::size_t>((kMaxArchiveSize - kHeaderSize) / kEntrySize);
    if (n > maxRecords) return failure("too many records for one archive");

    // Pass 1: every key names a record, and the archive fits 32-bit offsets.
    const std::int64_t dataStart =
        static_cast<std::int64_t>(kHeaderSize) + static_cast<std::int64_t>(n * kEntrySize);
    std::int64_t length = dataStart;
    for (std::size_t k = 0; k < n; ++k) {
        const SortKey key = order[k];
        const IndexEntry* e = source.resolve(key);
        if (!e) return failure("key " + key.text() + " names no record");
        length += std::max<std::int32_t>(e->size, 0);
        if (length > kMaxArchiveSize)
            return failure("the rebuilt archive would be longer than 2147483647 bytes");
    }

    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kCopyBufferSize);
    unsigned char* const buf = buffer.get();
    std::size_t fill = 0;
    auto drain = [&]() {
        const bool ok = fill == 0 || out.write(buf, fill);
        fill = 0;
        return ok;
    };

    // Pass 2: count and index, with every new offset computed up front.
    encodeInt32(buf, static_cast<std::int32_t>(n));
    fill = kHeaderSize;
    std::int64_t next = dataStart;
    for (std::size_t k = 0; k < n; ++k) {
        if (kCopyBufferSize - fill < kEntrySize && !drain()) return failure("cannot write the output");
        IndexEntry e = *source.resolve(order[k]);
        e.offset = static_cast<std::int32_t>(next);
        encodeEntry(buf + fill, e);
        fill += kEntrySize;
        next += std::max<std::int32_t>(e.size, 0);
    }

    // Pass 3: the blocks, back to back.
    std::int32_t shortBlocks = 0;
    next = dataStart;
    for (std::size_t k = 0; k < n; ++k) {
        const SortKey key = order[k];
        const BlockArchive& from = source.archiveOf(key);
        IndexEntry* e = source.resolve(key);
        std::int64_t at = e->offset;
        e->offset = static_cast<std::int32_t>(next);
        std::size_t remaining = static_cast<std::size_t>(std::max<std::int32_t>(e->size, 0));
        next += static_cast<std::int64_t>(remaining);

        bool isShort = false;
        while (remaining > 0) {
            if (fill == kCopyBufferSize && !drain())
                return failure("cannot write the output", shortBlocks);
            const std::size_t want = std::min(remaining, kCopyBufferSize - fill);
            const std::size_t got = isShort ? 0 : from.readAt(at, buf + fill, want);
            if (got < want) {
                // The source ends (or fails) inside the block: the rest is
                // zeros, so every later offset still holds.
                std::memset(buf + fill + got, 0, want - got);
                isShort = true;
            }
            fill += want;
            at += static_cast<std::int64_t>(want);
            remaining -= want;
        }
        if (isShort) ++shortBlocks;
        progress.setPosition(static_cast<std::int32_t>(k + 1));
    }

    if (!drain() || !out.flush()) return failure("cannot write the output", shortBlocks);
    WriteResult result;
    result.shortBlocks = shortBlocks;
    return result;
}

}  // namespace archive
