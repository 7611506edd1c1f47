/*
 * Checks how BlockArchive loads a file and answers for its index, by writing small images into a
 * temporary folder and comparing what comes back. An image is a four-byte little-endian record
 * count, that many 20-byte records (file, block, offset, size, extra) and then block data. load()
 * judges the count and the length of the index but takes odd field values as they are;
 * isValidEntry() judges a record later, against the file's length at that moment. Several tests
 * load one object repeatedly, to show that records, counters and the failure report are replaced.
 */
#include "archive/block_archive.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using archive::BlockArchive;
using archive::IndexEntry;
using testing_support::archiveBytes;
using testing_support::Bytes;
using testing_support::int32Bytes;
using testing_support::TempDir;
using testing_support::writeFile;

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The state after a failed load or a clear: no records, no index pointer, zeroed counters. The
// stream is not checked here, because it is null when the open failed but stays open when the file
// was opened and then refused.
void expectEmpty(const BlockArchive& a) {
    EXPECT_EQ(a.recordCount(), 0);
    EXPECT_EQ(a.index(), nullptr);
    EXPECT_EQ(a.entryAt(0), nullptr);
    EXPECT_FALSE(a.isValidEntry(0));
    for (const std::int32_t c : a.blockCounts()) EXPECT_EQ(c, 0);
}

using Kind = archive::LoadFailure::Kind;

struct LoadCase {
    const char* name;
    Bytes image;
    std::int32_t result;
    std::int32_t records;
    Kind failure;  // what loadFailure() records
};

TEST(BlockArchiveLoad, ResultAndRecordCount) {
    const IndexEntry r{1, 2, 3, 4, 5};
    const Bytes oneRecord = archiveBytes({r});
    // Puts a count of 3 in front of the 20 bytes of one record, which makes 24 bytes. With 20 more
    // the file holds 44 and with 30 more 54, while three records need 4 + 3 * 20 = 64.
    const Bytes threeAnnounced = concat(int32Bytes(3), Bytes(oneRecord.begin() + 4, oneRecord.end()));
    const LoadCase cases[] = {
        {"empty file", {}, -1, 0, Kind::ShortHeader},
        {"one byte", {0}, -1, 0, Kind::ShortHeader},
        {"three bytes", {0, 0, 0}, -1, 0, Kind::ShortHeader},
        {"count 0", int32Bytes(0), 0, 0, Kind::None},
        {"count 0 with trailing data", concat(int32Bytes(0), {9, 9, 9}), 0, 0, Kind::None},
        {"one whole record", oneRecord, 0, 1, Kind::None},
        {"record cut short", Bytes(oneRecord.begin(), oneRecord.end() - 1), -1, 0, Kind::IndexPastEnd},
        {"3 announced, 2 present", concat(threeAnnounced, Bytes(20, 0)), -1, 0, Kind::IndexPastEnd},
        {"3 announced, 2 and a half present", concat(threeAnnounced, Bytes(30, 0)), -1, 0,
         Kind::IndexPastEnd},
        {"negative count", int32Bytes(-1), -1, 0, Kind::NegativeCount},
        {"most negative count", int32Bytes(INT32_MIN), -1, 0, Kind::NegativeCount},
        // Would ask for 40 GB if the index were allocated before checking.
        {"huge count, 4-byte file", int32Bytes(INT32_MAX), -1, 0, Kind::IndexPastEnd},
        {"huge count, some records", concat(int32Bytes(INT32_MAX), Bytes(200, 0)), -1, 0,
         Kind::IndexPastEnd},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "a.mul", c.image);
        BlockArchive a;
        EXPECT_EQ(a.load(dir / "a.mul").ok() ? 0 : -1, c.result);
        EXPECT_EQ(a.recordCount(), c.records);
        EXPECT_EQ(a.loadFailure().kind, c.failure);
        if (c.failure != Kind::None) {
            EXPECT_EQ(a.loadFailure().fileLength, static_cast<std::int64_t>(c.image.size()));
        }
        if (c.result != 0) {
            expectEmpty(a);
        } else {
            EXPECT_NE(a.stream(), nullptr);
            EXPECT_EQ(a.fileSize(), static_cast<std::int32_t>(c.image.size()));
        }
    }
}

