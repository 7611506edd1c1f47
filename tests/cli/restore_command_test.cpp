// blockarc restore: the backup back in place, the archive it replaces kept
// as the backup; refusals that touch nothing; and, where the names cannot be
// exchanged, a way that never leaves the name without an archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/file_system.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/run_blockarc.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::archiveWithBlocks;
using testing_support::blockarc;
using testing_support::blockarcWith;
using testing_support::Bytes;
using testing_support::FaultyFileSystem;
using testing_support::fileExists;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using Result = testing_support::BlockarcResult;

// kOld has an invalid record for file 40 and kNew is what a repair makes of it. The two differ in
// length as well as content, so every check below can tell which archive stands at a name.
const Bytes kOld = archiveWithBlocks({{4, 1, pattern(40, 1)}, {40, 1, pattern(8, 2)}});
const Bytes kNew = archiveWithBlocks({{4, 1, pattern(40, 1)}});

// Every file in dir, by name.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Restore exchanges the archive and its backup, so doing it twice gives the starting point again
// and neither version is ever lost.
TEST(RestoreCommand, UndoesARepairAndASecondRestoreUndoesTheFirst) {
    TempDir dir;
    const std::string file = (dir / "verdata.mul").string();
    writeFile(file, kOld);
    ASSERT_EQ(blockarc({"repair", file, "-q"}).status, 0);
    // Makes sure the real repair yields kNew, on which the comparisons that follow rest.
    ASSERT_EQ(readFile(file), kNew);

    Result r = blockarc({"restore", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "restored " + file + " from " + file + ".bak; the archive it replaced is now " +
                         file + ".bak\n");
    EXPECT_EQ(readFile(file), kOld);
    EXPECT_EQ(readFile(file + ".bak"), kNew);

    r = blockarc({"restore", file, "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(file), kNew);
    EXPECT_EQ(readFile(file + ".bak"), kOld);
    // No lock file and no temporary name may outlive the three runs.
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"verdata.mul", "verdata.mul.bak"}));
}

TEST(RestoreCommand, WorksOnVerdataInTheCurrentFolderByDefault) {
    TempDir dir;
    writeFile(dir / "verdata.mul", kNew);
    writeFile(dir / "verdata.mul.bak", kOld);
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process and the command runs in it, so it is put
    // back right after the call, before the checks and before the temporary folder is removed.
    fs::current_path(dir.path());
    const Result r = blockarc({"restore", "-q"});
    fs::current_path(before);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "verdata.mul"), kOld);
    EXPECT_EQ(readFile(dir / "verdata.mul.bak"), kNew);
}

