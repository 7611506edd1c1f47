// The repair tool's windows on the offscreen platform, with scripted file
// dialogs and message boxes: the two states of the main window and every
// event that moves between them, the fields, the Details and About boxes,
// the menu, the system-menu item, and a whole Repair and Dump through the
// window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/file_id_table.h"
#include "blockmend/about_dialog.h"
#include "blockmend/details_dialog.h"
#include "blockmend/repair_app.h"
#include "blockmend/repair_dialog.h"
#include "blocktools/version.h"
#include "tests/support/test_support.h"
#include "ui/application.h"
#include "ui/qt/widgets.h"
#include "ui/testing/scripted.h"

namespace {

using blockmend::RepairDialog;
using testing_support::Block;
using testing_support::Bytes;

// A 3-record archive with 100 bytes of blocks: 4 + 3 * 20 + 100 = 164 bytes.
// The record of file 40 is invalid.
Bytes threeRecordArchive() {
    // Files 2, 0 and 40 are deliberately out of order. A repair has to put file 0 first and drop
    // file 40 with its 20-byte record and 30-byte block, which leaves 164 - 50 = 114 bytes.
    return testing_support::archiveWithBlocks({
        Block{2, 7, testing_support::pattern(40, 1)},
        Block{0, 12, testing_support::pattern(30, 2)},
        Block{40, 1, testing_support::pattern(30, 3)},
    });
}

// The visible top-level window with the given caption, or nullptr.
QWidget* shownWindow(const QString& caption) {
    // Qt lists hidden top-level widgets too, among them windows that were closed but not yet
    // deleted, so the caption alone would not be enough.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == caption) return w;
    return nullptr;
}

// While the event loop runs (inside the modal loop of a window that a
// command opens), waits up to two seconds for the window with the given
// caption, hands it to inspect and closes it with its OK button. Returns a
// flag that tells whether the window was found.
std::shared_ptr<bool> whenShown(const QString& caption, std::function<void(QWidget*)> inspect) {
    // The flag is shared between the caller and the timer's callback, so it stays valid whichever
    // of them ends first. It is false until the event loop has run; read it after the command that
    // opens the window has returned.
    auto seen = std::make_shared<bool>(false);
    // The timer has no parent and outlives this function, so the callback has to delete it itself,
    // both when the window is found and when it gives up.
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, seen, tries, caption, inspect] {
        QWidget* window = shownWindow(caption);
        if (!window) {
            // 200 tries at 10 ms each make the two seconds. Giving up leaves the flag false, which
            // the caller's own check then reports.
            if (++*tries >= 200) poll->deleteLater();
            return;
        }
        // Stopped before the window is used: inspect or the click may process events, and another
        // tick would then handle the same window a second time.
        poll->stop();
        poll->deleteLater();
        *seen = true;
        // A null inspect is allowed, for callers that want the window closed and nothing more.
        if (inspect) inspect(window);
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("OK")) b->click();
    });
    poll->start(10);
    return seen;
}

// The texts of the 19 Details fields, in the order 1012 to 1030.
std::vector<std::string> detailsFields(QWidget* window) {
    // findChildren follows the order of the child widgets, not their identifiers, so the result
    // matches the table of files just as long as the fields are created in that order.
    std::vector<std::string> out;
    for (QLineEdit* e : window->findChildren<QLineEdit*>()) out.push_back(e->text().toStdString());
    return out;
}

// The action of menu 129 with the given item text ("&File" / "&Details").
QAction* menuAction(RepairDialog& dialog, const QString& menu, const QString& item) {
    // Both texts are compared whole, with the ampersand of the mnemonic, so a changed mnemonic
    // counts as a missing item. The result is nullptr when the menu bar, the menu or the item is
    // absent.
    auto* bar = dialog.window()->findChild<QMenuBar*>();
    if (!bar) return nullptr;
    for (QAction* top : bar->actions()) {
        // An entry of the bar without a menu of its own is skipped, because its menu pointer would
        // be null in the inner loop.
        if (top->text() != menu || !top->menu()) continue;
        for (QAction* a : top->menu()->actions())
            if (a->text() == item) return a;
    }
    return nullptr;
}

QPushButton* button(RepairDialog& dialog, int id) {
    // Gives nullptr both for an unknown control and for one that is not a push button, so callers
    // check one value for both.
    return qobject_cast<QPushButton*>(dialog.GetDlgItem(id));
}

// How a command is given: a button click or a menu item.
struct CommandSource {
    // Goes into SCOPED_TRACE, so that a failure inside a loop tells which way of giving the
    // command was being tried.
    const char* name;
    int buttonId;       // 0: use the menu
    // Both texts are used only when buttonId is 0; the button entries leave them empty.
    const char* menu;
    const char* item;
};

// Sends the command through the real button or menu action rather than runCommand, so the wiring
// of the control is tested too. If the command opens a modal window, this returns after that
// window has closed, so handlers for it must be armed beforehand.
void give(RepairDialog& dialog, const CommandSource& source) {
    if (source.buttonId != 0) {
        QPushButton* b = button(dialog, source.buttonId);
        // A fatal failure in this helper ends the helper alone; the calling test goes on and fails
        // at its own expectations.
        ASSERT_NE(b, nullptr);
        b->click();
    } else {
        QAction* a = menuAction(dialog, QString::fromUtf8(source.menu), QString::fromUtf8(source.item));
        ASSERT_NE(a, nullptr) << source.item;
        a->trigger();
    }
}

// Supplies a temporary folder and scripted dialogs for tests of the main window. The archive is
// not written in advance, so each test decides what verdata holds and whether it exists.
class RepairWindowTest : public ::testing::Test {
protected:
    // Runs a fresh main window, calls body once it is shown, and returns
    // the DoModal() result (ui::testing::kStillOpen when body left it open).
    int run(const std::function<void(RepairDialog&)>& body) {
        RepairDialog dialog;
        app.setMainWindow(&dialog);
        const int result = ui::testing::runWhileOpen(dialog, [&](ui::Dialog&) { body(dialog); });
        // Clears the application's pointer while the dialog still exists, since the dialog is
        // destroyed when this function returns.
        app.setMainWindow(nullptr);
        return result;
    }

