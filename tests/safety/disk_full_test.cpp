// A disk that fills up while the output is written, on the real file
// system: the process's file size limit makes every write past a given
// length fail, as a full disk would. For limits at every boundary of the
// output (the count, the index, the first block, the write buffers, one
// byte short of the end), the run fails cleanly and the user's archive is
// untouched; at the output's full length it succeeds.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "tests/safety/safety_support.h"

namespace {

namespace fs = std::filesystem;
using merge::MergeOperation;
using repair::RepairOperation;
using safety::Bytes;
using testing_support::archiveWithBlocks;
using testing_support::fileExists;
using testing_support::pattern;
using safety::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Files this process writes may not grow past limit bytes while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit r = saved_;
        r.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

std::vector<rlim_t> limitsFor(std::size_t outputSize, std::size_t records) {
    const std::size_t dataStart = 4 + 20 * records;
    std::vector<rlim_t> limits = {0, 3, 4, 23, dataStart - 1, dataStart, dataStart + 1,
                                  1u << 20, (1u << 20) + 1, 4u << 20, outputSize - 1};
    std::vector<rlim_t> inside;
    for (rlim_t l : limits)
        if (l < outputSize) inside.push_back(l);
    return inside;
}

const Bytes kBig1 = pattern(5u << 19, 1), kBig2 = pattern(2u << 20, 2), kSmall = pattern(11, 3);

TEST(DiskFull, RepairLeavesTheArchiveAndTheWindowUsable) {
    const Bytes input = archiveWithBlocks({{2, 9, kBig1}, {77, 0, kSmall}, {0, 1, kBig2}, {2, 3, kSmall}});
    const Bytes repaired = archiveWithBlocks({{0, 1, kBig2}, {2, 3, kSmall}, {2, 9, kBig1}});
    for (rlim_t limit : limitsFor(repaired.size(), 3)) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        TempDir dir;
        writeFile(dir / "verdata.mul", input);
        safety::RepairWindow w;
        ASSERT_TRUE(w.openFile(dir / "verdata.mul"));
        std::optional<repair::RepairResult> result;
        {
            FileSizeLimit full(limit);
            result = w.repair();
        }
        EXPECT_EQ(result->outcome, RepairOperation::Outcome::RebuildFailed);
        // The cause, where it happened: the write to the new file.
        EXPECT_EQ(result->status.code(), archive::StatusCode::TooLarge) << result->status.message();
        EXPECT_EQ(result->status.pathText(), repair::pathText(dir / "verdata.mulX"));
        EXPECT_EQ(w.messages.messages, std::vector<std::string>{"error: Verdata rebuilding failed!"});
        EXPECT_EQ(readFile(dir / "verdata.mul"), input);
        EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
        EXPECT_FALSE(fileExists(dir / "verdata.mul.bak"));
        EXPECT_EQ(safety::recordsIn(w.archive()), testing_support::recordsOf(input));

        w.messages.messages.clear();
        ASSERT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);
        EXPECT_EQ(readFile(dir / "verdata.mul"), repaired);
    }
    TempDir dir;
    writeFile(dir / "verdata.mul", input);
    safety::RepairWindow w;
    ASSERT_TRUE(w.openFile(dir / "verdata.mul"));
    FileSizeLimit exact(repaired.size() > input.size() ? repaired.size() : input.size());
    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);
    EXPECT_EQ(readFile(dir / "verdata.mul"), repaired);
}

TEST(DiskFull, MergeAndPatchOnlyBuildKeepVerdata) {
    const Bytes verdata = archiveWithBlocks({{2, 2, kBig1}, {2, 1, kSmall}});
    const Bytes patchdata = archiveWithBlocks({{2, 1, kBig2}, {3, 0, kSmall}});
    struct Case {
        const char* name;
        bool withVerdata;
        Bytes expected;
    };
    const Case cases[] = {
        {"merge", true, archiveWithBlocks({{2, 1, kBig2}, {2, 2, kBig1}, {3, 0, kSmall}})},
        {"patch-only build", false, archiveWithBlocks({{2, 1, kBig2}, {3, 0, kSmall}})},
    };
    for (const Case& c : cases) {
        for (rlim_t limit : limitsFor(c.expected.size(), c.withVerdata ? 3 : 2)) {
            SCOPED_TRACE(std::string(c.name) + ", file size limit " + std::to_string(limit));
            TempDir dir;
            if (c.withVerdata) writeFile(dir / "verdata.mul", verdata);
            writeFile(dir / "patchdata.mul", patchdata);
            safety::PatcherWindow w(dir.path());
            MergeOperation::Outcome outcome;
            {
                FileSizeLimit full(limit);
                outcome = w.patchPressed();
            }
            EXPECT_EQ(outcome, MergeOperation::Outcome::Failed);
            EXPECT_EQ(w.messages.messages, std::vector<std::string>{"error: Verdata patching failed!"});
            EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
            if (c.withVerdata) {
                EXPECT_EQ(readFile(dir / "verdata.mul"), verdata);
                EXPECT_EQ(safety::recordsIn(w.existing), testing_support::recordsOf(verdata));
            } else {
                EXPECT_FALSE(fileExists(dir / "verdata.mul"));
            }
            EXPECT_EQ(safety::recordsIn(w.patch), testing_support::recordsOf(patchdata));

            w.messages.messages.clear();
            ASSERT_EQ(w.patchPressed(), MergeOperation::Outcome::Patched);
            EXPECT_EQ(readFile(dir / "verdata.mul"), c.expected);
        }
    }
}

}  // namespace
