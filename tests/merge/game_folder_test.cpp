/*
 * Checks which files a game folder must hold at startup, and how a session loads, reloads and
 * refreshes its two archives. The tests work on real files in a temporary folder, with small
 * images built in memory whose record counts differ, so a count shows which file was read. Most
 * run `load()` first, then change the files or the archives in memory, then call `reload()` or
 * `refresh()` and compare the state, the statuses and the files left on disk. Tables of cases
 * carry the expected results, and `SCOPED_TRACE` names the case that failed.
 */
#include "merge/game_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::TempDir;
using testing_support::archiveWithBlocks;
using testing_support::fileExists;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::writeFile;

// Expected for each of the three game files; only a missing "patchdata.mul" gives the other text.
const std::string kFolderMessage = "Patcher must be running from the Everrealm folder!";
const std::string kPatchMessage = "Missing file 'patchdata.mul'!";

// The reason a folder gives where a file was expected, on every platform.
const std::string kFolderReason = "is a folder";

// Asks `startupCheckMessage` and `checkGameFolder` about the same folder: the first gives the text
// for the user, the second the file and reason behind it. Files are checked in the order anim,
// map0, statics0, patchdata, and the first that fails decides both answers.
TEST(GameFolderTest, StartupChecksNameTheFirstMissingFile) {
    struct Case {
        const char* name;
        std::vector<const char*> files;        // written as files
        std::vector<const char*> directories;  // present, but no file to read
        // `std::nullopt` means the folder passes and there is nothing to show.
        std::optional<std::string> expected;
        // The status: the file that did not open and why ("" when all open).
        const char* missing;
        // Compared only when `missing` names a file.
        std::string reason;
    };
    const Case cases[] = {
        {"all present", {"anim.mul", "map0.mul", "statics0.mul", "patchdata.mul"}, {}, std::nullopt, "", ""},
        {"no anim.mul", {"map0.mul", "statics0.mul", "patchdata.mul"}, {}, kFolderMessage, "anim.mul",
         "no such file"},
        {"no map0.mul", {"anim.mul", "statics0.mul", "patchdata.mul"}, {}, kFolderMessage, "map0.mul",
         "no such file"},
        {"no statics0.mul", {"anim.mul", "map0.mul", "patchdata.mul"}, {}, kFolderMessage, "statics0.mul",
         "no such file"},
        {"no patchdata.mul", {"anim.mul", "map0.mul", "statics0.mul"}, {}, kPatchMessage, "patchdata.mul",
         "no such file"},
        {"empty folder: the first check decides", {}, {}, kFolderMessage, "anim.mul", "no such file"},
        {"game file missing and patchdata.mul missing", {"anim.mul", "map0.mul"}, {}, kFolderMessage,
         "statics0.mul", "no such file"},
        {"map0.mul that cannot be read",
         {"anim.mul", "statics0.mul", "patchdata.mul"}, {"map0.mul"}, kFolderMessage, "map0.mul", kFolderReason},
        {"patchdata.mul that cannot be read",
         {"anim.mul", "map0.mul", "statics0.mul"}, {"patchdata.mul"}, kPatchMessage, "patchdata.mul",
         kFolderReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Empty files are enough to pass: the check needs files it can open and does not judge
        // their contents.
        for (const char* f : c.files) writeFile(dir / f, std::string());
        // A folder of the right name exists yet cannot be read as a file, so a test for existence
        // alone would not satisfy these cases.
        for (const char* d : c.directories) std::filesystem::create_directory(dir / d);
        EXPECT_EQ(merge::startupCheckMessage(archive::FileSystem::system(), dir.path()),
                  c.expected);
        const merge::StartupCheck check = merge::checkGameFolder(archive::FileSystem::system(), dir.path());
        // An empty name starts with the terminating zero, which marks the case where everything
        // opens; there is no path or reason to compare then.
        if (!*c.missing) {
            EXPECT_TRUE(check.status.ok()) << check.status.message();
            continue;
        }
        EXPECT_EQ(check.status.message(), (dir / c.missing).string() + ": " + c.reason);
        // `gameFile` separates the two messages: true for the three game files, false for the
        // patch. The `std::string_view` makes this compare the text rather than two pointers.
        EXPECT_EQ(check.gameFile, std::string_view(c.missing) != "patchdata.mul");
    }
}

// ---- The session's load rule -------------------------------------------------

using merge::GameArchives;
using State = GameArchives::VerdataState;
using Rule = GameArchives::PatchRule;

// Two records here and one in the patch, so the expected counts 2 and 1 below cannot be mistaken
// for each other.
const Bytes kVerdata = archiveWithBlocks({{1, 2, pattern(5, 1)}, {30, 0, pattern(3, 2)}});
const Bytes kPatchdata = archiveWithBlocks({{4, 4, pattern(9, 3)}});
// The record count alone takes four bytes, so this file is refused before any record is looked at.
const Bytes kTwoBytes = {1, 0};
const std::string kTooShort = "not a block archive: the file has 2 bytes, too short for the record count";

// Each case sets up a folder, calls `load()` once and checks the statuses, the state and the files
// on disk. The state depends on how "verdata.mul" fails: one that opens but is no archive is moved
// aside, or is stuck if the backup name is taken, while one that cannot be opened stays in place.
TEST(GameArchivesTest, LoadFollowsTheWindowsRule) {
    struct Case {
        const char* name;
        Rule rule;
        std::optional<Bytes> verdata;  // written as "verdata.mul"
        // Puts a folder under the name "verdata.mul", a path that exists but does not open as a
        // file.
        bool verdataIsFolder;
        std::optional<Bytes> bak2;     // present before the load
        std::optional<Bytes> patchdata;
        // Expected: load()'s status ("" for Ok, else "NAME: reason").
        std::string loadStatus;
        bool hasVerdata;
        // `Absent` also stands for a file that was not looked at: in the last case "verdata.mul"
        // exists, but the patch stopped the load first and `verdataStatus` stays Ok.
        State state;
        std::string verdataStatus;  // "" for Ok, else "NAME: reason"
        std::int32_t existingRecords;
        std::int32_t patchRecords;
        bool verdataMoved;  // "verdata.mul" now is "verdata.mul.bak2"
    };
    // The count of 3 in the short index needs 4 + 3 * 20 = 64 bytes, which is where the 64 in its
    // message comes from.
    const Case cases[] = {
        {"both load", Rule::MergeAsEmpty, kVerdata, false, std::nullopt, kPatchdata,
         "", true, State::Loaded, "", 2, 1, false},
        {"no verdata.mul: nothing moved", Rule::MergeAsEmpty, std::nullopt, false, std::nullopt, kPatchdata,
         "", false, State::Absent, "verdata.mul: no such file", 0, 1, false},
        {"verdata.mul that does not load is moved aside", Rule::MergeAsEmpty, kTwoBytes, false, std::nullopt,
         kPatchdata, "", false, State::MovedAside, "verdata.mul: " + kTooShort, 0, 1, true},
        {"index longer than the file", Rule::MergeAsEmpty, testing_support::int32Bytes(3), false,
         std::nullopt, kPatchdata, "", false, State::MovedAside,
         "verdata.mul: not a block archive: count 3 needs 64 bytes but the file has 4", 0, 1, true},
        {"verdata.mul.bak2 taken: it stays where it is", Rule::MergeAsEmpty, kTwoBytes, false, Bytes{4, 4, 4},
         kPatchdata, "", false, State::Stuck, "verdata.mul: " + kTooShort, 0, 1, false},
        {"verdata.mul that cannot be opened stays", Rule::MergeAsEmpty, std::nullopt, true, std::nullopt,
         kPatchdata, "", false, State::Unreadable, "verdata.mul: " + kFolderReason, 0, 1, false},
        {"patchdata.mul that does not load merges as empty", Rule::MergeAsEmpty, kVerdata, false,
         std::nullopt, kTwoBytes, "patchdata.mul: " + kTooShort, true, State::Loaded, "", 2, 0, false},
        {"patchdata.mul missing", Rule::MergeAsEmpty, kVerdata, false, std::nullopt, std::nullopt,
         "patchdata.mul: no such file", true, State::Loaded, "", 2, 0, false},
        {"must load: both load", Rule::MustLoad, kVerdata, false, std::nullopt, kPatchdata,
         "", true, State::Loaded, "", 2, 1, false},
        {"must load: a patch that does not load stops before verdata.mul is touched", Rule::MustLoad,
         kTwoBytes, false, std::nullopt, kTwoBytes, "patchdata.mul: " + kTooShort, false, State::Absent, "",
         0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.verdata) writeFile(dir / "verdata.mul", *c.verdata);
        if (c.verdataIsFolder) std::filesystem::create_directory(dir / "verdata.mul");
        if (c.bak2) writeFile(dir / "verdata.mul.bak2", *c.bak2);
        if (c.patchdata) writeFile(dir / "patchdata.mul", *c.patchdata);
        testing_support::FaultyFileSystem fs;  // counts what the load changes
        GameArchives archives(dir.path(), fs, c.rule);
        // Puts the folder in front of an expected "NAME: reason". Empty text stays empty, since an
        // Ok status has no message to prefix.
        const auto named = [&](const std::string& text) {
            return text.empty() ? text : (dir / "").string() + text;
        };

        const archive::Status loaded = archives.load();

        // `load()` reports on the patch alone. A "verdata.mul" that fails shows up only in
        // `verdataStatus()`, and under `MergeAsEmpty` the session still goes on.
        EXPECT_EQ(loaded.message(), named(c.loadStatus));
        EXPECT_EQ(archives.patchStatus().message(), named(c.loadStatus));
        EXPECT_EQ(archives.hasVerdata(), c.hasVerdata);
        EXPECT_EQ(archives.verdataState(), c.state);
        EXPECT_EQ(archives.verdataStatus().message(), named(c.verdataStatus));
        EXPECT_EQ(archives.existing().recordCount(), c.existingRecords);
        // Kept open while the window waits; closed when it is not used.
        EXPECT_EQ(archives.existing().stream() != nullptr, c.hasVerdata);
        EXPECT_EQ(archives.patch().recordCount(), c.patchRecords);
        // Whatever the outcome, loading must leave the patch file's bytes as they were.
        if (c.patchdata) {
            EXPECT_EQ(readFile(dir / "patchdata.mul"), *c.patchdata);
        }
        if (c.verdataMoved) {
            EXPECT_FALSE(fileExists(dir / "verdata.mul"));
            EXPECT_EQ(readFile(dir / "verdata.mul.bak2"), *c.verdata);
        } else {
            // Without a move, only `Stuck` records a changing call: one attempt, after which both
            // files still hold their old bytes. Every other case must not touch the disk at all.
            EXPECT_EQ(fs.callCount(), c.state == State::Stuck ? 1u : 0u) << fs.describe();
            if (c.verdata) {
                EXPECT_EQ(readFile(dir / "verdata.mul"), *c.verdata);
            }
            EXPECT_EQ(fileExists(dir / "verdata.mul.bak2"), c.bak2.has_value());
            if (c.bak2) {
                EXPECT_EQ(readFile(dir / "verdata.mul.bak2"), *c.bak2);
            }
        }
    }
}

// Replaces path by a new file (a new inode, as another program's save does),
// so that an archive still open on the old one is not disturbed.
void replaceFile(const std::filesystem::path& path, const Bytes& bytes) {
    // `+=` extends the file name itself, giving "verdata.mul.new" beside the target, so the rename
    // stays within one folder and replaces the old file in one step.
    std::filesystem::path fresh = path;
    fresh += ".new";
    writeFile(fresh, bytes);
    std::filesystem::rename(fresh, path);
}

// Copies the index so that whole archives can be compared at once. An archive without records
// gives an empty range.
std::vector<archive::IndexEntry> entriesOf(const archive::BlockArchive& a) {
    return std::vector<archive::IndexEntry>(a.index(), a.index() + a.recordCount());
}

// Changes offsets in the loaded indexes, as a writer would, and expects `reload()` to bring back
// the values in the files, which themselves never changed.
TEST(GameArchivesTest, ReloadRestoresWhatTheWriterRewrote) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kVerdata);
    writeFile(dir / "patchdata.mul", kPatchdata);
    GameArchives archives(dir.path());
    ASSERT_TRUE(archives.load().ok());
    // `entryAt` gives access to the archive's own record, so this changes the index in memory and
    // not the file.
    archives.existing().entryAt(0)->offset = 999;
    archives.patch().entryAt(0)->offset = 999;

    archives.reload();

    EXPECT_TRUE(archives.hasVerdata());
    EXPECT_EQ(entriesOf(archives.existing()), testing_support::recordsOf(kVerdata));
    EXPECT_EQ(entriesOf(archives.patch()), testing_support::recordsOf(kPatchdata));
    // A refresh straight after the reload must find nothing wrong and leave the restored records
    // as they are.
    EXPECT_TRUE(archives.refresh().ok());
    EXPECT_EQ(entriesOf(archives.existing()), testing_support::recordsOf(kVerdata));
}

