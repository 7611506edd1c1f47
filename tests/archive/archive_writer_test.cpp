#include "archive/archive_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "archive/file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace {

using archive::ArchiveWriter;
using archive::BlockArchive;
using archive::BlockSource;
using archive::BuildOrder;
using archive::IndexEntry;
using archive::SortKey;
using archive::WriteResult;
using testing_support::archiveBytes;
using testing_support::Bytes;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::recordsOf;
using testing_support::RecordingProgress;
using testing_support::TempDir;
using testing_support::writeFile;

// The rebuild written the plain way: placeholders for the index, then for
// each key the record written in place and its block appended, reading the
// source through its current (possibly already rewritten) offset. Bytes the
// source image does not hold come out as zeros.
struct Source {
    Bytes image;
    std::vector<IndexEntry> records;
};
Bytes referenceRebuild(const BuildOrder& order, Source& existing, Source& patch) {
    Bytes out(4 + 20 * order.size(), 0);
    archive::encodeInt32(out.data(), static_cast<std::int32_t>(order.size()));
    std::size_t k = 0;
    for (const SortKey& key : order) {
        Source& s = key.origin == SortKey::kPatch ? patch : existing;
        IndexEntry& e = s.records.at(static_cast<std::size_t>(key.position));
        const std::int64_t from = e.offset;
        e.offset = static_cast<std::int32_t>(out.size());
        archive::encodeEntry(out.data() + 4 + 20 * k, e);
        const auto imageSize = static_cast<std::int64_t>(s.image.size());
        const std::int64_t size = std::max<std::int32_t>(e.size, 0);
        const std::int64_t held =
            from < 0 || from >= imageSize ? 0 : std::min(size, imageSize - from);
        out.insert(out.end(), s.image.begin() + from * (held > 0),
                   s.image.begin() + from * (held > 0) + held);
        out.insert(out.end(), static_cast<std::size_t>(size - held), 0);
        ++k;
    }
    return out;
}

Source sourceOf(const Bytes& image) { return {image, recordsOf(image)}; }

// Loads image from dir/name; every valid record gets a plain key.
void loadAndKey(const TempDir& dir, const std::string& name, const Bytes& image, BlockArchive& a,
                BuildOrder& order) {
    writeFile(dir / name, image);
    ASSERT_TRUE(a.load(dir / name).ok());
    const std::int64_t length = a.fileSize();
    for (std::int32_t i = 0; i < a.recordCount(); ++i) {
        if (!a.isValidEntry(i, length)) continue;
        const IndexEntry& e = *a.entryAt(i);
        order.insert(SortKey::plain(e.file, e.block, i));
    }
}

WriteResult writeTo(const std::filesystem::path& path, const BuildOrder& order,
                    const BlockSource& source, RecordingProgress& progress) {
    auto out = archive::FileSystem::system().createForWrite(path).file;
    EXPECT_NE(out, nullptr);
    WriteResult r = ArchiveWriter::write(*out, order, source, progress);
    EXPECT_TRUE(out->close());
    return r;
}

std::vector<std::string> progressSteps(std::size_t n) {
    std::vector<std::string> steps;
    for (std::size_t k = 1; k <= n; ++k) steps.push_back("pos " + std::to_string(k));
    return steps;
}

struct RebuildCase {
    const char* name;
    std::vector<IndexEntry> records;  // data (pattern) follows the index
    std::size_t dataSize;
    // Expected output: source positions in output order, new offsets.
    std::vector<std::int32_t> positions;
    std::vector<std::int32_t> offsets;
    std::size_t length;
};

