// blockarc repair, dump, info and check, run in-process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include "repair/dump_report.h"
#include "tests/support/faulty_file_system.h"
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

namespace fs = std::filesystem;
using Result = testing_support::BlockarcResult;
using testing_support::blockarc;

// Copies the whole range byte by byte, so zero bytes and "\r\n" survive and a report read back
// from disk can be compared exactly with the text it was built from.
std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Three records, the one of file 40 invalid; 4 + 60 + 12 = 76 bytes.
const Bytes kA = pattern(5, 1), kB = pattern(4, 2), kC = pattern(3, 3);
// The records are deliberately out of order, file 2 before file 0, so a repair has to sort as well
// as drop the record of file 40. The -1 is the fifth field of its record and must come through the
// repair unchanged. Many expectations below depend on these numbers (76 bytes, 3 records, 2 valid,
// 1 invalid), so a change here has to be followed through the file.
const Bytes kArchive = archiveWithBlocks({{2, 7, kA, -1}, {40, 1, kB}, {0, 3, kC}});

TEST(RepairCommand, RepairsInPlaceKeepingABackup) {
    TempDir dir;
    const std::string file = (dir / "game.mul").string();
    writeFile(file, kArchive);

    const Result r = blockarc({"repair", file});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The real backup name, not the window's fixed "verdata.mul.bak".
    EXPECT_EQ(r.out, "repaired " + file + ": 2 blocks kept, 1 invalid record dropped; " +
                         "the previous file is " + file + ".bak\n");
    // Sorted by file and then without the record of file 40: 4 + 2 * 20 + 8 = 52 bytes, down from
    // 76.
    EXPECT_EQ(readFile(file), archiveWithBlocks({{0, 3, kC}, {2, 7, kA, -1}}));
    EXPECT_EQ(readFile(file + ".bak"), kArchive);
    // The new archive is written under the name with an "X" added and then moved in, so nothing
    // may remain there after a success.
    EXPECT_FALSE(fileExists(file + "X"));
}

// The run sets the status "Idle" for a window once the new file is
// written; on the terminal the progress ends there, in one line.
TEST(RepairCommand, ProgressEndsInOneLineWithoutIdle) {
    TempDir dir;
    const std::string file = (dir / "game.mul").string();
    writeFile(file, kArchive);

    const Result r = blockarc({"repair", file, "--progress"});

    EXPECT_EQ(r.status, 0) << r.err;
    // The first newline is also the last character, which proves there is exactly one. On an empty
    // string both sides would be npos and agree, so it is the checks of the text below that show
    // progress was drawn at all.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find("Idle"), std::string::npos) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test. The first
    // status drawn must be the sorting.
    EXPECT_EQ(r.err.rfind("\rSorting blocks... [", 0), 0u) << r.err;
    // Each redraw starts with "\r", so the text from the last one on is the final state of the
    // line: full bar, 100% and the newline that ends it.
    EXPECT_EQ(r.err.substr(r.err.rfind('\r')),
              "\rRebuilding verdata... [##############################] 100%\n");
}