// A failed reload leaves no archive to merge into: the next refresh loads
// both by the window's rule instead of merging into an empty archive.
TEST(GameArchivesTest, AVerdataThatNoLongerLoadsIsLoadedAgainByTheRuleBeforeTheNextRun) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kVerdata);
    writeFile(dir / "patchdata.mul", kPatchdata);
    GameArchives archives(dir.path());
    ASSERT_TRUE(archives.load().ok());
    // As a run does before it moves files or reloads (Windows replaces no
    // file that is open).
    archives.clear();
    // The two bytes make the next load of "verdata.mul" fail although the earlier one succeeded.
    replaceFile(dir / "verdata.mul", kTwoBytes);

    archives.reload();

    // The reload leaves the existing archive empty and closed and keeps the reason, while the
    // patch is loaded as usual.
    EXPECT_EQ(archives.existing().recordCount(), 0);
    EXPECT_EQ(archives.existing().stream(), nullptr);
    EXPECT_EQ(archives.verdataStatus().message(), (dir / "verdata.mul").string() + ": " + kTooShort);
    EXPECT_EQ(archives.patch().recordCount(), 1);

    EXPECT_TRUE(archives.refresh().ok());

    EXPECT_FALSE(archives.hasVerdata());
    // The refresh treats the bad file as a first load would: it goes to "verdata.mul.bak2" and the
    // run continues without an existing archive.
    EXPECT_EQ(archives.verdataState(), State::MovedAside);
    EXPECT_EQ(readFile(dir / "verdata.mul.bak2"), kTwoBytes);
    EXPECT_FALSE(fileExists(dir / "verdata.mul"));
    EXPECT_EQ(archives.patch().recordCount(), 1);
}

