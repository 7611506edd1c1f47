// ArchiveWriter::writeBlocks: an archive of new blocks, fed from outside any
// archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace {

using archive::ArchiveWriter;
using archive::IndexEntry;
using archive::WriteResult;
using testing_support::Block;
using testing_support::Bytes;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::RecordingProgress;
using testing_support::TempDir;

// Blocks held in memory, delivered in pieces of at most piece bytes; a
// block can be made unreadable.
class MemoryFeed final : public archive::BlockFeed {
public:
    explicit MemoryFeed(std::vector<Bytes> blocks, std::size_t piece = 1000)
        : blocks_(std::move(blocks)), piece_(piece) {}

    std::int64_t read(std::size_t k, void* buffer, std::size_t count) override {
        if (k == unreadable) return -1;
        if (k != current_) current_ = k, at_ = 0;
        const Bytes& b = blocks_.at(k);
        const std::size_t n = std::min({count, piece_, b.size() - at_});
        std::memcpy(buffer, b.data() + at_, n);
        at_ += n;
        return static_cast<std::int64_t>(n);
    }

    std::size_t unreadable = SIZE_MAX;

private:
    std::vector<Bytes> blocks_;
    std::size_t piece_;
    std::size_t current_ = SIZE_MAX;
    std::size_t at_ = 0;
};

std::vector<IndexEntry> recordsFor(const std::vector<Block>& blocks) {
    std::vector<IndexEntry> records;
    for (const Block& b : blocks)
        records.push_back({b.file, b.block, -1, static_cast<std::int32_t>(b.bytes.size()), b.extra});
    return records;
}

WriteResult writeTo(const std::filesystem::path& path, const std::vector<IndexEntry>& records,
                    archive::BlockFeed& feed, RecordingProgress& progress,
                    archive::FileSystem& fs = archive::FileSystem::system()) {
    auto out = fs.createForWrite(path).file;
    EXPECT_NE(out, nullptr);
    WriteResult r = ArchiveWriter::writeBlocks(*out, records, feed, progress);
    (void)out->close();
    return r;
}

// Count, index and blocks in the order given, as every other archive this
// house writes; a block larger than the writer's buffer and reads of any
// length change nothing.
TEST(WriteBlocks, SameLayoutAsARebuild) {
    const std::vector<Block> blocks = {
        {30, 2, pattern(5u << 20, 1), -1},
        {4, 7, pattern(1, 2), INT32_MIN},
        {0, 268435454, pattern(70000, 3), 9},
    };
    for (const std::size_t piece : {std::size_t{1} << 30, std::size_t{4093}}) {
        SCOPED_TRACE(piece);
        TempDir dir;
        std::vector<Bytes> bytes;
        for (const Block& b : blocks) bytes.push_back(b.bytes);
        MemoryFeed feed(bytes, piece);
        RecordingProgress progress;
        const WriteResult r = writeTo(dir / "out.mul", recordsFor(blocks), feed, progress);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(readFile(dir / "out.mul"), testing_support::archiveWithBlocks(blocks));
        EXPECT_EQ(progress.events, (std::vector<std::string>{"pos 1", "pos 2", "pos 3"}));
    }
    TempDir dir;
    MemoryFeed none({});
    RecordingProgress progress;
    ASSERT_TRUE(writeTo(dir / "out.mul", {}, none, progress).ok);
    EXPECT_EQ(readFile(dir / "out.mul"), testing_support::int32Bytes(0));
}

// A block that is not what its record says, or cannot be read, and an
// archive past 32-bit offsets all fail the write.
TEST(WriteBlocks, FailsOnBlocksThatDoNotFit) {
    const Bytes three = pattern(3, 1);
    struct Case {
        const char* name;
        std::vector<IndexEntry> records;
        std::vector<Bytes> bytes;
        std::size_t unreadable;
        bool writesNothing;  // refused before the first byte
    };
    const Case cases[] = {
        {"shorter than its record", {{4, 1, 0, 3, 0}, {4, 2, 0, 4, 0}}, {three, three}, SIZE_MAX, false},
        {"longer than its record", {{4, 1, 0, 2, 0}}, {three}, SIZE_MAX, false},
        {"unreadable", {{4, 1, 0, 3, 0}, {4, 2, 0, 3, 0}}, {three, three}, 1, false},
        {"past 2 GiB", {{4, 1, 0, INT32_MAX - 30, 0}, {4, 2, 0, 3, 0}}, {three, three}, SIZE_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MemoryFeed feed(c.bytes);
        feed.unreadable = c.unreadable;
        RecordingProgress progress;
        const WriteResult r = writeTo(dir / "out.mul", c.records, feed, progress);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(r.shortBlocks, 0);
        if (c.writesNothing) {
            EXPECT_TRUE(readFile(dir / "out.mul").empty());
            EXPECT_TRUE(progress.events.empty());
        }
    }
}

// Every write and flush of the output, made to fail in turn, fails the
// write.
TEST(WriteBlocks, OutputFailureIsReported) {
    const std::vector<Block> blocks = {{1, 1, pattern(5u << 20, 1)}, {1, 2, pattern(10, 2)}};
    std::vector<Bytes> bytes;
    for (const Block& b : blocks) bytes.push_back(b.bytes);
    TempDir dir;
    auto run = [&](testing_support::FaultyFileSystem& fs) {
        MemoryFeed feed(bytes);
        RecordingProgress progress;
        return writeTo(dir / "out.mul", recordsFor(blocks), feed, progress, fs);
    };
    testing_support::FaultyFileSystem probe;
    ASSERT_TRUE(run(probe).ok);
    std::size_t attempts = 0;
    for (const auto& call : probe.calls()) {
        using Kind = testing_support::FaultyFileSystem::Kind;
        if (call.kind != Kind::Write && call.kind != Kind::Flush) continue;
        SCOPED_TRACE(call.detail);
        testing_support::FaultyFileSystem fs;
        fs.failCall(call.number);
        EXPECT_FALSE(run(fs).ok);
        ++attempts;
    }
    EXPECT_GE(attempts, 3u);  // two buffers of it, and the final flush
}

}  // namespace
