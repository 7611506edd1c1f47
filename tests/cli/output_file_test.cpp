// blockarc's output files: OUT is the whole new file or as it was, and a
// failure names OUT and the cause the failing call gave.
#include "cli/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/faulty_file_system.h"
#include "tests/support/run_blockarc.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Kind = testing_support::FaultyFileSystem::Kind;
using testing_support::archiveWithBlocks;
using testing_support::Block;
using testing_support::Bytes;
using testing_support::FaultyFileSystem;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Fault {
    const char* name;
    Kind kind;
    std::size_t n;  // the n-th call of that kind
    int error;      // left in errno by the failing call; 0: none
    const char* reason;
};

// Each step of an output file failing in turn, replacing an older OUT: the
// message is the cause of the first failure, and OUT keeps its old bytes.
TEST(OutputFile, EachStepFailsWithItsCause) {
    const Fault faults[] = {
        {"create", Kind::CreateForWrite, 1, EACCES, "permission denied"},
        {"first write", Kind::Write, 1, ENOSPC, "no space left on device"},
        {"a later write", Kind::Write, 2, EFBIG, "file too large"},
        {"sync", Kind::Sync, 1, EIO, "input/output error"},
        {"close", Kind::Close, 1, ENOSPC, "no space left on device"},
        // The new file replaces the old one in one rename.
        {"moving the new file in", Kind::RenameReplacing, 1, EACCES, "permission denied"},
        {"a write that sets no error number", Kind::Write, 1, 0, "cannot write it"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        const fs::path out = dir / "out.bin";
        writeFile(out, std::string("old"));
        FaultyFileSystem faulty;
        faulty.failKind(f.kind, f.n, f.error);
        {
            blockarc::OutputFile file(out, /*replace=*/true, faulty);
            bool written = file.file() != nullptr;
            // Both writes are made even after the first fails, as a writer
            // that does not look at every result would.
            for (int i = 0; written && i < 2; ++i) (void)file.file()->write("new", 3);
            const archive::Status status = written ? file.commit() : file.status();
            EXPECT_EQ(status.message(), out.string() + ": " + f.reason);
            EXPECT_FALSE(status.ok());
        }
        EXPECT_EQ(readFile(out), (Bytes{'o', 'l', 'd'})) << faulty.describe();
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

// create OUT --force while another program holds OUT's lock (the one a
// repair or a patch of OUT takes, beside the file OUT leads to): refused,
// OUT untouched, nothing written beside it; once the lock is free it runs.
TEST(OutputFile, RefusedWhileAnotherProgramHoldsTheLock) {
    const struct {
        const char* name;
        bool throughLink;  // OUT is a link to the archive in a folder of its own
    } cases[] = {{"the archive itself", false}, {"a link to the archive", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32  // no symbolic links for a program there
        if (c.throughLink) continue;
#endif
        TempDir dir;
        writeFile(dir / "b.bin", pattern(10, 2));
        writeFile(dir / "m.txt", std::string("4 1 b.bin\n"));
        fs::create_directories(dir / "real");
        const fs::path archive = dir / "real" / "out.mul";
        writeFile(archive, std::string("old"));
        fs::path out = archive;
        if (c.throughLink) {
            out = dir / "out.mul";
            fs::create_symlink(archive, out);
        }
        const std::vector<std::string> before = namesIn(dir.path()), realBefore = namesIn(dir / "real");
        const std::vector<std::string> args = {"create", out.string(), "--from", (dir / "m.txt").string(),
                                               "--force"};
        {
            archive::LockAttempt held = archive::FileSystem::system().lockExclusive(
                archive::lockPathOf(archive::resolveArchivePath(out)));
            ASSERT_TRUE(held.lock) << held.status.message();
            const auto r = testing_support::blockarc(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "blockarc: " + out.string() +
                                 " is in use by another program (a repair, a patch or another "
                                 "blockarc is working on it); nothing was written, try again when "
                                 "it has finished\n");
            EXPECT_EQ(readFile(archive), (Bytes{'o', 'l', 'd'}));
            EXPECT_EQ(namesIn(dir.path()), before);
            EXPECT_EQ(namesIn(dir / "real"),
                      (std::vector<std::string>{"out.mul", "out.mul.lock"}));
        }
        const auto r = testing_support::blockarc(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(out), archiveWithBlocks({Block{4, 1, pattern(10, 2)}}));
        EXPECT_EQ(namesIn(dir / "real"), realBefore);  // the lock file went with the lock
    }
}

// dump -o, extract -o and create -o, their output failing: one line
// "blockarc: OUT: reason", status 1, no OUT and nothing left beside it.
TEST(OutputFailures, NameTheOutputAndTheCause) {
    TempDir dir;
    writeFile(dir / "a.mul", archiveWithBlocks({Block{4, 7, pattern(200000, 1)}}));
    writeFile(dir / "b.bin", pattern(300000, 2));
    writeFile(dir / "m.txt", std::string("4 1 b.bin\n"));
    const std::string archive = (dir / "a.mul").string();
    const std::string manifest = (dir / "m.txt").string();
    const std::vector<std::string> before = namesIn(dir.path());

    const struct {
        const char* name;
        std::vector<std::string> args;  // OUT follows
    } commands[] = {
        {"dump", {"dump", archive, "-o"}},
        {"extract", {"extract", archive, "--file", "4", "--block", "7", "-o"}},
        {"create", {"create", "--from", manifest}},
    };
    const Fault faults[] = {
        {"no space", Kind::Write, 1, ENOSPC, "no space left on device"},
        {"file too large", Kind::Write, 1, EFBIG, "file too large"},
        {"permission denied", Kind::CreateForWrite, 1, EACCES, "permission denied"},
        {"no space at the sync", Kind::Sync, 1, ENOSPC, "no space left on device"},
    };
    const std::string out = (dir / "out.bin").string();
    for (const auto& c : commands) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(c.name) + ", " + f.name);
            FaultyFileSystem faulty;
            faulty.failKind(f.kind, f.n, f.error);
            std::vector<std::string> args = c.args;
            args.push_back(out);
            const auto r = testing_support::blockarcWith(faulty, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "blockarc: " + out + ": " + f.reason + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(namesIn(dir.path()), before) << faulty.describe();
        }
    }
}

// An archive past what 32-bit offsets address is refused before a byte is
// written, to a file and to standard output. The block files are sparse.
TEST(OutputFailures, CreatePast2GiB) {
    TempDir dir;
    for (const char* name : {"a.bin", "b.bin"}) {
        writeFile(dir / name, Bytes{1});
        fs::resize_file(dir / name, std::uintmax_t{1} << 30);
    }
    writeFile(dir / "m.txt", std::string("4 1 a.bin\n4 2 b.bin\n"));
    const std::string reason =
        "output past 2 GiB: the archive would be 2,147,483,692 bytes, more than the "
        "2,147,483,647 an archive can address";
    for (const std::string& out : {(dir / "out.mul").string(), std::string("-")}) {
        SCOPED_TRACE(out);
        const auto r = testing_support::blockarc({"create", out, "--from", (dir / "m.txt").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "blockarc: " + out + ": " + reason + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.bin", "b.bin", "m.txt"}));
    }
}

}  // namespace