    // Opens path through the file dialog.
    void openThroughDialog(RepairDialog& dialog, const std::filesystem::path& path) {
        // The answer must be in the queue before the command runs, because the dialog takes it at
        // once; with an empty queue the dialog counts as cancelled.
        files.answers.push_back(path);
        dialog.runCommand(blockmend::kOpenCommand);
    }

    std::vector<std::string> fields(RepairDialog& dialog) {
        return {dialog.GetDlgItemText(blockmend::kPathFieldId),
                dialog.GetDlgItemText(blockmend::kSizeFieldId),
                dialog.GetDlgItemText(blockmend::kBlocksFieldId)};
    }

    ui::ProgressBarWidget* bar(RepairDialog& dialog) {
        // The cast is unchecked, so it relies on this identifier belonging to a progress bar in
        // the main window's template.
        return static_cast<ui::ProgressBarWidget*>(dialog.GetDlgItem(blockmend::kProgressBarId));
    }

    ui::Application app;
    testing_support::TempDir dir;
    // The message recorder and the file dialog recorder live as long as the test, so messages and
    // requests add up over several calls of run unless a test clears them.
    ui::testing::ScriptedMessageBoxes boxes;
    ui::testing::ScriptedFileDialogs files;
    const std::filesystem::path verdata = dir / "verdata.mul";
};

// What the path, size and record count fields show before any archive has been loaded; distinct
// from a size or count of "0".
const std::vector<std::string> kEmptyFields{"", "", ""};

TEST_F(RepairWindowTest, StartsWithNothingLoadedIdleAndTheFocusOnRepair) {
    run([&](RepairDialog& d) {
        EXPECT_FALSE(d.isLoaded());
        EXPECT_EQ(fields(d), kEmptyFields);
        EXPECT_EQ(d.GetDlgItemText(blockmend::kStatusTextId), "Idle");
        EXPECT_EQ(bar(d)->position(), 0);
        EXPECT_EQ(d.window()->windowTitle(), QStringLiteral("BlockMend"));
        // Asks the window for its focus child instead of asking the control for hasFocus(), which
        // would also need the window to be the active one.
        EXPECT_EQ(d.window()->focusWidget(), d.GetDlgItem(blockmend::kRepairButtonId));
        EXPECT_FALSE(d.window()->windowIcon().isNull());
    });
}

TEST_F(RepairWindowTest, OpenCancelledChangesNothing) {
    run([&](RepairDialog& d) {
        d.runCommand(blockmend::kOpenCommand);  // no answer queued: Cancel
        EXPECT_FALSE(d.isLoaded());
        EXPECT_EQ(fields(d), kEmptyFields);
        // Cancelling is no error, so it must not produce a message.
        EXPECT_TRUE(boxes.shown.empty());
    });
    ASSERT_EQ(files.requests.size(), 1u);
    // The request is looked at after the window has closed; the recorder keeps it. The empty
    // initial path belongs to the first Open, as no name has been chosen yet.
    const ui::FileDialogRequest& r = files.requests[0];
    EXPECT_TRUE(r.open);
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].description, "Verdata ");
    EXPECT_EQ(r.filters[0].pattern, "verdata.mul");
    EXPECT_EQ(r.flags, ui::kHideReadOnly | ui::kOverwritePrompt);
    EXPECT_EQ(r.defaultExtension, "");
    EXPECT_EQ(r.initialPath, std::filesystem::path());
    EXPECT_NE(r.owner, nullptr);
}

TEST_F(RepairWindowTest, OpenShowsPathSizeAndRecordCount) {
    testing_support::writeFile(verdata, threeRecordArchive());
    run([&](RepairDialog& d) {
        openThroughDialog(d, verdata);
        EXPECT_TRUE(d.isLoaded());
        EXPECT_EQ(d.openedPath(), verdata);
        // The size is that of the whole file, 4 + 3 * 20 + 100 = 164 bytes, and the count includes
        // the invalid record, since opening removes nothing.
        EXPECT_EQ(fields(d), (std::vector<std::string>{verdata.string(), "164", "3"}));
        EXPECT_TRUE(boxes.shown.empty());
    });
}

TEST_F(RepairWindowTest, FirstOpenOfAFileThatDoesNotLoadReportsItAndLoadsNothing) {
    struct Case {
        const char* name;
        bool create;
    };
    // Two ways to fail, one expected result: a file that exists but is too short and a name that
    // does not exist give the same message.
    for (const Case c : {Case{"two-byte file", true}, Case{"typed name of a missing file", false}}) {
        SCOPED_TRACE(c.name);
        // The recorder belongs to the fixture and is shared by both rounds, so the first round's
        // message has to go before the second is compared.
        boxes.shown.clear();
        const std::filesystem::path path = dir / (std::string(c.name) + ".mul");
        if (c.create) testing_support::writeFile(path, Bytes{1, 0});
        run([&](RepairDialog& d) {
            openThroughDialog(d, path);
            EXPECT_FALSE(d.isLoaded());
            EXPECT_EQ(fields(d), kEmptyFields);
            EXPECT_EQ(boxes.lines(), std::vector<std::string>{"error: Cannot open specified verdata file!"});
            // The owner makes the message box modal to the main window instead of standing alone.
            EXPECT_EQ(boxes.shown.at(0).owner, &d);
        });
    }
}

TEST_F(RepairWindowTest, OpenWhileLoadedReloadsWithoutADialog) {
    testing_support::writeFile(verdata, threeRecordArchive());
    run([&](RepairDialog& d) {
        openThroughDialog(d, verdata);
        // The file changes on disk: one more record, 10 more bytes.
        testing_support::writeFile(
            verdata, testing_support::archiveWithBlocks({Block{2, 7, testing_support::pattern(40, 1)},
                                                         Block{0, 12, testing_support::pattern(30, 2)},
                                                         Block{40, 1, testing_support::pattern(30, 3)},
                                                         Block{4, 9, testing_support::pattern(10, 4)}}));
        // An archive is loaded, so Open reads the same path again; no answer is queued, and a
        // dialog would therefore show up as a second request.
        d.runCommand(blockmend::kOpenCommand);
        EXPECT_EQ(files.requests.size(), 1u);  // only the first Open asked
        // The fourth record adds 20 bytes and its block 10: 4 + 4 * 20 + 110 = 194.
        EXPECT_EQ(fields(d), (std::vector<std::string>{verdata.string(), "194", "4"}));
        EXPECT_TRUE(d.isLoaded());
    });
}

