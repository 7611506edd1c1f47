// blockarc list, extract, create and diff, run end to end through
// blockarcMain on archives and manifests made in a temporary folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "archive/block_archive.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include "tests/support/run_blockarc.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using archive::IndexEntry;
using testing_support::Block;
using testing_support::Bytes;
using testing_support::TempDir;
using testing_support::archiveBytes;
using testing_support::archiveWithBlocks;
using testing_support::fileExists;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::writeFile;

using Result = testing_support::BlockarcResult;
using testing_support::blockarc;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Names in a folder, so a test can see that no temporary file was left.
std::vector<std::string> namesIn(const fs::path& dir) {
    // directory_iterator gives entries in no fixed order, so the names are sorted; expected lists
    // compared with this result must be written in sorted order too.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An archive whose client view differs from its index: art.mul (4) block 7
// three times (position 2 wins; position 3 is invalid, size 0), a record of
// the unrecognised file 17, and a record whose offset lies past the end.
//
//   pos file block offset size extra
//   0   4    7     124    3    1      "abc"
//   1   17   1     124    3    0      (unknown file id)
//   2   4    7     127    4    2      "WXYZ"
//   3   4    7     124    0    0      (size 0)
//   4   30   9     131    2    -5     "pq"
//   5   0    3     9999   1    0      (offset past the end)
Bytes mixedArchive() {
    // The index starts after a 4-byte count and each record takes 20 bytes, five 32-bit values, so
    // the data begins at 4 + 6 * 20 = 124. Adding or removing a record here moves that point by
    // 20, and the offsets of the good records have to move with it.
    const std::vector<IndexEntry> records{
        {4, 7, 124, 3, 1}, {17, 1, 124, 3, 0}, {4, 7, 127, 4, 2},
        {4, 7, 124, 0, 0}, {30, 9, 131, 2, -5}, {0, 3, 9999, 1, 0},
    };
    // Nine bytes: "abc" at 124, "WXYZ" at 127 and "pq" at 131, so the file ends at 133. Offset
    // 9999 is far beyond that.
    const std::string data = "abcWXYZpq";
    return archiveBytes(records, Bytes(data.begin(), data.end()));
}

// ---- list -----------------------------------------------------------------

TEST(ListCommandTest, ListsEveryRecordWithNameAndValidity) {
    TempDir dir;
    writeFile(dir / "a.mul", mixedArchive());

    const Result r = blockarc({"list", (dir / "a.mul").string()});

    ASSERT_EQ(r.status, 0) << r.err;
    // Rows are split on whitespace, so column widths and padding may change without breaking the
    // test. A record without a file name prints "-", which keeps eight fields in its row.
    std::istringstream lines(r.out);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        rows.emplace_back();
        for (std::string f; fields >> f;) rows.back().push_back(f);
    }
    // This has to stop the test on failure, because the loop at the end indexes rows up to
    // position 6.
    ASSERT_EQ(rows.size(), 7u) << r.out;  // a heading and six records
    // Validity belongs to the single record, not to what a client would pick: position 0 is
    // "valid" although position 2 replaces it.
    const std::vector<std::vector<std::string>> expected{
        {"0", "4", "art.mul", "7", "124", "3", "1", "valid"},
        {"1", "17", "-", "1", "124", "3", "0", "invalid"},
        {"2", "4", "art.mul", "7", "127", "4", "2", "valid"},
        {"3", "4", "art.mul", "7", "124", "0", "0", "invalid"},
        {"4", "30", "tiledata.mul", "9", "131", "2", "-5", "valid"},
        {"5", "0", "map0.mul", "3", "9999", "1", "0", "invalid"},
    };
    // rows[0] is the heading, so record i is found in rows[i + 1].
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i + 1], expected[i]) << i;
}

