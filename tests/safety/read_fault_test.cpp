// Every read of a block that a repair, a merge and a patch-only build make
// through the archives, made to fail in turn (an I/O error), one read per
// case. A block that cannot be read is no block that ends early: the run
// fails, nothing is replaced, the temporary output is gone and the window
// holds its archives as their files hold them, so it can try again.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tests/safety/safety_support.h"
#include "tests/support/faulty_file_system.h"

namespace {

namespace fs = std::filesystem;
using merge::MergeOperation;
using repair::RepairOperation;
using safety::Bytes;
using safety::readFile;
using safety::recordsIn;
using testing_support::archiveWithBlocks;
using testing_support::FaultyFileSystem;
using testing_support::fileExists;
using testing_support::pattern;
using testing_support::recordsOf;
using testing_support::TempDir;
using testing_support::writeFile;
using ReadKind = FaultyFileSystem::ReadKind;

// Whether a read call reads the header or the index ("PATH 0+4", "PATH
// 4+60"): a load, or a look at what a file holds now; blocks lie after them.
bool readsHeaderOrIndex(const FaultyFileSystem::ReadCall& call) {
    const std::size_t space = call.detail.rfind(' ');
    return space != std::string::npos &&
           (call.detail.compare(space, 3, " 0+") == 0 || call.detail.compare(space, 3, " 4+") == 0);
}

// The numbers of the block reads among the read calls first..last-1 (the
// calls of the loads, of the checks of what the files hold and the lengths
// the runs take are not block reads).
std::vector<std::size_t> blockReads(const FaultyFileSystem& reads, std::size_t first, std::size_t last) {
    std::vector<std::size_t> numbers;
    for (const auto& call : reads.readCalls())
        if (call.number >= first && call.number < last && call.kind == ReadKind::Read && !readsHeaderOrIndex(call))
            numbers.push_back(call.number);
    return numbers;
}

// ---- repair ----

// The repair tool's window, reading its archive through a test's file
// system without a view of the file, so that every block is read by a read
// call.
struct RepairWindow : repair_test::FakeWindow {
    explicit RepairWindow(FaultyFileSystem& fs) : FakeWindow(fs), fs(fs) {}
    RepairOperation::Outcome repairPressed() { return repair(fs).outcome; }
    FaultyFileSystem& fs;
};

struct RepairScenario {
    const char* name;
    Bytes input;
    Bytes repaired;
    std::optional<Bytes> oldBackup;
};

std::vector<RepairScenario> repairScenarios() {
    const Bytes a = pattern(3000, 1), b = pattern(7, 2);
    // Larger than the writer's 4 MiB buffer: read in two parts.
    const Bytes big = pattern(5u << 20, 3);
    return {
        {"valid and invalid records, an old backup", archiveWithBlocks({{1, 2, a}, {99, 0, b}, {1, 1, b}}),
         archiveWithBlocks({{1, 1, b}, {1, 2, a}}), Bytes{'o', 'l', 'd'}},
        {"a block of 5 MiB, no backup", archiveWithBlocks({{2, 9, big}, {0, 1, b}}),
         archiveWithBlocks({{0, 1, b}, {2, 9, big}}), std::nullopt},
    };
}

void prepare(const TempDir& dir, const RepairScenario& s) {
    writeFile(dir / "verdata.mul", s.input);
    if (s.oldBackup) writeFile(dir / "verdata.mul.bak", *s.oldBackup);
}

TEST(ReadFaults, EachBlockReadOfARepair) {
    for (const RepairScenario& s : repairScenarios()) {
        SCOPED_TRACE(s.name);
        std::vector<std::size_t> reads;
        {
            TempDir dir;
            prepare(dir, s);
            FaultyFileSystem probe;
            probe.refuseMapping();
            RepairWindow w(probe);
            w.openFile(dir / "verdata.mul");
            const std::size_t loaded = probe.readCallCount();
            ASSERT_EQ(w.repairPressed(), RepairOperation::Outcome::Repaired) << probe.describeReads();
            ASSERT_EQ(readFile(dir / "verdata.mul"), s.repaired);
            reads = blockReads(probe, loaded + 1, probe.readCallCount() + 1);
            ASSERT_FALSE(reads.empty()) << probe.describeReads();
        }
        for (const std::size_t k : reads) {
            TempDir dir;
            prepare(dir, s);
            FaultyFileSystem faulty;
            faulty.refuseMapping();
            faulty.failReadCall(k, EIO);
            {
                RepairWindow w(faulty);
                w.openFile(dir / "verdata.mul");
                const RepairOperation::Outcome outcome = w.repairPressed();
                SCOPED_TRACE("read " + std::to_string(k) + " fails of\n" + faulty.describeReads());
                EXPECT_EQ(outcome, RepairOperation::Outcome::RebuildFailed);
                EXPECT_EQ(w.messages.messages, std::vector<std::string>{"error: Verdata rebuilding failed!"});
                EXPECT_EQ(readFile(dir / "verdata.mul"), s.input);
                EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
                EXPECT_EQ(fileExists(dir / "verdata.mul.bak"), s.oldBackup.has_value());
                if (s.oldBackup) {
                    EXPECT_EQ(readFile(dir / "verdata.mul.bak"), *s.oldBackup);
                }
                // The window holds the archive again, fresh from its file.
                ASSERT_EQ(w.openedPath(), dir / "verdata.mul");
                EXPECT_EQ(recordsIn(w.archive()), recordsOf(s.input));

                // Another try, with nothing failing, completes the repair.
                w.messages.messages.clear();
                ASSERT_EQ(w.repairPressed(), RepairOperation::Outcome::Repaired);
                EXPECT_EQ(readFile(dir / "verdata.mul"), s.repaired);
                EXPECT_EQ(readFile(dir / "verdata.mul.bak"), s.input);
            }
            EXPECT_EQ(faulty.openReadFiles(), 0u) << "a file left open";
        }
    }
}

// ---- merge and patch-only build ----

// The patcher's window in a game folder: its session reads both archives
// through a test's file system, without a view of the files.
struct PatcherWindow {
    PatcherWindow(FaultyFileSystem& fs, fs::path folder) : archives(std::move(folder), fs) {
        EXPECT_TRUE(archives.load().ok());
    }
    MergeOperation::Result patchPressed() { return MergeOperation(archives, progress).run(); }