TEST(RestoreCommand, RefusesAndTouchesNothing) {
    TempDir dir;
    const std::string file = (dir / "verdata.mul").string();
    // In the second case the count reads 9 from the low byte first, so the header alone would need
    // 4 + 9 * 20 = 184 bytes. The backup has to be checked before the exchange; otherwise a good
    // archive would be replaced by one that cannot be read.
    const struct {
        const char* name;
        bool backup;
        Bytes backupBytes;
        std::string err;
    } cases[] = {
        {"no backup", false, {}, "blockarc: " + file + ": there is no backup (" + file + ".bak); nothing was restored\n"},
        {"a backup that does not load", true, Bytes{9, 0, 0, 0, 1},
         "blockarc: " + file + ".bak: not a block archive: count 9 needs 184 bytes but the file has 5; "
         "nothing was restored\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before may have left; removing a name that is not there is no
        // error.
        fs::remove(dir / "verdata.mul.bak");
        writeFile(file, kNew);
        if (c.backup) writeFile(file + ".bak", c.backupBytes);
        const Result r = blockarc({"restore", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(file), kNew);
        if (c.backup) {
            EXPECT_EQ(readFile(file + ".bak"), c.backupBytes);
        }
        EXPECT_FALSE(fileExists(file + ".lock"));
    }
}

TEST(RestoreCommand, RefusedWhileAnotherProgramHoldsTheLock) {
    TempDir dir;
    const fs::path file = dir / "verdata.mul";
    writeFile(file, kNew);
    writeFile(dir / "verdata.mul.bak", kOld);
    // held has to live until the command has returned, as it owns the lock. It is taken on the
    // path from lockPathOf, the same name the command locks.
    archive::LockAttempt held = archive::FileSystem::system().lockExclusive(archive::lockPathOf(file));
    ASSERT_TRUE(held.lock);
    const Result r = blockarc({"restore", file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "blockarc: " + file.string() +
                         ": is in use by another program (a repair, a patch or another blockarc is "
                         "working on it); nothing was restored\n");
    EXPECT_EQ(readFile(file), kNew);
    EXPECT_EQ(readFile(dir / "verdata.mul.bak"), kOld);
}

// Where the file system cannot exchange two names, the archive is copied
// aside first; a failure at any call leaves both archives on the disk and
// an archive at the name.
TEST(RestoreCommand, WithoutAnExchangeEveryFailureLosesNothing) {
    TempDir dir;
    const fs::path file = dir / "verdata.mul";
    const fs::path backup = dir / "verdata.mul.bak";
    // Empties the folder first, because a failed run may leave a copy under another name that
    // would make the next one look as if it had kept both archives.
    auto setUp = [&] {
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
        writeFile(file, kNew);
        writeFile(backup, kOld);
    };

    setUp();
    // A first run where just the exchange fails records the calls of the other way. The loop then
    // repeats it once for each recorded call and makes that call fail too.
    FaultyFileSystem probe;
    probe.failKind(FaultyFileSystem::Kind::Exchange);
    Result r = blockarcWith(probe, {"restore", file.string(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(file), kOld);
    EXPECT_EQ(readFile(backup), kNew);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"verdata.mul", "verdata.mul.bak"}));

    for (std::size_t k = 1; k <= probe.callCount(); ++k) {
        // The exchange fails in every run already, so this call has been covered by the probe. k
        // counts from 1, the list from 0.
        if (probe.calls()[k - 1].kind == FaultyFileSystem::Kind::Exchange) continue;
        SCOPED_TRACE("call " + std::to_string(k) + ": " + probe.calls()[k - 1].detail);
        setUp();
        // This variable hides the namespace alias fs, yet fs::directory_iterator below still
        // works, since a name before "::" is looked up among namespaces and types only.
        FaultyFileSystem fs;
        // Needed again so that the run takes the same path as the probe and call k is the one
        // named in the trace.
        fs.failKind(FaultyFileSystem::Kind::Exchange);
        fs.failCall(k);
        r = blockarcWith(fs, {"restore", file.string(), "-q"});
        if (r.status == 0) {
            // A call whose failure changes nothing (the removal of a leftover
            // that is not there).
            EXPECT_EQ(readFile(file), kOld);
            EXPECT_EQ(readFile(backup), kNew);
            continue;
        }
        EXPECT_EQ(r.status, 1) << fs.describe();
        EXPECT_EQ(r.err.rfind("blockarc: ", 0), 0u) << r.err;
        // The name holds one of the two archives, and the other one is kept.
        const Bytes at = readFile(file);
        // ASSERT, because the search below takes "the other one" to be whichever of the two is not
        // here.
        ASSERT_TRUE(at == kOld || at == kNew);
        bool otherKept = false;
        // Any name will do for the other archive: depending on the step that failed it may be at
        // the backup's name or still at a temporary one.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path() != file && readFile(entry.path()) == (at == kOld ? kNew : kOld)) otherKept = true;
        EXPECT_TRUE(otherKept) << fs.describe();
        // With kNew still at the name the restore did not happen, and the message must say so.
        // With kOld there it did, although a later step failed, so that sentence is not asked for.
        if (at == kNew) {
            EXPECT_NE(r.err.find("nothing was restored"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
