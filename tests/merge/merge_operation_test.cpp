/*
 * Runs the merge on real files in a temporary folder and compares the files, messages, progress
 * events and status it leaves with expected ones. Folder writes the two input archives and loads
 * them, runMerge performs one press of the patch button and records what the window would show,
 * and the tests then read the folder back. The content cases build their expected archive with the
 * same helpers as the inputs, so the output can be compared byte for byte. The failure tests use a
 * file system that fails chosen calls, or put obstacles in the folder, and check what is kept,
 * what is reported and, in several of them, that a second run succeeds. A successful run empties
 * the loaded archives, so the tests make a new Folder for each case.
 */
#include "merge/merge_operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace {

using archive::BlockArchive;
using archive::IndexEntry;
using merge::MergeOperation;
using testing_support::Block;
using testing_support::Bytes;
using testing_support::FaultyFileSystem;
using testing_support::TempDir;
using testing_support::archiveBytes;
using testing_support::archiveWithBlocks;
using testing_support::fileExists;
using testing_support::int32Bytes;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::recordsOf;
using testing_support::writeFile;

const std::string kDone = "done: VERDATA SUCCESSFULLY PATCHED";
const std::string kFailed = "error: Verdata patching failed!";

// The expected archives repeat the arguments used for the inputs. Duplicates of one file and block
// therefore get different seeds, sizes or extras, which shows whose data reached the output.
Block block(std::int32_t file, std::int32_t number, unsigned seed, std::size_t size = 7,
            std::int32_t extra = 0) {
    return Block{file, number, pattern(size, seed), extra};
}

// A game folder with "verdata.mul" (when given) and "patchdata.mul", and
// the session loaded from them as the patcher's window loads it.
class Folder {
public:
    // The members are built before this body runs, so the archives object first refers to an empty
    // folder. The files must be written before load is called.
    Folder(const std::optional<Bytes>& verdata, const Bytes& patchdata) {
        if (verdata) writeFile(dir / "verdata.mul", *verdata);
        writeFile(dir / "patchdata.mul", patchdata);
        (void)archives.load();
        // The result of load is dropped on purpose, since some cases have no verdata or a patch
        // file that does not load. This flag records whether an existing archive was found.
        hasVerdata = archives.hasVerdata();
    }
    Bytes read(const std::string& name) const { return readFile(dir / name); }
    bool has(const std::string& name) const { return fileExists(dir / name); }

    // The order of these members matters: archives needs the path of dir, and the two references
    // below bind to objects reached through archives. Destruction runs the other way round, so the
    // folder outlives the archives.
    TempDir dir;
    merge::GameArchives archives{dir.path()};
    bool hasVerdata = false;  // as loaded
    BlockArchive& existing = archives.existing();
    BlockArchive& patch = archives.patch();
};

struct MergeRun {
    testing_support::RecordingProgress progress;
    // What the window shows: the result's message, then "endDialog" when
    // the window's work is done.
    testing_support::RecordingMessages messages;
    // Starts as Failed, so a run whose outcome was not filled in cannot pass for a patched one.
    MergeOperation::Outcome outcome = MergeOperation::Outcome::Failed;
    archive::Status status;
};

MergeRun runMerge(Folder& folder, archive::FileSystem& fs = archive::FileSystem::system()) {
    MergeRun run;
    // The operation is a temporary that lives for one run, while the loaded archives belong to the
    // folder. Calling runMerge twice on one folder is thus a second press of the button in the
    // same session.
    const MergeOperation::Result result = MergeOperation(folder.archives, run.progress, fs).run();
    merge::show(result.message, run.messages);
    // Added after the result's message, so comparing the list checks the order too. A list without
    // "endDialog" means the window stays open for another try.
    if (result.windowDone) run.messages.messages.push_back("endDialog");
    run.outcome = result.outcome;
    run.status = result.status;
    return run;
}

// Copies the loaded index in index order, duplicates and invalid records included, so that it can
// be compared with the records of the original bytes.
std::vector<IndexEntry> entriesOf(const BlockArchive& archive) {
    std::vector<IndexEntry> out;
    for (std::int32_t i = 0; i < archive.recordCount(); ++i) out.push_back(*archive.entryAt(i));
    return out;
}

// An archive with records as given and `dataSize` bytes of data behind the
// index; offsets are relative to the start of the data (a negative one is
// kept as it is).
Bytes archiveWithData(std::vector<IndexEntry> records, std::size_t dataSize) {
    // The data starts behind a count of 4 bytes and 20 bytes per record. With 9 records that is
    // 184, so a relative offset of 0 becomes 184 and one of 39 becomes 223.
    const auto base = static_cast<std::int32_t>(4 + 20 * records.size());
    for (auto& e : records)
        if (e.offset >= 0) e.offset += base;
    return archiveBytes(records, pattern(dataSize, 99));
}

// ---- What the output holds -------------------------------------------------

struct ContentCase {
    const char* name;
    std::optional<Bytes> verdata;  // none: patch-only build
    Bytes patchdata;
    Bytes expected;  // the new "verdata.mul", byte for byte
};