TEST_F(RepairWindowTest, FailedReloadForgetsThePathButKeepsTheFields) {
    testing_support::writeFile(verdata, threeRecordArchive());
    run([&](RepairDialog& d) {
        openThroughDialog(d, verdata);
        // Cuts the file down to two bytes under the loaded window, so that the reload has to fail
        // where the first load succeeded.
        testing_support::writeFile(verdata, Bytes{3, 0});
        d.runCommand(blockmend::kOpenCommand);
        EXPECT_EQ(files.requests.size(), 1u);
        // The state and the display part here: nothing is loaded any more, yet the fields still
        // show the last archive that was. Code that needs an archive must ask isLoaded() and not
        // look at the fields.
        EXPECT_FALSE(d.isLoaded());
        EXPECT_EQ(fields(d), (std::vector<std::string>{verdata.string(), "164", "3"}));
        // Shows that the commands follow the state and not the fields: Details refuses although a
        // path is on view.
        d.runCommand(blockmend::kDetailsButtonId);
        EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"error: Cannot open specified verdata file!",
                                                           "error: No verdata loaded!"}));
        // The next Open asks again, starting from the name chosen last time.
        d.runCommand(blockmend::kOpenCommand);
        // Three Opens but two requests, because the middle one was a reload. This last dialog has
        // no answer queued and so ends as a cancel.
        ASSERT_EQ(files.requests.size(), 2u);
        EXPECT_EQ(files.requests[1].initialPath, verdata);
    });
}

// Each of these three tables holds the button first and the menu item second. The dump test picks
// entries by index, and the refusal test takes exactly two from each table, so a third entry would
// be left out there without notice.
const CommandSource kDetailsSources[] = {{"button Details", blockmend::kDetailsButtonId, "", ""},
                                         {"menu File, Details", 0, "&File", "&Details"}};
const CommandSource kDumpSources[] = {{"button Dump...", blockmend::kDumpButtonId, "", ""},
                                      {"menu File, Dump...", 0, "&File", "D&ump..."}};
const CommandSource kRepairSources[] = {{"button Repair", blockmend::kRepairButtonId, "", ""},
                                        {"menu File, Repair", 0, "&File", "&Repair"}};

TEST_F(RepairWindowTest, DetailsDumpAndRepairRefuseWhileNothingIsLoaded) {
    std::vector<CommandSource> sources;
    // The arrays have the same size and decay to pointers, which lets one loop join them; the end
    // of each is therefore given by hand as group + 2. Six sources result.
    for (const auto* group : {kDetailsSources, kDumpSources, kRepairSources})
        sources.insert(sources.end(), group, group + 2);
    run([&](RepairDialog& d) {
        for (const CommandSource& s : sources) {
            SCOPED_TRACE(s.name);
            // Each command must give its own message, so the list starts empty for every source.
            boxes.shown.clear();
            give(d, s);
            EXPECT_EQ(boxes.lines(), std::vector<std::string>{"error: No verdata loaded!"});
            EXPECT_EQ(d.GetDlgItemText(blockmend::kStatusTextId), "Idle");
            EXPECT_EQ(bar(d)->position(), 0);
            EXPECT_FALSE(d.isLoaded());
        }
        // Looks for a Details window that was opened in spite of the message.
        EXPECT_EQ(shownWindow(QStringLiteral("Details")), nullptr);
    });
    // Dump has to check for a loaded archive before it asks where to save.
    EXPECT_TRUE(files.requests.empty());  // not even the save dialog
}

TEST_F(RepairWindowTest, DetailsFromButtonAndMenuShowTheRecordsOfEachFile) {
    // The first number of each row is the file. The rows for file 2 are not adjacent, so the count
    // has to go through the whole index rather than over one run of equal files.
    testing_support::writeFile(verdata, testing_support::archiveBytes({
                                            {2, 1, 0, 0, 0},
                                            {2, 2, 0, 0, 0},
                                            {30, 1, 0, 0, 0},
                                            {31, 1, 0, 0, 0},
                                            {20, 1, 0, 0, 0},  // counted in no field
                                            {2, 3, 0, 0, 0},
                                        }));
    std::vector<std::string> expected(archive::kFileIdCount, "0");
    // Positions are those of the table, not file numbers: file 2 has three records at position 2,
    // while files 30 and 31 stand at positions 17 and 18, the last two.
    expected[2] = "3";
    expected[17] = "1";
    expected[18] = "1";
    run([&](RepairDialog& d) {
        openThroughDialog(d, verdata);
        for (const CommandSource& s : kDetailsSources) {
            SCOPED_TRACE(s.name);
            std::vector<std::string> shown;
            // Armed anew for every source, because the helper handles one window and then deletes
            // its timer.
            auto seen = whenShown(QStringLiteral("Details"), [&](QWidget* w) { shown = detailsFields(w); });
            give(d, s);
            EXPECT_TRUE(*seen);
            EXPECT_EQ(shown, expected);
            EXPECT_TRUE(d.isLoaded());
        }
    });
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(DetailsDialogTest, EachFieldShowsItsFileAndItsLabelStandsToTheLeft) {
    // Records of file identifier i + 1 for the i-th table entry: every
    // field shows a different number.
    std::vector<archive::IndexEntry> records;
    // Entry 0 gets one record, entry 1 two, and so on; with 19 entries that makes 190 records. Two
    // fields in swapped places would therefore show the wrong numbers, which equal counts would
    // hide.
    for (std::size_t i = 0; i < archive::kFileIdCount; ++i)
        for (std::size_t k = 0; k <= i; ++k)
            records.push_back({archive::FileIdTable[i].id, static_cast<std::int32_t>(k), 0, 0, 0});
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "v.mul", testing_support::archiveBytes(records));
    archive::BlockArchive archive;
    ASSERT_TRUE(archive.load(dir / "v.mul").ok());

    // The dialog is built straight from an archive, without a main window, so the archive has to
    // stay alive until the dialog has closed.
    blockmend::DetailsDialog details(archive);
    const int result = ui::testing::runWhileOpen(details, [&](ui::Dialog& d) {
        for (std::size_t i = 0; i < archive::kFileIdCount; ++i) {
            const int id = blockmend::kFirstDetailsFieldId + static_cast<int>(i);
            SCOPED_TRACE(archive::FileIdTable[i].name);
            EXPECT_EQ(d.GetDlgItemText(id), std::to_string(i + 1));
            auto* field = qobject_cast<QLineEdit*>(d.GetDlgItem(id));
            // Inside the callback a fatal failure leaves the callback, not the test; it keeps the
            // null pointer from being used in the checks after it.
            ASSERT_NE(field, nullptr);
            EXPECT_TRUE(field->isReadOnly());
            EXPECT_TRUE(field->alignment() & Qt::AlignRight);
            // The label with the file's name sits left of the field, on its row.
            QLabel* label = nullptr;
            // The label is found by its text, since nothing else ties it to the field. Should two
            // labels have the same text, the last one counts.
            for (QLabel* l : d.window()->findChildren<QLabel*>())
                if (l->text() == QString::fromUtf8(archive::FileIdTable[i].name)) label = l;
            ASSERT_NE(label, nullptr);
            const QRect f = field->geometry();
            const QRect l = label->geometry();
            // Together these two limits keep the label's right edge less than 20 pixels from the
            // field, so that it cannot overlap the field or drift to another column.
            EXPECT_LT(l.right(), f.left());
            EXPECT_GT(l.right(), f.left() - 20);
            // The label may reach up to 2 pixels below the field and still count as standing on
            // its row.
            EXPECT_TRUE(l.top() >= f.top() && l.bottom() <= f.bottom() + 2);
        }
        QTest::keyClick(d.window(), Qt::Key_Escape);
    });
    // Escape must end the window as a cancel; a window left open by the callback would give
    // another result.
    EXPECT_EQ(result, ui::kIdCancel);
}