TEST(ArchiveWriter, RebuildsInKeyOrder) {
    // Data begins at 4 + 20 * (number of records).
    const RebuildCase cases[] = {
        {"no records", {}, 0, {}, {}, 4},
        {"only invalid records", {{17, 0, 24, 5, 0}}, 5, {}, {}, 4},
        {"one block of 5000 bytes", {{1, 0, 24, 5000, 0}}, 5000, {0}, {24}, 5024},
        {"sizes 10 and 20", {{1, 0, 44, 10, 0}, {1, 1, 54, 20, 0}}, 30, {0, 1}, {44, 54}, 74},
        {"key order, not index order", {{1, 5, 44, 3, 0}, {0, 9, 47, 4, 0}}, 7, {1, 0}, {44, 48}, 51},
        {"file 30 after file 16",
         {{30, 0, 64, 1, 0}, {16, 9, 65, 2, 0}, {0, 3, 67, 3, 0}},
         6, {2, 1, 0}, {64, 67, 69}, 70},
        {"same file and block twice, both kept by position",
         {{2, 7, 44, 4, 0}, {2, 7, 48, 2, 0}},
         6, {0, 1}, {44, 48}, 50},
        {"negative extra carried", {{3, 1, 24, 2, -123456}}, 2, {0}, {24}, 26},
        {"overlapping blocks each copied in full",
         {{4, 1, 44, 10, 0}, {4, 2, 48, 10, 0}},
         14, {0, 1}, {44, 54}, 64},
        {"invalid records dropped",
         {{4, 1, 84, 3, 0}, {4, 2, 84, 0, 0}, {99, 1, 84, 3, 0}, {4, 3, 84, 2, 0}},
         3, {0, 3}, {44, 47}, 49},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = archiveBytes(c.records, pattern(c.dataSize, 9));
        BlockArchive a;
        BuildOrder order;
        loadAndKey(dir, "in.mul", image, a, order);
        RecordingProgress progress;
        const WriteResult r = writeTo(dir / "out.mul", order, BlockSource(a), progress);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.shortBlocks, 0);
        EXPECT_EQ(progress.events, progressSteps(c.positions.size()));

        const Bytes out = readFile(dir / "out.mul");
        ASSERT_EQ(out.size(), c.length);
        const auto written = recordsOf(out);
        ASSERT_EQ(written.size(), c.positions.size());
        for (std::size_t k = 0; k < written.size(); ++k) {
            IndexEntry expected = c.records[static_cast<std::size_t>(c.positions[k])];
            const std::int32_t from = expected.offset;
            expected.offset = c.offsets[k];
            EXPECT_EQ(written[k], expected) << "record " << k;
            EXPECT_TRUE(std::equal(out.begin() + expected.offset,
                                   out.begin() + expected.offset + expected.size,
                                   image.begin() + from))
                << "block " << k;
            // The source record now holds its offset in the new file.
            EXPECT_EQ(a.entryAt(c.positions[k])->offset, c.offsets[k]);
        }
        Source ref = sourceOf(image);
        EXPECT_EQ(out, referenceRebuild(order, ref, ref));
    }
}

TEST(ArchiveWriter, MergeKeysTakeTheirArchiveByOrigin) {
    TempDir dir;
    const Bytes existingImage = testing_support::archiveWithBlocks(
        {{1, 1, {'v', '1'}}, {1, 2, {'v', '2'}}, {30, 0, {'v', '3'}}});
    const Bytes patchImage =
        testing_support::archiveWithBlocks({{1, 2, {'p', '2', '2'}}, {0, 4, {'p', '4'}}});
    writeFile(dir / "v.mul", existingImage);
    writeFile(dir / "p.mul", patchImage);
    BlockArchive existing, patch;
    ASSERT_TRUE(existing.load(dir / "v.mul").ok());
    ASSERT_TRUE(patch.load(dir / "p.mul").ok());
    BuildOrder order;
    order.insert(SortKey::merge(1, 1, 'V', 0));
    order.insert(SortKey::merge(1, 2, 'P', 0));
    order.insert(SortKey::merge(30, 0, 'V', 2));
    order.insert(SortKey::merge(0, 4, 'P', 1));
    order.insert(SortKey::merge(1, 2, 'V', 1));

    RecordingProgress progress;
    const WriteResult r = writeTo(dir / "out.mul", order, BlockSource(existing, patch), progress);
    ASSERT_TRUE(r.ok) << r.error;
    const Bytes out = readFile(dir / "out.mul");
    const Bytes data(out.begin() + 4 + 20 * 5, out.end());
    EXPECT_EQ(std::string(data.begin(), data.end()), "p4v1p22v2v3");
    Source v = sourceOf(existingImage), p = sourceOf(patchImage);
    EXPECT_EQ(out, referenceRebuild(order, v, p));
    EXPECT_EQ(existing.entryAt(1)->offset, 4 + 20 * 5 + 7);
    EXPECT_EQ(patch.entryAt(0)->offset, 4 + 20 * 5 + 4);
}

