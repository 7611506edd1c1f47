// The desktop patcher in a game folder: start-up checks, the loading of the
// archives when the window opens, and Patch, Escape and the close box as a
// user works them, observed through the window's own widgets.
//
// The patcher works on names relative to the current directory, so every
// test runs inside its own temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "blockgraft/patcher_app.h"
#include "blockgraft/patcher_dialog.h"
#include "blocktools/version.h"
#include "tests/support/test_support.h"
#include "ui/qt/widgets.h"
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
using ui::testing::kStillOpen;
using ui::testing::runWhileOpen;

// Expected when anim.mul, map0.mul or statics0.mul is missing or does not open; the other text is
// for patchdata.mul. The game files take precedence: an empty folder lacks all four files and gets
// this message.
const char* const kFolderMessage = "Patcher must be running from the Everrealm folder!";
const char* const kMissingPatchMessage = "Missing file 'patchdata.mul'!";

// The nine bytes of content are made from the seed, so content tells where a merged block came
// from: seeds 1 to 3 mean the existing archive, 20 to 22 the patch, 30 to 32 the rewritten patch.
Block block(std::int32_t file, std::int32_t number, unsigned seed) { return Block{file, number, pattern(9, seed)}; }

// E = 3 existing blocks; the patch replaces one, adds one and holds one
// record with an unknown file identifier.
Bytes existingArchive() { return archiveWithBlocks({block(4, 1, 1), block(4, 2, 2), block(4, 3, 3)}); }
// Three records, two of them valid: record counts and some progress ranges below use 3, while no
// more than two of these blocks reach the output.
Bytes patchArchive() { return archiveWithBlocks({block(4, 2, 20), block(4, 9, 21), block(18, 5, 22)}); }

using Snapshot = std::map<std::string, Bytes>;

// Makes a temporary folder the current directory for the length of a test, so the relative names
// used by the helpers and by the patcher meet in the same place. The helpers write to the current
// directory, whereas snapshot() reads dir_ wherever the test has moved to.
class PatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    // Leaves the folder while dir_ still exists, as members are destroyed after TearDown(). The
    // current directory belongs to the whole process and would otherwise carry over into the next
    // test.
    void TearDown() override { fs::current_path(previous_); }

    // Four bytes are enough for the start-up checks, which these files pass by being there and
    // opening. The initialisation test expects the same bytes again afterwards.
    static void writeGameFiles() {
        for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"}) writeFile(name, std::string("game"));
    }
    // The files land in whichever folder is current, so a test that wants its game folder
    // elsewhere changes directory before calling this.
    static void writeGameFolder(bool withVerdata = true) {
        writeGameFiles();
        if (withVerdata) writeFile("verdata.mul", existingArchive());
        writeFile("patchdata.mul", patchArchive());
    }

    // Every file in the folder with its bytes.
    Snapshot snapshot() const {
        // A folder gets a trailing slash and no contents, so its presence is compared but not what
        // lies inside it.
        Snapshot files;
        for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) {
            // Links are sorted out first because is_regular_file() follows them, and a link to
            // itself leads to no file that could be read. The '@' marks that a link is there.
            if (e.is_symlink()) files[e.path().filename().string()] = Bytes{'@'};
            else if (e.is_regular_file()) files[e.path().filename().string()] = readFile(e.path());
            else files[e.path().filename().string() + "/"] = Bytes{};
        }
        return files;
    }

    testing_support::TempDir dir_;

private:
    fs::path previous_;
};

// ---- Start-up ------------------------------------------------------------

struct StartupRun {
    // Starts as the opposite of what the tests expect, so they pass only when InitInstance() has
    // really returned false.
    bool result = true;
    bool windowShown = false;
    std::string caption;
    std::vector<ui::MessageRequest> messages;
    int exitCode = 0;
    std::string folder;  // the current directory while the window was up
};