std::vector<ContentCase> contentCases() {
    std::vector<ContentCase> cases;
    // Key (2, 7) occurs twice in the same archive. The later record, with 9 bytes and extra -4, is
    // kept, and (1, 0) moves ahead of it because the output is ordered by file.
    cases.push_back({"last duplicate of the existing archive wins",
                     archiveWithBlocks({block(2, 7, 1, 5, 11), block(1, 0, 2), block(2, 7, 3, 9, -4)}),
                     int32Bytes(0),
                     archiveWithBlocks({block(1, 0, 2), block(2, 7, 3, 9, -4)})});
    // The patch holds (2, 7) twice and the existing archive once. The patch's second one, 20 bytes
    // with extra 2, is what remains, while (2, 8) is carried over and (5, 5) is added.
    cases.push_back({"last valid patch duplicate replaces the existing block",
                     archiveWithBlocks({block(2, 7, 1), block(2, 8, 2)}),
                     archiveWithBlocks({block(2, 7, 10, 3, 1), block(5, 5, 11), block(2, 7, 12, 20, 2)}),
                     archiveWithBlocks({block(2, 7, 12, 20, 2), block(2, 8, 2), block(5, 5, 11)})});
    // With no existing archive there is no joining by key, so both records of (2, 7) are written,
    // the one that came first in the index first.
    cases.push_back({"patch-only build keeps every duplicate in position order", std::nullopt,
                     archiveWithBlocks({block(2, 7, 10, 3, 1), block(1, 1, 11), block(2, 7, 12, 20, 2)}),
                     archiveWithBlocks({block(1, 1, 11), block(2, 7, 10, 3, 1), block(2, 7, 12, 20, 2)})});
    // File 0 comes first despite its block 100, and block 9 of the patch lands before block 10 of
    // the existing archive, so the two inputs have to be interleaved rather than appended.
    cases.push_back({"ordered by file, then block, files 30 and 31 last",
                     archiveWithBlocks({block(3, 0, 1), block(30, 1, 2), block(2, 10, 3), block(16, 5, 4)}),
                     archiveWithBlocks({block(31, 0, 5), block(2, 9, 6), block(0, 100, 7)}),
                     archiveWithBlocks({block(0, 100, 7), block(2, 9, 6), block(2, 10, 3), block(3, 0, 1),
                                        block(16, 5, 4), block(30, 1, 2), block(31, 0, 5)})});
    cases.push_back({"patch-only build ordered by file, then block", std::nullopt,
                     archiveWithBlocks({block(31, 0, 5), block(2, 10, 6), block(2, 9, 7)}),
                     archiveWithBlocks({block(2, 9, 7), block(2, 10, 6), block(31, 0, 5)})});
    // Records of 40 bytes of data at offsets 0..39; "end" is the data end.
    {
        // Nine records put the data at 184 and the end of the file at 224. Relative offset 40
        // becomes 224, one past the last byte, and is rejected. Just the first and the last record
        // are valid.
        const std::vector<IndexEntry> existing = {
            {1, 1, 0, 4, 5},             // valid
            {17, 1, 4, 4, 0},            // unrecognised file
            {1, 2, 8, 0, 0},             // size 0
            {1, 3, 40, 1, 0},            // offset at the end of the file
            {1, 4, -1, 1, 0},            // negative offset
            {1, -1, 4, 1, 0},            // negative block
            {1, 0x0FFFFFFF, 4, 1, 0},    // block too large
            {1, 5, 4, -3, 0},            // negative size
            {30, 0x0FFFFFFE, 10, 2, 7},  // valid: the largest block number
        };
        // Three records put the data at 64 in a file of 104 bytes. Offset 39 becomes 103, the last
        // byte, so a record of size 1 still fits there.
        const std::vector<IndexEntry> patch = {
            {-1, 1, 0, 4, 0},  // unrecognised file: does not replace (1, 1)
            {1, 1, 0, 0, 0},   // size 0: does not replace (1, 1) either
            {1, 6, 39, 1, 3},  // valid: the last byte of the file
        };
        const Bytes v = archiveWithData(existing, 40);
        const Bytes p = archiveWithData(patch, 40);
        // Cuts off the count and the index, 184 bytes here and 64 below, so that the expected
        // blocks can be addressed by the relative offsets of the tables above.
        const Bytes vData(v.begin() + 4 + 20 * 9, v.end());
        const Bytes pData(p.begin() + 4 + 20 * 3, p.end());
        // Block (1, 1) keeps the existing data and extra 5: an invalid patch record must not
        // remove the existing block it names.
        cases.push_back({"invalid records of both archives are dropped", v, p,
                         archiveWithBlocks({Block{1, 1, Bytes(vData.begin(), vData.begin() + 4), 5},
                                            Block{1, 6, Bytes(pData.begin() + 39, pData.end()), 3},
                                            Block{30, 0x0FFFFFFE, Bytes(vData.begin() + 10, vData.begin() + 12), 7}})});
    }
    // Padded to eight digits, "99999999" would sort after "100000000" as text. The numeric order
    // puts it first, and the patch's block 150000000 must still find the existing one.
    cases.push_back({"nine-digit block numbers are replaced and ordered numerically",
                     archiveWithBlocks({block(1, 150000000, 1), block(1, 99999999, 2), block(1, 100000000, 3)}),
                     archiveWithBlocks({block(1, 150000000, 4)}),
                     archiveWithBlocks({block(1, 99999999, 2), block(1, 100000000, 3), block(1, 150000000, 4)})});
    // An existing archive with a count of zero still makes this a merge, so the patch's duplicates
    // shrink to the last one. Without a verdata file both would be kept.
    cases.push_back({"existing archive without records", int32Bytes(0),
                     archiveWithBlocks({block(4, 4, 1), block(4, 4, 2, 30)}),
                     archiveWithBlocks({block(4, 4, 2, 30)})});
    // Even with nothing to patch, the existing archive is rewritten: its duplicates of (4, 5) are
    // reduced to the last and the blocks are put in order.
    cases.push_back({"patch archive without records",
                     archiveWithBlocks({block(4, 5, 1), block(4, 4, 2), block(4, 5, 3)}), int32Bytes(0),
                     archiveWithBlocks({block(4, 4, 2), block(4, 5, 3)})});
    // Two bytes cannot hold the count of 4 bytes. The merge goes on as if the patch had no
    // records, and the old archive is rewritten in order.
    cases.push_back({"patch archive that does not load",
                     archiveWithBlocks({block(4, 5, 1), block(4, 4, 2)}), Bytes{1, 2},
                     archiveWithBlocks({block(4, 4, 2), block(4, 5, 1)})});
    // One record has an unrecognised file and the other a size of 0, so nothing is left to write.
    // The result is a bare count of zero, which is still a complete archive.
    cases.push_back({"merge without a valid record writes an empty archive",
                     archiveWithData({{17, 1, 0, 4, 0}}, 4), archiveWithData({{1, 1, 0, 0, 0}}, 4),
                     int32Bytes(0)});
    // Enough records to be put in order bucket by bucket, with duplicates on
    // both sides and records of an unknown file; the existing archive in
    // order of file and block (as one this program wrote) or in none.
    for (const bool existingInOrder : {false, true}) {
        std::mt19937 rng(existingInOrder ? 11 : 12);
        const auto draw = [&rng](int count) {
            // File 17 is not recognised, so about a sixth of the records must drop out. The five
            // others with 1500 blocks give 7500 possible keys, few enough for 3400 records to
            // repeat some.
            const std::int32_t files[] = {0, 3, 16, 17, 30, 31};
            std::vector<Block> out;
            // The language does not fix the order in which the arguments draw from rng, so the
            // blocks may differ between compilers. That does no harm, as the expected archive is
            // derived from the blocks drawn. The index i goes in as the extra value and tells
            // duplicates apart.
            for (int i = 0; i < count; ++i)
                out.push_back(block(files[rng() % 6], static_cast<std::int32_t>(rng() % 1500), rng(),
                                    1 + rng() % 9, i));
            return out;
        };
        std::vector<Block> existing = draw(3000);
        const std::vector<Block> patch = draw(400);
        // A stable sort keeps duplicates in the order they were drawn, so the last one of a key is
        // still the one to be kept.
        if (existingInOrder)
            std::stable_sort(existing.begin(), existing.end(), [](const Block& a, const Block& b) {
                return std::tie(a.file, a.block) < std::tie(b.file, b.block);
            });
        // A plain model of the merge: later insertions replace earlier ones, and the patch is
        // inserted second, so its blocks win over existing ones of the same file and block.
        std::map<std::pair<std::int32_t, std::int32_t>, Block> chosen;
        for (const Block& b : existing)
            if (b.file != 17) chosen.insert_or_assign({b.file, b.block}, b);
        for (const Block& b : patch)
            if (b.file != 17) chosen.insert_or_assign({b.file, b.block}, b);
        std::vector<Block> expected;
        // The map walks its pairs by file and then block, which is the order wanted in the output.
        for (const auto& [key, b] : chosen) expected.push_back(b);
        cases.push_back({existingInOrder ? "many records, the existing archive in order"
                                         : "many records in no order",
                         archiveWithBlocks(existing), archiveWithBlocks(patch), archiveWithBlocks(expected)});
    }
    // One record puts the data at 24 in a file of 28 bytes. Relative offset 4 becomes 28, the end
    // of the file, so the record is invalid and no block remains.
    cases.push_back({"patch-only build without a valid record writes an empty archive", std::nullopt,
                     archiveWithData({{1, 1, 4, 4, 0}}, 4), int32Bytes(0)});
    return cases;
}

