// Every disk-changing call that a repair, a merge and a patch-only build
// make, made to fail in turn, one call per case, over a few starting
// folders. Whatever fails, the user's archive survives: it loads under its
// own name with its old bytes, or, when the run succeeded, the new archive
// is there and the old one is the backup. No success is reported for a run
// that failed, no temporary file is left unless the message names it, and
// the window can simply try again.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "tests/safety/safety_support.h"
#include "tests/support/faulty_file_system.h"

namespace {

namespace fs = std::filesystem;
using merge::MergeOperation;
using repair::RepairOperation;
using safety::Bytes;
using safety::PatcherWindow;
using safety::RepairWindow;
using testing_support::archiveBytes;
using testing_support::archiveWithBlocks;
using testing_support::Block;
using testing_support::FaultyFileSystem;
using testing_support::fileExists;
using testing_support::pattern;
using safety::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool anyMentions(const std::vector<std::string>& messages, const std::string& text) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// ---- repair ----

struct RepairScenario {
    const char* name;
    Bytes input;
    Bytes repaired;                 // what a clean run writes
    std::optional<Bytes> oldBackup;  // a "<path>.bak" from an earlier run
};

std::vector<RepairScenario> repairScenarios() {
    const Bytes a = pattern(3000, 1), b = pattern(7, 2);
    // Blocks beyond the writer's 4 MiB buffer, so that the output takes
    // several writes, and a record running past the end of the file.
    const Bytes big1 = pattern(5u << 19, 3), big2 = pattern(2u << 20, 4);
    Bytes bigInput = archiveWithBlocks({{2, 9, big1}, {0, 1, big2}, {2, 3, b}});
    Bytes bigRepaired;
    {
        // Record 2 claims 100 bytes more than the file has: filled with zeros.
        std::vector<archive::IndexEntry> records = testing_support::recordsOf(bigInput);
        records[2].size += 100;
        const Bytes data(bigInput.begin() + 4 + 3 * 20, bigInput.end());
        bigInput = archiveBytes(records, data);
        Bytes padded = b;
        padded.resize(b.size() + 100, 0);
        bigRepaired = archiveWithBlocks({{0, 1, big2}, {2, 3, padded}, {2, 9, big1}});
    }
    Bytes withInvalid = archiveWithBlocks({{1, 2, a}, {99, 0, b}, {1, 1, b}, {4, 0, {}}});
    return {
        {"valid and invalid records, an old backup", withInvalid, archiveWithBlocks({{1, 1, b}, {1, 2, a}}),
         Bytes{'o', 'l', 'd'}},
        {"valid and invalid records, no backup", withInvalid, archiveWithBlocks({{1, 1, b}, {1, 2, a}}),
         std::nullopt},
        {"4.5 MiB of blocks and a short one, an old backup", bigInput, bigRepaired, Bytes{'o'}},
        {"no records, an old backup", testing_support::int32Bytes(0), testing_support::int32Bytes(0), Bytes{1}},
    };
}

std::size_t matrixSize = 0;

void prepareRepair(const TempDir& dir, const RepairScenario& s) {
    writeFile(dir / "verdata.mul", s.input);
    if (s.oldBackup) writeFile(dir / "verdata.mul.bak", *s.oldBackup);
}

// What every run, failed or not, must leave behind.
void expectRepairInvariants(const TempDir& dir, RepairWindow& w, RepairScenario const& s,
                            RepairOperation::Outcome outcome) {
    const fs::path path = dir / "verdata.mul";
    const fs::path temporary = dir / "verdata.mulX";
    const auto& messages = w.messages.messages;
    ASSERT_FALSE(messages.empty());
    if (outcome == RepairOperation::Outcome::Repaired) {
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_TRUE(startsWith(messages.front(), "done: VERDATA SUCCESSFULLY REPAIRED"));
        EXPECT_EQ(readFile(path), s.repaired);
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), s.input);
        EXPECT_FALSE(fileExists(temporary));
    } else if (outcome == RepairOperation::Outcome::InPlaceWithError) {
        // The new archive is in place, but the previous one could not take
        // the backup name (it waits under "verdata.mul.bakX", the old backup
        // untouched) or the disk did not confirm it: no summary, an error
        // that says so.
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_TRUE(startsWith(messages.front(), "error: The repaired archive is in place"));
        EXPECT_EQ(readFile(path), s.repaired);
        if (fileExists(dir / "verdata.mul.bakX")) {
            EXPECT_TRUE(anyMentions(messages, repair::pathText(dir / "verdata.mul.bakX")));
            EXPECT_EQ(readFile(dir / "verdata.mul.bakX"), s.input);
            EXPECT_EQ(fileExists(dir / "verdata.mul.bak"), s.oldBackup.has_value());
            if (s.oldBackup) {
                EXPECT_EQ(readFile(dir / "verdata.mul.bak"), *s.oldBackup);
            }
        } else {
            EXPECT_EQ(readFile(dir / "verdata.mul.bak"), s.input);
        }
        EXPECT_FALSE(fileExists(temporary));
    } else {
        // The summary comes only after the swap, so a failed run shows no
        // summary at all. The last word is always an error.
        EXPECT_TRUE(startsWith(messages.back(), "error: ")) << messages.back();
        for (const std::string& m : messages) EXPECT_FALSE(startsWith(m, "done: ")) << m;
        EXPECT_EQ(readFile(path), s.input);
        EXPECT_FALSE(fileExists(temporary)) << "a stray " << temporary;
        // Nothing was replaced, so the old backup is as it was.
        EXPECT_EQ(fileExists(dir / "verdata.mul.bak"), s.oldBackup.has_value());
        if (s.oldBackup) {
            EXPECT_EQ(readFile(dir / "verdata.mul.bak"), *s.oldBackup);
        }
    }
    // The window holds the archive of its opened path, fresh from the file.
    ASSERT_EQ(w.openedPath(), path);
    testing_support::Bytes now = readFile(path);
    EXPECT_EQ(safety::recordsIn(w.archive()), testing_support::recordsOf(now));
}