// Many blocks, some larger than the copy buffer, in random order, with
// duplicates, overlaps and blocks running past the end: the output is the
// one the plain algorithm gives.
TEST(ArchiveWriter, SameBytesAsThePlainAlgorithm) {
    std::mt19937 rng(7);
    TempDir dir;
    // Round 0: a few long blocks; 1 and 2: thousands of blocks of a few
    // bytes; 3: thousands of blocks of a few KiB, read by calls that go to
    // the system together, some running past the end.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::size_t dataSize = round == 0 ? 6u << 20 : 200000;
        const std::int32_t n = round == 0 ? 8 : 3000;
        const std::uint32_t maxSize = round == 0 ? 5u << 20 : round == 3 ? 3000u : 300u;
        const std::int64_t dataStart = 4 + 20 * n;
        std::vector<IndexEntry> records;
        for (std::int32_t i = 0; i < n; ++i) {
            IndexEntry e;
            e.file = static_cast<std::int32_t>(rng() % 20);  // 17..19 invalid
            e.block = static_cast<std::int32_t>(rng() % 100);
            e.size = static_cast<std::int32_t>(rng() % maxSize);
            e.offset = static_cast<std::int32_t>(dataStart + rng() % dataSize);
            e.extra = static_cast<std::int32_t>(rng());
            records.push_back(e);
        }
        const Bytes image = archiveBytes(records, pattern(dataSize, static_cast<unsigned>(round)));
        BlockArchive a;
        BuildOrder order;
        loadAndKey(dir, "in.mul", image, a, order);
        RecordingProgress progress;
        const WriteResult r = writeTo(dir / "out.mul", order, BlockSource(a), progress);
        ASSERT_TRUE(r.ok) << r.error;
        Source ref = sourceOf(image);
        const Bytes expected = referenceRebuild(order, ref, ref);
        EXPECT_TRUE(readFile(dir / "out.mul") == expected);
        EXPECT_EQ(progress.events, progressSteps(order.size()));
        std::int32_t pastEnd = 0;
        for (const auto& e : records)
            if (e.size > 0 && e.file < 17 && e.offset + static_cast<std::int64_t>(e.size) >
                                                 static_cast<std::int64_t>(image.size()))
                ++pastEnd;
        EXPECT_EQ(r.shortBlocks, pastEnd);
    }
}

// Blocks already back to back in their file go out in long copies made by
// the operating system; the bytes must be those of the block-by-block copy,
// also where a run breaks, and where the file ends inside a run.
TEST(ArchiveWriter, BlocksBackToBackCopyAsOneBlockAtATime) {
    TempDir dir;
    constexpr std::int32_t kCount = 60;
    const std::int64_t dataStart = 4 + 20 * kCount;
    std::vector<IndexEntry> records;
    std::int64_t at = dataStart;
    for (std::int32_t i = 0; i < kCount; ++i) {
        const std::int32_t size = i % 7 == 3 ? 0 : 9000 + 1000 * (i % 5);
        if (i == 25) at += 10;                        // a gap ends the first run
        const std::int64_t offset = i == 40 ? dataStart : at;  // one block read from elsewhere
        records.push_back({0, i, static_cast<std::int32_t>(offset), size, i});
        if (i != 40) at += size;
    }
    // The file ends 30,000 bytes before the last block would.
    const auto dataSize = static_cast<std::size_t>(at - dataStart - 30000);
    const Bytes image = archiveBytes(records, pattern(dataSize, 3));

    std::vector<Bytes> outputs;
    for (bool viaKernel : {true, false}) {
        SCOPED_TRACE(viaKernel ? "operating system copy" : "read and write");
        BlockArchive a;
        BuildOrder order;
        loadAndKey(dir, "in.mul", image, a, order);
        // The test double wraps the real files without the file-to-file
        // copy, so everything goes through read and write.
        testing_support::FaultyFileSystem plain;
        archive::FileSystem& fs = viaKernel ? archive::FileSystem::system() : plain;
        auto out = fs.createForWrite(dir / "out.mul").file;
        ASSERT_NE(out, nullptr);
        RecordingProgress progress;
        const WriteResult r = ArchiveWriter::write(*out, order, BlockSource(a), progress);
        ASSERT_TRUE(out->close());
        ASSERT_TRUE(r.ok) << r.error;
        Source ref = sourceOf(image);
        const Bytes expected = referenceRebuild(order, ref, ref);
        outputs.push_back(readFile(dir / "out.mul"));
        EXPECT_TRUE(outputs.back() == expected);
        EXPECT_EQ(progress.events, progressSteps(order.size()));
        // Of the last 30,000 bytes, blocks 58 (12,000) and 57 (11,000)
        // start past the end and are dropped (as are the nine empty ones);
        // 56 (10,000) runs past it.
        EXPECT_EQ(order.size(), std::size_t{kCount - 9 - 2});
        EXPECT_EQ(r.shortBlocks, 1);
        for (std::int32_t i = 0; i < kCount; ++i)
            EXPECT_EQ(a.entryAt(i)->offset, ref.records[static_cast<std::size_t>(i)].offset) << i;
    }
}

