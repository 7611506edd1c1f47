/*
 * Checks the real file system layer on actual files: buffered writing, renames that may not
 * replace, removal, locks, batched and mapped reads, and the texts made from a failed Status. The
 * tests look at the returned status or file pointer and then at the disk, since a refused
 * operation must also leave the files as they were. A file is created, written, synced where the
 * bytes must be on the disk early, and closed; an error may surface only at sync or close, because
 * writes can be buffered. Some tests run on one platform alone.
 */
#include "archive/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "archive/sinks.h"
#include "archive/status.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using archive::FileSystem;
using archive::WritableFile;
using testing_support::Bytes;
using testing_support::TempDir;
using testing_support::fileExists;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::writeFile;

FileSystem& real() { return FileSystem::system(); }

TEST(FileSystemTest, WrittenBytesArriveInOrderWhateverTheirSizes) {
    TempDir dir;
    writeFile(dir / "out", pattern(100, 1));  // emptied by createForWrite
    auto out = real().createForWrite(dir / "out").file;
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(readFile(dir / "out").empty());

    // Small writes, one larger than any buffer, and writes around it.
    Bytes expected;
    // The sizes lie just around 1 MiB and just below and on 512 KiB, and alternate with tiny ones.
    // A writer that sends large chunks straight out must first send the small ones it still holds,
    // or the order breaks.
    for (const std::size_t size : {std::size_t{0}, std::size_t{20}, std::size_t{1000},
                                   (std::size_t{1} << 20) + 17, std::size_t{7}, (std::size_t{1} << 20) - 3,
                                   std::size_t{5}, (std::size_t{1} << 19) - 1, std::size_t{1} << 19,
                                   std::size_t{3}, std::size_t{1} << 19}) {
        const Bytes chunk = pattern(size, static_cast<unsigned>(size));
        ASSERT_TRUE(out->write(chunk.data(), chunk.size()));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    ASSERT_TRUE(out->sync());
    EXPECT_EQ(readFile(dir / "out"), expected);  // on the disk before close
    ASSERT_TRUE(out->close());
    EXPECT_EQ(readFile(dir / "out"), expected);

    // A closed file takes nothing more.
    EXPECT_FALSE(out->write("x", 1));
    EXPECT_FALSE(out->close());
}

TEST(FileSystemTest, DestroyingAnUnclosedFileKeepsWhatWasWritten) {
    TempDir dir;
    const Bytes bytes = pattern(300, 2);
    {
        // Leaving this block destroys the file without close(). Buffered bytes must reach the disk
        // then too, but a destructor cannot report a failure, so a caller who needs to know has to
        // call close().
        auto out = real().createForWrite(dir / "out").file;
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(out->write(bytes.data(), bytes.size()));
    }
    EXPECT_EQ(readFile(dir / "out"), bytes);
}

TEST(FileSystemTest, CreateFailsWhereNoFileCanBe) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    EXPECT_EQ(real().createForWrite(dir / "folder").file, nullptr);
    EXPECT_EQ(real().createForWrite(dir / "missing" / "out").file, nullptr);
}

TEST(FileSystemTest, AFullDiskIsReportedBySyncAndClose) {
    if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    auto out = real().createForWrite("/dev/full").file;
    ASSERT_NE(out, nullptr);
    const Bytes bytes = pattern(100, 3);
    (void)out->write(bytes.data(), bytes.size());  // may only be buffered
    // /dev/full refuses writes with "no space left". The 100 bytes may sit in a buffer, so the
    // write may look fine, and sync, which has to push them out, is the first sure place for the
    // error.
    EXPECT_FALSE(out->sync());
    // A failed sync does not end the file: it must still take these bytes, so that close has
    // something of its own to fail on.
    ASSERT_TRUE(out->write(bytes.data(), bytes.size()));
    EXPECT_FALSE(out->close());
}

TEST(FileSystemTest, RemoveReportsWhetherTheFileWentAway) {
    TempDir dir;
    writeFile(dir / "file", Bytes{1});
    fs::create_directory(dir / "folder");
    writeFile(dir / "folder" / "inside", Bytes{2});

    EXPECT_TRUE(real().remove(dir / "file"));
    EXPECT_FALSE(fileExists(dir / "file"));
    EXPECT_FALSE(real().remove(dir / "file"));
    // The folder is not empty, so a remove that worked recursively would take the file inside with
    // it.
    EXPECT_FALSE(real().remove(dir / "folder"));
    EXPECT_TRUE(fileExists(dir / "folder" / "inside"));
}

