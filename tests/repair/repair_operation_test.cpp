/*
 * Runs the repair on real files in temporary folders and compares the bytes left on disk, the
 * messages, the progress and the state of the opened archive. A run picks the valid records, sorts
 * them by file and block, writes them to a temporary file, moves the old archive to the backup
 * name and the new one into its place, and then reloads. The earlier tests drive this through
 * FakeWindow, which opens a file first and reloads its fields after the run. The later ones call
 * RepairOperation directly, with a file layer that can be told to fail, to check the returned
 * result.
 */
#include "repair/repair_operation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/repair/repair_test_support.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using archive::IndexEntry;
using repair::RepairOperation;
using repair_test::FakeWindow;
using testing_support::archiveBytes;
using testing_support::archiveWithBlocks;
using testing_support::Block;
using testing_support::Bytes;
using testing_support::fileExists;
using testing_support::int32Bytes;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::recordsOf;
using testing_support::TempDir;
using testing_support::writeFile;

using Strings = std::vector<std::string>;

// Builds the expected success text. Its lines end in a lone carriage return and the sorted count
// comes first, so summary(3, 0) reads "3 blocks sorted", then "0 invalid blocks deleted". Blocks
// filled with zeros add a further line, which the test for them appends itself.
std::string summary(int sorted, int deleted) {
    return "VERDATA SUCCESSFULLY REPAIRED\r\r" + std::to_string(sorted) + " blocks sorted\r" +
           std::to_string(deleted) +
           " invalid blocks deleted\r\rOld verdata renamed to verdata.mul.bak";
}

// The first argument is taken by value, so the caller's bytes stay as they were and can be used
// again for the input.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The range is half open: slice(data30, 10, 30) gives the 20 bytes 10 to 29. Nothing is checked,
// so from must not exceed to, and to must not exceed the size.
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(RepairOperation, RefusesWhenNothingIsLoaded) {
    FakeWindow w;
    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::NothingLoaded);
    EXPECT_EQ(w.messages.messages, Strings{"error: No verdata loaded!"});
    // Neither sink hears anything: the refusal comes before the first progress stage and before
    // the fields are emptied.
    EXPECT_TRUE(w.progress.events.empty());
    EXPECT_TRUE(w.fields.events.empty());
    EXPECT_EQ(w.openCalls, 0);
}

// Four records, positions 1 and 3 invalid: the stages, the summary, the
// emptied fields, the renames and the reload.
TEST(RepairOperation, RepairsMovesAsideAndReloads) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    const Bytes a = pattern(7, 1), b = pattern(5, 2), c = pattern(9, 3);
    // Position 1 is invalid for its file number 99 and position 3 for its empty block. The two
    // that remain stand in the wrong order, file 2 before file 0, so the result shows both the
    // deletion and the sort.
    const Bytes input = archiveWithBlocks({{2, 3, c}, {99, 2, b}, {0, 1, a}, {1, 4, {}}});
    writeFile(path, input);
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));
    // Opening the file has already set path, size and blocks once; without this the list below
    // would start with those three events.
    w.fields.events.clear();

    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);

    // The first "pos 0" of a stage belongs to setting the range. Sorting then reports the index of
    // each record looked at, 0 to 3, invalid ones included, while rebuilding reports how many are
    // written, 1 and 2 out of 2. The last two events reset the display.
    EXPECT_EQ(w.progress.events,
              (Strings{"status Sorting blocks...", "range 4", "pos 0", "pos 0", "pos 1", "pos 2",
                       "pos 3", "status Rebuilding verdata...", "range 2", "pos 0", "pos 1",
                       "pos 2", "status Idle", "pos 0"}));
    EXPECT_EQ(w.messages.messages, Strings{"done: " + summary(2, 2)});
    const Bytes expected = archiveWithBlocks({{0, 1, a}, {2, 3, c}});
    // The three empty values come from the release of the archive, the other three from the window
    // after the reload. The size is that of the new file, so it also shows that the refresh did
    // not use the old contents.
    EXPECT_EQ(w.fields.events,
              (Strings{"path ", "size ", "blocks ", "path " + repair::pathText(path),
                       "size " + std::to_string(expected.size()), "blocks 2"}));
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(readFile(dir / "verdata.mul.bak"), input);
    EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
    // One load by openFile and one by the reload at the end of the run.
    EXPECT_EQ(w.openCalls, 2);
    EXPECT_EQ(w.openedPath(), path);
    EXPECT_EQ(w.archive().recordCount(), 2);
}