TEST_F(RepairWindowTest, DumpFromButtonAndMenuWritesTheReportThroughTheSaveDialog) {
    testing_support::writeFile(verdata, threeRecordArchive());
    run([&](RepairDialog& d) {
        openThroughDialog(d, verdata);
        const std::filesystem::path first = dir / "report";  // no extension added
        const std::filesystem::path second = dir / "second.txt";
        // Answers are queued one at a time, just before the Dump that takes them. The third Dump
        // finds the queue empty and so is cancelled.
        files.answers.push_back(first);
        give(d, kDumpSources[0]);
        files.answers.push_back(second);
        give(d, kDumpSources[1]);
        give(d, kDumpSources[0]);  // cancelled: nothing written, nothing said
        EXPECT_EQ(boxes.lines(), (std::vector<std::string>{"done: VERDATA SUCCESSFULLY DUMPED",
                                                           "done: VERDATA SUCCESSFULLY DUMPED"}));
        // Nothing in the window changed.
        EXPECT_EQ(fields(d), (std::vector<std::string>{verdata.string(), "164", "3"}));
        EXPECT_EQ(d.GetDlgItemText(blockmend::kStatusTextId), "Idle");
        EXPECT_TRUE(d.isLoaded());
    });
    ASSERT_EQ(files.requests.size(), 4u);  // the Open and three Dumps
    // Starts at 1 because request 0 is the Open. The cancelled Dump is checked too: it must have
    // offered the same filter and flags.
    for (std::size_t i = 1; i < 4; ++i) {
        const ui::FileDialogRequest& r = files.requests[i];
        EXPECT_FALSE(r.open);
        ASSERT_EQ(r.filters.size(), 1u);
        EXPECT_EQ(r.filters[0].description, "Text file (*.txt)");
        EXPECT_EQ(r.filters[0].pattern, "*.txt");
        EXPECT_EQ(r.flags, ui::kHideReadOnly | ui::kOverwritePrompt);
        EXPECT_EQ(r.defaultExtension, "");
        EXPECT_NE(r.owner, nullptr);
    }
    // One dialog, reused: the first run starts beside the archive, every
    // later one with the name chosen last time.
    EXPECT_EQ(files.requests[1].initialPath, dir / "verdata.txt");
    // The name chosen by the first Dump comes back unchanged, without an extension, since the
    // dialog has no default extension to add.
    EXPECT_EQ(files.requests[2].initialPath, dir / "report");
    EXPECT_EQ(files.requests[3].initialPath, dir / "second.txt");

    for (const char* name : {"report", "second.txt"}) {
        const Bytes report = testing_support::readFile(dir / name);
        const std::string text(report.begin(), report.end());
        // rfind with start position 0 can match at the very beginning alone, so this tests that
        // the report starts with these lines. The fields end in CR LF, not a bare line feed.
        EXPECT_EQ(text.rfind("File:     " + verdata.string() + "\r\nRecords:  3\r\n\r\n", 0), 0u) << name;
        std::size_t lines = 0;
        // Counts line ends, not lines; moving on by 2 steps over the pair just found. The header
        // checked above accounts for three of the 33.
        for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
            ++lines;
        EXPECT_EQ(lines, 33u) << name;
    }
}