void runRepairMatrix(const RepairScenario& s) {
    std::size_t calls = 0;
    {
        TempDir dir;
        prepareRepair(dir, s);
        RepairWindow w;
        ASSERT_TRUE(w.openFile(dir / "verdata.mul"));
        FaultyFileSystem probe;
        ASSERT_EQ(w.repair(probe).outcome, RepairOperation::Outcome::Repaired);
        ASSERT_EQ(readFile(dir / "verdata.mul"), s.repaired);
        calls = probe.callCount();
    }
    for (std::size_t k = 1; k <= calls; ++k) {
        TempDir dir;
        prepareRepair(dir, s);
        RepairWindow w;
        ASSERT_TRUE(w.openFile(dir / "verdata.mul"));
        FaultyFileSystem faulty;
        faulty.failCall(k);
        const RepairOperation::Outcome outcome = w.repair(faulty).outcome;
        SCOPED_TRACE(std::string(s.name) + ": call " + std::to_string(k) + " fails of\n" + faulty.describe());
        ++matrixSize;
        expectRepairInvariants(dir, w, s, outcome);
        if (outcome != RepairOperation::Outcome::RebuildFailed &&
            outcome != RepairOperation::Outcome::NotReplaced)
            continue;

        // Another try, with nothing failing, completes the repair.
        w.messages.messages.clear();
        ASSERT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);
        EXPECT_EQ(readFile(dir / "verdata.mul"), s.repaired);
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), s.input);
        EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
    }
}

TEST(FaultMatrix, Repair) {
    matrixSize = 0;
    for (const RepairScenario& s : repairScenarios()) {
        SCOPED_TRACE(s.name);
        runRepairMatrix(s);
    }
    std::cout << "fault matrix: repair, " << matrixSize << " cases" << std::endl;
    EXPECT_GT(matrixSize, 0u);
}

// ---- merge and patch-only build ----

struct MergeScenario {
    const char* name;
    std::optional<Bytes> verdata;  // none: no "verdata.mul", a patch-only build
    Bytes patchdata;
    Bytes merged;
    std::optional<Bytes> oldBackup;
};

std::vector<MergeScenario> mergeScenarios() {
    const Bytes a = pattern(3000, 1), b = pattern(7, 2), c = pattern(5000, 3), d = pattern(9, 4);
    const Bytes big1 = pattern(5u << 19, 5), big2 = pattern(2u << 20, 6);
    const Bytes verdata = archiveWithBlocks({{1, 1, a}, {1, 2, b}, {40, 0, b}});
    const Bytes patchdata = archiveWithBlocks({{1, 2, c}, {0, 0, d}, {1, 2, d}});
    return {
        {"merge, an old backup", verdata, patchdata, archiveWithBlocks({{0, 0, d}, {1, 1, a}, {1, 2, d}}),
         Bytes{5}},
        {"merge, no backup", verdata, patchdata, archiveWithBlocks({{0, 0, d}, {1, 1, a}, {1, 2, d}}),
         std::nullopt},
        {"merge of 4.5 MiB of blocks", archiveWithBlocks({{2, 2, big1}, {2, 1, b}}),
         archiveWithBlocks({{2, 1, big2}}), archiveWithBlocks({{2, 1, big2}, {2, 2, big1}}), Bytes{5}},
        {"patch-only build", std::nullopt, patchdata, archiveWithBlocks({{0, 0, d}, {1, 2, c}, {1, 2, d}}),
         std::nullopt},
        {"patch-only build of 4.5 MiB", std::nullopt, archiveWithBlocks({{2, 2, big1}, {2, 1, big2}}),
         archiveWithBlocks({{2, 1, big2}, {2, 2, big1}}), std::nullopt},
    };
}