// One input file with the exact file the repair must make of it. The sorted count is also the
// number of records expected after the reload.
struct OutputCase {
    const char* name;
    Bytes input;
    Bytes expected;
    int sorted;
    int deleted;
};

// archiveBytes takes raw records of file, block, offset, length and extra, followed by the data,
// while archiveWithBlocks is given the blocks themselves. The index is 4 bytes plus 20 for each
// record, so data starts at 124 with six records and at 44 with two. Raw offsets have to be worked
// out again when a record is added to or taken from a row.
std::vector<OutputCase> outputCases() {
    // Lengths and seeds differ so that a block copied under the wrong record shows up in the
    // comparison of the bytes.
    const Bytes x = pattern(3, 10), p = pattern(4, 11), q = pattern(6, 12), big = pattern(5000, 13);
    // In the overlap row, offset 44 with length 20 covers bytes 0 to 19 of data30 and offset 54
    // covers 10 to 29. The result holds 40 bytes of data, more than the 30 of the input. In the
    // gap row, offset 51 is byte 7, so only bytes 7 to 9 survive.
    const Bytes data30 = pattern(30, 14), data10 = pattern(10, 15);
    return {
        {"no records", int32Bytes(0), int32Bytes(0), 0, 0},
        // Offsets 124..133 are data; 134 is the file's length.
        {"every record invalid",
         archiveBytes({{17, 0, 124, 1, 0}, {0, -1, 124, 1, 0}, {0, 268435455, 124, 1, 0},
                       {0, 0, 134, 1, 0}, {0, 0, 124, 0, 0}, {0, 0, -1, 1, 0}},
                      data10),
         int32Bytes(0), 0, 6},
        {"same file and block twice: both kept, older position first",
         archiveWithBlocks({{5, 0, x}, {2, 7, p}, {9, 9, x}, {9, 9, x}, {9, 9, x}, {2, 7, q}}),
         archiveWithBlocks({{2, 7, p}, {2, 7, q}, {5, 0, x}, {9, 9, x}, {9, 9, x}, {9, 9, x}}), 6,
         0},
        {"by file, then block; 16 before 30 before 31",
         archiveWithBlocks({{31, 0, x}, {30, 0, p}, {16, 5, q}, {2, 3, x}, {0, 12, p}}),
         archiveWithBlocks({{0, 12, p}, {2, 3, x}, {16, 5, q}, {30, 0, p}, {31, 0, x}}), 5, 0},
        {"largest block number, extra carried unchanged",
         archiveWithBlocks({{3, 268435454, x, -1}, {3, 0, p, INT_MIN}}),
         archiveWithBlocks({{3, 0, p, INT_MIN}, {3, 268435454, x, -1}}), 2, 0},
        // Two records over bytes 10..19 of the data: each is copied in full.
        {"overlapping blocks copied once for each record",
         archiveBytes({{1, 2, 44, 20, 0}, {1, 1, 54, 20, 7}}, data30),
         archiveWithBlocks({{1, 1, slice(data30, 10, 30), 7}, {1, 2, slice(data30, 0, 20), 0}}), 2,
         0},
        {"gap before a block and bytes of an invalid record dropped",
         archiveBytes({{4, 1, 51, 3, 0}, {40, 1, 47, 3, 0}}, data30),
         archiveWithBlocks({{4, 1, slice(data30, 7, 10)}}), 1, 1},
        {"block larger than any copy buffer", archiveWithBlocks({{6, 1, big}, {6, 0, x}}),
         archiveWithBlocks({{6, 0, x}, {6, 1, big}}), 2, 0},
    };
}