TEST(MergeOperationTest, WritesTheMergedArchiveAndKeepsTheOldOne) {
    for (const ContentCase& c : contentCases()) {
        SCOPED_TRACE(c.name);
        Folder folder(c.verdata, c.patchdata);
        // Makes sure the case takes the path it was written for: a merge when verdata loaded, a
        // patch-only build otherwise.
        ASSERT_EQ(folder.hasVerdata, c.verdata.has_value());

        const MergeRun run = runMerge(folder);

        EXPECT_EQ(run.outcome, MergeOperation::Outcome::Patched);
        EXPECT_EQ(run.messages.messages, (std::vector<std::string>{kDone, "endDialog"}));
        EXPECT_EQ(folder.read("verdata.mul"), c.expected);
        EXPECT_EQ(folder.read("patchdata.mul"), c.patchdata);
        // The output is written under this name first and renamed at the end, so it must be gone
        // after a successful run.
        EXPECT_FALSE(folder.has("verdata.mulX"));
        if (c.verdata) {
            // The backup is the old archive byte for byte, not a cleaned or reordered copy. A
            // patch-only build had no archive to keep and makes none.
            EXPECT_EQ(folder.read("verdata.mul.bak"), *c.verdata);
        } else {
            EXPECT_FALSE(folder.has("verdata.mul.bak"));
        }
        // Success leaves both archives empty with their streams closed. The loaded state no longer
        // describes the files, so this folder cannot be merged again without another load.
        EXPECT_EQ(folder.existing.recordCount(), 0);
        EXPECT_EQ(folder.patch.recordCount(), 0);
        EXPECT_EQ(folder.existing.stream(), nullptr);
        EXPECT_EQ(folder.patch.stream(), nullptr);
    }
}