// Single blocks long enough for the operating system's copy, in an order
// unlike their order in the file: sizes on both sides of the length where
// the copy switches, a block overlapping another and a long block that runs
// past the end. The bytes are the block-by-block copy's either way.
TEST(ArchiveWriter, LongBlocksInRandomOrderCopyAsOneBlockAtATime) {
    TempDir dir;
    const std::vector<std::int32_t> sizes = {4097, 100, 4095, 70000, 4096, 1, 8192, 4096};
    const auto n = static_cast<std::int32_t>(sizes.size() + 1);
    const std::int64_t dataStart = 4 + 20 * n;
    std::vector<IndexEntry> records;
    std::int64_t at = dataStart;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Block numbers run against the file order; the 4,095-byte block
        // overlaps the one before it.
        const std::int32_t offset = static_cast<std::int32_t>(i == 2 ? at - 50 : at);
        records.push_back({0, 100 - static_cast<std::int32_t>(i), offset, sizes[i], 0});
        at = offset + sizes[i];
    }
    // The last record's 6,000 bytes start 1,000 before the end of the file.
    records.push_back({0, 1, static_cast<std::int32_t>(at - 1000), 6000, 0});
    const Bytes image = archiveBytes(records, pattern(static_cast<std::size_t>(at - dataStart), 5));

    for (bool viaKernel : {true, false}) {
        SCOPED_TRACE(viaKernel ? "operating system copy" : "read and write");
        BlockArchive a;
        BuildOrder order;
        loadAndKey(dir, "in.mul", image, a, order);
        testing_support::FaultyFileSystem plain;
        archive::FileSystem& fs = viaKernel ? archive::FileSystem::system() : plain;
        auto out = fs.createForWrite(dir / "out.mul").file;
        ASSERT_NE(out, nullptr);
        RecordingProgress progress;
        const WriteResult r = ArchiveWriter::write(*out, order, BlockSource(a), progress);
        ASSERT_TRUE(out->close());
        ASSERT_TRUE(r.ok) << r.error;
        Source ref = sourceOf(image);
        EXPECT_TRUE(readFile(dir / "out.mul") == referenceRebuild(order, ref, ref));
        EXPECT_EQ(progress.events, progressSteps(order.size()));
        EXPECT_EQ(r.shortBlocks, 1);
    }
}