TEST(RepairCommand, FileThatDoesNotLoad) {
    TempDir dir;
    writeFile(dir / "short.mul", Bytes{1, 2});
    // The check command is left out because it answers a file that does not load with status 2,
    // not 1; its own tests cover that.
    for (const char* command : {"repair", "dump", "info"}) {
        SCOPED_TRACE(command);
        const Result r = blockarc({command, (dir / "short.mul").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "blockarc: " + (dir / "short.mul").string() +
                             ": not a block archive: the file has 2 bytes, too short for the "
                             "record count\n");
    }
    // Of the three commands repair is the one that writes, and it has to give up before it makes a
    // backup or a temporary file.
    EXPECT_EQ(readFile(dir / "short.mul"), (Bytes{1, 2}));
    EXPECT_FALSE(fileExists(dir / "short.mul.bak"));
    EXPECT_FALSE(fileExists(dir / "short.mulX"));
}

// A repair that fails names the file the failing call was about and the
// cause, then what it means for the archive.
TEST(RepairCommand, FailureNamesTheFileAndTheCause) {
    using Kind = testing_support::FaultyFileSystem::Kind;
    const Bytes repaired = archiveWithBlocks({{0, 3, kC}, {2, 7, kA, -1}});
    // Each case stops the repair at a different step: writing the new archive, moving it in, and
    // putting the backup at its name. The first two must leave the archive as it was; in the third
    // the new archive is already in place, so the status is still 1 but the file holds the
    // repaired bytes.
    const struct {
        const char* name;
        const char* blocked;  // a folder under this name beside the archive; or none
        std::optional<Kind> fault;  // the first call of this kind fails with EACCES
        const char* failedFile;
        const char* cause;  // the system's, on POSIX
        const char* consequence;
        bool replaced;  // the archive holds the repaired one afterwards
    } cases[] = {
        {"temporary name taken", "game.mulX", {}, "game.mulX", "file exists",
         "; the repaired archive was not written and {file} is unchanged", false},
        {"new archive not moved in", nullptr, Kind::RenameReplacing, "game.mul",
         "permission denied", "; the repaired archive could not replace {file}, which is unchanged",
         false},
        // The old backup goes only once the new archive is at the name.
        {"backup name taken", "game.mul.bak", {}, "game.mul.bak", "is a folder",
         "; the repaired archive is in place and the previous file was left as {file}.bakX", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = (dir / "game.mul").string();
        writeFile(file, kArchive);
        // The folder gets a child so that it is not empty: a plain remove fails on it, and so the
        // repair cannot clear the name out of its way.
        if (c.blocked) std::filesystem::create_directories(dir / c.blocked / "inside");
        testing_support::FaultyFileSystem faulty;
        if (c.fault) faulty.failKind(*c.fault, 1, EACCES);

        const Result r = testing_support::blockarcWith(faulty, {"repair", file});

        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string consequence = c.consequence;
        // Puts the real path in for each "{file}", six characters long. The search starts from the
        // beginning every time, so the loop ends only because the path itself does not contain
        // "{file}".
        for (std::size_t at; (at = consequence.find("{file}")) != std::string::npos;)
            consequence.replace(at, 6, file);
        const std::string start = "blockarc: " + (dir / c.failedFile).string() + ": ";
        EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
#ifndef _WIN32
        EXPECT_EQ(r.err, start + c.cause + consequence + "\n");
#else
        // The wording of the cause comes from the system and differs here, so only the text before
        // and after it is compared.
        EXPECT_TRUE(r.err.ends_with(consequence + "\n")) << r.err;
#endif
        EXPECT_EQ(readFile(file), c.replaced ? repaired : kArchive) << faulty.describe();
        // Asks for a regular file rather than for existence, since in the first case the blocking
        // folder still stands at this very name.
        EXPECT_FALSE(std::filesystem::is_regular_file(file + "X"));
    }
}

#ifndef _WIN32
// Through a link, the repair works beside the file it leads to, and says
// where the previous file went.
TEST(RepairCommand, ThroughALinkNamesTheBackupBesideTheRealFile) {
    // The link and the file it leads to have the same file name in different folders, so a backup
    // made beside the wrong one shows up in the checks below.
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    const std::string real = (dir / "real" / "game.mul").string();
    const std::string link = (dir / "game.mul").string();
    writeFile(real, kArchive);
    std::filesystem::create_symlink(real, link);

    const Result r = blockarc({"repair", link});

    EXPECT_EQ(r.status, 0) << r.err;
    // The archive is named as the user gave it, the backup by its real place, because a user
    // looking beside the link would not find it.
    EXPECT_EQ(r.out, "repaired " + link + ": 2 blocks kept, 1 invalid record dropped; " +
                         "the previous file is " + real + ".bak\n");
    EXPECT_EQ(readFile(real + ".bak"), kArchive);
    EXPECT_FALSE(fileExists(link + ".bak"));
    // A rename onto the link itself would have put a regular file in its place and left the real
    // archive unrepaired.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}
#endif

#ifndef _WIN32
// An archive that is a pipe, or a link to a device: refused at once with
// the file layer's words, never waited on or read without end.
TEST(ArchiveArguments, PipesAndDevicesAreRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = (dir / "fifo.mul").string();
    // Nobody opens the other end of the pipe, so an ordinary blocking open for reading would never
    // return. The link to /dev/zero is the opposite case: it opens at once but has no end to read
    // to.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = (dir / "zero.mul").string();
    std::filesystem::create_symlink("/dev/zero", zero);
    // The same refusal gives different statuses: check keeps 1 for an archive with problems and
    // uses 2 for one it could not look at, while the other commands here use 1 for the failure.
    const struct {
        const char* command;
        int status;
    } commands[] = {{"info", 1}, {"check", 2}, {"repair", 1}, {"dump", 1}};
    for (const std::string& file : {fifo, zero}) {
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(c.command) + " " + file);
            // Run with a time limit, because the mistake to be caught here is a command that never
            // comes back.
            const Result r = testing_support::blockarcWithin(std::chrono::seconds(20), {c.command, file});
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "blockarc: " + file + ": not a regular file\n");
        }
    }
    // The pipe and the link are the two entries; a third would be a backup, lock or temporary file
    // left by one of the refused commands.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}
#endif

// The expected text is made by calling the report writer directly with the same path, since the
// path is part of the report. The command then has to deliver exactly those bytes whichever way it
// is sent.
TEST(DumpCommand, ToStandardOutputAndToAFile) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kArchive);
    const std::string file = (dir / "verdata.mul").string();
    archive::BlockArchive archive;
    ASSERT_TRUE(archive.load(file).ok());
    std::ostringstream expected;
    ASSERT_TRUE(repair::writeReport(file, archive, expected));
    // Pins the start of the report by itself, with its "\r\n" line end; the comparisons below
    // would pass with any text the writer and the command agree on.
    ASSERT_EQ(expected.str().rfind("File:     " + file + "\r\n", 0), 0u);

    const Result toStdout = blockarc({"dump", file});
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_EQ(toStdout.out, expected.str());
    EXPECT_EQ(toStdout.err, "");

    const std::string report = (dir / "report.txt").string();
    const Result toFile = blockarc({"dump", file, "-o", report});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "wrote the report of " + file + " to " + report + "\n");
    EXPECT_EQ(toFile.err, "");
    EXPECT_EQ(asText(readFile(report)), expected.str());

    // A dash stands for standard output, so the report comes out alone, without the line that
    // tells where it was written.
    const Result dash = blockarc({"dump", file, "-o", "-"});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(dash.out, expected.str());

    // With -q the confirmation goes, and as the report itself went to the file nothing is printed.
    const Result quiet = blockarc({"dump", file, "-o", report, "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

// The output path has an extra "." in it, so it names the archive in a different spelling.
// Comparing the two arguments as text would miss that and the report would overwrite the archive.
TEST(DumpCommand, RefusesToOverwriteTheArchive) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kArchive);
    const Result r = blockarc(
        {"dump", (dir / "verdata.mul").string(), "-o", (dir / "." / "verdata.mul").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "blockarc: " + (dir / "." / "verdata.mul").string() +
                         ": is the archive the report is about; nothing was written\n");
    EXPECT_EQ(readFile(dir / "verdata.mul"), kArchive);
}

TEST(InfoCommand, TableAndJson) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kArchive);
    const std::string file = (dir / "verdata.mul").string();

    const Result table = blockarc({"info", file});
    EXPECT_EQ(table.status, 0);
    // One search over five lines fixes the labels, their alignment and their order together.
    EXPECT_NE(table.out.find(
                  "Size:     76 bytes\nRecords:  3\nValid:    2\nInvalid:  1\nPast end: 0\n"),
              std::string::npos)
        << table.out;
    // The newline in front ties the name to the start of a line, and the one behind makes the
    // count exactly 1, not the first digit of a longer number.
    EXPECT_NE(table.out.find("\nstatics0.mul              1\n"), std::string::npos) << table.out;

    const Result json = blockarc({"info", file, "--json"});
    ASSERT_EQ(json.status, 0);
    const auto j = nlohmann::json::parse(json.out);
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    // Compared as whole sets, so a key added without notice fails as well as one that is missing;
    // scripts may rely on this shape.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              (std::set<std::string>{"format_version", "archive", "loaded", "size", "records",
                                     "valid", "invalid", "past_end", "files"}));
    EXPECT_EQ(j["format_version"], 2);
    EXPECT_EQ(j["loaded"], true);
    EXPECT_EQ(j["past_end"], 0);
    EXPECT_EQ(j["archive"], file);
    EXPECT_EQ(j["size"], 76);
    EXPECT_EQ(j["records"], 3);
    EXPECT_EQ(j["valid"], 2);
    EXPECT_EQ(j["invalid"], 1);
    // There are 19 data files but their identifiers have gaps: the last entry, index 18, is file
    // 31. An index into this list is therefore not a file identifier, even though the two agree at
    // 2.
    ASSERT_EQ(j["files"].size(), 19u);
    EXPECT_EQ(j["files"][2],
              (nlohmann::json{{"file_id", 2}, {"file_name", "statics0.mul"}, {"records", 1}}));
    EXPECT_EQ(j["files"][18]["file_id"], 31);
    // The counts by file add up to the valid records, one for file 0 and one for file 2.
    int total = 0;
    for (const auto& f : j["files"]) total += f["records"].get<int>();
    EXPECT_EQ(total, 2);  // file 40 is counted nowhere
}