TEST_F(RepairWindowTest, RepairThroughTheWindowEndsWithTheRepairedFileReloaded) {
    testing_support::writeFile(verdata, threeRecordArchive());
    for (const CommandSource& s : kRepairSources) {
        SCOPED_TRACE(s.name);
        // The round before has replaced the archive with a repaired one, so the damaged one is
        // written again; otherwise the second round would find nothing to delete.
        testing_support::writeFile(verdata, threeRecordArchive());
        boxes.shown.clear();
        run([&](RepairDialog& d) {
            openThroughDialog(d, verdata);
            // While the summary is up: the fields emptied and the status
            // idle, the new file already in place.
            std::vector<std::string> duringSummary;
            // Called when the summary would appear, in the middle of the command. That is the one
            // moment at which the state between the repair and the reload can be seen from a test.
            boxes.onShow = [&](const ui::MessageRequest&) {
                duringSummary = {d.GetDlgItemText(blockmend::kStatusTextId),
                                 std::to_string(bar(d)->position()), std::to_string(bar(d)->high()),
                                 d.GetDlgItemText(blockmend::kPathFieldId),
                                 testing_support::fileExists(dir / "verdata.mulX") ? "X exists" : "no X"};
            };
            give(d, s);
            // The callback refers to a local of this lambda and the recorder outlives it, so it
            // has to be removed before the local goes away.
            boxes.onShow = nullptr;
            // The bar's range is 2, for the two valid blocks, and its position is already back at
            // 0. The missing verdata.mulX shows that the new file has been renamed before the user
            // is told of success.
            EXPECT_EQ(duringSummary, (std::vector<std::string>{"Idle", "0", "2", "", "no X"}));
            EXPECT_EQ(boxes.lines(),
                      std::vector<std::string>{"done: VERDATA SUCCESSFULLY REPAIRED\r\r2 blocks sorted\r"
                                               "1 invalid blocks deleted\r\rOld verdata renamed to "
                                               "verdata.mul.bak"});
            // Reloaded: 4 + 2 * 20 + 70 bytes, two records.
            EXPECT_TRUE(d.isLoaded());
            EXPECT_EQ(fields(d), (std::vector<std::string>{verdata.string(), "114", "2"}));
            EXPECT_EQ(d.GetDlgItemText(blockmend::kStatusTextId), "Idle");
            // The reload leaves the range of the bar as the repair set it; it is the position that
            // returns to 0.
            EXPECT_EQ(bar(d)->position(), 0);
            EXPECT_EQ(bar(d)->high(), 2);
            EXPECT_EQ(files.requests.size(), 1u);  // the reload asked nothing
            // Details now shows the repaired archive.
            std::vector<std::string> shown;
            auto seen = whenShown(QStringLiteral("Details"), [&](QWidget* w) { shown = detailsFields(w); });
            // Checks that the loaded index is the new one and not just the fields: files 0 and 2
            // each show one record.
            d.runCommand(blockmend::kDetailsCommand);
            ASSERT_TRUE(*seen);
            EXPECT_EQ(shown.at(0), "1");
            EXPECT_EQ(shown.at(2), "1");
        });
        // Every round expects a single request, so the Open of this round must not be counted in
        // the next.
        files.requests.clear();
        // In the second round a backup from the first is already there, so this also covers a
        // repair whose backup name is taken.
        EXPECT_EQ(testing_support::readFile(dir / "verdata.mul.bak"), threeRecordArchive());
        EXPECT_FALSE(testing_support::fileExists(dir / "verdata.mulX"));
        const auto records = testing_support::recordsOf(testing_support::readFile(verdata));
        ASSERT_EQ(records.size(), 2u);
        // The archive was written with file 2 before file 0, so this order is the work of the
        // repair.
        EXPECT_EQ(records[0].file, 0);
        EXPECT_EQ(records[1].file, 2);
    }
}

// Another program rewrites the opened file in place after it was loaded,
// keeping its size and modification time (as "cp -p" over it does): Repair
// works on what the file holds now, never on the old index over the new
// bytes, and the window shows the repaired new content.
TEST_F(RepairWindowTest, RepairOfAFileRewrittenSinceItWasOpenedWorksOnWhatItHoldsNow) {
    const Bytes first = threeRecordArchive();
    // The same layout, other bytes in the blocks and a valid third record.
    const Bytes second = testing_support::archiveWithBlocks({
        Block{2, 7, testing_support::pattern(40, 7)},
        Block{0, 12, testing_support::pattern(30, 8)},
        Block{3, 1, testing_support::pattern(30, 9)},
    });
    // The premise of the test: were the sizes different, the change could be noticed from the size
    // alone and the test would prove less.
    ASSERT_EQ(first.size(), second.size());
    testing_support::writeFile(verdata, first);
    run([&](RepairDialog& d) {
        openThroughDialog(d, verdata);
        // Taken after the load, so it is the time that the window could have remembered.
        const auto loadedTime = std::filesystem::last_write_time(verdata);
        {
            // Mode "r+b" overwrites the bytes of the existing file without cutting or replacing
            // it. A handle that the window still holds therefore sees the new bytes, which a newly
            // created file under the same name would not show.
            std::FILE* f = std::fopen(verdata.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(second.data(), 1, second.size(), f), second.size());
            std::fclose(f);
        }
        // Must come after fclose, because the buffered bytes may reach the file as late as that
        // and would set a new modification time.
        std::filesystem::last_write_time(verdata, loadedTime);
        give(d, kRepairSources[0]);
        // Three sorted and none deleted is the result for the new content; the index read at
        // opening would have given two and one.
        EXPECT_EQ(boxes.lines(),
                  std::vector<std::string>{"done: VERDATA SUCCESSFULLY REPAIRED\r\r3 blocks sorted\r"
                                           "0 invalid blocks deleted\r\rOld verdata renamed to "
                                           "verdata.mul.bak"});
        EXPECT_EQ(fields(d), (std::vector<std::string>{verdata.string(), "164", "3"}));
    });
    // The backup also has to hold the bytes found at the time of the repair, not those read when
    // the file was opened.
    EXPECT_EQ(testing_support::readFile(dir / "verdata.mul.bak"), second);
    const Bytes repaired = testing_support::readFile(verdata);
    const auto records = testing_support::recordsOf(repaired);
    ASSERT_EQ(records.size(), 3u);
    // After sorting, record 0 belongs to file 0. Its block must be the new pattern 8; pattern 2
    // would be the old content, and any other bytes would mean that the record points to the wrong
    // place.
    EXPECT_EQ(Bytes(repaired.begin() + records[0].offset, repaired.begin() + records[0].offset + records[0].size),
              testing_support::pattern(30, 8));
}