// Covers three runs: --invalid keeps positions 1, 3 and 5 of mixedArchive with their original
// position numbers, a full listing gives valid records a null invalid_field, and an archive
// without records still gives an entries array.
TEST(ListCommandTest, JsonAndInvalidOnly) {
    TempDir dir;
    writeFile(dir / "a.mul", mixedArchive());

    const Result r = blockarc({"list", (dir / "a.mul").string(), "--json", "--invalid"});

    ASSERT_EQ(r.status, 0) << r.err;
    // JSON Lines: the whole document on one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    const auto all = nlohmann::json::parse(r.out);
    EXPECT_EQ(all["format_version"], 2);
    EXPECT_EQ(all["archive"], (dir / "a.mul").string());
    EXPECT_EQ(all["loaded"], true);
    const auto& doc = all["entries"];
    ASSERT_EQ(doc.size(), 3u) << r.out;
    // The key names are compared as sets, so their order does not matter, but a key that is
    // dropped, added or renamed fails the test.
    const std::vector<std::string> keys{"position", "file_id",  "file_name",     "block",
                                        "offset",   "size",     "extra",         "is_valid",
                                        "invalid_field", "runs_past_end"};
    for (const auto& record : doc) {
        std::vector<std::string> found;
        for (const auto& item : record.items()) found.push_back(item.key());
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
                  std::set<std::string>(keys.begin(), keys.end()));
        EXPECT_EQ(record["is_valid"], false);
        // False even for position 5: an offset of 9999 in a 133-byte file is reported through
        // invalid_field as "offset", while runs_past_end stays false for it.
        EXPECT_EQ(record["runs_past_end"], false);
    }
    EXPECT_EQ(doc[0]["position"], 1);
    // JSON uses null for an unrecognised file id where the text listing prints "-".
    EXPECT_TRUE(doc[0]["file_name"].is_null());
    EXPECT_EQ(doc[0]["invalid_field"], "file_id");
    EXPECT_EQ(doc[1]["position"], 3);
    EXPECT_EQ(doc[1]["file_name"], "art.mul");
    EXPECT_EQ(doc[1]["size"], 0);
    EXPECT_EQ(doc[1]["invalid_field"], "size");
    EXPECT_EQ(doc[2]["position"], 5);
    EXPECT_EQ(doc[2]["offset"], 9999);
    EXPECT_EQ(doc[2]["invalid_field"], "offset");

    // Without --invalid the first entry is position 0, a valid record.
    const Result valid = blockarc({"list", (dir / "a.mul").string(), "--json"});
    const auto validDoc = nlohmann::json::parse(valid.out);
    EXPECT_EQ(validDoc["entries"][0]["is_valid"], true);
    EXPECT_TRUE(validDoc["entries"][0]["invalid_field"].is_null());

    // A record count of zero and nothing else is a proper archive, so the status is 0. The entries
    // value must be an empty array; a null or absent one does not compare equal to json::array().
    writeFile(dir / "empty.mul", testing_support::int32Bytes(0));
    const Result empty = blockarc({"list", (dir / "empty.mul").string(), "--json"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(nlohmann::json::parse(empty.out)["entries"], nlohmann::json::array());
}

TEST(ListCommandTest, AFileThatIsNoArchiveIsAnError) {
    TempDir dir;
    // Two bytes cannot hold even the 4-byte record count. The other name in the loop is a file
    // that was not written, and both cases must fail the same way: status 1, nothing on standard
    // output and the file's name in the error.
    writeFile(dir / "short.mul", Bytes{1, 0});
    for (const char* name : {"short.mul", "missing.mul"}) {
        SCOPED_TRACE(name);
        const Result r = blockarc({"list", (dir / name).string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
}

// ---- extract --------------------------------------------------------------

TEST(ExtractCommandTest, WritesTheBlockAClientWouldUse) {
    TempDir dir;
    writeFile(dir / "a.mul", mixedArchive());
    struct Case {
        const char* file;
        const char* block;
        std::string bytes;
    };
    const Case cases[] = {
        {"4", "7", "WXYZ"},        // position 2, not 0, and not the invalid 3
        {"art.mul", "7", "WXYZ"},  // the same by name
        {"30", "9", "pq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.block);
        const Result r = blockarc({"extract", (dir / "a.mul").string(), "--file", c.file,
                                   "--block", c.block});
        EXPECT_EQ(r.status, 0) << r.err;
        // An exact comparison, so any message mixed into standard output with the block's bytes
        // would fail here.
        EXPECT_EQ(r.out, c.bytes);
    }
}

// Runs the same command three times on one output path: first with no file there, then with a file
// that must survive, then with --force. The order matters, since each run depends on what the one
// before left behind.
TEST(ExtractCommandTest, WritesToAFileAndReplacesOnlyWhenForced) {
    TempDir dir;
    writeFile(dir / "a.mul", archiveWithBlocks({Block{12, 40, pattern(5000, 7)}}));
    const std::string out = (dir / "block.bin").string();
    const std::vector<std::string> args{"extract", (dir / "a.mul").string(), "--file",
                                        "gumpart.mul", "--block", "40", "-o", out};

    Result r = blockarc(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // With -o a path, the bytes go to the file and standard output stays empty.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(out), pattern(5000, 7));

    // The text differs from the block's bytes; had the first run's output been left in place, a
    // refused run and one that replaced the file would look the same.
    writeFile(out, std::string("keep me"));
    r = blockarc(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(text(readFile(out)), "keep me");

    auto forced = args;
    forced.push_back("--force");
    r = blockarc(forced);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), pattern(5000, 7));
    // Checked after all three runs, so a temporary file left by the refused run or by the
    // replacement would show up as an extra name.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mul", "block.bin"}));
}

// extract --force -o naming the archive it reads, however spelt: refused
// before anything is written.
TEST(ExtractCommandTest, RefusesToOverwriteTheArchive) {
    TempDir dir;
    const Bytes archive = archiveWithBlocks({Block{4, 7, pattern(50, 1)}});
    writeFile(dir / "a.mul", archive);
    // A hard link is a second name for the same file with no link to resolve, so comparing path
    // text, even after normalising it, would not detect that the output is the archive.
    fs::create_hard_link(dir / "a.mul", dir / "hard.mul");
    std::vector<fs::path> outs = {dir / "a.mul", dir / "." / "a.mul", dir / "hard.mul"};
    // Kept in the sorted order that namesIn returns, so each refused run can be checked for
    // leaving the folder's names as they were.
    std::vector<std::string> names = {"a.mul", "hard.mul"};
#ifndef _WIN32  // where a program may make a symbolic link
    fs::create_symlink(dir / "a.mul", dir / "soft.mul");
    outs.push_back(dir / "soft.mul");
    names.push_back("soft.mul");
#endif
    for (const fs::path& out : outs) {
        SCOPED_TRACE(out.string());
        const Result r = blockarc({"extract", (dir / "a.mul").string(), "--file", "4", "--block", "7",
                                   "-o", out.string(), "--force"});
        EXPECT_EQ(r.status, 1);
        // The message quotes the path as the user gave it, not the archive's own name, for each of
        // the spellings.
        EXPECT_EQ(r.err, "blockarc: " + out.string() + ": is the archive the block is read from\n");
        // Read back after each spelling, so a damaged archive is reported under the trace of the
        // path that caused it.
        EXPECT_EQ(readFile(dir / "a.mul"), archive);
        EXPECT_EQ(namesIn(dir.path()), names);
    }
}

TEST(ExtractCommandTest, NoValidRecordIsAClearError) {
    TempDir dir;
    writeFile(dir / "a.mul", mixedArchive());
    struct Case {
        const char* file;
        const char* block;
        int status;
        const char* message;
    };
    // Status 1 means the request was understood but no usable record was found; status 2 means the
    // file argument itself is not recognised. That is why 17 gives 2 although position 1 of the
    // archive carries that id. The message for block 8 ends in a newline straight after the
    // number, which proves that no count of invalid records is added when there are none. Block
    // 0/3 has one, position 5, so its count is shown.
    const Case cases[] = {
        {"0", "3", 1, "has no valid record for map0.mul (0) block 3 (1 invalid record(s)"},
        {"4", "8", 1, "has no valid record for art.mul (4) block 8\n"},
        {"4", "-1", 1, "has no valid record for art.mul (4) block -1"},
        {"17", "1", 2, "unknown file id '17'"},
        {"verdata.mul", "1", 2, "unknown file id 'verdata.mul'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.block);
        const Result r = blockarc({"extract", (dir / "a.mul").string(), "--file", c.file,
                                   "--block", c.block, "-o", (dir / "out.bin").string()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Each case names an output file, and a failed lookup must not create it.
        EXPECT_FALSE(fileExists(dir / "out.bin"));
    }
}

TEST(ExtractCommandTest, ABlockRunningPastTheEndIsRefused) {
    TempDir dir;
    // One record, so the data starts at 4 + 20 = 24. The record claims 10 bytes and would end at
    // 34, but the file ends at 27. Its offset lies inside the file, which makes this a different
    // case from an offset past the end.
    writeFile(dir / "a.mul", archiveBytes({{2, 1, 24, 10, 0}}, Bytes{1, 2, 3}));

    const Result r = blockarc({"extract", (dir / "a.mul").string(), "--file", "2", "--block", "1"});

    EXPECT_EQ(r.status, 1);
    // The three bytes that do exist are not written either: a partial block gives no output at
    // all.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("runs past the end"), std::string::npos) << r.err;
}

// ---- create ---------------------------------------------------------------

class CreateCommandTest : public testing::Test {
protected:
    // Writes the text over blocks.txt and builds from it. Relative block paths are found beside
    // the manifest, so tests put block files in dir. It does not pass --force, so a test that
    // calls it again after a success must first remove the output. The manifest stays on disk and
    // can be named again in a later command.
    Result create(const std::string& manifestText) {
        writeFile(dir / "blocks.txt", manifestText);
        return blockarc({"create", out(), "--from", (dir / "blocks.txt").string()});
    }
    std::string out() const { return (dir / "patchdata.mul").string(); }

    // GoogleTest constructs a new fixture object for each test, so block files, manifests and
    // archives do not carry over from one test to the next.
    TempDir dir;
};

// A manifest saved by a Windows editor starts with a byte-order mark: it is
// the same manifest, whether its first line is a block or a comment.
TEST_F(CreateCommandTest, AByteOrderMarkIsNoPartOfTheManifest) {
    writeFile(dir / "a.bin", pattern(30, 1));
    // The first literal is split after the mark because a hex escape takes in every hex digit that
    // follows: "\xBF4" would be read as one escape. In the second, '#' is no hex digit, so it can
    // follow directly.
    for (const char* first : {"\xEF\xBB\xBF" "4 2 a.bin\n", "\xEF\xBB\xBF# comment\n4 2 a.bin\n"}) {
        SCOPED_TRACE(first);
        const Result r = create(first);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir / "patchdata.mul"), archiveWithBlocks({Block{4, 2, pattern(30, 1)}}));
        // create() runs without --force, so the second round would be refused if this archive were
        // still there.
        fs::remove(dir / "patchdata.mul");
    }
}

TEST_F(CreateCommandTest, BuildsTheArchiveInFileAndBlockOrder) {
    fs::create_directory(dir / "art");
    // The space in the name forces the manifest to quote this path.
    writeFile(dir / "art" / "block 2.bin", pattern(300, 1));
    writeFile(dir / "tile.bin", pattern(7, 2));
    writeFile(dir / "map.bin", pattern(3000, 3));
    writeFile(dir / "art1.bin", pattern(5, 4));
    const std::string absolute = (dir / "map.bin").string();

    // One manifest mixes the accepted forms: CR LF line ends, an empty line, a comment line and a
    // trailing comment, tabs or spaces between fields, ids or names for the file, a quoted path,
    // an absolute path, and an extra value that is hexadecimal, negative or left out.
    const Result r = create(
        "# file  block  path  extra\r\n"
        "tiledata.mul 9 tile.bin 0x80000001\r\n"
        "\r\n"
        "4 2 \"art/block 2.bin\" -7   # a comment\r\n"
        "\t0\t268435454\t" + absolute + "\r\n"
        "art.mul 1 art1.bin\r\n");

    ASSERT_EQ(r.status, 0) << r.err;
    // The manifest gives 30/9, 4/2, 0/268435454 and 4/1; the archive must hold them by file id and
    // then block number. Hexadecimal extras are taken as a 32-bit pattern, so 0x80000001 becomes
    // -2147483647, which is INT32_MIN + 1. Block 268435454 is accepted, while 268435455 is refused
    // in BadManifestsNameTheLineAndWriteNothing.
    EXPECT_EQ(readFile(out()), archiveWithBlocks({
                                   Block{0, 268435454, pattern(3000, 3)},
                                   Block{4, 1, pattern(5, 4)},
                                   Block{4, 2, pattern(300, 1), -7},
                                   Block{30, 9, pattern(7, 2), INT32_MIN + 1},
                               }));
    EXPECT_NE(r.out.find("4 blocks"), std::string::npos) << r.out;

    // The programs read it: every record valid.
    archive::BlockArchive archive;
    ASSERT_TRUE(archive.load(out()).ok());
    // Asks the archive reader itself, so the check does not rest on the byte comparison with
    // archiveWithBlocks alone.
    for (std::int32_t i = 0; i < archive.recordCount(); ++i) EXPECT_TRUE(archive.isValidEntry(i));
}

TEST_F(CreateCommandTest, BuildsFromAFolderAndAManifestTogether) {
    // Folders below --dir may be named by file name or by id: "art.mul" stands for 4, and "31" is
    // used as it is.
    fs::create_directories(dir / "blocks" / "art.mul");
    fs::create_directories(dir / "blocks" / "31");
    writeFile(dir / "blocks" / "art.mul" / "10.bin", pattern(4, 1));
    // The extra value lives in a file beside the block with the same number. Hexadecimal is
    // accepted and the line end is ignored, so "0x10\n" gives block 10 the extra 16.
    writeFile(dir / "blocks" / "art.mul" / "10.extra", std::string("0x10\n"));
    writeFile(dir / "blocks" / "art.mul" / "9.bin", pattern(6, 2));
    writeFile(dir / "blocks" / "31" / "0.bin", pattern(2, 3));
    writeFile(dir / "blocks" / "README.txt", std::string("plain files beside the folders are ignored"));
    writeFile(dir / "m.bin", pattern(8, 4));
    // Written directly because create() passes just --from, and this command needs --dir as well.
    writeFile(dir / "blocks.txt", std::string("map0.mul 5 m.bin 3\n"));

    const Result r = blockarc({"create", out(), "--dir", (dir / "blocks").string(), "--from",
                               (dir / "blocks.txt").string()});

    ASSERT_EQ(r.status, 0) << r.err;
    // Blocks from both sources go into one common order: the manifest's 0/5 comes before the
    // folder's blocks. Block 9 precedes block 10, which shows a numeric sort, since as text
    // "10.bin" would come before "9.bin".
    EXPECT_EQ(readFile(out()), archiveWithBlocks({
                                   Block{0, 5, pattern(8, 4), 3},
                                   Block{4, 9, pattern(6, 2)},
                                   Block{4, 10, pattern(4, 1), 16},
                                   Block{31, 0, pattern(2, 3)},
                               }));
}

TEST_F(CreateCommandTest, BadManifestsNameTheLineAndWriteNothing) {
    writeFile(dir / "a.bin", pattern(4, 1));
    writeFile(dir / "b.bin", pattern(4, 2));
    writeFile(dir / "empty.bin", Bytes{});
    struct Case {
        const char* name;
        std::string manifest;
        std::string message;  // after "<manifest>:"
    };
    const Case cases[] = {
        {"duplicate", "4 1 a.bin\n# same block by name\nart.mul 1 b.bin\n",
         "3: duplicate block: art.mul (4) block 1 is already given at "},
        {"unknown file id", "4 1 a.bin\n17 1 b.bin\n", "2: unknown file id '17'"},
        {"unknown file name", "\n\nverdata.mul 1 a.bin\n", "3: unknown file id 'verdata.mul'"},
        {"block too large", "4 268435455 a.bin\n", "1: bad block number '268435455'"},
        {"negative block", "4 -1 a.bin\n", "1: bad block number '-1'"},
        {"bad extra", "4 1 a.bin 0x123456789\n", "1: bad extra value '0x123456789'"},
        {"extra out of range", "4 1 a.bin 2147483648\n", "1: bad extra value '2147483648'"},
        {"too few fields", "4 1\n", "1: expected FILE BLOCK PATH [EXTRA], found 2 field(s)"},
        {"too many fields", "4 1 a.bin 0 0\n", "1: expected FILE BLOCK PATH [EXTRA], found 5"},
        {"unterminated quote", "4 1 \"a.bin\n", "1: unterminated quote"},
        {"missing block file", "4 1 a.bin\n4 2 nowhere.bin\n", "2: missing block file "},
        {"empty block file", "4 1 empty.bin\n", "1: block file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = create(c.manifest);
        EXPECT_EQ(r.status, 1);
        const std::string prefix = "blockarc: " + (dir / "blocks.txt").string() + ":";
        // rfind with position 0 can match just at the start, so this tests that the error begins
        // with the manifest's path, the line number and the message.
        EXPECT_EQ(r.err.rfind(prefix + c.message, 0), 0u) << r.err;
        EXPECT_FALSE(fileExists(out()));
    }
    // After all the failed runs the folder holds the inputs and the last manifest, with no archive
    // and no temporary file.
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"a.bin", "b.bin", "blocks.txt", "empty.bin"}));
}

TEST_F(CreateCommandTest, BadFoldersNameThePath) {
    writeFile(dir / "x.bin", pattern(4, 1));
    struct Case {
        const char* name;
        std::vector<std::string> files;  // below blocks/
        std::string message;
    };
    // In the extra value case a good block 1 stands beside 2.extra, so the folder is not empty and
    // the error can come just from the unmatched file. In the last case "4" and "art.mul" name the
    // same file id, so their two 1.bin files collide.
    const Case cases[] = {
        {"unknown file id folder", {"20/1.bin"}, "20: not a file id folder"},
        {"not a block name", {"4/one.bin"}, "one.bin: not a block file"},
        {"wrong extension", {"4/1.dat"}, "1.dat: not a block file"},
        {"extra without block", {"4/1.bin", "4/2.extra"}, "2.extra: extra value without a block file"},
        {"same block twice", {"4/1.bin", "art.mul/1.bin"}, "duplicate block: art.mul (4) block 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case; files left from an earlier case would otherwise raise that
        // case's error again. The output path stays in the fixture's own folder.
        TempDir blocks;
        for (const auto& file : c.files) {
            fs::create_directories((blocks.path() / file).parent_path());
            // A lone '1' is a well-formed extra value, so the refusal is about the absent block
            // and not about the value.
            writeFile(blocks.path() / file, file.ends_with(".extra") ? Bytes{'1'} : pattern(3, 1));
        }
        const Result r = blockarc({"create", out(), "--dir", blocks.path().string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(out()));
    }
}

TEST_F(CreateCommandTest, MissingInputsAndAnExistingOutput) {
    writeFile(dir / "a.bin", pattern(4, 1));

    Result r = blockarc({"create", out(), "--from", (dir / "nowhere.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nowhere.txt: no such file"), std::string::npos) << r.err;

    r = blockarc({"create", out(), "--dir", (dir / "nowhere").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nowhere: no such folder"), std::string::npos) << r.err;

    // With neither --from nor --dir there is nothing to build from. That is a usage error with
    // status 2, unlike the named inputs above that do not exist, which give 1.
    r = blockarc({"create", out()});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fileExists(out()));

    // An existing output is kept unless --force is given.
    writeFile(out(), std::string("old archive"));
    // The manifest is good, so the existing output is the one reason for the refusal. The
    // blocks.txt written here is used again by the forced run below.
    r = create("4 1 a.bin\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists (use --force to replace it)"), std::string::npos) << r.err;
    EXPECT_EQ(text(readFile(out())), "old archive");

    r = blockarc({"create", out(), "--from", (dir / "blocks.txt").string(), "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out()), archiveWithBlocks({Block{4, 1, pattern(4, 1)}}));
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"a.bin", "blocks.txt", "patchdata.mul"}));
}

// Blocks larger than the writer's buffers, to a file and to standard
// output: the same bytes, count, index and blocks back to back.
TEST_F(CreateCommandTest, LargeBlocksKeepTheLayout) {
    writeFile(dir / "big.bin", pattern(5500000, 1));
    writeFile(dir / "mid.bin", pattern(70000, 2));
    writeFile(dir / "one.bin", pattern(1, 3));
    // The manifest order differs from the archive order: its last line, file 0, comes first in the
    // output. mid.bin is named by two lines and is stored twice, once for each block. The extra
    // 0x7fffffff is INT32_MAX, the largest positive value.
    const std::string manifest =
        "4 9 big.bin\nart.mul 3 mid.bin -5\n31 0 one.bin 0x7fffffff\n0 268435454 mid.bin\n";
    const Bytes expected = archiveWithBlocks({
        Block{0, 268435454, pattern(70000, 2)},
        Block{4, 3, pattern(70000, 2), -5},
        Block{4, 9, pattern(5500000, 1)},
        Block{31, 0, pattern(1, 3), INT32_MAX},
    });
    const Result r = create(manifest);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out()), expected);
    // The reported size is that of the whole file: 4 for the count, 4 * 20 for the index and 70000
    // + 70000 + 5500000 + 1 of data, 5640085 bytes in all.
    EXPECT_EQ(r.out, "wrote " + out() + ": 4 blocks, " + std::to_string(expected.size()) + " bytes\n");

    // "-" sends the archive to standard output, built from the manifest that create() left behind.
    // The exact comparison below also proves that the "wrote ..." line is not mixed into the
    // archive's bytes.
    const Result piped = blockarc({"create", "-", "--from", (dir / "blocks.txt").string()});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, std::string(expected.begin(), expected.end()));
}

TEST_F(CreateCommandTest, AnEmptyManifestGivesAnEmptyArchive) {
    // A manifest that holds just a comment is valid input and gives the 4-byte count of zero;
    // giving no source at all is an error.
    const Result r = create("# nothing yet\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out()), testing_support::int32Bytes(0));
}

#ifndef _WIN32
// A pipe or a device wherever create reads a file: refused at once, never
// waited on or read without end; nothing is written.
TEST_F(CreateCommandTest, PipesAndDevicesAreRefusedWithoutWaiting) {
    writeFile(dir / "a.bin", pattern(4, 1));
    const std::string fifo = (dir / "fifo").string();
    // Opening a pipe for reading blocks until something opens it for writing, and nothing here
    // does, so a command that opened it in the ordinary way would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = (dir / "zero").string();
    // /dev/zero delivers bytes without end. Reaching it through a link also checks that the kind
    // of the link's target decides, not that of the link.
    fs::create_symlink("/dev/zero", zero);
    const std::string manifest = (dir / "blocks.txt").string();
    struct Case {
        const char* name;
        std::vector<std::string> files;  // "PATH=TARGET": a link, "PATH=|": a pipe; under blocks/
        std::string manifest;            // written when not empty
        std::vector<std::string> args;   // after "create OUT"
        std::string err;
    };
    const std::string blocks = (dir / "blocks").string();
    const std::string notRegular = ": not a regular file\n";
    // Errors for block files named in a manifest start with the manifest's path and line, while
    // those for files under --dir start with the file's own path. The last case is a regular file
    // with 65 digits, one byte over the limit, and gets a message of its own.
    const Case cases[] = {
        {"a pipe as the manifest", {}, "", {"--from", fifo}, "blockarc: " + fifo + notRegular},
        {"a device as the manifest", {}, "", {"--from", zero}, "blockarc: " + zero + notRegular},
        {"a pipe as a block file", {}, "4 1 fifo\n", {"--from", manifest},
         "blockarc: " + manifest + ":1: " + fifo + notRegular},
        {"a device as a block file", {}, "4 1 zero\n", {"--from", manifest},
         "blockarc: " + manifest + ":1: " + zero + notRegular},
        {"a device as a block in a folder", {"4/1.bin=/dev/zero"}, "", {"--dir", blocks},
         "blockarc: " + blocks + "/4/1.bin" + notRegular},
        {"a device as an extra value", {"4/1.bin", "4/1.extra=/dev/zero"}, "", {"--dir", blocks},
         "blockarc: " + blocks + "/4/1.extra" + notRegular},
        {"a pipe as an extra value", {"4/1.bin", "4/1.extra=|"}, "", {"--dir", blocks},
         "blockarc: " + blocks + "/4/1.extra" + notRegular},
        {"an extra value past 64 bytes", {"4/1.bin", "4/1.extra=" + std::string(65, '1')}, "",
         {"--dir", blocks}, "blockarc: " + blocks + "/4/1.extra: too long for an extra value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the tree of the case before. remove_all deletes symbolic links themselves and
        // does not follow them, so /dev/zero is not touched.
        fs::remove_all(blocks);
        for (const std::string& made : c.files) {
            // Each entry is split at its first '='. With no '=' find gives npos, substr then
            // returns the whole string as the path, and an ordinary block file is made. Otherwise
            // the part after it decides: "|" makes a pipe, a leading '/' makes a link to that
            // target, and anything else, such as the 65 digits, becomes the file's content.
            const std::size_t eq = made.find('=');
            const fs::path path = fs::path(blocks) / made.substr(0, eq);
            fs::create_directories(path.parent_path());
            if (eq == std::string::npos) writeFile(path, pattern(3, 1));
            else if (made.substr(eq + 1) == "|") ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else if (made[eq + 1] == '/') fs::create_symlink(made.substr(eq + 1), path);
            else writeFile(path, made.substr(eq + 1));
        }
        // Cases that leave the manifest empty do not name blocks.txt in their arguments, so an
        // older one lying there has no effect on them.
        if (!c.manifest.empty()) writeFile(manifest, c.manifest);
        std::vector<std::string> args{"create", out()};
        args.insert(args.end(), c.args.begin(), c.args.end());

        // A regression here would show as a command that does not come back, so the run is given a
        // limit of 20 seconds instead of using the plain blockarc call.
        const Result r = testing_support::blockarcWithin(std::chrono::seconds(20), args);

        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fileExists(out()));
    }
}
#endif

// ---- diff -----------------------------------------------------------------

TEST(DiffCommandTest, ComparesWhatAClientSees) {
    const Bytes base = archiveWithBlocks({Block{4, 7, pattern(4, 1), 2}, Block{30, 9, pattern(2, 2)}});
    struct Case {
        const char* name;
        Bytes b;
        int status;
        std::string out;
    };
    // Status 0 means the same client view and 1 means a difference. Lines follow file id and
    // block, not the side they come from: "only in B" for file 0 is printed before "only in A" for
    // file 30. Values read from A to B, so size 4 -> 5 means that B is larger. When the sizes
    // differ, the line gives the size and does not add "bytes".
    const Case cases[] = {
        {"identical", base, 0, ""},
        // Another layout with the same client view: a stale duplicate before
        // the winner, an invalid record after it, blocks in another order.
        {"same view, other layout",
         archiveWithBlocks({Block{30, 9, pattern(2, 2)}, Block{4, 7, pattern(9, 9)},
                            Block{4, 7, pattern(4, 1), 2}, Block{19, 7, pattern(4, 1), 2}}),
         0, ""},
        {"only in A and only in B",
         archiveWithBlocks({Block{4, 7, pattern(4, 1), 2}, Block{0, 1, pattern(1, 1)}}), 1,
         "only in B: map0.mul (0) block 1\nonly in A: tiledata.mul (30) block 9\n"},
        {"size", archiveWithBlocks({Block{4, 7, pattern(5, 1), 2}, Block{30, 9, pattern(2, 2)}}), 1,
         "changed:   art.mul (4) block 7: size 4 -> 5\n"},
        {"extra", archiveWithBlocks({Block{4, 7, pattern(4, 1), -2}, Block{30, 9, pattern(2, 2)}}),
         1, "changed:   art.mul (4) block 7: extra 2 -> -2\n"},
        {"bytes", archiveWithBlocks({Block{4, 7, pattern(4, 1), 2}, Block{30, 9, pattern(2, 3)}}), 1,
         "changed:   tiledata.mul (30) block 9: bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "a.mul", base);
        writeFile(dir / "b.mul", c.b);
        const Result r = blockarc({"diff", (dir / "a.mul").string(), (dir / "b.mul").string()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(DiffCommandTest, ComparesBlocksLongerThanOneBuffer) {
    TempDir dir;
    Bytes changed = pattern(200000, 5);
    // Flips one bit well into the block and leaves size and extra alone, so a comparison that
    // stopped after its first buffer would call the archives equal.
    changed[150000] ^= 1;
    writeFile(dir / "a.mul", archiveWithBlocks({Block{8, 1, pattern(200000, 5)}}));
    writeFile(dir / "b.mul", archiveWithBlocks({Block{8, 1, changed}}));
    // The additional block moves 8/1 from offset 4 + 20 = 24 in a.mul to 4 + 40 + 1 = 45 here, so
    // equal blocks have to be matched although they lie at different offsets.
    writeFile(dir / "c.mul", archiveWithBlocks({Block{1, 0, {1}}, Block{8, 1, pattern(200000, 5)}}));

    EXPECT_EQ(blockarc({"diff", (dir / "a.mul").string(), (dir / "b.mul").string()}).status, 1);
    EXPECT_EQ(blockarc({"diff", (dir / "a.mul").string(), (dir / "c.mul").string()}).out,
              "only in B: staidx0.mul (1) block 0\n");
}

TEST(DiffCommandTest, Json) {
    TempDir dir;
    // Chosen so that each list gets one entry: 4/7 is in both with extra 2 and 3, 5/1 is just in A
    // and 6/1 just in B. No block is equal on both sides, so "same" is 0.
    writeFile(dir / "a.mul", archiveWithBlocks({Block{4, 7, pattern(4, 1), 2}, Block{5, 1, {1}}}));
    writeFile(dir / "b.mul", archiveWithBlocks({Block{4, 7, pattern(4, 1), 3}, Block{6, 1, {1}}}));

    const Result r =
        blockarc({"diff", (dir / "a.mul").string(), (dir / "b.mul").string(), "--json"});

    EXPECT_EQ(r.status, 1);
    const auto doc = nlohmann::json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              (std::set<std::string>{"format_version", "archive_a", "archive_b", "loaded",
                                     "only_in_a", "only_in_b", "changed", "same"}));
    EXPECT_EQ(doc["format_version"], 2);
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one object, one line:\n" << r.out;
    EXPECT_EQ(doc["archive_a"], (dir / "a.mul").string());
    // Comparing parsed values leaves key order and spacing out of the check, while an additional
    // key in the object would still fail it.
    EXPECT_EQ(doc["only_in_a"],
              nlohmann::json::parse(R"([{"file_id":5,"file_name":"anim.idx","block":1}])"));
    EXPECT_EQ(doc["only_in_b"],
              nlohmann::json::parse(R"([{"file_id":6,"file_name":"anim.mul","block":1}])"));
    ASSERT_EQ(doc["changed"].size(), 1u);
    // A changed property is given as a pair, A's value and then B's, and "differs" names the
    // properties that are not equal.
    EXPECT_EQ(doc["changed"][0]["extra"], nlohmann::json::parse("[2, 3]"));
    EXPECT_EQ(doc["changed"][0]["differs"], nlohmann::json::parse(R"(["extra"])"));
    EXPECT_EQ(doc["same"], 0);
}

#ifndef _WIN32
// A path that is not UTF-8 is shown with replacement characters, not a
// crash.
TEST(DiffCommandTest, JsonOfAPathThatIsNotUtf8) {
    TempDir dir;
    // The byte 0xFF cannot occur in UTF-8 text, so this file name has no direct form in a JSON
    // string.
    const std::string name = (dir / "a").string() + "\xFF.mul";
    writeFile(name, archiveWithBlocks({Block{4, 7, pattern(4, 1)}}));
    writeFile(dir / "b.mul", archiveWithBlocks({Block{4, 8, pattern(4, 1)}}));

    const Result r = blockarc({"diff", name, (dir / "b.mul").string(), "--json"});

    EXPECT_EQ(r.status, 1) << r.err;
    // parse rejects ill-formed UTF-8, so getting past this line already shows that the output is
    // well formed. The one bad byte must then appear as one U+FFFD, with the rest of the path
    // unchanged.
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["archive_a"], (dir / "a").string() + "\uFFFD.mul");
}
#endif

TEST(DiffCommandTest, ErrorsHaveStatusTwo) {
    TempDir dir;
    writeFile(dir / "a.mul", archiveWithBlocks({Block{4, 7, pattern(4, 1)}}));
    // Four bytes of count and then a single byte, which is less than one 20-byte record, so the
    // index cannot be read.
    writeFile(dir / "bad.mul", Bytes{9, 0, 0, 0, 1});
    // diff uses 1 for "the archives differ", so failures need 2 to be told apart from it; list
    // gives 1 for an unreadable file. The cases put the bad file on either side, and the last one
    // leaves out the second archive.
    const std::vector<std::vector<std::string>> cases{
        {"diff", (dir / "a.mul").string(), (dir / "missing.mul").string()},
        {"diff", (dir / "missing.mul").string(), (dir / "a.mul").string()},
        {"diff", (dir / "a.mul").string(), (dir / "bad.mul").string()},
        {"diff", (dir / "a.mul").string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const Result r = blockarc(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("blockarc: ", 0), 0u) << r.err;
    }
}

// ---- names outside ASCII --------------------------------------------------

std::string utf8(const fs::path& path) {
    // In C++20 u8string() returns char8_t characters, which do not convert to std::string, so the
    // bytes are copied over. path.string() would not do here, because on Windows it uses the ANSI
    // code page.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Arguments are UTF-8 whatever the platform; on Windows the files must be
// found under their wide names, not under an ANSI rendering of them.
TEST(BlockarcPathsTest, NamesOutsideAsciiWork) {
    TempDir base;
    // Paths are built from u8 literals so that the library converts them to the platform's own
    // form. The folder name also has spaces, and each path in the test passes through it.
    const fs::path dir = base.path() / fs::path(u8"Blöcke \u263a \u65e5\u672c");
    fs::create_directory(dir);
    writeFile(dir / fs::path(u8"bl\u00f6ck.bin"), pattern(10, 1));
    // The manifest's text is UTF-8 as well, so the block's name has to be found from inside the
    // file and not just from the command line.
    writeFile(dir / fs::path(u8"list\u00e9.txt"), std::string("art.mul 3 \"bl\u00f6ck.bin\"\n"));
    const std::string archivePath = utf8(dir / fs::path(u8"\u65b0.mul"));

    Result r = blockarc({"create", archivePath, "--from", utf8(dir / fs::path(u8"list\u00e9.txt"))});
    ASSERT_EQ(r.status, 0) << r.err;
    // Read through a path made from a u8 literal, not from archivePath: on Windows a plain string
    // would be taken as ANSI and name another file.
    EXPECT_EQ(readFile(dir / fs::path(u8"\u65b0.mul")), archiveWithBlocks({Block{4, 3, pattern(10, 1)}}));

    r = blockarc({"extract", archivePath, "--file", "4", "--block", "3", "-o",
                  utf8(dir / fs::path(u8"\u00e9.bin"))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / fs::path(u8"\u00e9.bin")), pattern(10, 1));

    EXPECT_EQ(blockarc({"diff", archivePath, archivePath}).status, 0);
    EXPECT_EQ(blockarc({"list", archivePath}).status, 0);

    // The report names the archive as given, and its line ends stay CR LF.
    r = blockarc({"dump", archivePath, "-o", utf8(dir / fs::path(u8"r\u00e9port.txt"))});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = text(readFile(dir / fs::path(u8"r\u00e9port.txt")));
    EXPECT_NE(report.find(archivePath), std::string::npos);
    EXPECT_NE(report.find("\r\n"), std::string::npos);
    // A doubled CR would mean that the report's CR LF went through a text-mode stream, which on
    // Windows turns each LF into CR LF once more.
    EXPECT_EQ(report.find("\r\r"), std::string::npos);

    r = blockarc({"repair", archivePath});
    EXPECT_EQ(r.status, 0) << r.err;
    // repair leaves a backup named after the archive with ".bak" added, and that name has to keep
    // the non-ASCII part too.
    EXPECT_TRUE(fileExists(dir / fs::path(u8"\u65b0.mul.bak")));
}

// ---- help -----------------------------------------------------------------

TEST(BlockarcHelpTest, EveryCommandShowsAnExample) {
    for (const char* command :
         {"list", "extract", "create", "diff", "patch", "repair", "restore", "dump", "info", "check"}) {
        SCOPED_TRACE(command);
        const Result r = blockarc({command, "--help"});
        EXPECT_EQ(r.status, 0);
        // The command is searched for from this point on, so a usage line above the examples that
        // also says "blockarc list" does not satisfy the check. If no heading is found the test
        // stops, since npos is no useful place to start from.
        const auto examples = r.out.find("Example");
        ASSERT_NE(examples, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("blockarc ") + command + " ", examples), std::string::npos)
            << r.out;
    }
}

// Block bytes and archives are not sent to a terminal unless asked for by
// name: extract needs "-o -", create "-" needs --force (gzip's rule). Text
// (a dump, a listing) goes there as always.
TEST(BinaryOutputTest, NotToATerminalUnlessAskedFor) {
    TempDir dir;
    const std::string archive = (dir / "a.mul").string();
    writeFile(archive, archiveWithBlocks({Block{4, 7, pattern(4, 1)}}));
    writeFile(dir / "b.bin", pattern(5, 3));
    writeFile(dir / "m.txt", std::string("4 2 b.bin\n"));
    const std::string manifest = (dir / "m.txt").string();
    // The first flag stands for standard output being a terminal, as the expected messages show.
    // It is passed in, so the test gives the same result wherever it runs.
    const blockarc::Terminals terminal{true, false, {}};
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"extract", archive, "--file", "4", "--block", "7"}, 1,
         "blockarc: standard output is a terminal; the block's bytes were not written (-o FILE "
         "writes them to a file, -o - to the terminal anyway)\n"},
        {{"extract", archive, "--file", "4", "--block", "7", "-o", "-"}, 0, ""},
        {{"create", "-", "--from", manifest}, 1,
         "blockarc: -: standard output is a terminal; the archive was not written (--force "
         "writes it there anyway)\n"},
        {{"create", "-", "--from", manifest, "--force"}, 0, ""},
        {{"dump", archive}, 0, ""},
        {{"list", archive}, 0, ""},
    };
    // Each case runs with the simulated terminal. The text commands, dump and list, succeed
    // without any additional option, unlike the two that produce binary data.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Result r = testing_support::blockarcOn(terminal, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // One comparison covers both outcomes: a refused run must print nothing, and a successful
        // one must print something.
        EXPECT_EQ(r.out.empty(), c.status != 0) << r.out;
    }
    // Not a terminal: as before, no -o needed.
    EXPECT_EQ(blockarc({"extract", archive, "--file", "4", "--block", "7"}).out,
              std::string(reinterpret_cast<const char*>(pattern(4, 1).data()), 4));
}

// diff -q: only the exit status says whether the archives differ.
TEST(DiffCommandTest, QuietPrintsNothing) {
    TempDir dir;
    writeFile(dir / "a.mul", archiveWithBlocks({Block{4, 7, pattern(4, 1)}}));
    writeFile(dir / "b.mul", archiveWithBlocks({Block{4, 7, pattern(4, 2)}}));
    const std::string a = (dir / "a.mul").string(), b = (dir / "b.mul").string();
    // The third case uses the long option and adds --json, which shows that --quiet also
    // suppresses the JSON document while the status still reports the difference.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"diff", "-q", a, a}, 0},
        {{"diff", "-q", a, b}, 1},
        {{"diff", a, b, "--quiet", "--json"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = blockarc(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // Quiet silences the result but not errors: an archive that does not exist still gives status
    // 2 and a message, so a script can tell it from a difference.
    const Result missing = blockarc({"diff", "-q", a, (dir / "none.mul").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "blockarc: " + (dir / "none.mul").string() + ": no such file\n");
}

}  // namespace