TEST(RepairOperation, WritesTheRebuiltArchive) {
    for (const OutputCase& c : outputCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "verdata.mul";
        writeFile(path, c.input);
        FakeWindow w;
        ASSERT_TRUE(w.openFile(path));

        EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);

        EXPECT_EQ(readFile(path), c.expected);
        // The backup has to equal the input byte for byte, including the invalid records and gaps
        // that the new file drops.
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), c.input);
        EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
        EXPECT_EQ(w.messages.messages, Strings{"done: " + summary(c.sorted, c.deleted)});
        EXPECT_EQ(w.archive().recordCount(), c.sorted);
    }
}

TEST(RepairOperation, EmptyArchiveSetsNoSortPosition) {
    TempDir dir;
    writeFile(dir / "verdata.mul", int32Bytes(0));
    FakeWindow w;
    ASSERT_TRUE(w.openFile(dir / "verdata.mul"));
    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);
    // With no records, each stage still sets its range and position once, but no position for a
    // record follows. Compared with the four-record run, only the steps per record are missing.
    EXPECT_EQ(w.progress.events,
              (Strings{"status Sorting blocks...", "range 0", "pos 0",
                       "status Rebuilding verdata...", "range 0", "pos 0", "status Idle",
                       "pos 0"}));
}

TEST(RepairOperation, RepairingARepairedArchiveChangesNothing) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    // Four records, of which file 50 is invalid, leave three. File 7 with block 3 occurs twice, so
    // the second run also shows that equal keys keep their order and do not swap.
    writeFile(path, archiveWithBlocks({{7, 3, pattern(40, 1)}, {3, 2, pattern(4, 2)},
                                       {50, 1, pattern(4, 3)}, {7, 3, pattern(2, 4)}}));
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));
    ASSERT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);
    const Bytes once = readFile(path);
    // Messages pile up from run to run, and the check below expects just the one of the second
    // run.
    w.messages.messages.clear();

    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);

    EXPECT_EQ(readFile(path), once);
    // The backup now holds the repaired file, not the first input: each successful run replaces
    // the backup with the archive it started from.
    EXPECT_EQ(readFile(dir / "verdata.mul.bak"), once);
    EXPECT_EQ(w.messages.messages, Strings{"done: " + summary(3, 0)});
}

// Any name works: "<path>X" and "<path>.bak" follow it, a leftover backup is
// replaced, a leftover temporary overwritten; the summary names
// verdata.mul.bak whatever the file is called.
TEST(RepairOperation, OtherNamesAndLeftovers) {
    TempDir dir;
    const fs::path path = dir / "old.mul";
    // A single valid record is already in order, so the rebuilt file equals the input and one
    // value serves for both the archive and the backup.
    const Bytes input = archiveWithBlocks({{1, 1, pattern(8, 1)}});
    writeFile(path, input);
    writeFile(dir / "old.mul.bak", std::string("older backup"));
    // Being longer than the archive, this text would leave its tail behind the new records if the
    // file were opened without being emptied, and the comparison of path with input would fail.
    writeFile(dir / "old.mulX", std::string("a leftover temporary file, longer than the archive"));
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));

    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);

    EXPECT_EQ(readFile(path), input);
    EXPECT_EQ(readFile(dir / "old.mul.bak"), input);
    EXPECT_FALSE(fileExists(dir / "old.mulX"));
    EXPECT_EQ(w.messages.messages, Strings{"done: " + summary(1, 0)});
}

TEST(RepairOperation, PathLongerThan300Characters) {
    TempDir dir;
    // Each pass adds a separator and 60 characters until the folder reaches at least 320. The
    // length comes from depth, so no single name is near the 255 character limit that a later test
    // is about.
    fs::path folder = dir.path();
    while (folder.native().size() < 320) folder /= std::string(60, 'd');
    fs::create_directories(folder);
    const fs::path path = folder / (std::string(200, 'v') + ".mul");
    ASSERT_GT(path.native().size(), 300u);
    const Bytes a = pattern(11, 1), b = pattern(12, 2);
    const Bytes input = archiveWithBlocks({{8, 2, a}, {8, 1, b}});
    writeFile(path, input);
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));

    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);

    EXPECT_EQ(readFile(path), archiveWithBlocks({{8, 1, b}, {8, 2, a}}));
    EXPECT_EQ(readFile(repair::backupPathOf(path)), input);
    // The "X" goes after the whole name, giving "….mulX", and does not replace the extension.
    // Native strings are compared so that the check covers every character of the long path.
    EXPECT_EQ(repair::temporaryPathOf(path).native(), path.native() + std::filesystem::path("X").native());
    EXPECT_FALSE(fileExists(repair::temporaryPathOf(path)));
}