// Runs the application's start-up with the given command line. A window
// that opens is ended with Escape.
StartupRun runStartup(std::vector<std::string> args = {}) {
    // InitInstance() does not return while the window is up, so whatever concerns the open window
    // is done from a timer set beforehand. The message boxes are replaced before the application
    // starts, to catch what its checks show.
    StartupRun run;
    ui::testing::ScriptedMessageBoxes boxes;
    blockgraft::PatcherApp app;
    app.setArguments(std::move(args));
    // Context object of the timers. When no window opens, a shot is still pending at the end;
    // destroying guard cancels it, so it cannot run later with references to locals that are gone.
    QObject guard;
    // A std::function, so that it can name itself and try again every 10 ms until a modal window
    // is active. Escape then ends the window and lets InitInstance() return.
    std::function<void()> escapeWhenShown = [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            QTimer::singleShot(10, &guard, escapeWhenShown);
            return;
        }
        run.windowShown = true;
        run.caption = modal->windowTitle().toStdString();
        run.folder = fs::current_path().string();
        EXPECT_NE(app.mainWindow(), nullptr);
        QTest::keyClick(modal, Qt::Key_Escape);
    };
    QTimer::singleShot(0, &guard, escapeWhenShown);
    run.result = app.InitInstance();
    run.messages = boxes.shown;
    run.exitCode = app.exitCode();
    // These hold after each start, also one that was refused, so the names are in place before any
    // check can end the program.
    EXPECT_EQ(app.registryKey(), "Local AppWizard-Generated Applications");
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Local AppWizard-Generated Applications"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral(BLOCKTOOLS_VERSION));
    // The main window exists while the dialog runs, as checked in the callback, and must be
    // forgotten once start-up is over.
    EXPECT_EQ(app.mainWindow(), nullptr);
    return run;
}

