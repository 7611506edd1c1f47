// blockarc repair, dump, info and check, run in-process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#include "blockmend/dump_report.h"
#include "tests/support/run_blockarc.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::archiveBytes;
using testing_support::archiveWithBlocks;
using testing_support::Bytes;
using testing_support::fileExists;
using testing_support::int32Bytes;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

using Result = testing_support::BlockarcResult;
using testing_support::blockarc;

// Lets file contents be compared with the strings that the commands print.
std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Three records, the one of file 40 invalid; 4 + 60 + 12 = 76 bytes.
const Bytes kA = pattern(5, 1), kB = pattern(4, 2), kC = pattern(3, 3);
// The records are deliberately out of order, with files 2, 40 and 0, so a repair has both sorting
// and deleting to do. Each record takes 20 bytes after the four-byte count, and the blocks add 5 +
// 4 + 3. The constants on the line above must come first, since they are initialised in order of
// definition.
const Bytes kArchive = archiveWithBlocks({{2, 7, kA, -1}, {40, 1, kB}, {0, 3, kC}});

TEST(RepairCommand, RepairsInPlaceKeepingABackup) {
    TempDir dir;
    const std::string file = (dir / "game.mul").string();
    writeFile(file, kArchive);

    const Result r = blockarc({"repair", file});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The report goes to the error stream even on success, and standard output stays empty. The
    // two sorted blocks are those that remain after the deletion.
    EXPECT_EQ(r.err,
              "blockarc: DONE: VERDATA SUCCESSFULLY REPAIRED\n\n2 blocks sorted\n"
              "1 invalid blocks deleted\n\nOld verdata renamed to verdata.mul.bak\n");
    // File 0 now precedes file 2, and both the record and the data of 40/1 are gone: 4 + 40 + 8 =
    // 52 bytes. The -1 given for 2/7 survives the repair unchanged.
    EXPECT_EQ(readFile(file), archiveWithBlocks({{0, 3, kC}, {2, 7, kA, -1}}));
    EXPECT_EQ(readFile(file + ".bak"), kArchive);
    EXPECT_FALSE(fileExists(file + "X"));
}

TEST(RepairCommand, FileThatDoesNotLoad) {
    TempDir dir;
    // Two bytes are too few even for the four-byte record count at the start of an archive.
    writeFile(dir / "short.mul", Bytes{1, 2});
    // The commands run on the same file one after another, so each relies on the previous one
    // having left it alone. The check command is tested separately because it reports this failure
    // with status 2.
    for (const char* command : {"repair", "dump", "info"}) {
        SCOPED_TRACE(command);
        const Result r = blockarc({command, (dir / "short.mul").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "blockarc: Error: Cannot open specified verdata file!\n");
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(readFile(dir / "short.mul"), (Bytes{1, 2}));
    EXPECT_FALSE(fileExists(dir / "short.mul.bak"));
    EXPECT_FALSE(fileExists(dir / "short.mulX"));
}

TEST(DumpCommand, ToStandardOutputAndToAFile) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kArchive);
    const std::string file = (dir / "verdata.mul").string();
    // The expected text comes from calling the report writer directly, so this test compares the
    // command with the library; only the first line is pinned to a literal.
    archive::BlockArchive archive;
    ASSERT_EQ(archive.load(file), 0);
    std::ostringstream expected;
    ASSERT_TRUE(blockmend::writeReport(file, archive, expected));
    ASSERT_EQ(expected.str().rfind("File:     " + file + "\r\n", 0), 0u);

    const Result toStdout = blockarc({"dump", file});
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_EQ(toStdout.out, expected.str());
    EXPECT_EQ(toStdout.err, "");

    const std::string report = (dir / "report.txt").string();
    // With -o the report leaves standard output empty and a DONE line appears on the error stream;
    // without it the error stream stays silent, so both ways yield the same report bytes.
    const Result toFile = blockarc({"dump", file, "-o", report});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(toFile.err, "blockarc: DONE: VERDATA SUCCESSFULLY DUMPED\n");
    EXPECT_EQ(asText(readFile(report)), expected.str());
}