// Loads, lets something happen to "verdata.mul", then refreshes. A file that was replaced,
// appeared or went away has both archives loaded again; an unchanged file, or one that is still
// absent, leaves them alone.
TEST(GameArchivesTest, RefreshLoadsAgainOnlyWhatChanged) {
    // Three records, against two in `kVerdata`, so the count tells which file the archive holds.
    const Bytes other = archiveWithBlocks({{2, 2, pattern(4, 7)}, {2, 3, pattern(4, 8)}, {2, 4, pattern(4, 9)}});
    struct Case {
        const char* name;
        bool verdataAtLoad;
        // Runs between `load()` and `refresh()` and plays the part of another program.
        std::function<void(const TempDir&)> meanwhile;
        // Whether the refresh must read the files again, judged by the patch, which is reloaded
        // along with "verdata.mul" though its own file did not change.
        bool reloaded;
        bool hasVerdata;
        std::int32_t existingRecords;
    };
    const Case cases[] = {
        {"nothing changed", true, [](const TempDir&) {}, false, true, 2},
        {"replaced by another program", true, [&](const TempDir& d) { replaceFile(d / "verdata.mul", other); },
         true, true, 3},
        {"appeared", false, [&](const TempDir& d) { writeFile(d / "verdata.mul", other); }, true, true, 3},
        {"went away", true, [](const TempDir& d) { std::filesystem::remove(d / "verdata.mul"); }, true, false, 0},
        {"still absent", false, [](const TempDir&) {}, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Windows lets no other program replace or remove a file that is
        // open.
        if (c.verdataAtLoad && c.reloaded) continue;
#endif
        TempDir dir;
        if (c.verdataAtLoad) writeFile(dir / "verdata.mul", kVerdata);
        writeFile(dir / "patchdata.mul", kPatchdata);
        GameArchives archives(dir.path());
        ASSERT_TRUE(archives.load().ok());
        // Marks the patch in memory: a load from its file undoes the mark.
        archives.patch().entryAt(0)->offset = 999;
        c.meanwhile(dir);

        EXPECT_TRUE(archives.refresh().ok());

        // An offset still at 999 means the patch was kept in memory; any other value means it was
        // read from disk again.
        EXPECT_EQ(archives.patch().entryAt(0)->offset != 999, c.reloaded);
        EXPECT_EQ(archives.hasVerdata(), c.hasVerdata);
        EXPECT_EQ(archives.existing().recordCount(), c.existingRecords);
        EXPECT_EQ(archives.patch().recordCount(), 1);
    }
}

// With `MustLoad`, a refresh that has to load again passes on the patch's failure instead of
// merging it as empty, and leaves "verdata.mul" alone.
TEST(GameArchivesTest, RefreshUnderTheToolsRuleSaysWhyThePatchDidNotLoad) {
    TempDir dir;
    writeFile(dir / "patchdata.mul", kPatchdata);
    GameArchives archives(dir.path(), archive::FileSystem::system(), Rule::MustLoad);
    ASSERT_TRUE(archives.load().ok());
    // Lets go of both archives before their files are written, since the patch would otherwise
    // still be open.
    archives.clear();
    writeFile(dir / "patchdata.mul", kTwoBytes);
    // A "verdata.mul" that appeared meanwhile has both loaded again; the
    // patch, loaded first, stops that before it is looked at.
    writeFile(dir / "verdata.mul", kTwoBytes);

    const archive::Status why = archives.refresh();

    EXPECT_EQ(why.message(), (dir / "patchdata.mul").string() + ": " + kTooShort);
    EXPECT_FALSE(archives.hasVerdata());
    // The same two bytes would be moved to "verdata.mul.bak2" under `MergeAsEmpty`. Finding them
    // in place, with no backup, shows that the patch's failure ended the load first.
    EXPECT_EQ(readFile(dir / "verdata.mul"), kTwoBytes);
    EXPECT_FALSE(fileExists(dir / "verdata.mul.bak2"));
}

}  // namespace
