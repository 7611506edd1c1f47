// The repair tool's windows as a user works them, through the test driver,
// so that the same tests run with the Qt back end and, under wine, with the
// Win32 one: Open from the menu, the fields, Details, About from the menu
// and from the system menu, Repair and Dump on a path that is not ASCII,
// and a file that does not load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/file_id_table.h"
#include "archive/file_system.h"
#include "blockmend/about_dialog.h"
#include "blockmend/details_dialog.h"
#include "blockmend/repair_dialog.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/layout_check.h"
#include "tests/support/test_support.h"
#include "ui/application.h"
#include "ui/testing/driver.h"
#include "ui/testing/scripted.h"

namespace {

namespace fs = std::filesystem;
using blockmend::RepairDialog;
using testing_support::Block;
using testing_support::Bytes;

// 4 + 3 * 20 + 100 = 164 bytes; the record of file 40 is invalid.
Bytes threeRecordArchive() {
    // The records stand out of file order (2, 0, 40) so that a repair has something to sort as
    // well as something to delete. Dropping file 40 takes its 20-byte record and its 30-byte block
    // away: 164 - 50 = 114 bytes, the size the repair tests expect.
    return testing_support::archiveWithBlocks({
        Block{2, 7, testing_support::pattern(40, 1)},
        Block{0, 12, testing_support::pattern(30, 2)},
        Block{40, 1, testing_support::pattern(30, 3)},
    });
}

// The path as the path field shows it (UTF-8).
std::string shown(const fs::path& path) {
    // Depending on the language standard u8string() gives char or char8_t; copying through the
    // iterators works with both and keeps the bytes as they are.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Gives each test its own temporary folder with a name outside ASCII and a fresh archive in it,
// plus scripted message boxes and file dialogs, so that no test waits for a person. Tests that
// need other contents overwrite verdata before they open it.
class RepairBehaviourTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist before the archive can be written into it; TempDir supplies only
        // its parent.
        fs::create_directory(folder);
        testing_support::writeFile(verdata, threeRecordArchive());
    }

    // Shows a fresh main window, calls body while it is open and returns what runWhileOpen gives.
    // The dialog is a local, so nothing taken from it may be used after run returns.
    int run(const std::function<void(RepairDialog&)>& body) {
        RepairDialog dialog;
        app.setMainWindow(&dialog);
        const int result = ui::testing::runWhileOpen(dialog, [&](ui::Dialog&) { body(dialog); });
        // The application is told to forget the window before the local dialog is destroyed;
        // otherwise it would keep a pointer to a dead object.
        app.setMainWindow(nullptr);
        return result;
    }

    // The answer is queued first because the file dialog asks for it while chooseMenuItem is still
    // running. A failed ASSERT here leaves this helper but not the test that called it.
    void open(RepairDialog& d, const fs::path& path) {
        files.answers.push_back(path);
        ASSERT_TRUE(ui::testing::chooseMenuItem(d, {"&File", "&Open..."}));
    }

    // Path, size and record count, in that order, as the texts the user sees; three empty strings
    // mean that no archive was ever shown.
    std::vector<std::string> fields(RepairDialog& d) {
        return {d.GetDlgItemText(blockmend::kPathFieldId), d.GetDlgItemText(blockmend::kSizeFieldId),
                d.GetDlgItemText(blockmend::kBlocksFieldId)};
    }

    // The order of these members matters: folder is built from dir and verdata from folder, and
    // members are initialised in the order of their declaration.
    testing_support::TempDir dir;
    const fs::path folder = dir.path() / fs::path(u8"Blöcke ☃ 日本");
    const fs::path verdata = folder / "verdata.mul";
    ui::Application app;
    ui::testing::ScriptedMessageBoxes boxes;
    ui::testing::ScriptedFileDialogs files;
};

TEST_F(RepairBehaviourTest, WindowMenuAndSystemMenuAreThoseOfTheTemplates) {
    run([](RepairDialog& d) {
        EXPECT_EQ(ui::testing::caption(d), "BlockMend");
        EXPECT_TRUE(ui::testing::hasWindowIcon(d));
        EXPECT_TRUE(ui::testing::hasFocus(d, blockmend::kRepairButtonId));
        EXPECT_EQ(ui::testing::menuTexts(d), (std::vector<std::string>{"&File", "&Help"}));
        // An empty text stands for a separator, so the comparison fixes the grouping of the items
        // as well as their order.
        EXPECT_EQ(ui::testing::menuTexts(d, {"&File"}),
                  (std::vector<std::string>{"&Open...", "", "&Details", "D&ump...", "", "&Repair", "", "E&xit"}));
        EXPECT_EQ(ui::testing::menuTexts(d, {"&Help"}), std::vector<std::string>{"&About"});
        EXPECT_EQ(ui::testing::appendedSystemMenuTexts(d),
                  (std::vector<std::string>{"", "&About blockmend..."}));
    });
}

