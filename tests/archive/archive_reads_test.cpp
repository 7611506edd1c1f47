// An archive's reads through the file seam: each read call of a load made
// to fail, what the load says about it and what it leaves; and a block read
// that fails, which must not pass for a block that ends early.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "archive/input_guard.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace {

using archive::BlockArchive;
using archive::StatusCode;
using testing_support::Bytes;
using testing_support::FaultyFileSystem;
using testing_support::archiveWithBlocks;
using testing_support::pattern;
using Kind = archive::LoadFailure::Kind;
using ReadKind = FaultyFileSystem::ReadKind;

const Bytes& twoBlocks() {
    static const Bytes bytes = archiveWithBlocks({{4, 1, pattern(100, 1)}, {30, 2, pattern(50, 2)}});
    return bytes;
}

TEST(ArchiveReads, LoadReadsHeaderAndIndexInOneReadEach) {
    FaultyFileSystem fs;
    fs.addMemoryFile("a.mul", twoBlocks());
    BlockArchive a;
    ASSERT_TRUE(a.load("a.mul", fs).ok());
    EXPECT_EQ(a.recordCount(), 2);
    EXPECT_EQ(a.blocksOfFile(30), 1);
    const std::vector<std::string> expected = {"a.mul", "a.mul", "a.mul 0+4", "a.mul 4+40"};
    const ReadKind kinds[] = {ReadKind::Open, ReadKind::Length, ReadKind::Read, ReadKind::Read};
    ASSERT_EQ(fs.readCallCount(), expected.size()) << fs.describeReads();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fs.readCalls()[i].kind, kinds[i]);
        EXPECT_EQ(fs.readCalls()[i].detail, expected[i]);
    }
}

