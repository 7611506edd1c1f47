// The patcher's window as a user works it, through the test driver, so that
// the same tests run with the Qt back end and, under wine, with the Win32
// one: Patch with Enter in a game folder whose name is not ASCII, the
// stages on screen, the merged archive, a failing run and its cause (on
// Windows: a game that holds the archive), Escape.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "ui/win32/win.h"
#endif

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/file_system.h"
#include "blockgraft/patcher_dialog.h"
#include "blocktools/version.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/layout_check.h"
#include "tests/support/test_support.h"
#include "ui/application.h"
#include "ui/testing/driver.h"
#include "ui/testing/scripted.h"

namespace {

namespace fs = std::filesystem;
using testing_support::archiveWithBlocks;
using testing_support::Block;
using testing_support::Bytes;
using testing_support::pattern;
using testing_support::readFile;
using testing_support::recordsOf;
using testing_support::writeFile;

// The first argument of pattern is the length, so every block made here holds nine bytes. The
// seeds of the two archives below differ throughout, which lets a test tell where a block came
// from.
Block block(std::int32_t file, std::int32_t number, unsigned seed) { return Block{file, number, pattern(9, seed)}; }

// Blocks 1 to 3 of file 4, already in ascending order. Block 2 is the one that the patch archive
// carries too.
Bytes existingArchive() { return archiveWithBlocks({block(4, 1, 1), block(4, 2, 2), block(4, 3, 3)}); }
// One case per record: 4/2 meets an existing block, 4/9 is new, and 18/5 is expected to be missing
// from the merged archive.
Bytes patchArchive() { return archiveWithBlocks({block(4, 2, 20), block(4, 9, 21), block(18, 5, 22)}); }

class PatcherWindowTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the temporary directory already exists;
    // create_directory makes only the last level of a path and needs its parent there.
    void SetUp() override {
        fs::create_directory(folder);
        for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"})
            writeFile(folder / name, std::string("game"));
        writeFile(folder / "verdata.mul", existingArchive());
        writeFile(folder / "patchdata.mul", patchArchive());
    }

    // Maps each name in the folder to its contents, so comparing two snapshots reveals a file that
    // was added, removed, renamed or changed.
    std::map<std::string, Bytes> snapshot() const {
        std::map<std::string, Bytes> files;
        // A subfolder is recorded as a single slash, since its contents cannot be read like a
        // file's. The walk does not descend into it.
        for (const fs::directory_entry& e : fs::directory_iterator(folder))
            files[e.path().filename().string()] = e.is_regular_file() ? readFile(e.path()) : Bytes{'/'};
        return files;
    }

    testing_support::TempDir dir;
    // Must stay below dir: members are initialised in the order of declaration, and this one calls
    // dir.path().
    const fs::path folder = dir.path() / fs::path(u8"Spiel ☃ 日本");
    ui::Application app;
    ui::testing::ScriptedMessageBoxes boxes;
};

TEST_F(PatcherWindowTest, EnterPatchesShowsTheStagesAndEndsTheWindowAfterSuccess) {
    blockgraft::PatcherDialog dialog(nullptr, folder);
    app.setMainWindow(&dialog);
    // The status text has to be read while the box is up, because by the time runWhileOpen returns
    // the window has ended.
    std::vector<std::string> duringMessage;
    boxes.onShow = [&](const ui::MessageRequest&) {
        duringMessage = {dialog.GetDlgItemText(blockgraft::kStatusTextId)};
    };
    // The result tells how the window ended: kIdCancel once it has closed, here after a successful
    // patch just as after Escape, or kStillOpen if it outlasts the lambda.
    const int result = ui::testing::runWhileOpen(dialog, [](ui::Dialog& d) {
        EXPECT_EQ(ui::testing::caption(d), "BlockGraft v" BLOCKTOOLS_WINDOW_VERSION);
        EXPECT_TRUE(ui::testing::hasWindowIcon(d));
        EXPECT_EQ(d.GetDlgItemText(blockgraft::kStatusTextId), "Idle");
        // Nothing moves the focus before the key press, so Enter has to reach the Patch button
        // from the state in which the window opens.
        EXPECT_TRUE(ui::testing::hasFocus(d, blockgraft::kPatchButtonId));
        ui::testing::pressKey(d, ui::testing::Key::Enter);
    });
    // The dialog is a local and dies before app, which belongs to the fixture; without this reset
    // app would keep a pointer to a destroyed window.
    app.setMainWindow(nullptr);
    EXPECT_EQ(result, ui::kIdCancel);
    // Stops the test on a wrong count, as the lines below index the first element.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, " DONE");
    EXPECT_EQ(boxes.shown[0].owner, &dialog);
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the message is left open.
    EXPECT_EQ(boxes.shown[0].text.rfind("VERDATA SUCCESSFULLY PATCHED", 0), 0u) << boxes.shown[0].text;
    EXPECT_EQ(duringMessage, std::vector<std::string>{"Rebuilding verdata..."});

    EXPECT_EQ(readFile(folder / "verdata.mul.bak"), existingArchive());
    const auto records = recordsOf(readFile(folder / "verdata.mul"));
    // Three old and three new records make six; 4/2 is in both and counts once, 18/5 is left out,
    // and four remain. The list of keys also fixes their ascending order.
    ASSERT_EQ(records.size(), 4u);
    std::vector<std::pair<int, int>> keys;
    for (const auto& r : records) keys.emplace_back(r.file, r.block);
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{4, 1}, {4, 2}, {4, 3}, {4, 9}}));
    // The new archive is written under this name first, as the causes in the next test show, and
    // no such file may be left after a success.
    EXPECT_FALSE(testing_support::fileExists(folder / "verdata.mulX"));
}