    merge::GameArchives archives;
    testing_support::RecordingProgress progress;
};

struct MergeScenario {
    const char* name;
    std::optional<Bytes> verdata;  // none: a patch-only build
    Bytes patchdata;
    Bytes merged;
};

std::vector<MergeScenario> mergeScenarios() {
    const Bytes a = pattern(3000, 1), b = pattern(7, 2), c = pattern(5000, 3), d = pattern(9, 4);
    const Bytes patchdata = archiveWithBlocks({{1, 2, c}, {0, 0, d}, {1, 2, d}});
    return {
        {"merge", archiveWithBlocks({{1, 1, a}, {1, 2, b}, {40, 0, b}}), patchdata,
         archiveWithBlocks({{0, 0, d}, {1, 1, a}, {1, 2, d}})},
        {"patch-only build", std::nullopt, patchdata, archiveWithBlocks({{0, 0, d}, {1, 2, c}, {1, 2, d}})},
    };
}

void prepare(const TempDir& dir, const MergeScenario& s) {
    if (s.verdata) writeFile(dir / "verdata.mul", *s.verdata);
    writeFile(dir / "patchdata.mul", s.patchdata);
    writeFile(dir / "verdata.mul.bak", Bytes{5});
}

TEST(ReadFaults, EachBlockReadOfAMergeAndAPatchOnlyBuild) {
    for (const MergeScenario& s : mergeScenarios()) {
        SCOPED_TRACE(s.name);
        std::vector<std::size_t> reads;
        {
            TempDir dir;
            prepare(dir, s);
            FaultyFileSystem probe;
            probe.refuseMapping();
            PatcherWindow w(probe, dir.path());
            ASSERT_EQ(w.archives.hasVerdata(), s.verdata.has_value());
            const std::size_t loaded = probe.readCallCount();
            ASSERT_EQ(w.patchPressed().outcome, MergeOperation::Outcome::Patched) << probe.describeReads();
            ASSERT_EQ(readFile(dir / "verdata.mul"), s.merged);
            reads = blockReads(probe, loaded + 1, probe.readCallCount() + 1);
            ASSERT_FALSE(reads.empty()) << probe.describeReads();
        }
        for (const std::size_t k : reads) {
            TempDir dir;
            prepare(dir, s);
            FaultyFileSystem faulty;
            faulty.refuseMapping();
            faulty.failReadCall(k, EIO);
            {
                PatcherWindow w(faulty, dir.path());
                const MergeOperation::Result result = w.patchPressed();
                SCOPED_TRACE("read " + std::to_string(k) + " fails of\n" + faulty.describeReads());
                EXPECT_EQ(result.outcome, MergeOperation::Outcome::Failed);
                EXPECT_EQ(result.message.kind, merge::Message::Kind::Error);
                EXPECT_EQ(result.message.text, "Verdata patching failed!");
                EXPECT_FALSE(result.windowDone);
                EXPECT_EQ(result.status.message(),
                          (dir / "verdata.mulX").string() + ": cannot write: a block of an archive could not be read: " +
                              archive::systemErrorText(EIO) + "; " +
                              (s.verdata ? "verdata.mul is unchanged" : "nothing was patched"));
                if (s.verdata) {
                    EXPECT_EQ(readFile(dir / "verdata.mul"), *s.verdata);
                    EXPECT_EQ(recordsIn(w.archives.existing()), recordsOf(*s.verdata));
                } else {
                    EXPECT_FALSE(fileExists(dir / "verdata.mul")) << "a partial verdata.mul";
                }
                EXPECT_EQ(readFile(dir / "verdata.mul.bak"), Bytes{5});
                EXPECT_EQ(readFile(dir / "patchdata.mul"), s.patchdata);
                EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
                EXPECT_EQ(recordsIn(w.archives.patch()), recordsOf(s.patchdata));

                // The window stays; a second press succeeds.
                ASSERT_EQ(w.patchPressed().outcome, MergeOperation::Outcome::Patched);
                EXPECT_EQ(readFile(dir / "verdata.mul"), s.merged);
            }
            EXPECT_EQ(faulty.openReadFiles(), 0u) << "a file left open";
        }
    }
}

}  // namespace