void prepareMerge(const TempDir& dir, const MergeScenario& s) {
    if (s.verdata) writeFile(dir / "verdata.mul", *s.verdata);
    writeFile(dir / "patchdata.mul", s.patchdata);
    if (s.oldBackup) writeFile(dir / "verdata.mul.bak", *s.oldBackup);
}

void expectMergeInvariants(const TempDir& dir, PatcherWindow& w, const MergeScenario& s,
                           MergeOperation::Outcome outcome) {
    const auto& messages = w.messages.messages;
    EXPECT_EQ(readFile(dir / "patchdata.mul"), s.patchdata);
    EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
    if (outcome == MergeOperation::Outcome::Patched) {
        EXPECT_EQ(messages, std::vector<std::string>{"done: VERDATA SUCCESSFULLY PATCHED"});
        EXPECT_TRUE(w.ended);
        EXPECT_EQ(readFile(dir / "verdata.mul"), s.merged);
        if (s.verdata) {
            EXPECT_EQ(readFile(dir / "verdata.mul.bak"), *s.verdata);
        }
        return;
    }
    if (outcome == MergeOperation::Outcome::InPlaceWithError) {
        // The new archive is in place, but the previous one could not take
        // the backup name (it waits under "verdata.mul.bakX", the old backup
        // untouched), or the disk did not confirm it.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(w.ended);
        EXPECT_EQ(readFile(dir / "verdata.mul"), s.merged);
        if (fileExists(dir / "verdata.mul.bakX")) {
            EXPECT_NE(messages.front().find("it was left as verdata.mul.bakX"), std::string::npos) << messages.front();
            ASSERT_TRUE(s.verdata.has_value());
            EXPECT_EQ(readFile(dir / "verdata.mul.bakX"), *s.verdata);
            if (s.oldBackup) {
                EXPECT_EQ(readFile(dir / "verdata.mul.bak"), *s.oldBackup);
            }
        } else {
            EXPECT_NE(messages.front().find("the disk did not confirm"), std::string::npos) << messages.front();
        }
        return;
    }
    const bool changed = !messages.empty() && messages.front().find("changed since it was opened") != std::string::npos;
    if (!changed) {
        EXPECT_EQ(messages, std::vector<std::string>{"error: Verdata patching failed!"});
    }
    if (s.verdata && s.oldBackup) {
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), *s.oldBackup) << "an old backup lost by a failed run";
    }
    EXPECT_FALSE(w.ended);
    if (s.verdata) {
        EXPECT_EQ(readFile(dir / "verdata.mul"), *s.verdata);
        EXPECT_EQ(safety::recordsIn(w.existing), testing_support::recordsOf(*s.verdata));
    } else {
        EXPECT_FALSE(fileExists(dir / "verdata.mul")) << "a partial verdata.mul";
    }
    EXPECT_EQ(safety::recordsIn(w.patch), testing_support::recordsOf(s.patchdata));
}

void runMergeMatrix(const MergeScenario& s) {
    std::size_t calls = 0;
    {
        TempDir dir;
        prepareMerge(dir, s);
        PatcherWindow w(dir.path());
        ASSERT_EQ(w.hasVerdata, s.verdata.has_value());
        FaultyFileSystem probe;
        ASSERT_EQ(w.patchPressed(probe), MergeOperation::Outcome::Patched);
        ASSERT_EQ(readFile(dir / "verdata.mul"), s.merged);
        calls = probe.callCount();
    }
    for (std::size_t k = 1; k <= calls; ++k) {
        TempDir dir;
        prepareMerge(dir, s);
        PatcherWindow w(dir.path());
        FaultyFileSystem faulty;
        faulty.failCall(k);
        const MergeOperation::Outcome outcome = w.patchPressed(faulty);
        SCOPED_TRACE(std::string(s.name) + ": call " + std::to_string(k) + " fails of\n" + faulty.describe());
        ++matrixSize;
        expectMergeInvariants(dir, w, s, outcome);
        if (outcome != MergeOperation::Outcome::Failed) continue;

        // The dialog stays open; a second press succeeds.
        w.messages.messages.clear();
        ASSERT_EQ(w.patchPressed(), MergeOperation::Outcome::Patched);
        EXPECT_EQ(readFile(dir / "verdata.mul"), s.merged);
        if (s.verdata) {
            EXPECT_EQ(readFile(dir / "verdata.mul.bak"), *s.verdata);
        }
        EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
    }
}

TEST(FaultMatrix, MergeAndPatchOnlyBuild) {
    matrixSize = 0;
    for (const MergeScenario& s : mergeScenarios()) {
        SCOPED_TRACE(s.name);
        runMergeMatrix(s);
    }
    std::cout << "fault matrix: merge and patch-only build, " << matrixSize << " cases" << std::endl;
    EXPECT_GT(matrixSize, 0u);
}

}  // namespace