TEST_F(PatcherTest, StartupOpensTheWindowInAGameFolder) {
    writeGameFolder();
    const Snapshot before = snapshot();
    const StartupRun run = runStartup();
    // False does not mean failure here: the window has already run and been closed inside
    // InitInstance(), so there is nothing left to run. The exit code tells a good start from a
    // refused one.
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.windowShown);
    EXPECT_EQ(run.caption, "BlockGraft v" BLOCKTOOLS_WINDOW_VERSION);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PatcherTest, StartupShowsOneUnownedMessageForTheFirstMissingFile) {
    struct Case {
        const char* name;
        std::vector<const char*> present;
        const char* unreadable;  // present, but cannot be opened
        const char* message;
    };
    // A file to be unreadable is left out of the present list, since its name is taken by the
    // link. Such a file must get the same message as a missing one.
    const Case cases[] = {
        {"no anim.mul", {"map0.mul", "statics0.mul", "patchdata.mul"}, nullptr, kFolderMessage},
        {"no map0.mul", {"anim.mul", "statics0.mul", "patchdata.mul"}, nullptr, kFolderMessage},
        {"no statics0.mul", {"anim.mul", "map0.mul", "patchdata.mul"}, nullptr, kFolderMessage},
        {"no patchdata.mul", {"anim.mul", "map0.mul", "statics0.mul"}, nullptr, kMissingPatchMessage},
        {"empty folder", {}, nullptr, kFolderMessage},
        {"unreadable map0.mul", {"anim.mul", "statics0.mul", "patchdata.mul"}, "map0.mul", kFolderMessage},
        {"unreadable patchdata.mul", {"anim.mul", "map0.mul", "statics0.mul"}, "patchdata.mul",
         kMissingPatchMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so it is emptied before each.
        for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
        for (const char* name : c.present) writeFile(name, std::string("game"));
        // A link to itself: the name is there, but opening it fails (also
        // for root, whom permissions do not stop).
        if (c.unreadable) fs::create_symlink(c.unreadable, c.unreadable);
        const Snapshot before = snapshot();

        const StartupRun run = runStartup();
        EXPECT_FALSE(run.result);
        EXPECT_FALSE(run.windowShown);
        // Stops here if there is no message, because the lines below read the first one.
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0].text, c.message);
        EXPECT_EQ(run.messages[0].caption, " Error");
        EXPECT_EQ(run.messages[0].icon, ui::MessageIcon::Error);
        EXPECT_EQ(run.messages[0].owner, nullptr);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(PatcherTest, FailedStartupEndsWithANonZeroExitCode) {
    writeGameFiles();  // no patchdata.mul
    const StartupRun run = runStartup();
    EXPECT_FALSE(run.windowShown);
    // 1 stands for a start that failed its checks or was cancelled; a bad command line gives 2.
    EXPECT_EQ(run.exitCode, 1);
}

// blockgraft FOLDER works in FOLDER as if started there; a FOLDER that
// cannot be entered, or an unknown option, ends it before any check.
TEST_F(PatcherTest, AFolderOnTheCommandLineIsWhereItWorks) {
    const fs::path game = dir_.path() / "game";
    fs::create_directory(game);
    // The game files are written from inside the subfolder, then the test steps back out, so the
    // program can find them only by going to the folder it is given.
    fs::current_path(game);
    writeGameFolder();
    fs::current_path(dir_.path());
    {
        SCOPED_TRACE("game folder given");
        const StartupRun run = runStartup({game.string()});
        EXPECT_TRUE(run.windowShown);
        // Read while the window was up, this shows that the program had really moved there rather
        // than just accepted the argument.
        EXPECT_EQ(run.folder, game.string());
        EXPECT_TRUE(run.messages.empty());
        EXPECT_EQ(run.exitCode, 0);
    }
    // The refused starts begin outside the game folder, so none of them could open a window merely
    // because of where it stands.
    fs::current_path(dir_.path());
    const std::pair<const char*, std::vector<std::string>> refused[] = {
        {"missing folder", {(dir_.path() / "nowhere").string()}},
        {"unknown option", {"--patch-now"}},
        {"two folders", {game.string(), game.string()}},
    };
    for (const auto& [name, args] : refused) {
        SCOPED_TRACE(name);
        const StartupRun run = runStartup(args);
        EXPECT_FALSE(run.windowShown);
        EXPECT_TRUE(run.messages.empty());
        // No message box goes with these: the exit code is what sets them apart from a folder that
        // fails the checks.
        EXPECT_EQ(run.exitCode, 2);
    }
}

// Points the per-user settings at a folder of the test's own for its
// lifetime, so that no test reads or writes the real user's.
class ConfigHome {
public:
    explicit ConfigHome(const fs::path& folder) {
        // Copied into a string because the pointer from getenv() need not stay good once setenv()
        // changes the variable.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    // A variable that was not set is removed again rather than set to an empty text, which would
    // be a different state.
    ~ConfigHome() {
        if (previous_) ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    // A copy would restore the variable a second time, and possibly too early, so there is one
    // object for each change.
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

private:
    std::optional<std::string> previous_;
};

// --choose-folder (the menu entry's option) asks for the game folder with
// the folder chooser where the current folder is not one, until a folder
// passes the start-up checks (each one that does not gets their message,
// with no owner) or the user cancels, which ends the program.
TEST_F(PatcherTest, ChooseFolderAsksUntilAGameFolderIsChosenOrTheUserCancels) {
    // Kept alive for the whole test, so a folder remembered by one case goes to the test's own
    // settings.
    const ConfigHome config(dir_.path() / "config");
    const fs::path game = dir_.path() / "game";
    fs::create_directory(game);
    fs::current_path(game);
    writeGameFolder();
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    using Answers = std::vector<std::optional<fs::path>>;
    struct Case {
        const char* name;
        fs::path startIn;
        Answers answers;
        std::size_t asked;
        std::vector<std::string> messages;
        bool windowShown;
        int exitCode;
    };
    // In the fourth case the chooser first gives a folder without the game: that costs one message
    // and a second question, so asked is 2 and there is one message. A cancel adds no message of
    // its own and ends with exit code 1.
    const Case cases[] = {
        {"inside the game folder", game, {}, 0, {}, true, 0},
        {"elsewhere, folder chosen", elsewhere, {game}, 1, {}, true, 0},
        {"elsewhere, cancelled", elsewhere, {std::nullopt}, 1, {}, false, 1},
        {"elsewhere, a folder without the game, then the game", elsewhere, {elsewhere, game}, 2,
         {kFolderMessage}, true, 0},
        {"elsewhere, a folder that is gone, then cancelled", elsewhere, {dir_.path() / "gone", std::nullopt}, 2,
         {"Cannot open the folder '" + (dir_.path() / "gone").string() + "': No such file or directory"}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, because a start that accepts a folder works in it and so moves the
        // current directory of the whole process.
        fs::current_path(c.startIn);
        ui::testing::ScriptedFileDialogs dialogs;
        // The answers are used up in this order, one for each question; an empty one stands for a
        // cancel.
        for (const std::optional<fs::path>& answer : c.answers) dialogs.answers.push_back(answer);
        const StartupRun run = runStartup({"--choose-folder"});
        ASSERT_EQ(dialogs.requests.size(), c.asked);
        for (const ui::FileDialogRequest& request : dialogs.requests) {
            EXPECT_TRUE(request.folder);
            EXPECT_EQ(request.owner, nullptr);
            EXPECT_EQ(request.caption, "Choose the game folder");
        }
        EXPECT_EQ(run.windowShown, c.windowShown);
        // Without a window the folder was never recorded and is still empty.
        if (c.windowShown) {
            EXPECT_EQ(run.folder, game.string());
        }
        std::vector<std::string> messages;
        for (const ui::MessageRequest& m : run.messages) {
            EXPECT_EQ(m.owner, nullptr);
            EXPECT_EQ(m.caption, " Error");
            messages.push_back(m.text);
        }
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

// The game folder chosen last is where the chooser starts the next time,
// for this user only (a settings file under XDG_CONFIG_HOME); a folder that
// failed the checks is not remembered, and one that has gone since is not
// offered.
TEST_F(PatcherTest, ChooseFolderOffersTheGameFolderChosenLastTime) {
    const fs::path config = dir_.path() / "config";
    const ConfigHome home(config);
    const fs::path game = dir_.path() / "game";
    fs::create_directory(game);
    fs::current_path(game);
    writeGameFolder();
    // The snowman and the line break try the settings file with a name that plain line-by-line
    // text would spoil.
    const fs::path other = dir_.path() / u8"other ☃\nline";
    fs::create_directory(other);
    fs::current_path(other);
    writeGameFolder();
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directory(elsewhere);

    // Runs one start from a folder that is not a game folder, so the chooser has to appear, and
    // returns the folder the first question offered. That reflects what earlier runs stored, not
    // what this run answers.
    auto startFolderOf = [&](std::vector<std::optional<fs::path>> answers) {
        fs::current_path(elsewhere);
        ui::testing::ScriptedFileDialogs dialogs;
        for (auto& a : answers) dialogs.answers.push_back(a);
        (void)runStartup({"--choose-folder"});
        EXPECT_FALSE(dialogs.requests.empty());
        // EXPECT_FALSE lets the code go on, so the empty list is tested again before front().
        // ASSERT cannot be used in a lambda that returns a value.
        return dialogs.requests.empty() ? fs::path() : dialogs.requests.front().initialPath;
    };
    // With nothing remembered yet, this is the chooser's ordinary starting folder, which later
    // results are compared with.
    const fs::path first = startFolderOf({elsewhere, std::nullopt});  // refused, then cancelled
    EXPECT_FALSE(fs::exists(config / "blocktools" / "blockgraft.conf"));
    // Each answer shows up one run later: this run is still offered the ordinary folder, the next
    // one game, and the one after that other.
    EXPECT_EQ(startFolderOf({game}), first);
    EXPECT_EQ(startFolderOf({other}), game);
    EXPECT_EQ(startFolderOf({std::nullopt}), other);  // any name survives the file
    // Only the settings file is left in the folder, no temporary beside it.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(config / "blocktools"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"blockgraft.conf"});
    fs::current_path(dir_.path());
    fs::remove_all(other);
    // The remembered folder is gone, and the offer falls back to the ordinary start, not to the
    // game folder chosen before it.
    EXPECT_EQ(startFolderOf({std::nullopt}), first);
}

// ---- The window and its initialisation -----------------------------------

struct Placement {
    const char* what;
    // A function rather than an id, because the group box and the credit line are found by widget
    // type.
    std::function<QWidget*(ui::Dialog&)> find;
    QRect pixels;  // at base units 6 x 12
};

QWidget* groupBox(ui::Dialog& d) { return d.window()->findChild<QGroupBox*>(); }
// Finds the credit by elimination: the first label that is not the status line. A further label in
// the window could be taken for it.
QWidget* creditLine(ui::Dialog& d) {
    for (QLabel* label : d.window()->findChildren<QLabel*>())
        if (label != d.GetDlgItem(blockgraft::kStatusTextId)) return label;
    return nullptr;
}

TEST_F(PatcherTest, WindowIsDialog102) {
    writeGameFolder();
    blockgraft::PatcherDialog dialog;
    // The figures at the ends are dialog units. Positions and widths across are multiplied by 6/4,
    // those down by 12/8, and halves round up: 183,19 50x27 gives 274.5, 28.5, 75 and 40.5, hence
    // 275,29 75x41.
    const Placement placements[] = {
        {"group box", groupBox, QRect(11, 11, 354, 75)},                                         // 7,7 236x50
        {"status", [](ui::Dialog& d) { return d.GetDlgItem(1002); }, QRect(23, 29, 263, 12)},    // 15,19 175x8
        {"progress", [](ui::Dialog& d) { return d.GetDlgItem(1000); }, QRect(23, 48, 240, 21)},  // 15,32 160x14
        {"Patch", [](ui::Dialog& d) { return d.GetDlgItem(1001); }, QRect(275, 29, 75, 41)},     // 183,19 50x27
        {"credit", creditLine, QRect(231, 87, 134, 12)},                                         // 154,58 89x8
    };
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        QWidget* window = d.window();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("BlockGraft v" BLOCKTOOLS_WINDOW_VERSION));
        EXPECT_EQ(window->size(), QSize(375, 110));  // 250 x 73
        for (const Placement& p : placements) {
            SCOPED_TRACE(p.what);
            QWidget* widget = p.find(d);
            // Inside this lambda ASSERT leaves just the lambda, not the test, but that is enough
            // to keep a null widget from being used below.
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->geometry(), p.pixels);
        }
        EXPECT_EQ(d.GetDlgItemText(blockgraft::kStatusTextId), "Idle");
        auto* bar = dynamic_cast<ui::ProgressBarWidget*>(d.GetDlgItem(blockgraft::kProgressBarId));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->position(), 0);
        auto* patch = qobject_cast<QPushButton*>(d.GetDlgItem(blockgraft::kPatchButtonId));
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(patch->text(), QStringLiteral("Patch"));
        EXPECT_TRUE(patch->isDefault());
        // Every text the window shows fits its control.
        auto* credit = qobject_cast<QLabel*>(creditLine(d));
        ASSERT_NE(credit, nullptr);
        EXPECT_FALSE(credit->text().isEmpty());
        // Measured with the window's own font, as that decides whether a text is cut off at these
        // fixed sizes.
        const QFontMetrics metrics(window->font());
        EXPECT_LE(metrics.horizontalAdvance(credit->text()), credit->width());
        EXPECT_LE(metrics.height(), credit->height());
        for (const char* status : {"Joining blocks...", "Sorting blocks...", "Rebuilding verdata..."})
            EXPECT_LE(metrics.horizontalAdvance(QString::fromLatin1(status)), d.GetDlgItem(1002)->width());
        // The program icon, drawn at 32 x 32.
        EXPECT_FALSE(window->windowIcon().isNull());
        EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(32, 32)));
    });
}