TEST_F(RepairWindowTest, HelpAboutAndTheSystemMenuItemOpenTheSameAboutBox) {
    run([&](RepairDialog& d) {
        // Shared by both ways of opening the box, so that they are held to the same content. It
        // tells the picture from the texts by whether a label has a pixmap, and expects the two
        // texts in the order of their creation.
        auto check = [](QWidget* w) {
            QStringList texts;
            for (QLabel* l : w->findChildren<QLabel*>()) {
                if (!l->pixmap(Qt::ReturnByValue).isNull()) {
                    EXPECT_EQ(l->pixmap(Qt::ReturnByValue).size(), QSize(69, 97));
                } else {
                    texts << l->text();
                }
            }
            EXPECT_EQ(texts, (QStringList{QStringLiteral("BlockMend version " BLOCKTOOLS_WINDOW_VERSION),
                                          QString::fromUtf8(blockmend::kAboutCreditText)}));
        };
        {
            SCOPED_TRACE("menu Help, About");
            auto seen = whenShown(QStringLiteral("About BlockMend"), check);
            QAction* about = menuAction(d, QStringLiteral("&Help"), QStringLiteral("&About"));
            ASSERT_NE(about, nullptr);
            // Does not return before the box has been closed, which whenShown does from inside the
            // box's own loop; hence the flag can be read on the next line.
            about->trigger();
            EXPECT_TRUE(*seen);
        }
        {
            SCOPED_TRACE("system menu item");
            // Without a native system menu the item is offered in the
            // window's context menu.
            bool offered = false;
            auto seen = whenShown(QStringLiteral("About BlockMend"), check);
            // The context menu runs its own event loop while sendEvent below is still busy, so the
            // choice has to be scheduled beforehand. At 0 ms it runs as soon as that loop starts.
            QTimer::singleShot(0, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu) return;
                for (QAction* a : menu->actions()) {
                    if (a->text() == QString::fromUtf8(blockmend::kAboutSystemMenuText)) {
                        offered = true;
                        // The item is made active first because Return chooses the active item,
                        // and this test does not depend on which one the menu starts with.
                        menu->setActiveAction(a);
                        QTest::keyClick(menu, Qt::Key_Return);
                    }
                }
                // Without a choice the menu would stay open and sendEvent would not return;
                // closing it lets the test fail at the check of offered.
                if (!offered) menu->close();
            });
            // The event carries the same point twice, in the window's coordinates and on the
            // screen, as a real right click near the top left corner would.
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    d.window()->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(d.window(), &event);
            EXPECT_TRUE(offered);
            EXPECT_TRUE(*seen);
        }
        EXPECT_TRUE(d.isRunning());  // About leaves the main window open
    });
}

TEST_F(RepairWindowTest, MenuHoldsTheFileAndHelpItemsWithTheirMnemonics) {
    run([&](RepairDialog& d) {
        auto* bar = d.window()->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr);
        QStringList shown;
        for (QAction* top : bar->actions()) {
            shown << top->text();
            // A separator has no useful text, so it is written as "-". Titles and items go into
            // one flat list, which fixes the order of the menus along with that of their items.
            for (QAction* a : top->menu()->actions()) shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
        }
        EXPECT_EQ(shown, (QStringList{"&File", "&Open...", "-", "&Details", "D&ump...", "-", "&Repair", "-",
                                      "E&xit", "&Help", "&About"}));
        // The menu bar stands above the client area.
        for (QWidget* control : {d.GetDlgItem(blockmend::kPathFieldId), d.GetDlgItem(blockmend::kRepairButtonId)}) {
            // The controls are children of an inner widget, so their positions are converted to
            // the window's coordinates before they are compared with the bar.
            const QPoint top = control->mapTo(d.window(), QPoint(0, 0));
            EXPECT_GE(top.y(), bar->geometry().bottom());
        }
    });
}

// The read-only fields sit inside a group box that comes later in the
// template; a click still reaches them, gives them a caret and lets the
// keys scroll and select a path longer than the field, and the context menu
// offers Copy. They stay out of the tab order.
TEST_F(RepairWindowTest, ReadOnlyFieldsTakeAClickScrollSelectAndCopy) {
    // Two folder names of 60 characters make the path wider than the field, which the scrolling
    // check needs; the width is asserted again further down.
    const std::filesystem::path deep = dir / std::string(60, 'd') / std::string(60, 'e');
    std::filesystem::create_directories(deep);
    const std::filesystem::path longPath = deep / "verdata.mul";
    testing_support::writeFile(longPath, threeRecordArchive());
    run([&](RepairDialog& d) {
        openThroughDialog(d, longPath);
        // The click goes through the native window handle, and that needs a window that is really
        // on view.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.window()));
        auto* field = qobject_cast<QLineEdit*>(d.GetDlgItem(blockmend::kPathFieldId));
        ASSERT_NE(field, nullptr);
        for (int id : {blockmend::kPathFieldId, blockmend::kSizeFieldId, blockmend::kBlocksFieldId}) {
            SCOPED_TRACE(id);
            QWidget* item = d.GetDlgItem(id);
            const QPoint centre = item->mapTo(d.window(), item->rect().center());
            // childAt returns the topmost child at the point. A group box lying over the fields
            // would be found here in their place and would swallow the click.
            EXPECT_EQ(d.window()->childAt(centre), item);
            // ClickFocus takes the focus from the mouse but not from Tab, which is what keeps the
            // fields out of the tab order.
            EXPECT_EQ(item->focusPolicy(), Qt::ClickFocus);
        }
        // A real click, routed through the window as the system routes it.
        const QPoint centre = field->mapTo(d.window(), field->rect().center());
        // Sending the click to the field itself would skip the search for the widget under the
        // mouse, and a covered field would then pass.
        QTest::mouseClick(d.window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        EXPECT_TRUE(field->hasFocus());
        const int length = static_cast<int>(field->text().size());
        // Makes sure that the text really does not fit; otherwise the check of the scrolling would
        // hold without any scrolling.
        ASSERT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->width());
        QTest::keyClick(field, Qt::Key_End);
        EXPECT_EQ(field->cursorPosition(), length);
        field->repaint();  // the field scrolls as it paints
        EXPECT_TRUE(field->rect().contains(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center()));  // scrolled to the file name
        // Selects backwards from the end, where the End key left the caret, so the whole path is
        // selected and not just the part on view.
        QTest::keyClick(field, Qt::Key_Home, Qt::ShiftModifier);
        EXPECT_EQ(field->selectedText(), QString::fromStdString(longPath.string()));
        EXPECT_EQ(field->text().toStdString(), longPath.string());  // read-only still

        QContextMenuEvent event(QContextMenuEvent::Mouse, field->rect().center(),
                                field->mapToGlobal(field->rect().center()));
        QApplication::sendEvent(field, &event);
        QStringList offered;
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // Item texts may have a mnemonic and, after a tab, a shortcut: "&Copy\tCtrl+C" becomes
            // "Copy". Disabled items are left out, so Copy has to be usable and not just listed;
            // the selection made above is what enables it.
            for (QAction* a : menu->actions())
                if (a->isEnabled() && !a->isSeparator())
                    offered << a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
            // Closed by hand so that the popup does not stay active and take the input meant for
            // the window.
            menu->close();
        }
        EXPECT_TRUE(offered.contains(QStringLiteral("Copy"))) << offered.join(QLatin1Char(',')).toStdString();
    });
}