// A file name of the longest length leaves no room for "X" or ".bak": the
// temporary file and the backup take short names beside it, and a leftover
// of the temporary name is removed like "<path>X" would be.
TEST(RepairOperation, FileNameOfTheLongestLength) {
    TempDir dir;
    // With 255 characters in the name, adding "X" would make 256 and ".bak" 259, both over the
    // limit checked below.
    const fs::path path = dir / std::string(255, 'v');
    const Bytes a = pattern(11, 1), b = pattern(12, 2);
    const Bytes input = archiveWithBlocks({{8, 2, a}, {8, 1, b}});
    writeFile(path, input);
    const fs::path temporary = repair::temporaryPathOf(path), backup = repair::backupPathOf(path);
    // Staying in the same folder keeps the later renames within one file system, where a rename
    // needs no copy.
    EXPECT_EQ(temporary.parent_path(), dir.path());
    EXPECT_EQ(backup.parent_path(), dir.path());
    EXPECT_LE(temporary.filename().native().size(), 255u);
    EXPECT_LE(backup.filename().native().size(), 255u);
    // Both names have to be shortened here, so they could end up the same; the backup would then
    // land on the name of the temporary file.
    EXPECT_NE(temporary, backup);
    writeFile(temporary, Bytes{'l', 'e', 'f', 't'});
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));

    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);

    EXPECT_EQ(readFile(path), archiveWithBlocks({{8, 1, b}, {8, 2, a}}));
    EXPECT_EQ(readFile(backup), input);
    EXPECT_FALSE(fileExists(temporary));
}

// A message sink that looks at the disk when the summary is shown.
class SummaryWatcher final : public archive::MessageSink {
public:
    std::function<void()> onDone;
    Strings messages;
    void showError(std::string_view text) override { messages.push_back("error: " + std::string(text)); }
    void showDone(std::string_view text) override {
        messages.push_back("done: " + std::string(text));
        if (onDone) onDone();
    }
};

// The summary speaks of the new archive in place and of the backup: it is
// shown only once both are true.
TEST(RepairOperation, SummaryIsShownOnceTheNewArchiveIsInPlace) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    const Bytes input = archiveWithBlocks({{1, 2, pattern(3, 1)}, {1, 1, pattern(3, 2)}});
    writeFile(path, input);
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));
    SummaryWatcher watcher;
    // The checks sit inside a callback, so they would pass unnoticed if it were never called; this
    // flag shows that it ran.
    bool looked = false;
    watcher.onDone = [&] {
        looked = true;
        EXPECT_EQ(recordsOf(readFile(path)).size(), 2u);
        // The input has block 2 before block 1, so the repaired bytes must differ from it. With a
        // sorted input this check could not tell the new archive from the old one.
        EXPECT_NE(readFile(path), input);
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), input);
        EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
        EXPECT_EQ(w.archive().recordCount(), 0);  // reloaded only afterwards
    };
    // The watcher replaces the sink for messages of the run only; an error on the reload
    // afterwards would still go to the window's own messages.
    EXPECT_EQ(w.repair(archive::FileSystem::system(), &watcher).outcome,
              RepairOperation::Outcome::Repaired);
    EXPECT_TRUE(looked);
}

TEST(RepairOperation, BlocksRunningPastTheEndAreCountedInTheSummary) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    // File of 28 bytes: the record at 24 wants 10 bytes and finds 4.
    const Bytes data = {'a', 'b', 'c', 'd'};
    // The index takes 4 + 20 = 24 bytes, so the block starts right at the data. It begins inside
    // the file, which is enough for the record to count as valid although its length runs 6 bytes
    // too far.
    writeFile(path, archiveBytes({{0, 0, 24, 10, 5}}, data));
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));

    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::Repaired);

    // The record keeps its length of 10, and the 6 absent bytes are written as zeros, so the new
    // file has 34 bytes instead of 28.
    EXPECT_EQ(readFile(path), archiveBytes({{0, 0, 24, 10, 5}}, concat(data, Bytes(6, 0))));
    EXPECT_EQ(w.messages.messages,
              Strings{"done: " + summary(1, 0) +
                      "\r\r1 blocks ran past the end of the file and were filled with zeros"});
}