TEST(ArchiveReads, EachFailingReadCallOfLoad) {
    struct Case {
        const char* name;
        std::size_t call;  // 1 open, 2 length, 3 header, 4 index
        int error;
        StatusCode code;
        const char* message;  // nullptr: the system's own text for error
    };
    const Case cases[] = {
        {"open: missing", 1, ENOENT, StatusCode::NotFound, "a.mul: no such file"},
        {"open: a folder", 1, EISDIR, StatusCode::IsFolder, "a.mul: is a folder"},
        {"open: no permission", 1, EACCES, StatusCode::PermissionDenied, "a.mul: permission denied"},
        {"open: name too long", 1, ENAMETOOLONG, StatusCode::NameTooLong, "a.mul: file name too long"},
        {"length: I/O error", 2, EIO, StatusCode::Failed, nullptr},
        {"header: a folder", 3, EISDIR, StatusCode::IsFolder, "a.mul: is a folder"},
        {"header: I/O error", 3, EIO, StatusCode::Failed, nullptr},
        {"index: I/O error", 4, EIO, StatusCode::Failed, nullptr},
        {"index: no permission", 4, EACCES, StatusCode::PermissionDenied, "a.mul: permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyFileSystem fs;
        fs.addMemoryFile("a.mul", twoBlocks());
        fs.failReadCall(c.call, c.error);
        {
            BlockArchive a;
            const archive::Status status = a.load("a.mul", fs);
            EXPECT_EQ(status.code(), c.code);
            EXPECT_EQ(status.systemError(), c.error);
            if (c.message) {
                EXPECT_EQ(status.message(), c.message);
            } else {
                EXPECT_EQ(status.pathText(), "a.mul");
                EXPECT_FALSE(status.reason().empty());
            }
            EXPECT_EQ(a.loadFailure().kind, c.call == 1 ? Kind::Open : Kind::Read);
            EXPECT_EQ(a.loadFailure().systemError, c.error);
            EXPECT_EQ(fs.readCalls().back().number, c.call) << "reads went on after the failure";
            EXPECT_EQ(a.recordCount(), 0);
            EXPECT_EQ(a.index(), nullptr);
            EXPECT_EQ(a.entryAt(0), nullptr);
            for (const std::int32_t n : a.blockCounts()) EXPECT_EQ(n, 0);
            // The file stays open until clear() (or the next load).
            EXPECT_EQ(a.stream() != nullptr, c.call != 1);
            EXPECT_EQ(fs.openReadFiles(), c.call == 1 ? 0u : 1u);

            // The next load, with nothing failing, starts afresh.
            ASSERT_TRUE(a.load("a.mul", fs).ok());
            EXPECT_EQ(a.recordCount(), 2);
            EXPECT_EQ(a.loadFailure().kind, Kind::None);
            EXPECT_EQ(fs.openReadFiles(), 1u);
        }
        EXPECT_EQ(fs.openReadFiles(), 0u) << "a file left open";
    }
}

// Without a view of the file every block read is a read call; one that fails
// delivers fewer bytes, as a block that runs past the end of the file does,
// but only the failure is reported to the guard an operation holds.
TEST(ArchiveReads, AFailingBlockReadIsToldApartFromTheEndOfTheFile) {
    FaultyFileSystem fs;
    fs.refuseMapping();
    fs.addMemoryFile("a.mul", twoBlocks());
    BlockArchive a;
    ASSERT_TRUE(a.load("a.mul", fs).ok());
    const archive::IndexEntry first = *a.entryAt(0);
    Bytes block(static_cast<std::size_t>(first.size));
    {
        const archive::MappedInputGuard guard;
        EXPECT_EQ(a.readAt(first.offset, block.data(), block.size()), block.size());
        EXPECT_EQ(block, pattern(100, 1));
        // Past the end: fewer bytes, no failure.
        EXPECT_EQ(a.readAt(static_cast<std::int64_t>(twoBlocks().size()) - 10, block.data(), 20), 10u);
        EXPECT_FALSE(guard.faulted());
        EXPECT_EQ(guard.readError(), 0);
    }
    {
        // In a batch: only the failing read fails, and the guard hears of it.
        const std::size_t before = fs.readCallCount();
        fs.failReadCall(before + 2, EIO);
        Bytes b0(block.size()), b1(block.size()), b2(block.size());
        std::vector<archive::ReadRequest> batch = {{first.offset, b0.data(), b0.size(), {}},
                                                   {first.offset, b1.data(), b1.size(), {}},
                                                   {first.offset, b2.data(), b2.size(), {}}};
        const archive::MappedInputGuard guard;
        a.readDirectMany(batch);
        EXPECT_EQ(fs.readCallCount(), before + 3) << fs.describeReads();
        EXPECT_EQ(batch[0].result.bytes, block.size());
        EXPECT_EQ(batch[1].result.bytes, 0u);
        EXPECT_EQ(batch[1].result.error, EIO);
        EXPECT_EQ(batch[2].result.bytes, block.size());
        EXPECT_EQ(b2, pattern(100, 1));
        EXPECT_TRUE(guard.faulted());
        EXPECT_EQ(guard.readError(), EIO);
    }
    fs.failReadKind(ReadKind::Read, EIO);
    const archive::MappedInputGuard guard;
    EXPECT_EQ(a.readAt(first.offset, block.data(), block.size()), 0u);
    EXPECT_TRUE(guard.faulted());
    EXPECT_EQ(guard.readError(), EIO);
}

// Where the file is mapped, block reads make no read call at all.
TEST(ArchiveReads, AMappedFileServesBlocksWithoutReadCalls) {
    FaultyFileSystem fs;
    fs.addMemoryFile("a.mul", twoBlocks());
    BlockArchive a;
    ASSERT_TRUE(a.load("a.mul", fs).ok());
    const std::size_t afterLoad = fs.readCallCount();
    const archive::IndexEntry second = *a.entryAt(1);
    Bytes block(static_cast<std::size_t>(second.size));
    EXPECT_EQ(a.readAt(second.offset, block.data(), block.size()), block.size());
    EXPECT_EQ(block, pattern(50, 2));
    EXPECT_EQ(fs.readCallCount(), afterLoad) << fs.describeReads();
}

}  // namespace