TEST_F(PatcherTest, PatchButtonHasTheFocusWhenTheWindowOpens) {
    writeGameFolder();
    blockgraft::PatcherDialog dialog;
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        // Qt reports a focus widget only while a window of the program is active, so the test
        // waits for that before it asks.
        d.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d.window()));
        EXPECT_EQ(QApplication::focusWidget(), d.GetDlgItem(blockgraft::kPatchButtonId));
    });
}

TEST_F(PatcherTest, InitialisationLoadsTheArchivesAndMovesAnUnreadableVerdataAside) {
    struct Case {
        const char* name;
        std::map<std::string, Bytes> files;  // besides the three game files
        bool hasVerdata;
        std::int32_t existingRecords;
        std::int32_t patchRecords;
        std::map<std::string, Bytes> after;  // besides the three game files
    };
    // Too short to load as an archive, in either role.
    const Bytes twoBytes{0x01, 0x02};
    const Bytes oldBackup{'o', 'l', 'd'};
    // An existing archive that does not load counts as none and is renamed, but not when the
    // backup name is taken: then both files stay as they are. A patch that does not load has 0
    // records and is left in place. A patch count of 3 includes the record with the unknown file
    // identifier.
    const Case cases[] = {
        {"no verdata", {{"patchdata.mul", patchArchive()}}, false, 0, 3, {{"patchdata.mul", patchArchive()}}},
        {"valid verdata",
         {{"verdata.mul", existingArchive()}, {"patchdata.mul", patchArchive()}},
         true, 3, 3,
         {{"verdata.mul", existingArchive()}, {"patchdata.mul", patchArchive()}}},
        {"two-byte verdata",
         {{"verdata.mul", twoBytes}, {"patchdata.mul", patchArchive()}},
         false, 0, 3,
         {{"verdata.mul.bak2", twoBytes}, {"patchdata.mul", patchArchive()}}},
        {"two-byte verdata, .bak2 present",
         {{"verdata.mul", twoBytes}, {"verdata.mul.bak2", oldBackup}, {"patchdata.mul", patchArchive()}},
         false, 0, 3,
         {{"verdata.mul", twoBytes}, {"verdata.mul.bak2", oldBackup}, {"patchdata.mul", patchArchive()}}},
        {"patchdata that does not load",
         {{"verdata.mul", existingArchive()}, {"patchdata.mul", twoBytes}},
         true, 3, 0,
         {{"verdata.mul", existingArchive()}, {"patchdata.mul", twoBytes}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
        writeGameFiles();
        for (const auto& [name, bytes] : c.files) writeFile(name, bytes);

        ui::testing::ScriptedMessageBoxes boxes;
        // Made after the files are in place, and new for each case, so no archive loaded earlier
        // can be carried along.
        blockgraft::PatcherDialog dialog;
        // Set from inside the callback, so it also fails the test when the callback never ran.
        bool opened = false;
        runWhileOpen(dialog, [&](ui::Dialog& d) {
            opened = d.window() && d.window()->isVisible();
            auto& patcher = static_cast<blockgraft::PatcherDialog&>(d);
            EXPECT_EQ(patcher.hasVerdata(), c.hasVerdata);
            EXPECT_EQ(patcher.existingArchive().recordCount(), c.existingRecords);
            EXPECT_EQ(patcher.patchArchive().recordCount(), c.patchRecords);
            Snapshot expected = c.after;
            for (const char* name : {"anim.mul", "map0.mul", "statics0.mul"}) expected[name] = Bytes{'g', 'a', 'm', 'e'};
            EXPECT_EQ(snapshot(), expected);
        });
        EXPECT_TRUE(opened);
        // Neither archive's failure to load is reported at this point; the window opens all the
        // same.
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// ---- Patch, as the user sees it -----------------------------------------

// Records what the status line and the progress bar show when they are
// painted: "status <text>" for a new text, "bar <position>/<high>" for each
// painting of the bar. (The status line runs under the Patch button, so
// pressing the button paints it again with the same text.)
class ScreenRecorder : public QObject {
public:
    // Begins with the text already showing, so a repaint of that text is not taken for a change.
    ScreenRecorder(QLabel* status, ui::ProgressBarWidget* bar)
        : status_(status), bar_(bar), lastStatus_(status->text().toStdString()) {
        status_->installEventFilter(this);
        bar_->installEventFilter(this);
    }
    // The pointers turn null when Qt destroys the widgets, so the filter is removed just from
    // those that still exist.
    ~ScreenRecorder() override {
        if (status_) status_->removeEventFilter(this);
        if (bar_) bar_->removeEventFilter(this);
    }

    std::vector<std::string> shown;

protected:
    // Returns false on all paths, so the widget still gets its event and paints as usual. Values
    // are read as the paint event arrives; a value set and replaced between two paintings leaves
    // no trace.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        if (watched == status_.data()) {
            const std::string text = status_->text().toStdString();
            if (text != lastStatus_) shown.push_back("status " + text);
            lastStatus_ = text;
        } else {
            shown.push_back("bar " + std::to_string(bar_->position()) + "/" + std::to_string(bar_->high()));
        }
        return false;
    }

private:
    QPointer<QLabel> status_;
    QPointer<ui::ProgressBarWidget> bar_;
    std::string lastStatus_;
};

// The three lists about messages run parallel to messages: entry i tells what the window showed,
// and who owned the box, when message i was up.
struct PatchRun {
    int result = 0;
    std::vector<std::string> shown;
    std::vector<std::string> messages;
    // What the window showed while each message was up.
    std::vector<std::string> statusAtMessage;
    std::vector<std::string> barAtMessage;
    std::vector<bool> ownedByWindow;
};

// Opens the patcher's window and lets press() work it; records the screen
// from the first press on.
PatchRun runPatcher(const std::function<void(ui::Dialog&)>& press) {
    // The recorder is declared after the dialog and outside the callback, because its record is
    // read after the dialog has run. It is created only once the window is active and fully
    // painted.
    PatchRun run;
    ui::testing::ScriptedMessageBoxes boxes;
    blockgraft::PatcherDialog dialog;
    std::unique_ptr<ScreenRecorder> recorder;
    // Runs while the message is up, which is the one moment when the state behind it can be seen:
    // after a success the window ends.
    boxes.onShow = [&](const ui::MessageRequest& request) {
        run.statusAtMessage.push_back(dialog.GetDlgItemText(blockgraft::kStatusTextId));
        auto* bar = dynamic_cast<ui::ProgressBarWidget*>(dialog.GetDlgItem(blockgraft::kProgressBarId));
        run.barAtMessage.push_back(std::to_string(bar->position()) + "/" + std::to_string(bar->high()));
        run.ownedByWindow.push_back(request.owner == &dialog);
    };
    run.result = runWhileOpen(dialog, [&](ui::Dialog& d) {
        d.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d.window()));
        // Paint now whatever the window still owes, so the record holds
        // only what the press shows.
        QCoreApplication::processEvents();
        d.window()->repaint();
        recorder = std::make_unique<ScreenRecorder>(
            qobject_cast<QLabel*>(d.GetDlgItem(blockgraft::kStatusTextId)),
            dynamic_cast<ui::ProgressBarWidget*>(d.GetDlgItem(blockgraft::kProgressBarId)));
        press(d);
    });
    // Empty if the window never became active, as the callback then ended before creating the
    // recorder.
    if (recorder) run.shown = recorder->shown;
    run.messages = boxes.lines();
    return run;
}

