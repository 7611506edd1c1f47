#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

class GameFolder {
public:
    GameFolder() {
        for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"})
            writeFile(dir / name, std::string("game data"));
    }
    TempDir dir;
};

const Bytes kVerdata = archiveWithBlocks({Block{2, 9, pattern(40, 1), 3}, Block{1, 0, pattern(5, 2)}});
const Bytes kPatchdata = archiveWithBlocks({Block{2, 9, pattern(7, 3), -1}, Block{0, 4, pattern(9, 4)}});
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
    EXPECT_FALSE(fileExists(game.dir / "verdata.mulX"));
}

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

TEST(PatchCommandTest, FailuresAreMessagesWithStatusOne) {
    struct Case {
        const char* name;
        bool gameFiles;
        bool patchdata;
        bool outputBlocked;  // "verdata.mulX" is a directory
        bool patchIsJunk;    // "patchdata.mul" holds two bytes
        const char* subject;
        std::string reason;
    };
    const Case cases[] = {
        {"not a game folder", false, true, false, false, "anim.mul",
         "no such file (a game folder holds anim.mul, map0.mul and statics0.mul)"},
        {"no patchdata.mul", true, false, false, false, "patchdata.mul", "no such file"},
        // The window would merge it as an empty patch and report success.
        {"patchdata.mul does not load", true, true, false, true, "patchdata.mul",
         "not a block archive: the file has 2 bytes, too short for the record count"},
        {"output cannot be created", true, true, true, false, "",
         "cannot write {}verdata.mulX; verdata.mul is unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.path().string();
        std::string reason = c.reason;
        if (const auto at = reason.find("{}"); at != std::string::npos)
            reason.replace(at, 2, (dir / "").string());
        if (c.gameFiles)
            for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"})
                writeFile(dir / name, std::string("x"));
        if (c.patchdata) writeFile(dir / "patchdata.mul", c.patchIsJunk ? Bytes{1, 2} : kPatchdata);
        writeFile(dir / "verdata.mul", kVerdata);
        if (c.outputBlocked) std::filesystem::create_directory(dir / "verdata.mulX");

        const Result r = blockarc({"patch", dir.path().string()});

        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "blockarc: " + (*c.subject ? (dir / c.subject).string() : folder) + ": " +
                             reason + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(dir / "verdata.mul"), kVerdata);
        EXPECT_FALSE(fileExists(dir / "verdata.mul.bak"));
    }
}

TEST(PatchCommandTest, BadUsageHasStatusTwo) {
    TempDir dir;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"patch", "--no-such-option"},
             {"patch", (dir / "no-such-folder").string()},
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
        const bool quiet = c.flag && std::string_view(c.flag) == "--quiet";
        EXPECT_EQ(r.out.find("patched "), quiet ? std::string::npos : 0u);
        if (!c.expectProgress) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        // One line redrawn in place through the three stages, ended once.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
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
    std::filesystem::current_path(game.dir.path());

    const Result r = blockarc({"patch"});

    std::filesystem::current_path(previous);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(game.dir / "verdata.mul"), kMerged);
}

TEST(PatchCommandTest, HelpAndVersion) {
    const Result version = blockarc({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("1.0.0.1"), std::string::npos) << version.out;

    const Result help = blockarc({"patch", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--progress"), std::string::npos) << help.out;
}

}  // namespace