TEST_F(RepairBehaviourTest, OpenFillsTheFieldsWithAPathOutsideAscii) {
    run([&](RepairDialog& d) {
        EXPECT_EQ(fields(d), (std::vector<std::string>{"", "", ""}));
        open(d, verdata);
        EXPECT_EQ(fields(d), (std::vector<std::string>{shown(verdata), "164", "3"}));
    });
    // One request, of the Open kind, shows that the menu item went through the file dialog and
    // took the queued path from there.
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_TRUE(files.requests[0].open);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(RepairBehaviourTest, AFileThatDoesNotLoadIsReportedAndNothingIsLoaded) {
    // Replaces the archive of SetUp with two bytes, too few even for the 4 bytes that precede the
    // records.
    testing_support::writeFile(verdata, Bytes{1, 2});
    run([&](RepairDialog& d) {
        open(d, verdata);
        EXPECT_FALSE(d.isLoaded());
        EXPECT_EQ(fields(d), (std::vector<std::string>{"", "", ""}));
        // With nothing loaded, Details must answer with a second error instead of a window; the
        // list of messages below checks both, in order.
        ui::testing::clickButton(d, blockmend::kDetailsButtonId);
    });
    EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"error: Cannot open specified verdata file!",
                                                       "error: No verdata loaded!"}));
}

TEST_F(RepairBehaviourTest, DetailsShowsTheRecordsOfEachFile) {
    // The fields are compared as texts, one for each table entry. Files 0 and 2 have one record
    // each; the record of file 40 has no field, so it must not show up in any of them.
    std::vector<std::string> expected(archive::kFileIdCount, "0");
    expected[0] = "1";
    expected[2] = "1";
    run([&](RepairDialog& d) {
        open(d, verdata);
        std::vector<std::string> details;
        std::string caption;
        // The handler is armed before the click, because the click returns only after the Details
        // window has closed again. That also makes it correct to capture the locals by reference:
        // they outlive the window.
        auto seen = ui::testing::whenDialogOpens([&](ui::Dialog& inner) {
            caption = ui::testing::caption(inner);
            for (std::size_t i = 0; i < archive::kFileIdCount; ++i)
                details.push_back(inner.GetDlgItemText(blockmend::kFirstDetailsFieldId + static_cast<int>(i)));
            // Closes the inner window through its default button; without this the click below
            // would stay inside the modal loop.
            ui::testing::pressKey(inner, ui::testing::Key::Enter);
        });
        ui::testing::clickButton(d, blockmend::kDetailsButtonId);
        EXPECT_TRUE(*seen);
        EXPECT_EQ(caption, "Details");
        EXPECT_EQ(details, expected);
        // The owner is blocked while Details is open, so this checks that it was enabled again
        // afterwards.
        EXPECT_TRUE(ui::testing::acceptsInput(d));
    });
}

TEST_F(RepairBehaviourTest, HelpAboutAndTheSystemMenuItemOpenTheSameAboutBox) {
    run([&](RepairDialog& d) {
        // Round 0 goes through the Help menu and round 1 through the system menu; the same
        // expectations for both show that they lead to the same box.
        for (int way = 0; way < 2; ++way) {
            std::vector<std::string> seenTexts;
            auto seen = ui::testing::whenDialogOpens([&](ui::Dialog& about) {
                // Whether the owner takes input has to be asked here, while the box is open; after
                // it has closed the answer would be different.
                seenTexts = {ui::testing::caption(about),
                             ui::testing::acceptsInput(d) ? "owner takes input" : "owner blocked"};
                ui::testing::pressKey(about, ui::testing::Key::Escape);
            });
            if (way == 0) EXPECT_TRUE(ui::testing::chooseMenuItem(d, {"&Help", "&About"}));
            else EXPECT_TRUE(ui::testing::chooseSystemMenuItem(d, "&About blockmend..."));
            EXPECT_TRUE(*seen) << way;
            EXPECT_EQ(seenTexts, (std::vector<std::string>{"About BlockMend", "owner blocked"})) << way;
        }
    });
}