// Covers the three statuses: 0 when all records are valid, 1 when problems were found, 2 when the
// file could not be read as an archive. Problems go to standard output, as they are the answer
// asked for; a failure to load goes to standard error.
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
    // A file of four zero bytes is a complete archive with a count of 0, while three bytes cannot
    // even hold the count; these two cases mark the boundary.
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
         "blockarc: " + file + ": not a block archive: the file has 3 bytes, too short for the "
                               "record count\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.bytes);
        const Result r = blockarc({"check", file});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CheckCommand, SeveralArchivesOneLineOrObjectEachAndTheWorstStatus) {
    TempDir dir;
    const std::string good = (dir / "good.mul").string();
    const std::string bad = (dir / "bad.mul").string();
    const std::string junk = (dir / "junk.mul").string();
    writeFile(good, archiveWithBlocks({{2, 7, kA}}));
    writeFile(bad, kArchive);
    writeFile(junk, Bytes{1});

    Result r = blockarc({"check", good, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, good + ": 1 records, all valid\n" + bad +
                         ": 1 invalid record with a file identifier that names no data file\n");

    // The archive with the worst status comes first, so a status taken from the last archive would
    // be 1 here, not 2. The run also has to go on past the failure to the other two.
    r = blockarc({"check", junk, good, bad, "--json"});
    EXPECT_EQ(r.status, 2);
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> docs;
    for (std::string line; std::getline(lines, line);) docs.push_back(nlohmann::json::parse(line));
    // Stops the test here on a wrong count, because the documents are indexed below.
    ASSERT_EQ(docs.size(), 3u) << r.out;
    EXPECT_EQ(docs[0], (nlohmann::json{{"format_version", 2},
                                       {"archive", junk},
                                       {"loaded", false},
                                       {"error", "not a block archive: the file has 1 byte, too "
                                                 "short for the record count"}}));
    EXPECT_EQ(docs[1]["invalid"], 0);
    // The whole object is compared. The one invalid record, of file 40, is counted under file_id,
    // and the other three fields are present with 0 rather than left out.
    EXPECT_EQ(docs[2], (nlohmann::json{{"format_version", 2},
                                       {"archive", bad},
                                       {"loaded", true},
                                       {"size", 76},
                                       {"records", 3},
                                       {"valid", 2},
                                       {"invalid", 1},
                                       {"invalid_by_field",
                                        {{"file_id", 1}, {"block", 0}, {"offset", 0}, {"size", 0}}},
                                       {"past_end", 0}}));

    r = blockarc({"check", good, "-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // For info the worst status is 1, also when an archive does not load. The failure is told
    // twice, as an object on standard output and as a line on standard error.
    r = blockarc({"info", good, junk, "--json"});
    EXPECT_EQ(r.status, 1);
    std::istringstream infoLines(r.out);
    std::string first, second;
    std::getline(infoLines, first);
    std::getline(infoLines, second);
    EXPECT_EQ(nlohmann::json::parse(first)["archive"], good);
    EXPECT_EQ(nlohmann::json::parse(second)["loaded"], false);
    EXPECT_EQ(r.err, "blockarc: " + junk +
                         ": not a block archive: the file has 1 byte, too short for the record "
                         "count\n");
}

// An archive that does not load gives the same one-line object in every
// command that speaks JSON, and the command's usual status.
TEST(JsonOutput, AnArchiveThatDoesNotLoadHasOneShapeEverywhere) {
    TempDir dir;
    const std::string good = (dir / "good.mul").string();
    const std::string junk = (dir / "junk.mul").string();
    writeFile(good, kArchive);
    writeFile(junk, Bytes{1});
    const nlohmann::json expected{{"format_version", 2},
                                  {"archive", junk},
                                  {"loaded", false},
                                  {"error", "not a block archive: the file has 1 byte, too short "
                                            "for the record count"}};
    // For diff the bad archive is tried on both sides. The answer is a single object about that
    // archive in either case, with no word of the good one.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"info", junk, "--json"}, 1},
        {{"check", junk, "--json"}, 2},
        {{"list", junk, "--json"}, 1},
        {{"diff", junk, good, "--json"}, 2},
        {{"diff", good, junk, "--json"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = blockarc(c.args);
        EXPECT_EQ(r.status, c.status);
        // ASSERT, since the parse in the next line would throw on text that is not one complete
        // document.
        ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        EXPECT_EQ(nlohmann::json::parse(r.out), expected);
        EXPECT_EQ(r.err, "blockarc: " + junk +
                             ": not a block archive: the file has 1 byte, too short for the "
                             "record count\n");
    }
}

// A valid record whose block runs past the end of the file: check counts it
// apart and fails, list marks it, info shows the count, and diff, after a
// repair, says that it ran past the end rather than that its bytes changed.
TEST(PastEndBlocks, OneAnswerInEveryCommand) {
    TempDir dir;
    const std::string file = (dir / "a.mul").string();
    // Records: art.mul 1 (8 bytes, whole), art.mul 2 (offset 52, size 100:
    // the file ends at 60).
    Bytes data = pattern(16, 4);
    // The header takes 4 + 2 * 20 = 44 bytes, and 16 bytes of data bring the file to 60. The
    // second record starts at 52, inside the file, so its offset is valid, but it claims to reach
    // 152 and only 8 of its 100 bytes exist.
    writeFile(file, archiveBytes({{4, 1, 44, 8, 0}, {4, 2, 52, 100, 0}}, data));

    Result r = blockarc({"check", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, file + ": 1 valid record whose block runs past the end of the file (60 bytes long)\n");
    r = blockarc({"check", file, "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(nlohmann::json::parse(r.out)["past_end"], 1);
    EXPECT_EQ(nlohmann::json::parse(r.out)["invalid"], 0);

    r = blockarc({"list", file});
    // The newline right after "valid" keeps this from matching the line of the second record,
    // which goes on with a comma.
    EXPECT_NE(r.out.find("  valid\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  valid, runs past the end\n"), std::string::npos) << r.out;
    const auto listed = nlohmann::json::parse(blockarc({"list", file, "--json"}).out)["entries"];
    EXPECT_EQ(listed[0]["runs_past_end"], false);
    EXPECT_EQ(listed[1]["runs_past_end"], true);

    r = blockarc({"info", file});
    EXPECT_NE(r.out.find("Past end: 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(nlohmann::json::parse(blockarc({"info", file, "--json"}).out)["past_end"], 1);

    ASSERT_EQ(blockarc({"repair", file, "-q", "--force"}).status, 0);
    // The first argument is the A of the message, here the backup with the archive as it was
    // before the repair. Block 1 is not listed because it is the same on both sides.
    r = blockarc({"diff", file + ".bak", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "changed:   art.mul (4) block 2: runs past the end of A\n");
}

// A file that only starts like an archive, as a game data file that begins
// with four zero bytes: the repair would shrink it to its header. It says
// so before anything is written, and goes on only with --force.
TEST(RepairCommand, AFileMostlyOfNoRecordIsRepairedOnlyWhenForced) {
    TempDir dir;
    const std::string file = (dir / "art.mul").string();
    Bytes art = pattern(10000, 9);
    // The first four bytes are the record count, so the file now reads as an archive of no
    // records. Of its 10000 bytes 9996 belong to nothing, which is 99.96% and is reported as 99%,
    // rounded down.
    art[0] = art[1] = art[2] = art[3] = 0;
    writeFile(file, art);

    Result r = blockarc({"repair", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "blockarc: " + file +
                         ": 99% of the file's bytes belong to no record; is this a block archive? "
                         "Nothing was written (--force repairs it anyway)\n");
    EXPECT_EQ(readFile(file), art);
    EXPECT_FALSE(fileExists(file + ".bak"));
    EXPECT_FALSE(fileExists(file + ".lock"));

    // Half of the bytes of no record is still an archive; more is not.
    const Bytes half = archiveBytes({{4, 1, 24, 30, 0}}, pattern(50, 1));  // 74 bytes, 20 unused
    writeFile(dir / "half.mul", half);
    EXPECT_EQ(blockarc({"repair", (dir / "half.mul").string(), "-q"}).status, 0);
    const Bytes most = archiveBytes({{4, 1, 24, 10, 0}}, pattern(60, 1));  // 84 bytes, 50 unused
    writeFile(dir / "most.mul", most);
    EXPECT_EQ(blockarc({"repair", (dir / "most.mul").string(), "-q"}).status, 1);
    // Blocks out of index order are counted all the same: 100 bytes at 44,
    // listed after 10 bytes at 134 that lie within them.
    const Bytes unordered = archiveBytes({{4, 2, 134, 10, 0}, {4, 1, 44, 100, 0}}, pattern(100, 1));
    writeFile(dir / "unordered.mul", unordered);
    EXPECT_EQ(blockarc({"repair", (dir / "unordered.mul").string(), "-q"}).status, 0);

    r = blockarc({"repair", file, "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    // What the forced repair leaves is the bare count of 0, four bytes long. The backup is the one
    // remaining copy of the contents.
    EXPECT_EQ(readFile(file), int32Bytes(0));
    EXPECT_EQ(readFile(file + ".bak"), art);
}

#ifndef _WIN32
// info tells the true size of a file past 2 GiB (a sparse one here).
TEST(InfoCommand, SizePastTwoGigabytes) {
    TempDir dir;
    const fs::path file = dir / "big.mul";
    writeFile(file, int32Bytes(0));
    std::error_code ec;
    // Growing the file keeps its first four bytes, the count of 0, so it still loads as an archive
    // without records.
    fs::resize_file(file, 3'000'000'000ull, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 3 GB here: " << ec.message();
    const Result r = blockarc({"info", file.string()});
    EXPECT_NE(r.out.find("Size:     3000000000 bytes\n"), std::string::npos) << r.out;
    EXPECT_EQ(nlohmann::json::parse(blockarc({"info", file.string(), "--json"}).out)["size"],
              3'000'000'000ll);
}
#endif

}  // namespace