// Given no widget, QTest sends the key to the one that has the keyboard focus, so Enter reaches
// Patch the way it does for a user and not by naming the button.
void pressEnter(ui::Dialog&) { QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return); }
void clickPatch(ui::Dialog& d) { QTest::mouseClick(d.GetDlgItem(blockgraft::kPatchButtonId), Qt::LeftButton); }

TEST_F(PatcherTest, PatchMergesShowsEveryStageAndEndsTheProgramAfterSuccess) {
    writeGameFolder();
    const PatchRun run = runPatcher(pressEnter);

    // Joining covers 3 + 3 = 6 records. Afterwards 4 blocks remain, 1, 2, 3 and 9, since block 2
    // is replaced and file 18 is not valid; 4 is the range of both later stages. A new range that
    // changes what the bar shows is painted at 0.
    EXPECT_EQ(run.shown, (std::vector<std::string>{
                             "status Joining blocks...",  // range 6 from an empty bar: nothing to paint
                             "bar 1/6", "bar 2/6", "bar 3/6", "bar 4/6", "bar 5/6",
                             "status Sorting blocks...",
                             "bar 0/4", "bar 1/4", "bar 2/4", "bar 3/4",
                             "status Rebuilding verdata...",
                             "bar 0/4", "bar 1/4", "bar 2/4", "bar 3/4", "bar 4/4"}));
    EXPECT_EQ(run.messages, std::vector<std::string>{"done: VERDATA SUCCESSFULLY PATCHED"});
    EXPECT_EQ(run.statusAtMessage, std::vector<std::string>{"Rebuilding verdata..."});
    // The bar must be full before the success message appears, not after it has been closed.
    EXPECT_EQ(run.barAtMessage, std::vector<std::string>{"4/4"});
    EXPECT_EQ(run.ownedByWindow, std::vector<bool>{true});
    // After success the dialog ends through its cancel handler.
    EXPECT_EQ(run.result, ui::kIdCancel);

    const Bytes merged = readFile("verdata.mul");
    const auto records = recordsOf(merged);
    ASSERT_EQ(records.size(), 4u);
    // Block 2 has the patch's bytes (seed 20) in place of the old ones (seed 2), and block 9 is
    // new. The records come sorted by block.
    const std::pair<int, Bytes> expected[] = {
        {1, pattern(9, 1)}, {2, pattern(9, 20)}, {3, pattern(9, 3)}, {9, pattern(9, 21)}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].file, 4);
        EXPECT_EQ(records[i].block, expected[i].first);
        // Checked before the bytes are cut out, because iterators past the end of the file's data
        // would be undefined.
        ASSERT_LE(static_cast<std::size_t>(records[i].offset + records[i].size), merged.size());
        EXPECT_EQ(Bytes(merged.begin() + records[i].offset, merged.begin() + records[i].offset + records[i].size),
                  expected[i].second);
    }
    // The backup is the old archive byte for byte, and the name the output is built under must be
    // free again.
    EXPECT_EQ(readFile("verdata.mul.bak"), existingArchive());
    EXPECT_FALSE(fs::exists("verdata.mulX"));
    EXPECT_EQ(readFile("patchdata.mul"), patchArchive());
}