TEST(MergeOperationTest, ReplacesAnOldBackupAndOverwritesALeftoverOutput) {
    const Bytes verdata = archiveWithBlocks({block(1, 1, 1)});
    Folder folder(verdata, archiveWithBlocks({block(1, 2, 2)}));
    writeFile(folder.dir / "verdata.mul.bak", Bytes{9, 9, 9});
    // At 5000 bytes this is far longer than the new output of 4 + 2 * 20 + 2 * 7 = 58 bytes. If
    // the old content were not cut off, its tail would show up in the comparison of verdata.mul.
    writeFile(folder.dir / "verdata.mulX", pattern(5000, 3));

    const MergeRun run = runMerge(folder);

    EXPECT_EQ(run.messages.messages, (std::vector<std::string>{kDone, "endDialog"}));
    EXPECT_EQ(folder.read("verdata.mul"), archiveWithBlocks({block(1, 1, 1), block(1, 2, 2)}));
    EXPECT_EQ(folder.read("verdata.mul.bak"), verdata);
    EXPECT_FALSE(folder.has("verdata.mulX"));
}

TEST(MergeOperationTest, PatchOnlyBuildReplacesAnUnusableVerdataWithoutBackup) {
    Folder folder(std::nullopt, archiveWithBlocks({block(1, 2, 2)}));
    // Written after Folder has loaded, so the session still counts as having no verdata. The run
    // takes the patch-only path and finds the file on disk just then.
    writeFile(folder.dir / "verdata.mul", Bytes{1, 2});  // left where it was

    const MergeRun run = runMerge(folder);

    EXPECT_EQ(run.messages.messages, (std::vector<std::string>{kDone, "endDialog"}));
    EXPECT_EQ(folder.read("verdata.mul"), archiveWithBlocks({block(1, 2, 2)}));
    EXPECT_FALSE(folder.has("verdata.mul.bak"));
}

// ---- Stages, ranges and positions ------------------------------------------

TEST(MergeOperationTest, ReportsTheStagesOfAMerge) {
    // E = 3, N = 2, one patch record replacing, one new: T = B = 4.
    Folder folder(archiveWithBlocks({block(1, 1, 1), block(1, 2, 2), block(1, 3, 3)}),
                  archiveWithBlocks({block(1, 2, 4), block(1, 5, 5)}));

    const MergeRun run = runMerge(folder);

    // Each stage opens with its text, its range and position 0. Joining and sorting then count
    // from 0 to one below the range, while rebuilding counts from 1 up to the range, one step per
    // block written.
    EXPECT_EQ(run.progress.events,
              (std::vector<std::string>{
                  "status Joining blocks...", "range 5", "pos 0",  //
                  "pos 0", "pos 1", "pos 2", "pos 3", "pos 4",     //
                  "status Sorting blocks...", "range 4", "pos 0",  //
                  "pos 0", "pos 1", "pos 2", "pos 3",              //
                  "status Rebuilding verdata...", "range 4", "pos 0",
                  "pos 1", "pos 2", "pos 3", "pos 4"}));
}

TEST(MergeOperationTest, InvalidRecordsAdvanceThePositionAllTheSame) {
    Folder folder(archiveWithBlocks({block(1, 1, 1), block(1, 2, 2), block(17, 3, 3)}),
                  archiveWithBlocks({block(1, 2, 4), block(-1, 5, 5)}));

    const MergeRun run = runMerge(folder);

    // Joining still covers 3 + 2 = 5 records, though files 17 and -1 are dropped on the way. Two
    // keys remain, (1, 1) and (1, 2), which gives the later stages their range of 2.
    EXPECT_EQ(run.progress.events,
              (std::vector<std::string>{
                  "status Joining blocks...", "range 5", "pos 0",  //
                  "pos 0", "pos 1", "pos 2", "pos 3", "pos 4",     //
                  "status Sorting blocks...", "range 2", "pos 0",  //
                  "pos 0", "pos 1",                                //
                  "status Rebuilding verdata...", "range 2", "pos 0",
                  "pos 1", "pos 2"}));
}