TEST(BlockArchiveLoad, MissingFileFailsWithoutStream) {
    TempDir dir;
    BlockArchive a;
    EXPECT_FALSE(a.load(dir / "absent.mul").ok());
    expectEmpty(a);
    // Nothing was opened, so there is nothing to measure and fileSize() answers -1 rather than 0.
    EXPECT_EQ(a.stream(), nullptr);
    EXPECT_EQ(a.fileSize(), -1);
    EXPECT_EQ(a.loadFailure().kind, Kind::Open);
    EXPECT_EQ(a.loadFailure().systemError, ENOENT);
}

TEST(BlockArchiveLoad, RecordsTheCountTheFileCannotHold) {
    TempDir dir;
    // That many records would need 4 + 16777276 * 20 = 335545524 bytes, but the file has 4 + 5970
    // = 5974. The failure must carry both the count as read and the length as found.
    writeFile(dir / "a.mul", concat(int32Bytes(16777276), Bytes(5970, 0)));
    BlockArchive a;
    EXPECT_FALSE(a.load(dir / "a.mul").ok());
    EXPECT_EQ(a.loadFailure().kind, Kind::IndexPastEnd);
    EXPECT_EQ(a.loadFailure().count, 16777276);
    EXPECT_EQ(a.loadFailure().fileLength, 5974);

    // A later successful load forgets the failure.
    writeFile(dir / "b.mul", int32Bytes(0));
    ASSERT_TRUE(a.load(dir / "b.mul").ok());
    EXPECT_EQ(a.loadFailure().kind, Kind::None);
}

#ifndef _WIN32
// Only a regular file is opened: a folder, a pipe that no program writes to
// or a device is refused at once, never read (or waited on).
TEST(BlockArchiveLoad, OnlyARegularFileIsOpened) {
    TempDir dir;
    BlockArchive a;
    // On POSIX systems a folder can be opened for reading, so a successful open alone would not
    // tell it from a file.
    const archive::Status folder = a.load(dir.path());
    EXPECT_EQ(folder.code(), archive::StatusCode::IsFolder);
    EXPECT_EQ(a.loadFailure().kind, Kind::Open);
    EXPECT_EQ(a.loadFailure().systemError, EISDIR);

    // Opening a pipe for reading normally blocks until a writer appears, so a load that did not
    // refuse it would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.mul").c_str(), 0600), 0);
    const archive::Status pipe = a.load(dir / "pipe.mul");
    EXPECT_EQ(pipe.code(), archive::StatusCode::NotRegularFile);
    EXPECT_EQ(pipe.message(), (dir / "pipe.mul").string() + ": not a regular file");

    // /dev/zero delivers zeros without end, so a reader that got past the type check could read a
    // count of 0 and take it for an empty archive.
    const archive::Status device = a.load("/dev/zero");
    EXPECT_EQ(device.message(), "/dev/zero: not a regular file");
    EXPECT_EQ(a.recordCount(), 0);
}
#endif

TEST(BlockArchiveLoad, DecodesLittleEndianFields) {
    TempDir dir;
    const Bytes image = {1, 0, 0, 0,                                    // count 1
                         0x1F, 0, 0, 0,                                 // file 31
                         0x04, 0x03, 0x02, 0x01,                        // block 0x01020304
                         0x18, 0, 0, 0,                                 // offset 24
                         0xFF, 0xFF, 0xFF, 0x7F,                        // size INT32_MAX
                         0xFE, 0xFF, 0xFF, 0xFF};                       // extra -2
    writeFile(dir / "a.mul", image);
    BlockArchive a;
    // The record's offset 24 equals the file's length, so it points at no data, yet the load
    // succeeds: fields are kept as read and not judged here.
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    ASSERT_NE(a.entryAt(0), nullptr);
    EXPECT_EQ(*a.entryAt(0), (IndexEntry{31, 0x01020304, 24, INT32_MAX, -2}));
    EXPECT_EQ(a.index(), a.entryAt(0));
}