// The main window, Details and About, each as the display's DPI lays it out.
TEST_F(RepairBehaviourTest, EveryWindowLaysOutItsTemplateAtTheDisplaysDpi) {
    run([&](RepairDialog& d) {
        testing_support::expectLayoutOfTemplate(d);
        open(d, verdata);
        // The value 0 is no button but marks the second round, which opens About from the menu,
        // since About has no button to click in this test.
        for (int command : {blockmend::kDetailsButtonId, 0}) {
            auto seen = ui::testing::whenDialogOpens([](ui::Dialog& inner) {
                testing_support::expectLayoutOfTemplate(inner);
                // Escape works for both inner windows, so one handler serves Details and About and
                // lets the opening command return.
                ui::testing::pressKey(inner, ui::testing::Key::Escape);
            });
            if (command) ui::testing::clickButton(d, command);
            else EXPECT_TRUE(ui::testing::chooseMenuItem(d, {"&Help", "&About"}));
            EXPECT_TRUE(*seen) << command;
        }
    });
}

TEST_F(RepairBehaviourTest, RepairEndsWithTheRepairedFileReloaded) {
    run([&](RepairDialog& d) {
        open(d, verdata);
        ui::testing::pressKey(d, ui::testing::Key::Enter);  // Repair, the default button
        // By the time the key press returns, the repair, its message and the reload are done. The
        // new size is 4 + 2 * 20 + 70 = 114 bytes, with blocks of 40 and 30 bytes left.
        EXPECT_EQ(fields(d), (std::vector<std::string>{shown(verdata), "114", "2"}));
        EXPECT_EQ(d.GetDlgItemText(blockmend::kStatusTextId), "Idle");
    });
    EXPECT_EQ(boxes.lines(),
              std::vector<std::string>{"done: VERDATA SUCCESSFULLY REPAIRED\r\r2 blocks sorted\r"
                                       "1 invalid blocks deleted\r\rOld verdata renamed to verdata.mul.bak"});
    // The backup must equal the archive byte for byte, invalid record included; the file under the
    // old name holds the repaired data.
    EXPECT_EQ(testing_support::readFile(folder / "verdata.mul.bak"), threeRecordArchive());
    EXPECT_EQ(testing_support::recordsOf(testing_support::readFile(verdata)).size(), 2u);
}

TEST_F(RepairBehaviourTest, DumpWritesTheReportWhereTheSaveDialogSays) {
    // The report's name is outside ASCII too, so both the folder and the file name chosen in the
    // save dialog have to survive the conversion.
    const fs::path report = folder / fs::path(u8"Bericht ☃.txt");
    run([&](RepairDialog& d) {
        open(d, verdata);
        files.answers.push_back(report);
        ASSERT_TRUE(ui::testing::chooseMenuItem(d, {"&File", "D&ump..."}));
    });
    EXPECT_EQ(boxes.lines(), std::vector<std::string>{"done: VERDATA SUCCESSFULLY DUMPED"});
    // Request 0 is the Open and request 1 the Save As; the check of the count guards the index
    // used next.
    ASSERT_EQ(files.requests.size(), 2u);
    EXPECT_FALSE(files.requests[1].open);
    // The first Save As starts beside the archive.
    EXPECT_EQ(files.requests[1].initialPath, folder / "verdata.txt");
    const Bytes text = testing_support::readFile(report);
    // Cuts the report at its first line feed, because the archive's path is expected in the first
    // line. The comparison uses UTF-8 bytes, as shown gives them.
    const std::string first(text.begin(), std::find(text.begin(), text.end(), '\n'));
    EXPECT_NE(first.find(shown(verdata)), std::string::npos) << first;
}