// Short blocks in random order, more of them than the copy buffer holds,
// so that blocks are split where the buffer fills; and keys that name one
// record twice (both origins at one position of a single archive), whose
// second copy is read from where the first one put it. Blocks of a few KiB
// are read by read calls rather than through the file's view, those that
// lie back to back in the file several to a call: in file order and in
// random order, past the buffer too. Through the system's file-to-file copy
// and without it, the bytes are the plain algorithm's.
TEST(ArchiveWriter, ShortBlocksPastTheBufferAndRecordsNamedTwice) {
    std::mt19937 rng(11);
    TempDir dir;
    struct Case {
        const char* name;
        std::int32_t records;
        std::uint32_t maxSize;
        bool namedTwice;
        bool inFileOrder;  // keys follow the blocks' order in the file
    };
    for (const Case c : {Case{"6 MB of short blocks", 24000, 500, false, false},
                         Case{"records named twice", 400, 300, true, false},
                         Case{"6 MB of blocks of a few KiB", 1500, 8000, false, false},
                         Case{"6 MB of blocks of a few KiB in file order", 1500, 8000, false, true},
                         Case{"blocks of a few KiB named twice", 300, 8000, true, true}}) {
        SCOPED_TRACE(c.name);
        const std::int64_t dataStart = 4 + 20 * static_cast<std::int64_t>(c.records);
        std::vector<IndexEntry> records;
        std::int64_t at = dataStart;
        for (std::int32_t i = 0; i < c.records; ++i) {
            const auto size = static_cast<std::int32_t>(1 + rng() % c.maxSize);
            const auto file = static_cast<std::int32_t>(c.inFileOrder ? 0 : rng() % 17);
            const auto block = static_cast<std::int32_t>(c.inFileOrder ? i : rng() % 100000);
            records.push_back({file, block, static_cast<std::int32_t>(at), size, static_cast<std::int32_t>(rng())});
            at += size;
        }
        const Bytes image = archiveBytes(records, pattern(static_cast<std::size_t>(at - dataStart), 4));
        for (bool viaKernel : {true, false}) {
            SCOPED_TRACE(viaKernel ? "operating system copy" : "read and write");
            BlockArchive a;
            BuildOrder order;
            writeFile(dir / "in.mul", image);
            ASSERT_TRUE(a.load(dir / "in.mul").ok());
            for (std::int32_t i = 0; i < c.records; ++i) {
                const IndexEntry& e = *a.entryAt(i);
                if (c.namedTwice) {
                    order.insert(SortKey::merge(e.file, e.block, SortKey::kExisting, i));
                    if (i % 3 == 0) order.insert(SortKey::merge(e.file, e.block, SortKey::kPatch, i));
                } else {
                    order.insert(SortKey::plain(e.file, e.block, i));
                }
            }
            testing_support::FaultyFileSystem plain;
            archive::FileSystem& fs = viaKernel ? archive::FileSystem::system() : plain;
            auto out = fs.createForWrite(dir / "out.mul").file;
            ASSERT_NE(out, nullptr);
            RecordingProgress progress;
            const WriteResult r = ArchiveWriter::write(*out, order, BlockSource(a), progress);
            ASSERT_TRUE(out->close());
            ASSERT_TRUE(r.ok) << r.error;
            Source ref = sourceOf(image);
            EXPECT_TRUE(readFile(dir / "out.mul") == referenceRebuild(order, ref, ref));
            EXPECT_EQ(progress.events, progressSteps(order.size()));
            // Offsets rewritten in the source match the model's, the second
            // copy's where a record was named twice.
            for (std::int32_t i = 0; i < c.records; ++i)
                ASSERT_EQ(a.entryAt(i)->offset, ref.records[static_cast<std::size_t>(i)].offset) << i;
        }
    }
}

#ifdef __linux__
using testing_support::fileResidentKiB;

// Blocks of a few KiB copied in an order unlike the file's leave the file's
// pages with the system: the process does not grow with the archive.
TEST(ArchiveWriter, BlocksInRandomOrderDoNotBringTheFileIntoTheProcess) {
    std::mt19937 rng(5);
    TempDir dir;
    constexpr std::int32_t kCount = 12000;
    const std::int64_t dataStart = 4 + 20 * kCount;
    std::vector<IndexEntry> records;
    std::int64_t at = dataStart;
    for (std::int32_t i = 0; i < kCount; ++i) {
        const auto size = static_cast<std::int32_t>(200 + rng() % 8000);
        records.push_back({static_cast<std::int32_t>(rng() % 17), static_cast<std::int32_t>(rng() % 1000000),
                           static_cast<std::int32_t>(at), size, 0});
        at += size;
    }
    const Bytes image = archiveBytes(records, pattern(static_cast<std::size_t>(at - dataStart), 6));
    BlockArchive a;
    BuildOrder order;
    loadAndKey(dir, "in.mul", image, a, order);
    const long before = fileResidentKiB();
    ASSERT_GE(before, 0);
    RecordingProgress progress;
    const WriteResult r = writeTo(dir / "out.mul", order, BlockSource(a), progress);
    ASSERT_TRUE(r.ok) << r.error;
    // 48 MB read at random places; a view of the file would hold most of it.
    EXPECT_LT(fileResidentKiB() - before, 8 * 1024);
    Source ref = sourceOf(image);
    EXPECT_TRUE(readFile(dir / "out.mul") == referenceRebuild(order, ref, ref));
}
#endif

