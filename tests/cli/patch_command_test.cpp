/*
 * Runs blockarc's patch command on temporary folders and checks its exit status, both output
 * streams and the files it leaves. A run merges patchdata.mul into verdata.mul, and the expected
 * results are archives built from blocks with the same helper as the inputs. The tests cover a
 * merge, a verdata.mul that does not load, failures with their exact messages, wrong usage,
 * progress output and the default folder. Folders are made afresh for each test or table row, so
 * no run sees the files of another.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "blocktools/version.h"
#include "tests/support/run_blockarc.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::Block;
using testing_support::Bytes;
using testing_support::TempDir;
using testing_support::archiveWithBlocks;
using testing_support::fileExists;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::writeFile;

using Result = testing_support::BlockarcResult;
using testing_support::blockarc;

// A folder that patch accepts as a game folder, because the three game files it looks for are
// there. Tests add verdata.mul and patchdata.mul themselves. The member dir is declared below the
// constructor but is still initialized before the constructor's body writes into it.
class GameFolder {
public:
    GameFolder() {
        for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"})
            writeFile(dir / name, std::string("game data"));
    }
    TempDir dir;
};

// The two inputs overlap in file 2, block 9 only. Each block differs in its pattern, so a merge
// that took the wrong copy would show in the bytes.
const Bytes kVerdata = archiveWithBlocks({Block{2, 9, pattern(40, 1), 3}, Block{1, 0, pattern(5, 2)}});
const Bytes kPatchdata = archiveWithBlocks({Block{2, 9, pattern(7, 3), -1}, Block{0, 4, pattern(9, 4)}});
// Blocks are ordered by file, then block: 0/4, 1/0, 2/9. For 2/9 the patch wins whole, with its 7
// bytes instead of 40 and its last field -1 instead of 3.
const Bytes kMerged = archiveWithBlocks(
    {Block{0, 4, pattern(9, 4)}, Block{1, 0, pattern(5, 2)}, Block{2, 9, pattern(7, 3), -1}});

TEST(PatchCommandTest, PatchesTheFolderGiven) {
    GameFolder game;
    writeFile(game.dir / "verdata.mul", kVerdata);
    writeFile(game.dir / "patchdata.mul", kPatchdata);

    const Result r = blockarc({"patch", game.dir.path().string()});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "patched " + (game.dir / "verdata.mul").string() + "; the previous archive is " +
                         (game.dir / "verdata.mul.bak").string() + "\n");
    EXPECT_EQ(readFile(game.dir / "verdata.mul"), kMerged);
    EXPECT_EQ(readFile(game.dir / "verdata.mul.bak"), kVerdata);
    // verdata.mulX is the name the new archive is written under, so it must be gone after success.
    EXPECT_FALSE(fileExists(game.dir / "verdata.mulX"));
}

// With no readable old blocks, the result is the patch alone, sorted: 0/4 comes before 2/9
// although patchdata.mul holds them the other way round. The unreadable bytes go to .bak2, and
// .bak stays absent because no valid previous archive was replaced.
TEST(PatchCommandTest, MovesAnUnreadableVerdataAsideAndBuildsFromThePatch) {
    GameFolder game;
    writeFile(game.dir / "verdata.mul", Bytes{1, 2});
    writeFile(game.dir / "patchdata.mul", kPatchdata);

    const Result r = blockarc({"patch", game.dir.path().string()});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(game.dir / "verdata.mul.bak2"), (Bytes{1, 2}));
    EXPECT_EQ(readFile(game.dir / "verdata.mul"),
              archiveWithBlocks({Block{0, 4, pattern(9, 4)}, Block{2, 9, pattern(7, 3), -1}}));
    EXPECT_FALSE(fileExists(game.dir / "verdata.mul.bak"));
}

// The reason a folder gives where a file was expected, on every platform.
const std::string kFolderReason = "is a folder";

TEST(PatchCommandTest, FailuresAreMessagesWithStatusOne) {
    const std::string gameFolder = " (a game folder holds anim.mul, map0.mul and statics0.mul)";
    // Serves both junk files, which are each Bytes{1, 2}; the "2 bytes" in the text has to follow
    // if their length changes.
    const std::string tooShort = "not a block archive: the file has 2 bytes, too short for the record count";
    struct Case {
        const char* name;
        bool gameFiles;
        bool patchdata;
        bool patchIsJunk;        // "patchdata.mul" holds two bytes
        const char* folderAt;    // a folder has this name instead of a file ("": none)
        Bytes verdata;           // written as "verdata.mul" unless a folder has that name
        bool bak2Taken;          // "verdata.mul.bak2" exists
        const char* subject;
        std::string reason;      // "{}" stands for the folder, with a separator
    };
    // Each row breaks one thing, and the subject is the file the message must name. Where all
    // three game files are absent, that is the first of them, anim.mul.
    const Case cases[] = {
        {"not a game folder", false, true, false, "", kVerdata, false, "anim.mul", "no such file" + gameFolder},
        {"a game file that is a folder", true, true, false, "statics0.mul", kVerdata, false, "statics0.mul",
         kFolderReason + gameFolder},
        {"no patchdata.mul", true, false, false, "", kVerdata, false, "patchdata.mul", "no such file"},
        // The window would merge it as an empty patch and report success.
        {"patchdata.mul does not load", true, true, true, "", kVerdata, false, "patchdata.mul", tooShort},
        // Named with the cause of the failed call (a Windows create leaves
        // none in errno).
        {"output cannot be created", true, true, false, "verdata.mulX", kVerdata, false, "verdata.mulX",
         "cannot create: file exists; verdata.mul is unchanged"},
        {"verdata.mul that cannot be read", true, true, false, "verdata.mul", {}, false, "verdata.mul",
         "cannot read: " + kFolderReason + "; it was left as it is and nothing was patched"},
        {"verdata.mul that does not load and cannot be moved aside", true, true, false, "", Bytes{1, 2}, true,
         "verdata.mul",
         tooShort + "; it could not be moved to {}verdata.mul.bak2, which already exists; both were left "
                    "as they are and nothing was patched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string reason = c.reason;
        // The table is built before any folder exists, so the path is filled in here. Appending an
        // empty name to a path gives it a trailing separator, which lets "{}verdata.mul.bak2"
        // become a full path. Only the first "{}" is replaced.
        if (const auto at = reason.find("{}"); at != std::string::npos)
            reason.replace(at, 2, (dir / "").string());
        // The folder is made first and takes the name; the writes below skip a game file or
        // verdata.mul of that name.
        if (*c.folderAt) std::filesystem::create_directory(dir / c.folderAt);
        if (c.gameFiles)
            for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"})
                if (name != std::string_view(c.folderAt)) writeFile(dir / name, std::string("x"));
        if (c.patchdata) writeFile(dir / "patchdata.mul", c.patchIsJunk ? Bytes{1, 2} : kPatchdata);
        // False only in the row where verdata.mul is itself a folder, which leaves no bytes to
        // write or to compare afterwards.
        const bool verdataWritten = std::string_view(c.folderAt) != "verdata.mul";
        if (verdataWritten) writeFile(dir / "verdata.mul", c.verdata);
        if (c.bak2Taken) writeFile(dir / "verdata.mul.bak2", Bytes{7});

        const Result r = blockarc({"patch", dir.path().string()});

        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "blockarc: " + (dir / c.subject).string() + ": " + reason + "\n");
        EXPECT_EQ(r.out, "");
        if (verdataWritten) {
            EXPECT_EQ(readFile(dir / "verdata.mul"), c.verdata);
        }
        // The old archive gets its .bak name only when a patch succeeds, so no failure may leave
        // one.
        EXPECT_FALSE(fileExists(dir / "verdata.mul.bak"));
        // In the row that puts a folder at verdata.mulX the name is expected to remain, so that
        // row is exempt.
        EXPECT_FALSE(fileExists(dir / "verdata.mulX") && std::string_view(c.folderAt) != "verdata.mulX");
    }
}

// Wrong arguments give status 2, apart from the 1 of a patch that fails. Both argument lists are
// rejected whatever the folder holds; it is empty here.
TEST(PatchCommandTest, BadUsageHasStatusTwo) {
    TempDir dir;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"patch", "--no-such-option"},
             {"patch", dir.path().string(), "extra"},
         }) {
        SCOPED_TRACE(args.back());
        const Result r = blockarc(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("blockarc: "), std::string::npos) << r.err;
    }
}

TEST(PatchCommandTest, ShowsProgressOnATerminalOrWhenAsked) {
    struct Case {
        const char* name;
        bool terminal;
        const char* flag;
        bool expectProgress;
    };
    // Without a flag the terminal decides; a flag overrides it in either direction.
    const Case cases[] = {
        {"not a terminal", false, nullptr, false},
        {"terminal", true, nullptr, true},
        {"--progress", false, "--progress", true},
        {"--no-progress on a terminal", true, "--no-progress", false},
        {"--quiet on a terminal", true, "--quiet", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder game;
        writeFile(game.dir / "verdata.mul", kVerdata);
        writeFile(game.dir / "patchdata.mul", kPatchdata);
        std::vector<std::string> args{"patch", game.dir.path().string()};
        if (c.flag) args.push_back(c.flag);

        const Result r = blockarc(args, c.terminal);

        EXPECT_EQ(r.status, 0);
        // The null test has to come first, since a string_view cannot be made from a null pointer.
        const bool quiet = c.flag && std::string_view(c.flag) == "--quiet";
        // Position 0 means the report opens the output; --quiet drops it along with the progress.
        EXPECT_EQ(r.out.find("patched "), quiet ? std::string::npos : 0u);
        if (!c.expectProgress) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        // One line redrawn in place through the three stages, ended once.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        // Each stage starts with a carriage return, which takes the cursor back to the line's
        // start so the text overwrites the last. These searches also catch an empty err, for which
        // both sides of the check above would be npos.
        for (const char* stage : {"\rJoining blocks...", "\rSorting blocks...", "\rRebuilding verdata..."})
            EXPECT_NE(r.err.find(stage), std::string::npos) << stage;
        EXPECT_NE(r.err.find("\rRebuilding verdata... [##############################] 100%"),
                  std::string::npos)
            << r.err;
    }
}

TEST(PatchCommandTest, PatchesTheCurrentDirectoryByDefault) {
    GameFolder game;
    writeFile(game.dir / "verdata.mul", kVerdata);
    writeFile(game.dir / "patchdata.mul", kPatchdata);
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back right after the run,
    // before the checks and later tests.
    std::filesystem::current_path(game.dir.path());

    const Result r = blockarc({"patch"});

    std::filesystem::current_path(previous);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(game.dir / "verdata.mul"), kMerged);
}

TEST(PatchCommandTest, HelpAndVersion) {
    const Result version = blockarc({"--version"});
    EXPECT_EQ(version.status, 0);
    // The macro is a string literal joined to "blockarc " at compile time, so the expected text
    // follows the version header.
    EXPECT_NE(version.out.find("blockarc " BLOCKTOOLS_VERSION), std::string::npos) << version.out;

    const Result help = blockarc({"patch", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--progress"), std::string::npos) << help.out;
}

}  // namespace