TEST(MergeOperationTest, ReportsTheStagesOfAPatchOnlyBuild) {
    Folder folder(std::nullopt, archiveWithBlocks({block(1, 2, 1), block(17, 2, 2), block(1, 2, 3)}));

    const MergeRun run = runMerge(folder);

    // There is no joining stage. Sorting runs over the 3 records of the index, the invalid one
    // included, and rebuilding covers 2 blocks because both records of (1, 2) are kept.
    EXPECT_EQ(run.progress.events,
              (std::vector<std::string>{"status Sorting blocks...", "range 3", "pos 0",  //
                                        "pos 0", "pos 1", "pos 2",                       //
                                        "status Rebuilding verdata...", "range 2", "pos 0",
                                        "pos 1", "pos 2"}));
}

TEST(MergeOperationTest, EmptyInputsSetEmptyRanges) {
    Folder folder(int32Bytes(0), int32Bytes(0));

    const MergeRun run = runMerge(folder);

    // A range of 0 leaves just the opening events of each stage. The joining stage appears because
    // the existing archive was loaded, even though it has no records.
    EXPECT_EQ(run.progress.events,
              (std::vector<std::string>{"status Joining blocks...", "range 0", "pos 0",
                                        "status Sorting blocks...", "range 0", "pos 0",
                                        "status Rebuilding verdata...", "range 0", "pos 0"}));
    EXPECT_EQ(folder.read("verdata.mul"), int32Bytes(0));
}

// ---- Short blocks ------------------------------------------------------------

TEST(MergeOperationTest, ShortBlocksAreFilledWithZerosAndCounted) {
    // The existing block runs 6 bytes past the end of its file.
    const Bytes verdata = archiveWithData({{1, 1, 2, 8, 0}}, 4);
    // The index ends at 24, so the record starts at 26 in a file of 28 bytes: 2 of its 8 bytes are
    // there and 6 are missing. A start inside the file is enough for it to be kept.
    Folder folder(verdata, int32Bytes(0));

    const MergeRun run = runMerge(folder);

    // A short block does not make the run fail. The usual success text comes first, the count
    // follows it in the same message, and the window ends as after any success.
    EXPECT_EQ(run.messages.messages,
              (std::vector<std::string>{kDone + "\r\r1 blocks ran past the end of their file and "
                                                "were filled with zeros",
                                        "endDialog"}));
    // Builds the expected block from the last two bytes of the old file and six zeros, so the
    // block keeps the size of 8 given in its record.
    Bytes data(verdata.end() - 2, verdata.end());
    data.resize(8, 0);
    EXPECT_EQ(folder.read("verdata.mul"), archiveWithBlocks({Block{1, 1, data, 0}}));
}

// ---- Failures ----------------------------------------------------------------

// What a failed run must leave: the error message and nothing else, the
// user's files as they were, no "verdata.mulX", the archives holding what
// their files hold, and a second press that succeeds.
void expectFailedRunLeftEverythingUsable(Folder& folder, const MergeRun& run,
                                         const std::optional<Bytes>& verdata, const Bytes& patchdata,
                                         const Bytes& expected) {
    EXPECT_EQ(run.outcome, MergeOperation::Outcome::Failed);
    // The list has no "endDialog": after a failure the window stays open, which is what makes the
    // second press below possible.
    EXPECT_EQ(run.messages.messages, std::vector<std::string>{kFailed});
    if (verdata) {
        EXPECT_EQ(folder.read("verdata.mul"), *verdata);
        EXPECT_FALSE(folder.has("verdata.mulX"));
        // The loaded index must equal the one in the original bytes. Had the failed run emptied
        // the archives, as a successful one does, the second run would have nothing to merge.
        EXPECT_EQ(entriesOf(folder.existing), recordsOf(*verdata));
    } else {
        EXPECT_FALSE(folder.has("verdata.mul"));
    }
    EXPECT_EQ(folder.read("patchdata.mul"), patchdata);
    EXPECT_EQ(entriesOf(folder.patch), recordsOf(patchdata));

    // Uses the real file system, so the injected failure is gone. The folder is not loaded again,
    // which shows that the session itself survived.
    const MergeRun again = runMerge(folder);
    EXPECT_EQ(again.messages.messages, (std::vector<std::string>{kDone, "endDialog"}));
    EXPECT_EQ(folder.read("verdata.mul"), expected);
    if (verdata) {
        // The backup must hold the original archive, not a partial output of the failed run.
        EXPECT_EQ(folder.read("verdata.mul.bak"), *verdata);
    }
}