TEST(ArchiveWriter, BlockPastTheEndIsZeroFilledAndCounted) {
    TempDir dir;
    // The first block's 6 bytes run 2 past the end of the 48-byte file.
    const Bytes image = archiveBytes({{1, 1, 44, 6, 0}, {0, 0, 46, 2, 0}}, {'a', 'b', 'c', 'd'});
    BlockArchive a;
    BuildOrder order;
    loadAndKey(dir, "in.mul", image, a, order);
    RecordingProgress progress;
    const WriteResult r = writeTo(dir / "out.mul", order, BlockSource(a), progress);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.shortBlocks, 1);
    const Bytes out = readFile(dir / "out.mul");
    const Bytes data(out.begin() + 44, out.end());
    EXPECT_EQ(data, (Bytes{'c', 'd', 'a', 'b', 'c', 'd', 0, 0}));
    EXPECT_EQ(recordsOf(out)[1], (IndexEntry{1, 1, 46, 6, 0}));
}

TEST(ArchiveWriter, RefusesAnArchiveBeyond32BitOffsets) {
    TempDir dir;
    // Two valid records whose sizes add up past 2 GB; nothing is read or
    // written for them.
    const Bytes image = archiveBytes({{1, 1, 44, INT32_MAX - 100, 0}, {1, 2, 44, 100, 0}}, {1});
    BlockArchive a;
    BuildOrder order;
    loadAndKey(dir, "in.mul", image, a, order);
    ASSERT_EQ(order.size(), 2u);
    RecordingProgress progress;
    const WriteResult r = writeTo(dir / "out.mul", order, BlockSource(a), progress);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(progress.events.empty());
    EXPECT_TRUE(readFile(dir / "out.mul").empty());
    EXPECT_EQ(a.entryAt(0)->offset, 44);  // the source is untouched
}