TEST(FileSystemTest, RenameNeverReplaces) {
    struct Case {
        const char* name;
        bool source;                 // "from" exists
        enum { None, File, Folder } target;
        bool moves;
    };
    const Case cases[] = {
        {"free target", true, Case::None, true},
        {"target is a file", true, Case::File, false},
        {"target is a folder", true, Case::Folder, false},
        {"no source", false, Case::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes from = pattern(50, 4);
        if (c.source) writeFile(dir / "from", from);
        if (c.target == Case::File) writeFile(dir / "to", Bytes{9});
        if (c.target == Case::Folder) fs::create_directory(dir / "to");

        // On POSIX systems a plain rename() silently replaces an existing file, so the refusal has
        // to come from renameNoReplace itself. The checks below make sure that both sides keep
        // their contents.
        EXPECT_EQ(real().renameNoReplace(dir / "from", dir / "to").ok(), c.moves);

        if (c.moves) {
            EXPECT_FALSE(fileExists(dir / "from"));
            EXPECT_EQ(readFile(dir / "to"), from);
        } else {
            EXPECT_EQ(fileExists(dir / "from"), c.source);
            if (c.source) {
                EXPECT_EQ(readFile(dir / "from"), from);
            }
            if (c.target == Case::File) {
                EXPECT_EQ(readFile(dir / "to"), Bytes{9});
            }
            if (c.target == Case::Folder) {
                EXPECT_TRUE(fs::is_directory(dir / "to"));
            }
        }
    }
}

#ifdef _WIN32
// A file that another program holds open and shares for reading only, as a
// running game holds "verdata.mul": it cannot be moved, replaced or
// removed, and each refusal names it as in use, not as a matter of
// permissions. It stays as it was.
TEST(FileSystemTest, AFileHeldByAnotherProgramIsInUse) {
    TempDir dir;
    const Bytes held = pattern(40, 7);
    writeFile(dir / "held.mul", held);
    writeFile(dir / "new.mul", Bytes{1, 2, 3});
    // Sharing for reading without FILE_SHARE_DELETE is what makes Windows refuse moves and
    // deletes. Sharing is checked per handle, so one opened in this same process acts as another
    // program's would.
    HANDLE handle = CreateFileW((dir / "held.mul").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const std::string inUse =
        archive::pathText(dir / "held.mul") + ": is in use by another program; close the game and try again";
    struct Case {
        const char* name;
        std::function<archive::Status()> call;
    };
    const Case cases[] = {
        {"move it", [&] { return real().renameNoReplace(dir / "held.mul", dir / "moved.mul"); }},
        {"replace it", [&] { return real().renameReplacing(dir / "new.mul", dir / "held.mul"); }},
        {"remove it", [&] { return real().remove(dir / "held.mul"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const archive::Status status = c.call();
        EXPECT_EQ(status.code(), archive::StatusCode::InUse);
        EXPECT_EQ(status.message(), inUse);
    }
    CloseHandle(handle);
    EXPECT_EQ(readFile(dir / "held.mul"), held);
    EXPECT_EQ(readFile(dir / "new.mul"), (Bytes{1, 2, 3}));
}
#endif

// The cause that a window shows after its first line: plain words and the
// path, whatever the call that failed called it.
TEST(StatusTest, PlainCauseTextNamesThePathInAUsersWords) {
    using archive::Status;
    using archive::StatusCode;
    const fs::path path = fs::path("games") / "verdata.mulX";
    const std::string shown = archive::pathText(path);
    struct Case {
        const char* name;
        Status status;
        std::string text;
    };
    // Permission, space, in-use and missing-file codes have a wording of their own that replaces
    // the status message, so "anything" and the text around "no space left on device" disappear.
    // The other codes here keep their message, after the path or alone when there is none.
    const Case cases[] = {
        {"ok", Status(), ""},
        {"permission denied", Status::fromSystemError(EACCES, path), "permission denied: " + shown},
        {"full disk", Status::fromSystemError(ENOSPC, path), "not enough space on the disk for " + shown},
        {"after an action and its consequence",
         Status::at(StatusCode::NoSpace, shown, "cannot write: no space left on device; verdata.mul is unchanged"),
         "not enough space on the disk for " + shown},
        {"held by another program", Status::failure(StatusCode::InUse, path, "anything"),
         shown + " is in use by another program; close the game and try again"},
        {"missing", Status::fromSystemError(ENOENT, path), "no such file or folder: " + shown},
        {"anything else, as the tool says it", Status::failure(StatusCode::NotAnArchive, path, "not a block archive"),
         shown + ": not a block archive"},
        {"no path", Status::failure(StatusCode::Failed, {}, "no archive is opened"), "no archive is opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive::plainCauseText(c.status), c.text);
    }
}

// A box shows the text as it always was, and the cause after a blank line.
TEST(StatusTest, ABoxShowsTheCauseAfterABlankLine) {
    using Kind = archive::UserMessage::Kind;
    struct Case {
        archive::UserMessage message;
        std::string box;
    };
    const Case cases[] = {
        {{Kind::Error, "Verdata patching failed!", "permission denied: x"}, "Verdata patching failed!\r\rpermission denied: x"},
        {{Kind::Error, "No verdata loaded!"}, "No verdata loaded!"},
    };
    // The blank line is two carriage returns and is added only when there is a cause; a message
    // without one is shown unchanged.
    for (const Case& c : cases) EXPECT_EQ(c.message.boxText(), c.box);
}

TEST(FileSystemTest, CanOpenForReadOnlyFiles) {
    TempDir dir;
    writeFile(dir / "file", Bytes{});
    fs::create_directory(dir / "folder");
    // An empty file still counts as readable. The folder is the harder case: POSIX lets a folder
    // be opened for reading, so the success of the open cannot be the whole test.
    EXPECT_TRUE(real().canOpenForRead(dir / "file"));
    EXPECT_FALSE(real().canOpenForRead(dir / "missing"));
    EXPECT_FALSE(real().canOpenForRead(dir / "folder"));
}

TEST(FileSystemTest, SameFileComparesIdentityNotSpelling) {
    TempDir dir;
    writeFile(dir / "a", Bytes{1});
    writeFile(dir / "b", Bytes{1});
    fs::create_hard_link(dir / "a", dir / "link");
    EXPECT_TRUE(real().sameFile(dir / "a", dir.path() / "." / "a"));
    EXPECT_TRUE(real().sameFile(dir / "a", dir / "link"));
    EXPECT_FALSE(real().sameFile(dir / "a", dir / "b"));
    EXPECT_FALSE(real().sameFile(dir / "a", dir / "missing"));
}

// A batch of reads delivers, request by request, what readAt does: inside
// the file, across and past its end, at a negative offset, of no bytes,
// more requests than go to the system at once, and after another program
// cut the file short. From two threads at once on one file too.
TEST(FileSystemTest, ReadManyDeliversWhatReadAtDoes) {
    TempDir dir;
    constexpr std::size_t kLength = 300000;
    const Bytes content = pattern(kLength, 9);
    writeFile(dir / "file", content);
    auto opened = real().openRead(dir / "file");
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    const archive::ReadableFile& file = *opened.file;

    struct Want {
        std::int64_t offset;
        std::size_t count;
    };
    // Eight edge cases, among them one that crosses the end, one that starts on it and one below
    // zero; with the 300 random ones the list has 308. The fixed seed gives the same list on each
    // run.
    std::vector<Want> wants = {{0, 100},     {1000, 5000},       {kLength - 10, 20}, {kLength, 10},
                               {kLength + 100, 10}, {-5, 10},   {5, 0},             {0, kLength}};
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) wants.push_back({static_cast<std::int64_t>(rng() % kLength), 1 + rng() % 9000});

    auto check = [&](std::span<const Want> batch, std::size_t cutAt) {
        std::vector<Bytes> got(batch.size()), expected(batch.size());
        std::vector<archive::ReadRequest> requests;
        // The requests keep pointers into got, whose buffers are sized here and not resized again
        // before readMany() has filled them.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            got[i].assign(batch[i].count, 0xEE);
            requests.push_back({batch[i].offset, got[i].data(), batch[i].count, {}});
        }
        file.readMany(requests);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE(std::to_string(batch[i].offset) + "+" + std::to_string(batch[i].count));
            // Both buffers start as 0xEE, so comparing them whole also shows that the two ways of
            // reading leave the same bytes alone where nothing was delivered.
            expected[i].assign(batch[i].count, 0xEE);
            const archive::ReadResult r = file.readAt(batch[i].offset, expected[i].data(), batch[i].count);
            EXPECT_EQ(requests[i].result.bytes, r.bytes);
            EXPECT_EQ(requests[i].result.error, r.error);
            EXPECT_EQ(got[i], expected[i]);
            // And what the file holds, as far as it reaches.
            const auto from = static_cast<std::size_t>(std::max<std::int64_t>(batch[i].offset, 0));
            // What the file can give, worked out without asking it: 20 bytes at 299990 of 300000
            // give min(20, 10) = 10. An offset below zero, at the end or past it gives 0, which
            // also keeps the unsigned subtraction from wrapping.
            const std::size_t held =
                batch[i].offset < 0 || from >= cutAt ? 0 : std::min(batch[i].count, cutAt - from);
            EXPECT_EQ(r.bytes, held);
            EXPECT_TRUE(std::equal(got[i].begin(), got[i].begin() + static_cast<std::ptrdiff_t>(held),
                                   content.begin() + static_cast<std::ptrdiff_t>(from)));
        }
    };
    check(wants, kLength);
    for (std::size_t n : {1, 3, 4, 65}) {
        SCOPED_TRACE(std::to_string(n) + " at a time");
        // Only full groups are read, so with 65 at a time four groups cover 260 of the 308
        // requests and the last 48 are left out.
        for (std::size_t from = 0; from + n <= wants.size(); from += n)
            check(std::span<const Want>(wants).subspan(from, n), kLength);
    }
    {
        SCOPED_TRACE("two threads");
        // check() keeps its buffers and requests to itself, so the threads share the open file,
        // content and wants, and only read them.
        std::thread other([&] { check(wants, kLength); });
        check(wants, kLength);
        other.join();
    }
    // The file stays open while it shrinks to 150000 bytes, so a length remembered from opening
    // would promise too much; the whole-file request must now deliver 150000.
    fs::resize_file(dir / "file", kLength / 2);
    SCOPED_TRACE("cut short");
    check(wants, kLength / 2);
}

#ifdef __linux__
// The view's pages asked for come into the process at once, before any of
// their bytes is read; outside the view, or where another program cut the
// file short, the hint does nothing and raises nothing.
TEST(FileSystemTest, BringInViewPagesMapsThemWithoutAByteRead) {
    TempDir dir;
    constexpr std::int64_t kMiB = 1 << 20;
    constexpr long kKiBInMiB = 1024;
    const Bytes content = pattern(32 * kMiB, 2);
    writeFile(dir / "file", content);
    auto opened = real().openRead(dir / "file");
    ASSERT_NE(opened.file, nullptr) << opened.status.message();
    const archive::FileView view = opened.file->map(32 * kMiB);
    ASSERT_NE(view.data, nullptr);
    const long before = testing_support::fileResidentKiB();
    ASSERT_GE(before, 0);
    // The start is 100 bytes off a page boundary, so the range has to be widened to whole pages.
    opened.file->bringInViewPages(9 * kMiB + 100, 4 * kMiB);
    // The system may bring in whole runs of pages around the range (large
    // pages of its cache), never the whole file.
    const long grown = testing_support::fileResidentKiB() - before;
    EXPECT_GE(grown, 4 * kKiBInMiB);
    EXPECT_LT(grown, 16 * kKiBInMiB);
    // These ranges end at the view's start, begin at its end and lie beyond it; together they may
    // add less than 1 MiB.
    for (const std::int64_t at : {-kMiB, 32 * kMiB, 40 * kMiB}) opened.file->bringInViewPages(at, kMiB);
    EXPECT_LT(testing_support::fileResidentKiB() - before, grown + kKiBInMiB);
    fs::resize_file(dir / "file", 2 * kMiB);
    // Touching a mapped page past the end of a file raises SIGBUS, which would end the process, so
    // getting past this call is itself the check. The byte read next, at 1 MiB, lies within the 2
    // MiB that are left.
    opened.file->bringInViewPages(0, 32 * kMiB);
    EXPECT_EQ(view.data[kMiB], content[kMiB]);
}
#endif

TEST(FileSystemTest, SyncDirectory) {
    TempDir dir;
    EXPECT_TRUE(real().syncDirectory(dir.path()));
    // parent_path() of a bare file name is empty, so the folder of such a file can be passed on
    // without a special case.
    EXPECT_TRUE(real().syncDirectory({}));  // the current directory
    EXPECT_FALSE(real().syncDirectory(dir / "missing"));
}

TEST(FileSystemTest, CreateNewNeverTakesAnExistingNameNorFollowsALink) {
    struct Case {
        const char* name;
        enum { Free, File, LinkToFile, DanglingLink, HardLinkOfFile } existing;
        bool created;
    };
    const Case cases[] = {
        {"free name", Case::Free, true},
        {"a file", Case::File, false},
        {"a link to another file", Case::LinkToFile, false},
        {"a link to nothing", Case::DanglingLink, false},
        {"a second name of another file", Case::HardLinkOfFile, false},
    };
    const Bytes theirs = pattern(64, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path out = dir / "verdata.mulX", other = dir / "other";
        // Left out for the dangling link, whose target has to be missing.
        if (c.existing != Case::DanglingLink) writeFile(other, theirs);
        if (c.existing == Case::File) writeFile(out, theirs);
        if (c.existing == Case::LinkToFile || c.existing == Case::DanglingLink) {
            std::error_code error;
            fs::create_symlink(other, out, error);
            // Windows gives symbolic links to administrators and developer
            // mode only; the other cases still run.
            if (error) continue;
        }
        if (c.existing == Case::HardLinkOfFile) fs::create_hard_link(other, out);

        auto file = real().createNew(out).file;
        EXPECT_EQ(file != nullptr, c.created);
        if (file) {
            ASSERT_TRUE(file->write("new", 3));
            ASSERT_TRUE(file->close());
            EXPECT_EQ(readFile(out), (Bytes{'n', 'e', 'w'}));
        }
        if (c.existing == Case::DanglingLink) {
            // Creating through a link would make the missing target, so its absence shows that the
            // link was not followed.
            EXPECT_FALSE(fileExists(other)) << "created through the link";
        } else {
            EXPECT_EQ(readFile(other), theirs);
        }
    }
}

#ifndef _WIN32
TEST(FileSystemTest, CreateNewTakesThePermissionsOfItsModel) {
    TempDir dir;
    // Under a common umask such as 022 a new file typically gets 0644, so 0600 and 0640 show that
    // the mode comes from the model.
    for (const auto mode : {fs::perms(0600), fs::perms(0640), fs::perms(0644)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        writeFile(dir / "model", Bytes{1});
        fs::permissions(dir / "model", mode);
        auto file = real().createNew(dir / "copy", dir / "model").file;
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->close());
        EXPECT_EQ(fs::status(dir / "copy").permissions() & fs::perms::all, mode);
        // createNew() refuses an existing name, so the copy has to go before the next mode.
        fs::remove(dir / "copy");
    }
}
#endif

TEST(FileSystemTest, OneLockHolderAtATime) {
    TempDir dir;
    const fs::path lockFile = archive::lockPathOf(dir / "verdata.mul");
    EXPECT_EQ(lockFile, dir / "verdata.mul.lock");
    {
        archive::LockAttempt first = real().lockExclusive(lockFile);
        ASSERT_NE(first.lock, nullptr) << first.status.message();
        // A second open of the lock file is another holder, as another
        // process would be.
        archive::LockAttempt second = real().lockExclusive(lockFile);
        EXPECT_EQ(second.lock, nullptr);
        EXPECT_TRUE(second.inUse());
    }
    EXPECT_FALSE(fileExists(lockFile)) << "the lock file outlives its lock";
    archive::LockAttempt again = real().lockExclusive(lockFile);
    EXPECT_NE(again.lock, nullptr);

    archive::LockAttempt nowhere = real().lockExclusive(dir / "missing" / "x.lock");
    EXPECT_EQ(nowhere.lock, nullptr);
    // No lock, but not in use either: a caller must be able to tell a busy archive, which may
    // become free, from a path that cannot work.
    EXPECT_FALSE(nowhere.inUse());
    EXPECT_EQ(nowhere.status.code(), archive::StatusCode::NotFound);
}

TEST(FileSystemTest, ALockNameFitsBesideAnArchiveOfTheLongestName) {
    // 255 is the usual limit for one name on common file systems, and adding ".lock" would make
    // 260, so the lock needs a shorter name.
    const fs::path longName = fs::path("folder") / std::string(255, 'v');
    const fs::path lock = archive::lockPathOf(longName);
    EXPECT_EQ(lock.parent_path(), fs::path("folder"));
    EXPECT_LE(lock.filename().native().size(), 255u);
    EXPECT_EQ(lock, archive::lockPathOf(longName)) << "the same archive, the same lock";
    // A shortened name must still tell archives apart, or work on one would block work on the
    // other.
    EXPECT_NE(lock, archive::lockPathOf(fs::path("folder") / std::string(255, 'w')));
}

}  // namespace