TEST(MergeOperationTest, OutputThatCannotBeCreatedChangesNothing) {
    const Bytes verdata = archiveWithBlocks({block(1, 1, 1), block(1, 2, 2)});
    const Bytes patchdata = archiveWithBlocks({block(1, 2, 3)});
    Folder folder(verdata, patchdata);
    // A backup from an earlier run. It must survive a run that fails before anything is swapped,
    // which is checked below.
    writeFile(folder.dir / "verdata.mul.bak", Bytes{7});
    // A folder under the output's name makes creating the file fail on the real file system,
    // without injecting anything.
    std::filesystem::create_directory(folder.dir / "verdata.mulX");

    const MergeRun run = runMerge(folder);

    EXPECT_EQ(run.messages.messages, std::vector<std::string>{kFailed});
    // The rebuild stage stopped before its first block.
    const std::vector<std::string> tail(run.progress.events.end() - 3, run.progress.events.end());
    // The last events are the opening of the rebuild stage with no position after it, so joining
    // and sorting had finished and no block was written.
    EXPECT_EQ(tail, (std::vector<std::string>{"status Rebuilding verdata...", "range 2", "pos 0"}));
    EXPECT_EQ(folder.read("verdata.mul"), verdata);
    EXPECT_EQ(folder.read("verdata.mul.bak"), Bytes{7});
    // The archives were never touched by the writer.
    EXPECT_EQ(entriesOf(folder.existing), recordsOf(verdata));
    EXPECT_EQ(entriesOf(folder.patch), recordsOf(patchdata));

    std::filesystem::remove(folder.dir / "verdata.mulX");
    const MergeRun again = runMerge(folder);
    // Guards the comparison below, which takes as many events from the second run as the first one
    // had and would otherwise read past the end.
    ASSERT_GT(again.progress.events.size(), run.progress.events.size());
    EXPECT_EQ(std::vector<std::string>(again.progress.events.begin(),
                                       again.progress.events.begin() +
                                           static_cast<std::ptrdiff_t>(run.progress.events.size())),
              run.progress.events);
    EXPECT_EQ(again.messages.messages, (std::vector<std::string>{kDone, "endDialog"}));
    EXPECT_EQ(folder.read("verdata.mul"), archiveWithBlocks({block(1, 1, 1), block(1, 2, 3)}));
}

// The old backup goes only in the rename that puts the next one in its
// place: one that cannot be replaced (a folder of that name) stays, and the
// previous archive is kept beside it under a name the next run recovers.
TEST(MergeOperationTest, ABackupNameThatCannotBeReplacedLosesNothing) {
    const Bytes verdata = archiveWithBlocks({block(1, 1, 1), block(1, 2, 2)});
    const Bytes patchdata = archiveWithBlocks({block(1, 2, 3)});
    Folder folder(verdata, patchdata);
    std::filesystem::create_directory(folder.dir / "verdata.mul.bak");
    // Gives the folder some content, so that the last check can tell whether it was left as it was
    // or replaced.
    writeFile(folder.dir / "verdata.mul.bak" / "keep", Bytes{1});

    const MergeRun run = runMerge(folder);

    // The new archive is in place, so this is not a plain failure: the message reports an error,
    // but the window is done and a second press is not offered.
    EXPECT_EQ(run.outcome, MergeOperation::Outcome::InPlaceWithError);
    EXPECT_EQ(run.messages.messages,
              (std::vector<std::string>{"error: verdata.mul was patched, but the previous archive could not be "
                                        "renamed to verdata.mul.bak; it was left as verdata.mul.bakX.",
                                        "endDialog"}));
    EXPECT_EQ(folder.read("verdata.mul"), archiveWithBlocks({block(1, 1, 1), block(1, 2, 3)}));
    // The old archive is complete under this other name, so the user loses nothing although the
    // backup name was taken.
    EXPECT_EQ(folder.read("verdata.mul.bakX"), verdata);
    EXPECT_FALSE(folder.has("verdata.mulX"));
    EXPECT_TRUE(folder.has("verdata.mul.bak/keep"));
}

struct FaultCase {
    const char* name;
    FaultyFileSystem::Kind kind;
    std::size_t nth;  // 0: every call of the kind
};

// Named failures of the output and of the swap, in a merge.
TEST(MergeOperationTest, FailingOutputOrSwapKeepsVerdata) {
    using Kind = FaultyFileSystem::Kind;
    // These failures come before the new archive has taken the name verdata.mul, so the old one
    // must still be there. The rename to the backup name comes later and has a different outcome.
    const FaultCase cases[] = {
        {"first write of the output", Kind::Write, 1},
        {"every write of the output (disk full)", Kind::Write, 0},
        {"sync of the output", Kind::Sync, 1},
        {"close of the output", Kind::Close, 1},
        {"the replace of verdata.mul by verdata.mulX", Kind::RenameReplacing, 1},
    };
    // Each side contributes to the result: (1, 1) is carried over from here, (1, 2) is replaced by
    // the patch's 5000 bytes, and (0, 0) is new and goes first.
    const Bytes verdata = archiveWithBlocks({block(1, 1, 1, 3000), block(1, 2, 2)});
    const Bytes patchdata = archiveWithBlocks({block(1, 2, 3, 5000), block(0, 0, 4)});
    const Bytes expected =
        archiveWithBlocks({block(0, 0, 4), block(1, 1, 1, 3000), block(1, 2, 3, 5000)});
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because a case ends with a successful second run that changes
        // the files and empties the archives.
        Folder folder(verdata, patchdata);
        FaultyFileSystem fs;
        fs.failKind(c.kind, c.nth);

        const MergeRun run = runMerge(folder, fs);

        // Proves that the injected failure was reached. Otherwise a renamed or skipped call would
        // leave the case testing something else.
        ASSERT_GE(fs.failedCount(), 1u) << fs.describe();
        expectFailedRunLeftEverythingUsable(folder, run, verdata, patchdata, expected);
    }
}