TEST(BlockArchiveLoad, CountsEveryRecordOfARecognisedFile) {
    TempDir dir;
    writeFile(dir / "a.mul", archiveBytes({{5, 1, 0, 0, 0},      // size 0: counted, not valid
                                           {5, 2, 4, 1, 0},
                                           {30, 0, 0, 0, 0},
                                           {31, -1, -1, -1, 0},  // counted, not valid
                                           {17, 0, 4, 1, 0},     // not counted
                                           {-1, 0, 4, 1, 0},
                                           {0, 0, 4, 1, 0}}));
    BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    const std::pair<std::int32_t, std::int32_t> expected[] = {
        {5, 2}, {30, 1}, {31, 1}, {0, 1}, {1, 0}, {16, 0}, {17, 0}, {29, 0}, {32, 0}, {-1, 0}};
    for (const auto& [id, count] : expected) {
        SCOPED_TRACE(id);
        EXPECT_EQ(a.blocksOfFile(id), count);
    }
    // blockCounts() is indexed by slot, not by file id. Ids 0 to 16 take the first 17 slots and 30
    // and 31 the next two, so slot 17 holds the one record of file 30, though blocksOfFile(17) is
    // 0.
    EXPECT_EQ(a.blockCounts()[17], 1);
    EXPECT_EQ(a.blockCounts()[18], 1);
}

// An index large enough to be hashed on a second thread while its records
// are counted: the records, the counts and the identity are what a plain
// read of the file gives.
TEST(BlockArchiveLoad, LargeIndexHashedAndCountedAlike) {
    TempDir dir;
    std::vector<IndexEntry> records;
    std::array<std::int32_t, archive::kFileIdCount> counts{};
    for (std::int32_t i = 0; i < 70001; ++i) {
        // Runs through ids -2 to 34, mixing counted and uncounted ones all along the index: i = 18
        // gives file 16, i = 19 gives 17, which has no counter, and i = 32 gives 30.
        const std::int32_t file = i % 37 - 2;  // recognised or not
        records.push_back({file, i, 4 + 20 * 70001, 1, -i});
        if (const int slot = archive::counterSlot(file); slot >= 0) ++counts[static_cast<std::size_t>(slot)];
    }
    writeFile(dir / "a.mul", archiveBytes(records, Bytes(1, 0)));
    BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    // Must hold before the comparison below, which reads 70001 entries through the raw index
    // pointer without a bound of its own.
    ASSERT_EQ(a.recordCount(), 70001);
    EXPECT_TRUE(std::equal(records.begin(), records.end(), a.index()));
    EXPECT_EQ(a.blockCounts(), counts);
    archive::ArchiveIdentity identity;
    ASSERT_TRUE(archive::identityOf(dir / "a.mul", archive::FileSystem::system(), identity).ok());
    EXPECT_EQ(a.identity().indexHash, identity.indexHash);
}

TEST(BlockArchiveLoad, SecondLoadStartsFromEmpty) {
    TempDir dir;
    // a.mul holds two records of file 3 and one of file 4, b.mul one of file 3. Counters that were
    // added to instead of reset would read 3 and 1 after the second load, not 1 and 0.
    writeFile(dir / "a.mul", archiveBytes({{3, 0, 0, 1, 0}, {3, 1, 0, 1, 0}, {4, 0, 0, 1, 0}}));
    writeFile(dir / "b.mul", archiveBytes({{3, 7, 0, 1, 0}}));
    writeFile(dir / "bad.mul", Bytes{1, 0});
    BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    ASSERT_TRUE(a.load(dir / "b.mul").ok());
    EXPECT_EQ(a.recordCount(), 1);
    EXPECT_EQ(a.blocksOfFile(3), 1);
    EXPECT_EQ(a.blocksOfFile(4), 0);
    EXPECT_FALSE(a.load(dir / "bad.mul").ok());
    expectEmpty(a);
    // A failed load after opening keeps the stream until clear().
    EXPECT_NE(a.stream(), nullptr);
    a.clear();
    EXPECT_EQ(a.stream(), nullptr);
    expectEmpty(a);
    a.clear();  // harmless when empty
}

