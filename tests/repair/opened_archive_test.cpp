/*
 * Checks an opened archive as a small state machine with three states: nothing opened, opened with
 * its records loaded, and released, where the path is kept but the stream and the records are
 * gone. The tests write a small archive into a temporary folder, move the object between these
 * states with open, release, reload and close, and compare path, record count and stream after the
 * step. Failure is tested from both starting states, since a failed open or reload has to drop
 * what was there before.
 */
#include "repair/opened_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using archive::StatusCode;
using repair::OpenedArchive;
using testing_support::archiveWithBlocks;
using testing_support::Bytes;
using testing_support::pattern;
using testing_support::TempDir;
using testing_support::writeFile;

// The two images differ in record count, 2 against 1, so the reload test can tell by recordCount()
// alone which contents were read.
const Bytes kTwoRecords = archiveWithBlocks({{1, 2, pattern(5, 1)}, {3, 4, pattern(7, 2)}});
const Bytes kOneRecord = archiveWithBlocks({{0, 9, pattern(3, 3)}});

// Nothing opened, and no file held open either.
void expectNothingOpened(const OpenedArchive& opened) {
    // All four are checked because a released archive also has no records and no stream; only
    // isOpen() and the path tell the two states apart.
    EXPECT_FALSE(opened.isOpen());
    EXPECT_TRUE(opened.path().empty());
    EXPECT_EQ(opened.archive().recordCount(), 0);
    EXPECT_EQ(opened.archive().stream(), nullptr);
}

TEST(OpenedArchive, StartsWithNothingOpened) {
    const OpenedArchive opened;
    expectNothingOpened(opened);
}

TEST(OpenedArchive, OpenLoadsThePath) {
    TempDir dir;
    writeFile(dir / "v.mul", kTwoRecords);
    OpenedArchive opened;

    EXPECT_TRUE(opened.open(dir / "v.mul").ok());

    EXPECT_TRUE(opened.isOpen());
    EXPECT_EQ(opened.path(), dir / "v.mul");
    EXPECT_EQ(opened.archive().recordCount(), 2);
    EXPECT_EQ(opened.archive().fileSize(), static_cast<std::int32_t>(kTwoRecords.size()));
}

// Whatever was opened before, a failed open leaves nothing opened, and its
// status names the path and the cause.
TEST(OpenedArchive, FailedOpenLeavesNothingOpened) {
    // Each row makes "bad.mul" unusable in its own way; the first make does nothing, so the path
    // stays absent.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        StatusCode code;
    } cases[] = {
        {"missing", [](const fs::path&) {}, StatusCode::NotFound},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, StatusCode::IsFolder},
        {"two bytes", [](const fs::path& p) { writeFile(p, Bytes{1, 2}); }, StatusCode::NotAnArchive},
    };
    for (const auto& c : cases) {
        // The second pass starts with two records loaded, which shows that the failure clears the
        // old state and does not merely leave an empty object empty.
        for (const bool openedBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (openedBefore ? ", another archive opened" : ""));
            TempDir dir;
            writeFile(dir / "good.mul", kTwoRecords);
            c.make(dir / "bad.mul");
            OpenedArchive opened;
            if (openedBefore) {
                // An assertion, since a failed first open would turn this pass into a repeat of
                // the one before.
                ASSERT_TRUE(opened.open(dir / "good.mul").ok());
            }

            const archive::Status status = opened.open(dir / "bad.mul");

#ifdef _WIN32
            // The system gives no "is a folder" there, only a refusal.
            if (c.code == StatusCode::IsFolder) {
                EXPECT_FALSE(status.ok());
            } else {
                EXPECT_EQ(status.code(), c.code);
            }
#else
            EXPECT_EQ(status.code(), c.code);
#endif
            EXPECT_EQ(status.pathText(), archive::pathText(dir / "bad.mul"));
            expectNothingOpened(opened);
        }
    }
}

TEST(OpenedArchive, ReloadReadsTheFileAsItIsNow) {
    TempDir dir;
    writeFile(dir / "v.mul", kTwoRecords);
    OpenedArchive opened;
    ASSERT_TRUE(opened.open(dir / "v.mul").ok());
    // Released first: Windows lets no one change a file held open.
    opened.release();
    writeFile(dir / "v.mul", kOneRecord);

    EXPECT_TRUE(opened.reload().ok());

    EXPECT_EQ(opened.path(), dir / "v.mul");
    // One record, not two: the contents come from the disk again and not from what the first open
    // loaded.
    EXPECT_EQ(opened.archive().recordCount(), 1);
}

TEST(OpenedArchive, FailedReloadLeavesNothingOpened) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        StatusCode code;
    } cases[] = {
        {"cut to two bytes", [](const fs::path& p) { writeFile(p, Bytes{1, 2}); }, StatusCode::NotAnArchive},
        {"removed", [](const fs::path& p) { fs::remove(p); }, StatusCode::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "v.mul", kTwoRecords);
        OpenedArchive opened;
        ASSERT_TRUE(opened.open(dir / "v.mul").ok());
        // The stream is let go before the file is cut or removed, as in the reload test above, so
        // the change itself can succeed on Windows.
        opened.release();
        c.change(dir / "v.mul");

        const archive::Status status = opened.reload();

        EXPECT_EQ(status.code(), c.code);
        EXPECT_EQ(status.pathText(), archive::pathText(dir / "v.mul"));
        expectNothingOpened(opened);
        // Nothing to reload any more.
        EXPECT_FALSE(opened.reload().ok());
        expectNothingOpened(opened);
    }
}

// The repair closes the file before it renames it and reloads it after.
TEST(OpenedArchive, ReleaseKeepsThePathForTheReload) {
    TempDir dir;
    writeFile(dir / "v.mul", kTwoRecords);
    OpenedArchive opened;
    ASSERT_TRUE(opened.open(dir / "v.mul").ok());

    opened.release();

    // isOpen() stays true with no stream and no records, so it cannot be used as a test for loaded
    // records.
    EXPECT_TRUE(opened.isOpen());
    EXPECT_EQ(opened.path(), dir / "v.mul");
    EXPECT_EQ(opened.archive().recordCount(), 0);
    EXPECT_EQ(opened.archive().stream(), nullptr);
    ASSERT_TRUE(opened.reload().ok());
    EXPECT_EQ(opened.archive().recordCount(), 2);

    // close() differs from release() in dropping the path too, after which the object looks as it
    // did when new.
    opened.close();
    expectNothingOpened(opened);
}

}  // namespace