// The menu bar spans the window when the user widens it.
TEST_F(RepairWindowTest, MenuBarStretchesWithTheWindow) {
    run([&](RepairDialog& d) {
        auto* bar = d.window()->findChild<QMenuBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->width(), d.window()->width());
        d.window()->resize(d.window()->width() + 200, d.window()->height() + 50);
        // Lets the resize and whatever it sets off take effect before the bar is measured again.
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->width(), d.window()->width());
        EXPECT_EQ(bar->y(), 0);
    });
}

// Shift+F10 and the menu key open the window menu with its first item
// selected, so Enter chooses "About blockmend...".
TEST_F(RepairWindowTest, KeyboardOpensTheWindowMenuWithItsFirstItemSelected) {
    // The two usual ways to ask for a context menu from the keyboard; neither gives a mouse
    // position, and both must lead to the same selection.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_F10, Qt::ShiftModifier},
                                                              {Qt::Key_Menu, Qt::NoModifier}};
    for (const auto& [key, mods] : keys) {
        SCOPED_TRACE(QKeySequence(key | mods).toString().toStdString());
        run([&](RepairDialog& d) {
            // The starting text and "(none)" below keep two failures apart in the output: no menu
            // came up, or one came up without a selected item.
            QString selected = QStringLiteral("(no menu)");
            // No inspection is needed, so null is passed; the helper still closes the box, without
            // which the key click below would not return.
            auto seen = whenShown(QStringLiteral("About BlockMend"), nullptr);
            // Set before the key is sent, since the menu's loop runs inside that key click. Return
            // is pressed without choosing an item first, so About opens only if the menu had
            // selected it already.
            QTimer::singleShot(20, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu) return;
                selected = menu->activeAction() ? menu->activeAction()->text() : QStringLiteral("(none)");
                QTest::keyClick(menu, Qt::Key_Return);
            });
            // The key goes to the Repair button, which has the focus at the start, and so also
            // shows that the button does not keep the key for itself.
            QTest::keyClick(d.GetDlgItem(blockmend::kRepairButtonId), key, mods);
            EXPECT_EQ(selected, QString::fromUtf8(blockmend::kAboutSystemMenuText));
            EXPECT_TRUE(*seen);
        });
    }
}

TEST_F(RepairWindowTest, ExitEscapeAndTheCloseBoxEndTheWindow) {
    // The ways are kept as functions, because each reaches the window by a different route: a menu
    // action, a key and a close request.
    const std::vector<std::pair<const char*, std::function<void(RepairDialog&)>>> ways = {
        {"menu File, Exit",
         [](RepairDialog& d) { menuAction(d, QStringLiteral("&File"), QStringLiteral("E&xit"))->trigger(); }},
        {"Escape", [](RepairDialog& d) { QTest::keyClick(d.window(), Qt::Key_Escape); }},
        {"close box", [](RepairDialog& d) { d.window()->close(); }},
    };
    testing_support::writeFile(verdata, threeRecordArchive());
    for (const auto& [name, how] : ways) {
        SCOPED_TRACE(name);
        // The archive is loaded first, so the check covers leaving with an open file, which must
        // raise no question.
        const int result = run([&](RepairDialog& d) {
            openThroughDialog(d, verdata);
            how(d);
        });
        // All three ways must end the modal loop with the cancel result; a window that stayed open
        // would give kStillOpen.
        EXPECT_EQ(result, ui::kIdCancel);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

#ifdef __linux__
// True when this process holds path open.
bool heldOpen(const std::filesystem::path& path) {
    // On Linux every entry of this folder is a symbolic link to what the descriptor refers to.
    // With the error_code an unreadable folder gives an empty loop, and so false, instead of an
    // exception.
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        // A descriptor can vanish between the listing and this call; the failed read then gives an
        // empty path, which matches nothing. The comparison is by text, so path has to be written
        // as the system resolves it, without links in it.
        if (std::filesystem::read_symlink(fd.path(), linkError) == path) return true;
    }
    return false;
}

TEST_F(RepairWindowTest, TheLoadedFileIsClosedWhenTheWindowIsDestroyed) {
    testing_support::writeFile(verdata, threeRecordArchive());
    {
        // The inner block sets the moment of destruction, so that the check after it sees the
        // state without the dialog.
        RepairDialog dialog;
        ui::testing::runWhileOpen(dialog, [&](ui::Dialog&) {
            openThroughDialog(dialog, verdata);
            // Proves that heldOpen can find the file at all; without this the later check would
            // also pass if it never found anything.
            EXPECT_TRUE(heldOpen(verdata));
            dialog.runCommand(blockmend::kExitCommand);
        });
    }
    EXPECT_FALSE(heldOpen(verdata));
}
#endif

TEST_F(RepairWindowTest, EnterPressesRepair) {
    // Nothing is loaded, so the refusal of Repair is the visible sign that Enter reached it.
    // Return goes to the window, not to the button.
    run([&](RepairDialog& d) { QTest::keyClick(d.window(), Qt::Key_Return); });
    EXPECT_EQ(boxes.lines(), std::vector<std::string>{"error: No verdata loaded!"});
}

// Every control of each window lies inside the client area, and every
// static text fits its box: nothing is clipped.
TEST(RepairLayoutTest, ControlsFitTheirWindowsAndTextsFitTheirBoxes) {
    // Details needs an archive to be built from; an empty one is enough here, as the layout does
    // not depend on the counts.
    archive::BlockArchive empty;
    blockmend::RepairDialog main;
    blockmend::DetailsDialog details(empty);
    blockmend::AboutDialog about;
    // The element type is spelled out because the three pointers have different types and need the
    // common base.
    for (ui::Dialog* dialog : std::initializer_list<ui::Dialog*>{&main, &details, &about}) {
        SCOPED_TRACE(dialog->dialogTemplate().caption);
        ui::testing::runWhileOpen(*dialog, [](ui::Dialog& d) {
            QWidget* window = d.window();
            QWidget* client = nullptr;
            // The direct children are the menu bar, if the window has one, and the client widget
            // that holds the controls. The loop keeps the last child that is not a menu bar.
            for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (!qobject_cast<QMenuBar*>(w)) client = w;
            ASSERT_NE(client, nullptr);
            EXPECT_TRUE(window->rect().contains(client->geometry()));
            const auto controls = client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            // Each control of the template must have become one direct child; a control nested in
            // another or not created would otherwise escape the checks below.
            EXPECT_EQ(controls.size(), static_cast<qsizetype>(d.dialogTemplate().controls.size()));
            for (QWidget* w : controls) {
                EXPECT_TRUE(client->rect().contains(w->geometry())) << w->metaObject()->className();
                // Labels without text, such as the one with the picture, have nothing to measure.
                if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
                    // Measures the text as one line in the label's own font, so a label that is
                    // meant to wrap would fail here.
                    EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width())
                        << l->text().toStdString();
                    EXPECT_LE(l->fontMetrics().height(), l->height()) << l->text().toStdString();
                }
            }
        });
    }
}

