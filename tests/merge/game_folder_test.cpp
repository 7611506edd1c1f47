#include "merge/game_folder.h"

#include <gtest/gtest.h>

#include <optional>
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

const std::string kFolderMessage = "Patcher must be running from the Everrealm folder!";
const std::string kPatchMessage = "Missing file 'patchdata.mul'!";

TEST(GameFolderTest, StartupChecksNameTheFirstMissingFile) {
    struct Case {
        const char* name;
        std::vector<const char*> files;        // written as files
        std::vector<const char*> directories;  // present, but no file to read
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"all present", {"anim.mul", "map0.mul", "statics0.mul", "patchdata.mul"}, {}, std::nullopt},
        {"no anim.mul", {"map0.mul", "statics0.mul", "patchdata.mul"}, {}, kFolderMessage},
        {"no map0.mul", {"anim.mul", "statics0.mul", "patchdata.mul"}, {}, kFolderMessage},
        {"no statics0.mul", {"anim.mul", "map0.mul", "patchdata.mul"}, {}, kFolderMessage},
        {"no patchdata.mul", {"anim.mul", "map0.mul", "statics0.mul"}, {}, kPatchMessage},
        {"empty folder: the first check decides", {}, {}, kFolderMessage},
        {"game file missing and patchdata.mul missing", {"anim.mul", "map0.mul"}, {}, kFolderMessage},
        {"map0.mul that cannot be read",
         {"anim.mul", "statics0.mul", "patchdata.mul"}, {"map0.mul"}, kFolderMessage},
        {"patchdata.mul that cannot be read",
         {"anim.mul", "map0.mul", "statics0.mul"}, {"patchdata.mul"}, kPatchMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* f : c.files) writeFile(dir / f, std::string());
        for (const char* d : c.directories) std::filesystem::create_directory(dir / d);
        EXPECT_EQ(merge::startupCheckMessage(archive::FileSystem::system(), dir.path()),
                  c.expected);
    }
}

TEST(GameFolderTest, LoadsBothArchives) {
    TempDir dir;
    const Bytes verdata = archiveWithBlocks({{1, 2, pattern(5, 1)}, {30, 0, pattern(3, 2)}});
    writeFile(dir / "verdata.mul", verdata);
    writeFile(dir / "patchdata.mul", archiveWithBlocks({{4, 4, pattern(9, 3)}}));
    archive::BlockArchive existing, patch;

    EXPECT_TRUE(merge::loadGameArchives(existing, patch, archive::FileSystem::system(), dir.path()));

    EXPECT_EQ(existing.recordCount(), 2);
    EXPECT_NE(existing.stream(), nullptr);  // kept open while the window waits
    EXPECT_EQ(patch.recordCount(), 1);
    EXPECT_EQ(readFile(dir / "verdata.mul"), verdata);
}

TEST(GameFolderTest, UnusableVerdataIsMovedAsideOrLeftAlone) {
    struct Case {
        const char* name;
        std::optional<Bytes> verdata;
        std::optional<Bytes> bak2;  // present before the load
        bool verdataStays;          // where the unusable file ends up
    };
    const Case cases[] = {
        {"no verdata.mul", std::nullopt, std::nullopt, false},
        {"two-byte verdata.mul", Bytes{1, 0}, std::nullopt, false},
        {"index longer than the file", testing_support::int32Bytes(3), std::nullopt, false},
        {"verdata.mul.bak2 already present", Bytes{1, 0}, Bytes{4, 4, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.verdata) writeFile(dir / "verdata.mul", *c.verdata);
        if (c.bak2) writeFile(dir / "verdata.mul.bak2", *c.bak2);
        // patchdata.mul that does not load: no message, nothing changes.
        writeFile(dir / "patchdata.mul", Bytes{7});
        testing_support::FaultyFileSystem fs;
        archive::BlockArchive existing, patch;

        EXPECT_FALSE(merge::loadGameArchives(existing, patch, fs, dir.path()));

        EXPECT_EQ(existing.recordCount(), 0);
        EXPECT_EQ(existing.stream(), nullptr);
        EXPECT_EQ(patch.recordCount(), 0);
        EXPECT_EQ(readFile(dir / "patchdata.mul"), Bytes{7});
        if (!c.verdata) {
            EXPECT_EQ(fs.callCount(), 0u);  // nothing moved
            EXPECT_FALSE(fileExists(dir / "verdata.mul.bak2"));
        } else if (c.verdataStays) {
            EXPECT_EQ(readFile(dir / "verdata.mul"), *c.verdata);
            EXPECT_EQ(readFile(dir / "verdata.mul.bak2"), *c.bak2);
        } else {
            EXPECT_FALSE(fileExists(dir / "verdata.mul"));
            EXPECT_EQ(readFile(dir / "verdata.mul.bak2"), *c.verdata);
        }
    }
}

}  // namespace