// Keys whose block number is too large for the compact form of the order
// (beyond 2^28) take the other one; the writer must find the same records
// through it, by origin where there are two archives, and refuse a key
// that names none.
TEST(ArchiveWriter, KeysOfHugeBlockNumbersWriteTheSameBytes) {
    constexpr std::int32_t kHuge = 300000000;
    TempDir dir;
    const Bytes existingImage = testing_support::archiveWithBlocks(
        {{1, kHuge, {'v', '1'}}, {1, 2, {'v', '2', '2'}}, {2, 0, {'v', '3'}}});
    const Bytes patchImage = testing_support::archiveWithBlocks({{1, 2, {'p', '2'}}, {0, kHuge, {'p', '4'}}});
    writeFile(dir / "v.mul", existingImage);
    writeFile(dir / "p.mul", patchImage);
    struct Case {
        const char* name;
        std::vector<SortKey> keys;
        bool merge;
        bool fails;
        const char* blocks;  // the blocks' bytes, in order, where checked
    };
    const std::vector<Case> cases = {
        {"one archive", {SortKey::plain(1, kHuge, 0), SortKey::plain(1, 2, 1), SortKey::plain(2, 0, 2)},
         false, false, "v22v1v3"},
        {"one archive, a record named twice",
         {SortKey::merge(1, kHuge, 'V', 0), SortKey::merge(1, kHuge, 'P', 0), SortKey::merge(2, 0, 'V', 2)},
         false, false, nullptr},
        {"two archives",
         {SortKey::merge(1, kHuge, 'V', 0), SortKey::merge(1, 2, 'P', 0), SortKey::merge(0, kHuge, 'P', 1),
          SortKey::merge(2, 0, 'V', 2)},
         true, false, "p4p2v1v3"},
        {"a negative position", {SortKey::plain(1, kHuge, 0), SortKey::plain(1, 2, -1)}, false, true, nullptr},
        {"a position past the index", {SortKey::plain(1, kHuge, 0), SortKey::merge(0, kHuge, 'P', 2)}, true,
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockArchive existing, patch;
        ASSERT_TRUE(existing.load(dir / "v.mul").ok());
        ASSERT_TRUE(patch.load(dir / "p.mul").ok());
        BuildOrder order;
        for (const SortKey& k : c.keys) order.insert(k);
        const BlockSource source = c.merge ? BlockSource(existing, patch) : BlockSource(existing);
        RecordingProgress progress;
        const WriteResult r = writeTo(dir / "out.mul", order, source, progress);
        Source v = sourceOf(existingImage), p = sourceOf(patchImage);
        if (c.fails) {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(readFile(dir / "out.mul").empty());
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error;
        const Bytes out = readFile(dir / "out.mul");
        EXPECT_EQ(out, referenceRebuild(order, v, c.merge ? p : v));
        if (c.blocks) {
            const Bytes data(out.begin() + 4 + 20 * static_cast<std::ptrdiff_t>(order.size()), out.end());
            EXPECT_EQ(std::string(data.begin(), data.end()), c.blocks);
        }
        EXPECT_EQ(progress.events, progressSteps(order.size()));
    }
}

TEST(ArchiveWriter, KeyWithoutARecordFails) {
    TempDir dir;
    BlockArchive a;
    BuildOrder order;
    loadAndKey(dir, "in.mul", archiveBytes({{1, 1, 24, 1, 0}}, {5}), a, order);
    order.insert(SortKey::plain(1, 2, 1));  // position 1 does not exist
    RecordingProgress progress;
    const WriteResult r = writeTo(dir / "out.mul", order, BlockSource(a), progress);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(readFile(dir / "out.mul").empty());
}

// Every write or flush of the output, made to fail in turn, is reported with
// the output's path and the cause, and is the last call made on it: a full
// buffer goes to the file while the next one fills, and a write that fails
// there stops the copy all the same. The archives: a block longer than the
// buffer, and many short blocks in random order, whose output takes several
// buffers.
TEST(ArchiveWriter, OutputFailureIsReported) {
    TempDir dir;
    std::vector<testing_support::Block> longBlock;
    for (int i = 0; i < 6; ++i)
        longBlock.push_back({1, i, pattern(i == 3 ? (5u << 20) : 1000u, static_cast<unsigned>(i))});
    std::vector<testing_support::Block> shortBlocks;
    std::mt19937 rng(9);
    for (int i = 0; i < 4000; ++i)
        shortBlocks.push_back({static_cast<std::int32_t>(rng() % 5), static_cast<std::int32_t>(rng() % 100000),
                               pattern(100 + rng() % 7000, static_cast<unsigned>(i))});
    for (const auto& blocks : {longBlock, shortBlocks}) {
        SCOPED_TRACE(blocks.size() == longBlock.size() ? "a long block" : "14 MB of short blocks");
        const Bytes image = testing_support::archiveWithBlocks(blocks);
        auto run = [&](testing_support::FaultyFileSystem& fs) {
            BlockArchive a;
            BuildOrder order;
            loadAndKey(dir, "in.mul", image, a, order);
            auto out = fs.createForWrite(dir / "out.mul").file;
            EXPECT_NE(out, nullptr);
            RecordingProgress progress;
            const WriteResult r = ArchiveWriter::write(*out, order, BlockSource(a), progress);
            (void)out->close();
            return r;
        };
        testing_support::FaultyFileSystem probe;
        ASSERT_TRUE(run(probe).ok);
        using Kind = testing_support::FaultyFileSystem::Kind;
        std::size_t attempts = 0;
        for (const auto& call : probe.calls()) {
            if (call.kind != Kind::Write && call.kind != Kind::Flush) continue;
            SCOPED_TRACE(std::to_string(call.number) + " " + call.detail);
            testing_support::FaultyFileSystem fs;
            fs.failCall(call.number);
            const WriteResult r = run(fs);
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.error.empty());
            EXPECT_EQ(r.status.systemError(), EIO);
            EXPECT_NE(r.status.pathText().find("out.mul"), std::string::npos) << r.status.message();
            // Nothing but the close after the failing call.
            ASSERT_GE(fs.calls().size(), call.number);
            for (std::size_t k = call.number; k < fs.calls().size(); ++k)
                EXPECT_EQ(fs.calls()[k].kind, Kind::Close) << fs.describe();
            ++attempts;
        }
        EXPECT_GE(attempts, 3u);  // header and index, blocks, final flush
    }
}

TEST(ArchiveWriter, FullDiskIsReported) {
    if (!testing_support::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    BlockArchive a;
    BuildOrder order;
    loadAndKey(dir, "in.mul", testing_support::archiveWithBlocks({{1, 1, pattern(3000, 1)}}), a,
               order);
    auto out = archive::FileSystem::system().createForWrite("/dev/full").file;
    ASSERT_NE(out, nullptr);
    RecordingProgress progress;
    const WriteResult r = ArchiveWriter::write(*out, order, BlockSource(a), progress);
    EXPECT_FALSE(r.ok);
    (void)out->close();
}

}  // namespace