// The box of a failed run keeps its first line and says why after a blank
// line, in plain words with the path; the window stays open and the folder
// as it was.
TEST_F(PatcherWindowTest, AFailedRunSaysWhyAndLeavesTheWindowOpenAndTheArchiveAsItWas) {
    using Kind = testing_support::FaultyFileSystem::Kind;
    const std::string output = archive::pathText(folder / "verdata.mulX");
    struct Case {
        const char* name;
        Kind kind;
        int error;
        std::string cause;
    };
    const Case cases[] = {
        {"a read-only folder", Kind::CreateForWrite, EACCES, "permission denied: " + output},
        {"a full disk", Kind::Write, ENOSPC, "not enough space on the disk for " + output},
    };
    // Every round gets its own file system, message boxes and dialog, and takes a new snapshot, so
    // neither case depends on what the other left in memory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot();
        // This object hides the namespace alias of the same name for the rest of the loop body. A
        // name before a double colon is looked up among namespaces and types only, so fs::path
        // would still work here.
        testing_support::FaultyFileSystem fs;
        fs.failKind(c.kind, 0, c.error);
        ui::testing::ScriptedMessageBoxes seen;
        // The file system is declared before the dialog that receives it, so it is destroyed after
        // the dialog.
        blockgraft::PatcherDialog dialog(nullptr, folder, fs);
        app.setMainWindow(&dialog);
        const int result = ui::testing::runWhileOpen(dialog, [](ui::Dialog& d) {
            ui::testing::clickButton(d, blockgraft::kPatchButtonId);
            EXPECT_TRUE(d.isRunning());
        });
        app.setMainWindow(nullptr);
        EXPECT_EQ(result, ui::testing::kStillOpen);
        // Comparing the whole list checks the number of boxes as well as the text. For the full
        // disk the one entry ends in "not enough space on the disk for" and the path of
        // verdata.mulX.
        EXPECT_EQ(seen.lines(), std::vector<std::string>{"error: Verdata patching failed!\r\r" + c.cause});
        EXPECT_EQ(snapshot(), before);
    }
}

#ifdef _WIN32
// A running game holds "verdata.mul" open and lets others only read it.
// The patch then changes nothing, not even the previous backup, and says
// why; once the game has let go, Patch again succeeds.
TEST_F(PatcherWindowTest, AGameHoldingTheArchiveStopsThePatchWithItsCauseAndNothingChanges) {
    // The contents differ from the archive's, so a backup replaced too early would show up in the
    // comparison with the first snapshot.
    writeFile(folder / "verdata.mul.bak", std::string("the backup of an earlier patch"));
    const auto before = snapshot();
    // Sharing only reads makes Windows refuse every other attempt to open the file for writing, or
    // to rename or delete it, until the handle is closed.
    HANDLE held = CreateFileW((folder / "verdata.mul").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    blockgraft::PatcherDialog dialog(nullptr, folder);
    app.setMainWindow(&dialog);
    std::map<std::string, Bytes> whileHeld;
    const int result = ui::testing::runWhileOpen(dialog, [&](ui::Dialog& d) {
        ui::testing::clickButton(d, blockgraft::kPatchButtonId);
        // Taken before the handle is closed and before the second click, which does change the
        // folder. The snapshot can still read the held file because reading is shared.
        whileHeld = snapshot();
        CloseHandle(held);
        ui::testing::clickButton(d, blockgraft::kPatchButtonId);
    });
    app.setMainWindow(nullptr);
    EXPECT_EQ(result, ui::kIdCancel);
    EXPECT_EQ(whileHeld, before);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].caption, " Error");
    EXPECT_EQ(boxes.shown[0].text, "Verdata patching failed!\r\r" + archive::pathText(folder / "verdata.mul") +
                                       " is in use by another program; close the game and try again");
    EXPECT_EQ(boxes.shown[1].caption, " DONE");
    // The successful second run replaces the earlier backup with the archive as it was before
    // patching.
    EXPECT_EQ(readFile(folder / "verdata.mul.bak"), existingArchive());
}
#endif

TEST_F(PatcherWindowTest, TheWindowLaysOutItsTemplateAtTheDisplaysDpi) {
    blockgraft::PatcherDialog dialog(nullptr, folder);
    ui::testing::runWhileOpen(dialog, [](ui::Dialog& d) {
        testing_support::expectLayoutOfTemplate(d);
        ui::testing::pressKey(d, ui::testing::Key::Escape);
    });
}

TEST_F(PatcherWindowTest, EscapeEndsTheWindowWithoutTouchingAnyFile) {
    const auto before = snapshot();
    {
        // The inner block destroys the dialog before the last snapshot, so a file touched during
        // destruction would be noticed too.
        blockgraft::PatcherDialog dialog(nullptr, folder);
        EXPECT_EQ(ui::testing::runWhileOpen(
                      dialog, [](ui::Dialog& d) { ui::testing::pressKey(d, ui::testing::Key::Escape); }),
                  ui::kIdCancel);
        // The dialog object outlives its window and can still be asked after the run.
        EXPECT_TRUE(dialog.hasVerdata());
    }
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