TEST(RepairOperation, TemporaryFileThatCannotBeCreated) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    const Bytes input = archiveWithBlocks({{1, 2, pattern(3, 1)}, {70, 1, pattern(3, 2)}});
    writeFile(path, input);
    writeFile(dir / "verdata.mul.bak", std::string("earlier backup"));
    fs::create_directory(dir / "verdata.mulX");  // cannot be opened as a file
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));
    w.fields.events.clear();
    const auto before = recordsOf(input);

    // The second pass shows that a failed run leaves nothing behind that changes the next: the
    // same outcome, message and progress are expected again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        w.progress.events.clear();
        w.messages.messages.clear();
        EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::RebuildFailed);
        EXPECT_EQ(w.messages.messages, Strings{"error: Verdata rebuilding failed!"});
        // The rebuilding range is 1 because file 70 is invalid. The events stop there: unlike a
        // successful run, this one does not set the status back to "Idle".
        EXPECT_EQ(w.progress.events,
                  (Strings{"status Sorting blocks...", "range 2", "pos 0", "pos 0", "pos 1",
                           "status Rebuilding verdata...", "range 1", "pos 0"}));
        // The archive is still loaded and describes its own file.
        ASSERT_EQ(w.archive().recordCount(), 2);
        // Both entries are compared with the input, the invalid one included, so the sort and the
        // deletion must not have touched the loaded index.
        EXPECT_EQ(*w.archive().entryAt(0), before[0]);
        EXPECT_EQ(*w.archive().entryAt(1), before[1]);
        EXPECT_EQ(w.openCalls, 1);
        EXPECT_TRUE(w.fields.events.empty());
        EXPECT_EQ(readFile(path), input);
        EXPECT_EQ(readFile(dir / "verdata.mul.bak"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ',
                                                           'b', 'a', 'c', 'k', 'u', 'p'}));
        EXPECT_TRUE(fs::is_directory(dir / "verdata.mulX"));
    }
}

// A backup name that cannot be replaced (here a folder) keeps what it
// holds: the old backup goes only when the next one takes its place. The
// repaired archive is in place, the previous file waits as <path>.bakX for
// the next run, and the user is told so instead of the summary.
TEST(RepairOperation, BackupThatCannotBeReplaced) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    const Bytes a = pattern(3, 1), b = pattern(4, 2);
    const Bytes input = archiveWithBlocks({{1, 2, a}, {1, 1, b}});
    const Bytes repaired = archiveWithBlocks({{1, 1, b}, {1, 2, a}});
    writeFile(path, input);
    // The inner folder makes the backup name a folder with contents, which neither a plain remove
    // nor a rename of a file onto it can displace.
    fs::create_directories(dir / "verdata.mul.bak" / "inside");
    FakeWindow w;
    ASSERT_TRUE(w.openFile(path));

    EXPECT_EQ(w.repair().outcome, RepairOperation::Outcome::InPlaceWithError);

    EXPECT_EQ(w.messages.messages,
              Strings{"error: The repaired archive is in place, but the previous file could not be renamed to " +
                      repair::pathText(dir / "verdata.mul.bak") + " (is a folder); it was left as " +
                      repair::pathText(dir / "verdata.mul.bakX")});
    EXPECT_EQ(readFile(path), repaired);
    // The unrepaired bytes are still on disk under the fallback name, so the failed backup loses
    // neither the old file nor the new one.
    EXPECT_EQ(readFile(dir / "verdata.mul.bakX"), input);
    EXPECT_TRUE(fs::is_directory(dir / "verdata.mul.bak" / "inside"));
    EXPECT_FALSE(fileExists(dir / "verdata.mulX"));
    EXPECT_EQ(w.archive().recordCount(), 2);
    EXPECT_EQ(*w.archive().entryAt(0), recordsOf(repaired)[0]);
}

}  // namespace