// A repair releases its archive keeping the index's memory and loads the
// rebuilt one into it: the new load must show only the new file's records,
// whether the memory was reused (an index that fits) or not.
TEST(BlockArchiveLoad, LoadAfterKeepingMemoryShowsOnlyTheNewIndex) {
    TempDir dir;
    // Three records set the size of the kept memory: fits.mul needs two and larger.mul four, so
    // one index fits and the other does not. The offsets 44 and 84 are the lengths of those files,
    // 4 + 2 * 20 and 4 + 4 * 20.
    writeFile(dir / "a.mul", archiveBytes({{3, 0, 0, 1, 0}, {3, 1, 0, 1, 0}, {4, 0, 0, 1, 0}}));
    writeFile(dir / "fits.mul", archiveBytes({{5, 9, 44, 1, 2}, {6, 8, 44, 1, 3}}));
    writeFile(dir / "larger.mul",
              archiveBytes({{7, 1, 84, 1, 0}, {7, 2, 84, 1, 0}, {7, 3, 84, 1, 0}, {8, 4, 84, 1, 0}}));
    BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    a.clearKeepingMemory();
    expectEmpty(a);
    EXPECT_EQ(a.stream(), nullptr);

    ASSERT_TRUE(a.load(dir / "fits.mul").ok());
    ASSERT_EQ(a.recordCount(), 2);
    EXPECT_EQ(a.entryAt(0)->file, 5);
    EXPECT_EQ(a.entryAt(1)->block, 8);
    EXPECT_EQ(a.entryAt(1)->extra, 3);
    // Kept memory may still hold a.mul's third record here, so the bound has to be the new record
    // count and not the memory's size.
    EXPECT_EQ(a.entryAt(2), nullptr);
    EXPECT_EQ(a.blocksOfFile(3), 0);

    a.clearKeepingMemory();
    ASSERT_TRUE(a.load(dir / "larger.mul").ok());
    ASSERT_EQ(a.recordCount(), 4);
    EXPECT_EQ(a.entryAt(3)->file, 8);
    EXPECT_EQ(a.entryAt(3)->block, 4);

    // A failed load after keeping memory leaves the archive empty.
    a.clearKeepingMemory();
    writeFile(dir / "bad.mul", Bytes{1, 0});
    EXPECT_FALSE(a.load(dir / "bad.mul").ok());
    expectEmpty(a);
}

TEST(BlockArchiveValidity, Rule) {
    // The file is 4 + 20 * N + 10 bytes long; L below is that length.
    struct Case {
        const char* name;
        IndexEntry e;
        bool valid;
    };
    constexpr std::int32_t kRecords = 14;
    // 4 + 20 * 14 + 10 = 294, so the last byte is at 293. An offset of 294 is refused, while 293
    // is accepted even with size 1000: the rule looks at where a block starts, not at where it
    // ends.
    constexpr std::int32_t L = 4 + 20 * kRecords + 10;
    const Case cases[] = {
        {"plain valid", {0, 0, 0, 1, 0}, true},
        {"file 16", {16, 5, 4, 1, 0}, true},
        {"file 17", {17, 5, 4, 1, 0}, false},
        {"file 30", {30, 5, 4, 1, 0}, true},
        {"file 31", {31, 5, 4, 1, 0}, true},
        {"file -1", {-1, 5, 4, 1, 0}, false},
        {"largest block", {2, 268435454, 4, 1, 0}, true},
        {"block 0x0FFFFFFF", {2, 268435455, 4, 1, 0}, false},
        {"block -1", {2, -1, 4, 1, 0}, false},
        {"offset at the length", {2, 1, L, 1, 0}, false},
        {"offset one before the length, running past it", {2, 1, L - 1, 1000, 0}, true},
        {"negative offset", {2, 1, -1, 1, 0}, false},
        {"size 0", {5, 1, 4, 0, 0}, false},
        {"negative size", {5, 1, 4, -5, 0}, false},
    };
    // The table uses L, which is worked out from kRecords, so the number is written by hand.
    // Adding a case without raising it stops the build instead of shifting the length that the
    // offsets are measured against.
    static_assert(std::size(cases) == kRecords);
    std::vector<IndexEntry> records;
    for (const auto& c : cases) records.push_back(c.e);
    TempDir dir;
    writeFile(dir / "a.mul", archiveBytes(records, Bytes(10, 7)));
    BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    ASSERT_EQ(a.fileSize(), L);
    for (std::int32_t i = 0; i < kRecords; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(a.isValidEntry(i), cases[i].valid);
        EXPECT_EQ(a.isValidEntry(i, a.fileSize()), cases[i].valid);
    }
    // A position outside the index is an ordinary question with the answer no, so callers need no
    // bound check first.
    EXPECT_FALSE(a.isValidEntry(-1));
    EXPECT_FALSE(a.isValidEntry(kRecords));
    EXPECT_EQ(a.entryAt(-1), nullptr);
    EXPECT_EQ(a.entryAt(kRecords), nullptr);
}