// ---- The result: outcome, message, whether the window is done, and why ------

// Replaces every "{}" in text by the folder and a separator.
std::string inFolder(std::string text, const TempDir& dir) {
    // Joining with an empty name adds the trailing separator, so "{}verdata.mul" becomes the
    // folder's full path followed by the file name.
    const std::string folder = (dir / "").string();
    // The search goes on behind the inserted text, so braces in the folder's own path are not
    // replaced again and the loop comes to an end.
    for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + folder.size()))
        text.replace(at, 2, folder);
    return text;
}

TEST(MergeOperationTest, TheResultSaysWhatHappenedAndWhy) {
    using Kind = FaultyFileSystem::Kind;
    using archive::StatusCode;
    using Outcome = MergeOperation::Outcome;
    const Bytes verdata = archiveWithBlocks({block(1, 1, 1), block(1, 2, 2)});
    const Bytes patchdata = archiveWithBlocks({block(1, 2, 3)});
    // What a failing call of the faulty file system leaves in errno.
    const std::string io = archive::systemErrorText(EIO);
    // A folder where a file was expected says so on every platform.
    const std::string folderCause = "is a folder";
    // The window's message carries the system's text for this error, while the status uses the
    // fixed wording above. The two are therefore kept apart in the expected values.
    const std::string folderText = std::strerror(EISDIR);
    const StatusCode folderCode = StatusCode::IsFolder;
    // The record count takes 4 bytes, so a file of 2 bytes is refused before any record is looked
    // at.
    const std::string tooShort = "not a block archive: the file has 2 bytes, too short for the record count";
    struct Case {
        const char* name;
        bool withVerdata;
        // Made before the press (after the window loaded); may hold a lock.
        std::function<std::unique_ptr<archive::FileLock>(const TempDir&, FaultyFileSystem&)> arrange;
        Outcome outcome;
        std::vector<std::string> shown;  // the window's messages, then "endDialog" when it ends
        StatusCode code;
        std::string status;  // "" when ok
    };
    // Returns a function that arms the listed failures and holds no lock. The list is captured by
    // value because it is used after this call has returned. An empty list arms nothing, which
    // serves the success cases.
    const auto failing = [](std::vector<std::pair<Kind, std::size_t>> kinds) {
        return [kinds](const TempDir&, FaultyFileSystem& fs) -> std::unique_ptr<archive::FileLock> {
            for (const auto& [kind, nth] : kinds) fs.failKind(kind, nth);
            return nullptr;
        };
    };
    // The status ends with "verdata.mul is unchanged" in a merge and with "nothing was patched" in
    // a patch-only build. The final move differs too: a merge replaces the old file, while a
    // patch-only build renames without replacing.
    const Case cases[] = {
        {"success", true, failing({}), Outcome::Patched, {kDone, "endDialog"}, StatusCode::Ok, ""},
        {"patch-only build", false, failing({}), Outcome::Patched, {kDone, "endDialog"}, StatusCode::Ok, ""},
        {"another operation holds the archive", true,
         [](const TempDir& dir, FaultyFileSystem&) {
             // Takes the lock through the real file system and hands it to the loop, which keeps
             // it while the merge runs. The merge must then report that the archive is in use and
             // leave the window open.
             return archive::FileSystem::system().lockExclusive(archive::lockPathOf(dir / "verdata.mul")).lock;
         },
         Outcome::InUse, {"error: " + MergeOperation::inUseText(std::filesystem::path("{}verdata.mul"))},
         StatusCode::InUse,
         "{}verdata.mul: in use by another program (a patch or a repair is already working on it); nothing "
         "was changed, try again when it has finished"},
        {"no lock", true, failing({{Kind::Lock, 1}}), Outcome::Failed, {kFailed}, StatusCode::Failed,
         "{}verdata.mul.lock: " + io + "; nothing was changed"},
        {"output cannot be created", true, failing({{Kind::CreateForWrite, 1}}), Outcome::Failed, {kFailed},
         StatusCode::Failed, "{}verdata.mulX: cannot create: " + io + "; verdata.mul is unchanged"},
        {"output cannot be written", true, failing({{Kind::Write, 0}}), Outcome::Failed, {kFailed},
         StatusCode::Failed, "{}verdata.mulX: cannot write: " + io + "; verdata.mul is unchanged"},
        {"output cannot be synced", true, failing({{Kind::Sync, 1}}), Outcome::Failed, {kFailed},
         StatusCode::Failed, "{}verdata.mulX: cannot write: " + io + "; verdata.mul is unchanged"},
        {"output cannot be closed", true, failing({{Kind::Close, 1}}), Outcome::Failed, {kFailed},
         StatusCode::Failed, "{}verdata.mulX: cannot write: " + io + "; verdata.mul is unchanged"},
        {"patch-only output cannot be written", false, failing({{Kind::Write, 0}}), Outcome::Failed,
         {kFailed}, StatusCode::Failed, "{}verdata.mulX: cannot write: " + io + "; nothing was patched"},
        {"verdata.mul cannot be replaced", true, failing({{Kind::RenameReplacing, 1}}), Outcome::Failed,
         {kFailed}, StatusCode::Failed,
         "{}verdata.mul: cannot put the new archive in place: " + io + "; verdata.mul is unchanged"},
        {"patch-only output cannot be moved into place", false, failing({{Kind::RenameNoReplace, 1}}),
         Outcome::Failed, {kFailed}, StatusCode::Failed,
         "{}verdata.mul: cannot put the new archive in place: " + io + "; nothing was patched"},
        {"the previous archive cannot take the backup name", true, failing({{Kind::RenameReplacing, 2}}),
         Outcome::InPlaceWithError,
         {"error: verdata.mul was patched, but the previous archive could not be renamed to "
          "verdata.mul.bak; it was left as verdata.mul.bakX.",
          "endDialog"},
         StatusCode::Failed,
         "{}verdata.mul: was patched, but the previous archive could not be renamed to verdata.mul.bak (" +
             io + "); it was left as verdata.mul.bakX"},
        {"the folder cannot be synced", true, failing({{Kind::SyncDirectory, 0}}), Outcome::InPlaceWithError,
         {"error: verdata.mul was patched, but the disk did not confirm the change (the folder could not "
          "be synced); a power cut now may undo it.",
          "endDialog"},
         StatusCode::Failed,
         "{}verdata.mul: was patched, but the disk did not confirm the change (the folder could not be "
         "synced: " + io + "); a power cut now may undo it"},
        {"verdata.mul cannot be read", false,
         [](const TempDir& dir, FaultyFileSystem&) {
             // Created after the folder was loaded without verdata, so the run meets it on the
             // patch-only path, where a folder cannot be read as a file.
             std::filesystem::create_directory(dir / "verdata.mul");
             return std::unique_ptr<archive::FileLock>();
         },
         Outcome::Failed,
         {"error: Cannot read {}verdata.mul (" + folderText + "); it was left as it is and nothing was patched."},
         folderCode,
         "{}verdata.mul: cannot read: " + folderCause + "; it was left as it is and nothing was patched"},
        {"verdata.mul does not load and cannot be moved aside", false,
         [](const TempDir& dir, FaultyFileSystem&) {
             // The file is too short to load, and the name it would be moved to is taken on the
             // next line. The run has to stop rather than overwrite either of them.
             writeFile(dir / "verdata.mul", Bytes{1, 2});
             writeFile(dir / "verdata.mul.bak2", Bytes{7});
             return std::unique_ptr<archive::FileLock>();
         },
         Outcome::Failed,
         {"error: {}verdata.mul does not load and could not be moved to {}verdata.mul.bak2, which already "
          "exists; both were left as they are and nothing was patched."},
         StatusCode::NotAnArchive,
         "{}verdata.mul: " + tooShort + "; it could not be moved to {}verdata.mul.bak2, which already exists; "
                                        "both were left as they are and nothing was patched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Windows has no exchange of two names, the only way that can
        // leave the previous archive under the temporary name.
        if (c.outcome == Outcome::InPlaceWithError && c.status.find("verdata.mul.bak") != std::string::npos)
            continue;
#endif
        Folder folder(c.withVerdata ? std::optional<Bytes>(verdata) : std::nullopt, patchdata);
        FaultyFileSystem fs;
        // Arranged after loading and before the run, as if the change had happened while the
        // window was open. The pointer stays in scope until the checks are done, so a lock it
        // holds is still held during the merge.
        const std::unique_ptr<archive::FileLock> held = c.arrange(folder.dir, fs);

        const MergeRun run = runMerge(folder, fs);

        EXPECT_EQ(run.outcome, c.outcome);
        std::vector<std::string> shown;
        // The folder's path is known only once the case has its Folder, so the placeholders in the
        // expected lines are filled in here. Lines without one, such as "endDialog", pass through
        // as they are.
        for (const std::string& line : c.shown) shown.push_back(inFolder(line, folder.dir));
        EXPECT_EQ(run.messages.messages, shown);
        EXPECT_EQ(run.status.code(), c.code);
        // The status carries the cause even where the window shows nothing but the general failure
        // text. On success the code is Ok and the message empty.
        EXPECT_EQ(run.status.message(), inFolder(c.status, folder.dir));
    }
}

}  // namespace
