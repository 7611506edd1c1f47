// The swap that puts a rebuilt archive in place, on the real file system:
// the previous file keeps its name until the new one replaces it in one
// step, so no moment leaves the name empty (scripts/crash-test kills the
// programs at each of these calls). Here: the outcomes and what each
// failure leaves behind.
#include <gtest/gtest.h>

#include "archive/file_system.h"
#include "tests/safety/safety_support.h"

namespace {

namespace fs = std::filesystem;
using safety::Bytes;
using safety::readFile;
using testing_support::fileExists;
using testing_support::TempDir;
using testing_support::writeFile;

const Bytes kOld = {'o', 'l', 'd'}, kNew = {'n', 'e', 'w'}, kStale = {'s'};

struct ReplaceCase {
    const char* name;
    bool withNew;     // "verdata.mulX" exists
    bool withOld;     // "verdata.mul" exists
    bool backupTaken;  // "verdata.mul.bak" exists (a folder with a file in it)
    bool replaced;
};

TEST(ReplaceKeepingBackup, LeavesEitherTheNewFileInPlaceOrEverythingAsItWas) {
    const ReplaceCase cases[] = {
        {"all there", true, true, false, true},
        {"backup name taken", true, true, true, false},
        {"no previous file", true, false, false, false},
        {"no new file", false, true, false, false},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path from = dir / "verdata.mulX", to = dir / "verdata.mul", backup = dir / "verdata.mul.bak";
        if (c.withNew) writeFile(from, kNew);
        if (c.withOld) writeFile(to, kOld);
        if (c.backupTaken) {
            fs::create_directory(backup);
            writeFile(backup / "keep", kStale);
        }

        const bool replaced = archive::FileSystem::system().replaceKeepingBackup(from, to, backup);

        EXPECT_EQ(replaced, c.replaced);
        if (replaced) {
            EXPECT_EQ(readFile(to), kNew);
            EXPECT_EQ(readFile(backup), kOld);
            EXPECT_FALSE(fileExists(from));
            continue;
        }
        EXPECT_EQ(fileExists(to), c.withOld);
        if (c.withOld) {
            EXPECT_EQ(readFile(to), kOld);
        }
        if (c.withNew) {
            EXPECT_EQ(readFile(from), kNew);
        }
        if (c.backupTaken) {
            EXPECT_EQ(readFile(backup / "keep"), kStale);
        } else {
            EXPECT_FALSE(fs::exists(backup)) << "a backup left by a failed replace";
        }
    }
}

}  // namespace