// A failed repair or dump keeps its first line and says why after a blank
// line, with the path; the archive stays as it was and stays loaded.
TEST_F(RepairBehaviourTest, FailedRepairAndDumpSayWhy) {
    using Kind = testing_support::FaultyFileSystem::Kind;
    const fs::path report = folder / "report.txt";
    // One failure to provoke: the menu command, the kind of file operation that fails, the error
    // code it fails with and the full message expected.
    struct Case {
        const char* name;
        std::vector<std::string> command;
        Kind kind;
        int error;
        std::string text;
    };
    // The repair cases name verdata.mulX, the file a repair writes before it replaces the archive;
    // the dump case names the report itself. EACCES and ENOSPC must each turn into their own
    // wording.
    const Case cases[] = {
        {"repair in a read-only folder", {"&File", "&Repair"}, Kind::CreateForWrite, EACCES,
         "error: Verdata rebuilding failed!\r\rpermission denied: " + archive::pathText(folder / "verdata.mulX")},
        {"repair on a full disk", {"&File", "&Repair"}, Kind::Write, ENOSPC,
         "error: Verdata rebuilding failed!\r\rnot enough space on the disk for " +
             archive::pathText(folder / "verdata.mulX")},
        {"dump on a full disk", {"&File", "D&ump..."}, Kind::Write, ENOSPC,
         "error: Verdata dumping failed!\r\rnot enough space on the disk for " + archive::pathText(report)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the dialog, which works through it, so that it is destroyed after the
        // dialog.
        testing_support::FaultyFileSystem faulty;
        faulty.failKind(c.kind, 0, c.error);
        // A fresh recorder for this round, so that the messages of one case are not counted in the
        // next.
        ui::testing::ScriptedMessageBoxes seen;
        RepairDialog dialog(nullptr, faulty);
        app.setMainWindow(&dialog);
        (void)ui::testing::runWhileOpen(dialog, [&](ui::Dialog&) {
            open(dialog, verdata);
            // Queued for the repair cases as well, although a repair asks for no file; the unused
            // answer is thrown away after the window closes, or the next Open would take it.
            files.answers.push_back(report);
            ASSERT_TRUE(ui::testing::chooseMenuItem(dialog, c.command));
            // A failure must not empty the fields: the archive is still loaded, with its old size
            // and record count.
            EXPECT_EQ(fields(dialog), (std::vector<std::string>{shown(verdata), "164", "3"}));
        });
        app.setMainWindow(nullptr);
        files.answers.clear();
        EXPECT_EQ(seen.lines(), std::vector<std::string>{c.text});
        EXPECT_EQ(testing_support::readFile(verdata), threeRecordArchive());
        // A dump that fails part of the way through must leave no partial report behind; for the
        // repair cases this holds anyway.
        EXPECT_FALSE(fs::exists(report));
    }
}

// A path longer than the 260 characters of the old Windows limit, given as
// the program's argument: opened, repaired (backup and all) and dumped.
TEST_F(RepairBehaviourTest, AnArchiveUnderAPathOfMoreThan260CharactersOpensRepairsAndDumps) {
    fs::path deep = folder;
    // Three folder names of 90 characters add 270 to the path, past 260, while each single name
    // stays well below the usual limit of 255 for one name.
    for (char part : {'a', 'b', 'c'}) deep /= std::string(90, part);
    fs::create_directories(deep);
    const fs::path archive = deep / "verdata.mul";
    ASSERT_GT(archive.native().size(), 260u);
    testing_support::writeFile(archive, threeRecordArchive());
    const fs::path report = deep / "verdata.txt";

    // The helper run is not used here because the path has to be handed over with openAtStart
    // before the window runs.
    RepairDialog dialog;
    dialog.openAtStart(archive);
    app.setMainWindow(&dialog);
    ui::testing::runWhileOpen(dialog, [&](ui::Dialog&) {
        // The archive opens once the window is up.
        for (int i = 0; i < 200 && fields(dialog)[0].empty(); ++i) {
            // The opening needs the event loop, so events are processed between short sleeps: at
            // most 200 rounds of 10 ms, about two seconds. If the path never appears, the
            // comparison after the loop fails instead of the test hanging.
            ui::testing::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(fields(dialog), (std::vector<std::string>{shown(archive), "164", "3"}));
        ui::testing::pressKey(dialog, ui::testing::Key::Enter);  // Repair
        EXPECT_EQ(fields(dialog), (std::vector<std::string>{shown(archive), "114", "2"}));
        files.answers.push_back(report);
        ASSERT_TRUE(ui::testing::chooseMenuItem(dialog, {"&File", "D&ump..."}));
    });
    app.setMainWindow(nullptr);
    EXPECT_EQ(boxes.lines(),
              (std::vector<std::string>{"done: VERDATA SUCCESSFULLY REPAIRED\r\r2 blocks sorted\r"
                                        "1 invalid blocks deleted\r\rOld verdata renamed to verdata.mul.bak",
                                        "done: VERDATA SUCCESSFULLY DUMPED"}));
    // The backup lies in the same deep folder, so the renaming has to cope with the long path as
    // well as the reading and writing.
    EXPECT_EQ(testing_support::readFile(deep / "verdata.mul.bak"), threeRecordArchive());
    EXPECT_EQ(testing_support::recordsOf(testing_support::readFile(archive)).size(), 2u);
    const Bytes text = testing_support::readFile(report);
    const std::string first(text.begin(), std::find(text.begin(), text.end(), '\n'));
    EXPECT_NE(first.find(shown(archive)), std::string::npos) << first;
}

}  // namespace