// A patch copied over "patchdata.mul" after the window opened, in place
// and with its old modification time (as "cp -p" leaves it), is merged as
// it is now: never the old index over the new bytes.
TEST_F(PatcherTest, APatchRewrittenAfterTheWindowOpenedIsMergedAsItIsNow) {
    writeGameFolder();
    const Bytes newPatch = archiveWithBlocks({block(4, 2, 30), block(4, 9, 31), block(18, 5, 32)});
    // The rewrite happens in place, so a different length would give the change away or leave old
    // bytes at the end.
    ASSERT_EQ(newPatch.size(), patchArchive().size());
    const PatchRun run = runPatcher([&](ui::Dialog& d) {
        const auto loadedTime = fs::last_write_time("patchdata.mul");
        // "r+b" opens the file for writing without emptying or replacing it, so it stays the same
        // file with the same size.
        std::FILE* f = std::fopen("patchdata.mul", "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(newPatch.data(), 1, newPatch.size(), f), newPatch.size());
        std::fclose(f);
        // Put back after closing, since writing has moved the time on. Now neither size nor time
        // shows that the contents changed.
        fs::last_write_time("patchdata.mul", loadedTime);
        clickPatch(d);
    });
    EXPECT_EQ(run.messages, std::vector<std::string>{"done: VERDATA SUCCESSFULLY PATCHED"});
    const Bytes merged = readFile("verdata.mul");
    const auto records = recordsOf(merged);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].block, 2);
    // Seed 30 is the rewritten patch; seed 20 here would mean that the data read when the window
    // opened had been used.
    EXPECT_EQ(Bytes(merged.begin() + records[1].offset, merged.begin() + records[1].offset + records[1].size),
              pattern(9, 30));
    EXPECT_EQ(readFile("verdata.mul.bak"), existingArchive());
}