namespace {

using testing_support::FaultyFileSystem;

}  // namespace

namespace {

using testing_support::FaultyFileSystem;
using Kind = repair::RepairMessage::Kind;
using Outcome = repair::RepairResult::Outcome;

// A run's events as they came, with the archive's state at each.
class EventLog final : public repair::RepairEvents {
public:
    // Only a reference is kept, so the opened archive has to outlive the log; in exchange, each
    // event sees the archive's state at that moment.
    explicit EventLog(const repair::OpenedArchive& opened) : opened_(opened) {}
    void archiveReleased() override {
        events.push_back("released, " + std::to_string(opened_.archive().recordCount()) + " records");
    }
    void showMessage(const repair::RepairMessage& message) override {
        shown.push_back(message);
        events.push_back("message, " + std::to_string(opened_.archive().recordCount()) + " records");
    }
    Strings events;
    std::vector<repair::RepairMessage> shown;

private:
    const repair::OpenedArchive& opened_;
};

// How each kind of run ends: its outcome, the message the window showed
// (and that the result keeps), the failure's file and cause, and what is
// left opened. The run works on the session directly, with no window.
TEST(RepairOperation, ResultOfEachKindOfEnd) {
    const Bytes a = pattern(30, 1), b = pattern(5, 2);
    // Three records, with file 99 invalid: archives left unrepaired reload with 3 records and
    // repaired ones with 2.
    const Bytes input = archiveWithBlocks({{1, 2, a}, {99, 0, b}, {1, 1, b}});
    struct Case {
        const char* name;
        // Prepares the folder and the file layer after the archive is opened;
        // false: leave nothing opened.
        std::function<void(const fs::path& dir, FaultyFileSystem& fs)> prepare;
        // When false, the archive object stays empty, though the file is still written and prepare
        // still runs.
        bool open = true;
        Outcome outcome;
        Kind kind;
        std::string text;  // the message, or its start for a long one
        archive::StatusCode code;
        std::string statusPath;  // file name within dir, "" for none, "." for dir
        // The zero default also matters on Windows, where the status code is compared only for
        // rows that expect no system error.
        int systemError = 0;
        // Says whether a reload was tried, not whether it worked. A reload that failed is written
        // as reloaded true with openedAfter false.
        bool reloaded = false;
        bool openedAfter = true;
        Strings events;
    };
    const std::string rebuildFailed = "Verdata rebuilding failed!";
    // The record counts in the events show how far a run got. Failures up to creating the
    // temporary file leave the 3 records loaded and need no reload. Failures while writing or
    // syncing it show 0 records and a reload, but no "released" event, since the fields are
    // emptied only on the way to replacing the archive.
    std::vector<Case> cases = {
        {"nothing opened", [](const fs::path&, FaultyFileSystem&) {}, false, Outcome::NothingLoaded,
         Kind::Error, "No verdata loaded!", archive::StatusCode::Failed, "", 0, false, false,
         {"message, 0 records"}},
        {"lock cannot be taken", [](const fs::path&, FaultyFileSystem& f) { f.failKind(FaultyFileSystem::Kind::Lock); },
         true, Outcome::RebuildFailed, Kind::Error, rebuildFailed, archive::StatusCode::Failed,
         "verdata.mul.lock", EIO, false, true, {"message, 3 records"}},
        {"temporary name held by a folder",
         [](const fs::path& dir, FaultyFileSystem&) { fs::create_directory(dir / "verdata.mulX"); }, true,
         Outcome::RebuildFailed, Kind::Error, rebuildFailed, archive::StatusCode::Exists, "verdata.mulX",
         EEXIST, false, true, {"message, 3 records"}},
        {"temporary cannot be created",
         [](const fs::path&, FaultyFileSystem& f) { f.failKind(FaultyFileSystem::Kind::CreateForWrite); }, true,
         Outcome::RebuildFailed, Kind::Error, rebuildFailed, archive::StatusCode::Failed, "verdata.mulX", EIO,
         false, true, {"message, 3 records"}},
        {"a write fails", [](const fs::path&, FaultyFileSystem& f) { f.failKind(FaultyFileSystem::Kind::Write, 1); },
         true, Outcome::RebuildFailed, Kind::Error, rebuildFailed, archive::StatusCode::Failed, "verdata.mulX", EIO,
         true, true, {"message, 0 records"}},
        {"the sync fails", [](const fs::path&, FaultyFileSystem& f) { f.failKind(FaultyFileSystem::Kind::Sync, 1); },
         true, Outcome::RebuildFailed, Kind::Error, rebuildFailed, archive::StatusCode::Failed, "verdata.mulX", EIO,
         true, true, {"message, 0 records"}},
        {"backup name held by a folder",
         [](const fs::path& dir, FaultyFileSystem&) { fs::create_directories(dir / "verdata.mul.bak" / "in"); },
         true, Outcome::InPlaceWithError, Kind::Error,
         "The repaired archive is in place, but the previous file could not be renamed to ",
         archive::StatusCode::IsFolder, "verdata.mul.bak", EISDIR, true, true,
         {"released, 0 records", "message, 0 records"}},
        {"folder not synced",
         [](const fs::path&, FaultyFileSystem& f) { f.failKind(FaultyFileSystem::Kind::SyncDirectory); }, true,
         Outcome::InPlaceWithError, Kind::Error, "The repaired archive is in place and the previous file is ",
         archive::StatusCode::Failed, ".", EIO, true, true, {"released, 0 records", "message, 0 records"}},
        {"repaired", [](const fs::path&, FaultyFileSystem&) {}, true, Outcome::Repaired, Kind::Done,
         summary(2, 1), archive::StatusCode::Ok, "", 0, true, true,
         {"released, 0 records", "message, 0 records"}},
    };
#ifndef _WIN32  // where a file that is held open can be replaced
    cases.push_back({"file replaced since it was opened by one that does not load",
                     [](const fs::path& dir, FaultyFileSystem&) {
                         // The bad file is made under another name and renamed over the archive.
                         // Writing to the path itself would change the file that is held open; the
                         // rename leaves that one alone and puts a different file under the path.
                         writeFile(dir / "other.mul", Bytes{1, 2});
                         fs::rename(dir / "other.mul", dir / "verdata.mul");
                     },
                     true, Outcome::RebuildFailed, Kind::None, "", archive::StatusCode::NotAnArchive,
                     "verdata.mul", 0, true, false, {}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "verdata.mul";
        writeFile(path, input);
        repair::OpenedArchive opened;
        if (c.open) {
            ASSERT_TRUE(opened.open(path).ok());
        }
        // The archive was opened before this layer exists, so the planned failures can hit only
        // calls made by the run.
        FaultyFileSystem faulty;
        c.prepare(dir.path(), faulty);
        testing_support::RecordingProgress progress;
        EventLog log(opened);

        const repair::RepairResult r = RepairOperation(opened, progress, log, faulty).run();

        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.message.kind, c.kind);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. An empty expected text matches whatever the message says.
        EXPECT_EQ(r.message.text.rfind(c.text, 0), 0u) << r.message.text;
        if (c.kind == Kind::None)
            EXPECT_TRUE(log.shown.empty());
        else
            EXPECT_EQ(log.shown, std::vector<repair::RepairMessage>{r.message});
        EXPECT_EQ(log.events, c.events);

        // The cause from errno, where the failing call left one; the
        // Windows file layer reports other codes, so there only the file
        // that failed is compared.
#ifndef _WIN32
        EXPECT_EQ(r.status.code(), c.code) << r.status.message();
        EXPECT_EQ(r.status.systemError(), c.systemError) << r.status.message();
#else
        if (c.systemError == 0) {
            EXPECT_EQ(r.status.code(), c.code) << r.status.message();
        }
#endif
        // The three forms are no path at all, the folder itself for ".", and otherwise a file
        // inside the folder.
        const std::string statusPath = c.statusPath.empty()   ? std::string()
                                       : c.statusPath == "." ? repair::pathText(dir.path())
                                                             : repair::pathText(dir / c.statusPath);
        EXPECT_EQ(r.status.pathText(), statusPath);
        EXPECT_EQ(r.status.ok(), r.status.reason().empty()) << r.status.reason();

        EXPECT_EQ(r.reloaded, c.reloaded);
        // A run that never tried to reload has not failed to, even if nothing is opened, as in the
        // first row.
        EXPECT_EQ(r.reloadFailed(), c.reloaded && !c.openedAfter);
        if (r.reloadFailed()) {
            EXPECT_EQ(r.reload.pathText(), repair::pathText(path));
        }
        EXPECT_EQ(opened.isOpen(), c.openedAfter);
        if (c.openedAfter) {
            EXPECT_EQ(opened.path(), path);
            // The expected count is read from the file now on disk, so one check serves for
            // unrepaired and repaired rows: the loaded index must match what the path holds.
            EXPECT_EQ(opened.archive().recordCount(), recordsOf(readFile(path)).size());
        } else {
            EXPECT_EQ(opened.archive().recordCount(), 0);
        }
        // With nothing opened there is no path from which the two names could be formed.
        if (c.open) {
            EXPECT_EQ(r.temporary, dir / "verdata.mulX");
            EXPECT_EQ(r.backup, dir / "verdata.mul.bak");
        }
    }
}

// The counts a caller presents: records, valid ones, blocks filled with
// zeros.
TEST(RepairOperation, ResultCountsTheRecords) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    // File of 88 bytes: the record at 84 wants 10 bytes and finds 4; the one
    // of file 40 is invalid.
    writeFile(path, archiveBytes({{0, 0, 84, 10, 5}, {40, 1, 84, 2, 0}, {2, 1, 84, 4, 0}, {3, 3, 86, 2, 0}},
                                 Bytes{'a', 'b', 'c', 'd'}));
    repair::OpenedArchive opened;
    ASSERT_TRUE(opened.open(path).ok());
    archive::NullProgressSink progress;
    // The base class can be used as it is when the caller wants no events.
    repair::RepairEvents none;