TEST(DumpCommand, RefusesToOverwriteTheArchive) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kArchive);
    // The extra dot makes the output path differ as text while it names the same file, so
    // comparing the two strings would not be enough to refuse it.
    const Result r = blockarc(
        {"dump", (dir / "verdata.mul").string(), "-o", (dir / "." / "verdata.mul").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "blockarc: Error: Verdata dumping failed!\n");
    EXPECT_EQ(readFile(dir / "verdata.mul"), kArchive);
}

TEST(InfoCommand, TableAndJson) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kArchive);
    const std::string file = (dir / "verdata.mul").string();

    const Result table = blockarc({"info", file});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("Size:     76 bytes\nRecords:  3\nValid:    2\nInvalid:  1\n"),
              std::string::npos)
        << table.out;
    // The newlines on both sides make this match a complete table row, not the tail of a longer
    // one.
    EXPECT_NE(table.out.find("\nstatics0.mul              1\n"), std::string::npos) << table.out;

    const Result json = blockarc({"info", file, "--json"});
    ASSERT_EQ(json.status, 0);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["file"], file);
    EXPECT_EQ(j["size"], 76);
    EXPECT_EQ(j["records"], 3);
    EXPECT_EQ(j["valid"], 2);
    EXPECT_EQ(j["invalid"], 1);
    // Position and id are different things: the entry at index 18 has id 31, so the list must not
    // be indexed by file id in general.
    ASSERT_EQ(j["files"].size(), 19u);
    EXPECT_EQ(j["files"][2], (nlohmann::json{{"id", 2}, {"name", "statics0.mul"}, {"blocks", 1}}));
    EXPECT_EQ(j["files"][18]["id"], 31);
    // The sum equals the number of valid records, 0/3 and 2/7.
    int total = 0;
    for (const auto& f : j["files"]) total += f["blocks"].get<int>();
    EXPECT_EQ(total, 2);  // file 40 is counted nowhere
}

TEST(CheckCommand, ExitStatusAndProblemLines) {
    TempDir dir;
    const std::string file = (dir / "verdata.mul").string();
    struct Case {
        const char* name;
        Bytes bytes;
        int status;
        std::string out;
        std::string err;
    };
    // With 5 records the data starts at 104; the file is 110 bytes long.
    const Bytes mixed = archiveBytes({{17, 0, 104, 1, 0},
                                      {-1, 0, 104, 1, 0},
                                      {3, 268435455, 104, 1, 0},
                                      {3, 1, 110, 1, 0},
                                      {3, 1, 104, 0, 0}},
                                     pattern(6, 1));
    // Status 0 means all valid, 1 means invalid records were found, and 2 means the file did not
    // load. Findings go to standard output; only the load failure uses the error stream. A count
    // of zero is a valid archive, while three bytes cannot hold the count at all.
    const std::vector<Case> cases = {
        {"every record valid", archiveWithBlocks({{2, 7, kA}}), 0,
         file + ": 1 records, all valid\n", ""},
        {"no records", int32Bytes(0), 0, file + ": 0 records, all valid\n", ""},
        {"one line per kind", mixed, 1,
         file + ": 2 invalid records with a file identifier that names no data file\n" + file +
             ": 1 invalid record with a block number outside 0 to 268435454\n" + file +
             ": 1 invalid record with an offset outside the file (110 bytes long)\n" + file +
             ": 1 invalid record with a size of 0 or less\n",
         ""},
        {"does not load", Bytes{0, 0, 0}, 2, "",
         "blockarc: Error: Cannot open specified verdata file!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same path, which is why the expected texts can all be built
        // from one file name.
        writeFile(file, c.bytes);
        const Result r = blockarc({"check", file});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
