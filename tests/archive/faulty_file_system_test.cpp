/*
 * Checks the file system double that lets a test make chosen calls fail. FaultyFileSystem numbers
 * its calls from 1, those on the files it hands out included; failCall() and failKind() pick which
 * ones fail, and calls() tells afterwards what happened. A failed call must leave the disk as it
 * was, except that a failed close still closes.
 */
#include "tests/support/faulty_file_system.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::FaultyFileSystem;
using testing_support::TempDir;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;
using Kind = FaultyFileSystem::Kind;

TEST(FaultyFileSystemTest, FailsTheCallWithTheGivenNumberAndRecordsEveryCall) {
    TempDir dir;
    FaultyFileSystem fs;
    // Creating the file is call 1 and the writes are 2 and 3, so only "cd" is lost and the later
    // calls work again.
    fs.failCall(3);

    auto out = fs.createForWrite(dir / "out").file;                 // 1
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->write("ab", 2));                          // 2
    EXPECT_FALSE(out->write("cd", 2));                         // 3: nothing written
    EXPECT_TRUE(out->close());                                 // 4
    EXPECT_TRUE(fs.renameNoReplace(dir / "out", dir / "new"));  // 5

    EXPECT_EQ(readFile(dir / "new"), (Bytes{'a', 'b'}));
    ASSERT_EQ(fs.callCount(), 5u);
    EXPECT_EQ(fs.failedCount(), 1u);
    const Kind kinds[] = {Kind::CreateForWrite, Kind::Write, Kind::Write, Kind::Close,
                          Kind::RenameNoReplace};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(fs.calls()[i].number, i + 1);
        EXPECT_EQ(fs.calls()[i].kind, kinds[i]);
        EXPECT_EQ(fs.calls()[i].failed, i == 2);
    }
}

TEST(FaultyFileSystemTest, FailingCallsChangeNothing) {
    TempDir dir;
    writeFile(dir / "a", Bytes{1});
    writeFile(dir / "b", Bytes{2});
    FaultyFileSystem fs;
    fs.failKind(Kind::CreateForWrite);
    fs.failKind(Kind::Remove);
    // The 2 counts calls of this kind alone: the create and remove before it do not bring the
    // second rename closer.
    fs.failKind(Kind::RenameNoReplace, 2);

    EXPECT_EQ(fs.createForWrite(dir / "c").file, nullptr);
    EXPECT_FALSE(fileExists(dir / "c"));
    EXPECT_FALSE(fs.remove(dir / "a"));
    EXPECT_TRUE(fileExists(dir / "a"));
    EXPECT_TRUE(fs.renameNoReplace(dir / "a", dir / "a2"));   // first rename
    EXPECT_FALSE(fs.renameNoReplace(dir / "b", dir / "b2"));  // second rename
    EXPECT_TRUE(fileExists(dir / "b"));
    EXPECT_FALSE(fileExists(dir / "b2"));
}

TEST(FaultyFileSystemTest, AFailingCloseStillClosesTheFile) {
    TempDir dir;
    FaultyFileSystem fs;
    fs.failKind(Kind::Close);
    auto out = fs.createForWrite(dir / "out").file;
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->write("xyz", 3));
    // The bytes already written arrive although close reports failure; on Windows a handle left
    // open could also make the remove below fail.
    EXPECT_FALSE(out->close());
    EXPECT_EQ(readFile(dir / "out"), (Bytes{'x', 'y', 'z'}));
    EXPECT_TRUE(fs.remove(dir / "out"));
}

}  // namespace