    const repair::RepairResult r = RepairOperation(opened, progress, none).run();

    ASSERT_EQ(r.outcome, Outcome::Repaired);
    EXPECT_EQ(r.records, 4);
    // The short block counts as valid too, so shortBlocks is a part of valid and not added to it.
    // The other two end exactly at the end of the file, 84 + 4 and 86 + 2 both being 88, and are
    // not short.
    EXPECT_EQ(r.valid, 3);
    EXPECT_EQ(r.shortBlocks, 1);
    EXPECT_TRUE(r.status.ok());
    EXPECT_FALSE(r.reloadFailed());
    EXPECT_EQ(opened.archive().recordCount(), 3);
}

// Another operation holds the archive: nothing is done and the archive
// stays opened as it was.
TEST(RepairOperation, ResultWhenTheArchiveIsInUse) {
    TempDir dir;
    const fs::path path = dir / "verdata.mul";
    const Bytes input = archiveWithBlocks({{1, 2, pattern(3, 1)}});
    writeFile(path, input);
    repair::OpenedArchive opened;
    ASSERT_TRUE(opened.open(path).ok());
    // A second lock of this process's own is refused like another's.
    const archive::LockAttempt held = archive::FileSystem::system().lockExclusive(archive::lockPathOf(path));
    // If this lock were not taken, the run would go ahead and repair, and the test would say
    // nothing about a busy archive.
    ASSERT_TRUE(held.lock);
    archive::NullProgressSink progress;
    repair::RepairEvents none;

    const repair::RepairResult r = RepairOperation(opened, progress, none).run();

    EXPECT_EQ(r.outcome, Outcome::InUse);
    EXPECT_EQ(r.message, (repair::RepairMessage{Kind::Error, RepairOperation::inUseText(path)}));
    EXPECT_EQ(r.status.code(), archive::StatusCode::InUse);
    // A busy archive is reported under its own path, while a lock that fails for another reason is
    // reported under the lock file's path, as in the table above.
    EXPECT_EQ(r.status.pathText(), repair::pathText(path));
    EXPECT_FALSE(r.reloaded);
    EXPECT_EQ(opened.archive().recordCount(), 1);
    EXPECT_EQ(readFile(path), input);
}

}  // namespace