TEST(BlockArchiveValidity, MeasuresTheFileWhenCalled) {
    TempDir dir;
    writeFile(dir / "a.mul", archiveBytes({{1, 1, 24, 1, 0}}));  // offset == length
    BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    EXPECT_FALSE(a.isValidEntry(0));
    std::FILE* grow = std::fopen((dir / "a.mul").string().c_str(), "ab");
    ASSERT_NE(grow, nullptr);
    std::fputc(1, grow);
    std::fclose(grow);
    // One appended byte makes the length 25, so offset 24 now lies inside without a new load. A
    // length remembered from load() would still say no.
    EXPECT_TRUE(a.isValidEntry(0));
}

TEST(BlockArchive, FileSizeLeavesTheBlockReadable) {
    TempDir dir;
    const Bytes block = {'a', 'b', 'c', 'd'};
    writeFile(dir / "a.mul", archiveBytes({{1, 1, 24, 4, 0}}, block));
    BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    EXPECT_EQ(a.fileSize(), 28);
    char got[4] = {};
    const archive::ReadResult r = a.stream()->readAt(a.entryAt(0)->offset, got, 4);
    EXPECT_EQ(r.bytes, 4u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(std::string(got, 4), "abcd");
}

TEST(BlockArchive, ReadAtDeliversWhatTheFileHolds) {
    TempDir dir;
    const Bytes data = testing_support::pattern(100, 3);
    writeFile(dir / "a.mul", archiveBytes({}, data));  // 4 + 100 bytes
    BlockArchive a;
    ASSERT_TRUE(a.load(dir / "a.mul").ok());
    struct Case {
        std::int64_t offset;
        std::size_t count;
        std::size_t delivered;
    };
    // The file ends at 104: ten bytes asked for at 100 give the last 4, and a start at the end,
    // past it or below zero gives 0.
    const Case cases[] = {{4, 100, 100}, {50, 10, 10}, {100, 10, 4}, {104, 10, 0},
                          {5000, 10, 0}, {-1, 10, 0},  {4, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes buf(c.count + 1, 0xEE);
        ASSERT_EQ(a.readAt(c.offset, buf.data(), c.count), c.delivered);
        // File offset 4 is data[0], right after the count, so offset 50 is compared from data[46].
        // With nothing delivered the loop does not run, and the negative offset is never turned
        // into an index.
        for (std::size_t i = 0; i < c.delivered; ++i)
            ASSERT_EQ(buf[i], data[static_cast<std::size_t>(c.offset) - 4 + i]);
        EXPECT_EQ(buf[c.delivered], 0xEE);  // nothing written past it
    }
    // Bytes appended after the load are read too.
    std::FILE* grow = std::fopen((dir / "a.mul").string().c_str(), "ab");
    ASSERT_NE(grow, nullptr);
    std::fputs("xyz", grow);
    std::fclose(grow);
    char tail[5] = {};
    // The file now ends at 107. Five bytes from 102 join the last two of the old data to the
    // appended ones at 104 to 106, so the read crosses the length seen at load time.
    EXPECT_EQ(a.readAt(102, tail, 5), 5u);
    EXPECT_EQ(std::string(tail + 2, 3), "xyz");
}

}  // namespace