TEST_F(PatcherTest, PatchWithoutVerdataBuildsItFromThePatch) {
    writeGameFolder(/*withVerdata=*/false);
    const PatchRun run = runPatcher(clickPatch);
    // With nothing to join, that stage is absent. Sorting goes through all 3 patch records,
    // rebuilding writes the 2 valid ones, and the step to 0 of 3 leaves an empty bar empty, so it
    // is not painted.
    EXPECT_EQ(run.shown, (std::vector<std::string>{"status Sorting blocks...", "bar 1/3", "bar 2/3",
                                                   "status Rebuilding verdata...", "bar 0/2", "bar 1/2",
                                                   "bar 2/2"}));
    EXPECT_EQ(run.messages, std::vector<std::string>{"done: VERDATA SUCCESSFULLY PATCHED"});
    EXPECT_EQ(run.result, ui::kIdCancel);
    EXPECT_EQ(recordsOf(readFile("verdata.mul")).size(), 2u);
    // There was no earlier archive, so there is nothing to back up.
    EXPECT_FALSE(fs::exists("verdata.mul.bak"));
}

TEST_F(PatcherTest, FailedPatchLeavesTheWindowOpenAndTheFilesAsTheyWere) {
    writeGameFolder();
    // The output cannot be created where a folder has its name.
    fs::create_directory("verdata.mulX");
    // Taken with the blocking folder already there, so the comparison at the end also shows that
    // the failed run did not remove it or leave a backup behind.
    const Snapshot before = snapshot();

    const PatchRun run = runPatcher(clickPatch);
    EXPECT_EQ(run.messages, std::vector<std::string>{"error: Verdata patching failed!\r\r"
                                                     "verdata.mulX: cannot create: file exists; verdata.mul is unchanged"});
    EXPECT_EQ(run.ownedByWindow, std::vector<bool>{true});
    // Unlike a success, a failure must not end the dialog, so the user can try again.
    EXPECT_EQ(run.result, kStillOpen);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PatcherTest, PatchCanRunAgainAfterAFailure) {
    writeGameFolder();
    fs::create_directory("verdata.mulX");
    std::vector<std::string> messages;
    PatchRun run = runPatcher([&](ui::Dialog& d) {
        clickPatch(d);
        // A second click makes sense only if the dialog survived the first failure, so the
        // callback stops here otherwise.
        ASSERT_TRUE(d.isRunning());
        // Removes the obstacle between the clicks; the folder is empty, so a plain remove is
        // enough.
        fs::remove("verdata.mulX");
        clickPatch(d);
    });
    EXPECT_EQ(run.messages, (std::vector<std::string>{"error: Verdata patching failed!\r\r"
                                                      "verdata.mulX: cannot create: file exists; verdata.mul is unchanged",
                                                      "done: VERDATA SUCCESSFULLY PATCHED"}));
    EXPECT_EQ(run.result, ui::kIdCancel);
    // The same 4 records as after a single run, with the original archive as backup: the failed
    // attempt left nothing that the second one built on.
    EXPECT_EQ(recordsOf(readFile("verdata.mul")).size(), 4u);
    EXPECT_EQ(readFile("verdata.mul.bak"), existingArchive());
}

TEST_F(PatcherTest, EscapeAndTheCloseBoxEndTheProgramWithNoFileChanged) {
    struct Case {
        const char* name;
        std::function<void(ui::Dialog&)> action;
    };
    // Both ways out must give the same cancel result. Escape goes to whichever widget has the
    // keyboard, the close box to the window itself.
    const Case cases[] = {
        {"escape", [](ui::Dialog&) { QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Escape); }},
        {"close box", [](ui::Dialog& d) { d.window()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
        writeGameFolder();
        const Snapshot before = snapshot();
        const PatchRun run = runPatcher(c.action);
        EXPECT_EQ(run.result, ui::kIdCancel);
        EXPECT_TRUE(run.messages.empty());
        // No stage was painted either, so closing did not start a merge that was then broken off.
        EXPECT_TRUE(run.shown.empty());
        EXPECT_EQ(snapshot(), before);
    }
}

}  // namespace