TEST(RepairAppTest, RunsTheMainWindowAndEndsWhenItCloses) {
    blockmend::RepairApp app;
    std::string caption;
    // InitInstance runs the window and blocks until it closes, so the key that closes it is
    // scheduled first. It fires once the event loop is running.
    QTimer::singleShot(0, [&] {
        ui::Dialog* main = ui::mainWindow();
        // Without a main window the callback returns with the caption still empty, and the
        // comparison below would report that.
        if (!main || !main->window()) return;
        caption = main->window()->windowTitle().toStdString();
        QTest::keyClick(main->window(), Qt::Key_Escape);
    });
    // InitInstance gives false even after a normal run: the work is done when the window has
    // closed, and no further message loop is wanted.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(caption, "BlockMend");
    EXPECT_EQ(app.registryKey(), "Local AppWizard-Generated Applications");
    // The pointer to the window must be gone when InitInstance returns, since the window no longer
    // exists.
    EXPECT_EQ(app.mainWindow(), nullptr);
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral(BLOCKTOOLS_VERSION));
}

// blockmend FILE: the window opens and then opens FILE as the Open command
// would; a FILE that does not load gives the usual message and leaves the
// fields empty; anything else on the command line ends the program with
// exit code 2 before a window is made.
TEST(RepairAppTest, OpensTheFileNamedOnTheCommandLine) {
    testing_support::TempDir dir;
    const std::filesystem::path archive = dir / "verdata.mul";
    testing_support::writeFile(archive, threeRecordArchive());
    // Two bytes are too few for an archive, so this file exists but does not load.
    testing_support::writeFile(dir / "short.mul", std::string("ab"));
    // A command line and its results. For the refused ones windowShown is false and fields is
    // empty, which differs from three empty texts: the fields were never read.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool windowShown;
        std::vector<std::string> fields;
        std::vector<std::string> messages;
        int exitCode;
    };
    const Case cases[] = {
        {"an archive", {archive.string()}, true, {archive.string(), "164", "3"}, {}, 0},
        {"a file that does not load", {(dir / "short.mul").string()}, true, {"", "", ""},
         {"error: Cannot open specified verdata file!"}, 0},
        {"a missing file", {(dir / "missing.mul").string()}, true, {"", "", ""},
         {"error: Cannot open specified verdata file!"}, 0},
        {"an unknown option", {"--frobnicate"}, false, {}, {}, 2},
        {"two files", {archive.string(), archive.string()}, false, {}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New recorders and a new application in each round, so that messages, requests and the
        // exit code belong to one command line.
        ui::testing::ScriptedMessageBoxes boxes;
        ui::testing::ScriptedFileDialogs files;
        blockmend::RepairApp app;
        app.setArguments(c.args);
        bool shown = false;
        std::vector<std::string> seenFields;
        // Once the window runs, and one round later (after the file given
        // at start has been opened or refused): read the fields and close.
        QTimer poll;
        // Counts the ticks at which the window runs and is busy with no command. The conditions
        // are tested from left to right, so a tick that finds no window or a running command is
        // not counted.
        int roundsRunning = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            ui::Dialog* main = ui::mainWindow();
            // The first idle tick may come before the file given at start has been opened, so the
            // fields are read at the second.
            if (!main || !main->isRunning() || main->commandRunning() || ++roundsRunning < 2) return;
            poll.stop();
            shown = true;
            for (int id : {blockmend::kPathFieldId, blockmend::kSizeFieldId, blockmend::kBlocksFieldId})
                seenFields.push_back(main->GetDlgItemText(id));
            // Escape a moment later, from the window's own loop.
            QTimer::singleShot(50, main->window(), [main] { QTest::keyClick(main->window(), Qt::Key_Escape); });
        });
        // Started before InitInstance, which blocks while the window is up. For a refused command
        // line no window runs, so shown keeps its false.
        poll.start(10);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(shown, c.windowShown);
        EXPECT_EQ(seenFields, c.fields);
        EXPECT_EQ(boxes.lines(), c.messages);
        EXPECT_TRUE(files.requests.empty());  // no file dialog
        // InitInstance returns false in every case, so the exit code is what tells a refused
        // command line (2) from a normal end (0).
        EXPECT_EQ(app.exitCode(), c.exitCode);
    }
}

// A file dropped on the window from a file manager is opened.
TEST_F(RepairWindowTest, AFileDroppedOnTheWindowIsOpened) {
    testing_support::writeFile(verdata, threeRecordArchive());
    run([&](RepairDialog& d) {
        // Qt delivers drag events from the system only to widgets that accept drops. The events
        // below are sent directly and would not show that this is switched off.
        ASSERT_TRUE(d.window()->acceptDrops());
        // Both events hold a pointer to this object and do not own it, so it has to outlive them.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(verdata.string()))});
        const QPoint at = d.window()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d.window(), &enter);
        // In a real drag the drop follows only if the entering was accepted, so this step is
        // checked separately from the drop.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Sent directly to the window, and handled before the call returns, so the state can be
        // checked at once.
        QApplication::sendEvent(d.window(), &drop);
        EXPECT_TRUE(d.isLoaded());
        EXPECT_EQ(fields(d), (std::vector<std::string>{verdata.string(), "164", "3"}));
    });
    // The path comes from the dropped data, so the file dialog must not have been asked for one.
    EXPECT_TRUE(files.requests.empty());
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
