// What a dialog does, seen through the test driver: the same tests run
// against the Qt back end and, under wine, against the Win32 one. Layout in
// dialog units, the menu bar beside the client area, buttons, Enter and
// Escape, the modal result, input made while a command runs, painting
// during a command, the progress bar, the system menu and texts outside
// ASCII.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ui/busy_pacer.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/testing/driver.h"
#include "ui/testing/scripted.h"

namespace {

using ui::testing::Key;
using ui::testing::kStillOpen;
using ui::testing::Rect;
using ui::testing::runWhileOpen;

constexpr int kFirst = 101;
constexpr int kSecond = 102;
constexpr int kDefault = 103;
constexpr int kStatus = 104;
constexpr int kBar = 105;
constexpr int kEdit = 106;
constexpr int kMenuCommand = 32800;
constexpr int kAboutCommand = 16;

ui::DialogTemplate testTemplate(bool withMenu) {
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = 200;
    t.height = 90;
    t.caption = "Behaviour";
    t.minimizeBox = true;
    t.appWindow = true;
    if (withMenu) {
        using Item = ui::MenuItemTemplate;
        t.menu = {Item{.text = "&File", .items = {Item{.text = "&Run", .command = kMenuCommand},
                                                  Item::separatorLine(),
                                                  Item{.text = "E&xit", .command = ui::kIdCancel}}}};
    }
    t.controls = {
        {.kind = ControlKind::Static, .id = kStatus, .text = "Idle", .x = 7, .y = 7, .width = 120, .height = 8},
        {.kind = ControlKind::PushButton, .id = kFirst, .text = "&First", .x = 7, .y = 20, .width = 50,
         .height = 14, .tabStop = true},
        {.kind = ControlKind::PushButton, .id = kSecond, .text = "Second", .x = 62, .y = 20, .width = 50,
         .height = 14, .tabStop = true},
        {.kind = ControlKind::PushButton, .id = kDefault, .text = "Default", .x = 117, .y = 20, .width = 50,
         .height = 14, .tabStop = true, .defaultButton = true},
        {.kind = ControlKind::ProgressBar, .id = kBar, .x = 7, .y = 40, .width = 160, .height = 14,
         .border = true},
        {.kind = ControlKind::Edit, .id = kEdit, .x = 7, .y = 60, .width = 100, .height = 14,
         .readOnly = true, .border = true, .autoHScroll = true},
    };
    return t;
}

// Records the commands that reach it.
class TestDialog : public ui::Dialog {
public:
    explicit TestDialog(bool withMenu = false) : ui::Dialog(testTemplate(withMenu)) {
        for (int id : {kFirst, kSecond, kDefault, kMenuCommand})
            onCommand(id, [this, id] {
                commands.push_back(id);
                if (whileRunning) whileRunning();
            });
    }

    std::vector<int> commands;
    std::vector<int> systemCommands;
    int cancels = 0;
    std::function<void()> whileRunning;
    ui::ProgressCtrl progress;
    ui::EditCtrl edit;
    bool endInInit = false;
    bool appendAbout = false;
    std::function<void()> whenShown;

protected:
    void DoDataExchange(ui::DataExchange& dx) override {
        dx.bind(kBar, progress);
        dx.bind(kEdit, edit);
    }
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        if (appendAbout) {
            appendSystemMenuSeparator();
            appendSystemMenuItem(kAboutCommand, "&About test...");
        }
        if (whenShown) runWhenShown(whenShown);
        if (endInInit) EndDialog(42);
        return true;
    }
    void OnCancel() override {
        ++cancels;
        ui::Dialog::OnCancel();
    }
    void OnSysCommand(int command) override { systemCommands.push_back(command); }
};

TEST(DialogBehaviour, ControlsSitAtTheirTemplatePositionsInDialogUnits) {
    for (bool withMenu : {false, true}) {
        TestDialog dialog(withMenu);
        runWhileOpen(dialog, [&](ui::Dialog& d) {
            const ui::DialogTemplate& t = d.dialogTemplate();
            // The client area is the template's size; a menu bar adds to
            // the window, not to the controls' space.
            const Rect client = ui::testing::toPixels(d, Rect{0, 0, t.width, t.height});
            EXPECT_EQ(ui::testing::clientRect(d).width, client.width) << withMenu;
            EXPECT_EQ(ui::testing::clientRect(d).height, client.height) << withMenu;
            for (const ui::ControlTemplate& c : t.controls) {
                if (c.kind == ui::ControlKind::Static) continue;  // may grow to show its text
                EXPECT_EQ(ui::testing::itemRect(d, c.id),
                          ui::testing::toPixels(d, Rect{c.x, c.y, c.width, c.height}))
                    << "control " << c.id << (withMenu ? " with menu" : "");
            }
        });
    }
}

TEST(DialogBehaviour, CaptionAndTextsAreThoseOfTheTemplate) {
    TestDialog dialog;
    runWhileOpen(dialog, [](ui::Dialog& d) {
        EXPECT_TRUE(ui::testing::isShown(d));
        EXPECT_EQ(ui::testing::caption(d), "Behaviour");
        EXPECT_EQ(d.GetDlgItemText(kStatus), "Idle");
        EXPECT_EQ(d.GetDlgItemText(kFirst), "&First");
        EXPECT_EQ(d.GetDlgItemText(kEdit), "");
        EXPECT_EQ(d.GetDlgItem(999), nullptr);
    });
}

TEST(DialogBehaviour, TextsOutsideAsciiGoInAndComeBackUnchanged) {
    const std::string text = "Blöcke ☃ 日本 \xF0\x9F\x93\xA6";  // beyond the BMP too
    TestDialog dialog;
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        d.SetDlgItemText(kStatus, text);
        EXPECT_EQ(d.GetDlgItemText(kStatus), text);
        dialog.edit.SetWindowText(text);
        EXPECT_EQ(dialog.edit.GetWindowText(), text);
        EXPECT_EQ(d.GetDlgItemText(kEdit), text);
    });
}

TEST(DialogBehaviour, ClickingAButtonRunsItsCommand) {
    TestDialog dialog;
    EXPECT_EQ(runWhileOpen(dialog, [](ui::Dialog& d) { ui::testing::clickButton(d, kSecond); }), kStillOpen);
    EXPECT_EQ(dialog.commands, std::vector<int>{kSecond});
}

TEST(DialogBehaviour, FocusStartsOnTheFirstTabStopTabFollowsTemplateOrderAndEnterPressesTheFocusedButton) {
    TestDialog dialog;
    runWhileOpen(dialog, [](ui::Dialog& d) {
        EXPECT_TRUE(ui::testing::hasFocus(d, kFirst));
        ui::testing::pressKey(d, Key::Enter);
        ui::testing::pressKey(d, Key::Tab);
        EXPECT_TRUE(ui::testing::hasFocus(d, kSecond));
        ui::testing::pressKey(d, Key::Enter);
        ui::testing::pressKey(d, Key::Tab);
        EXPECT_TRUE(ui::testing::hasFocus(d, kDefault));
        ui::testing::pressKey(d, Key::Tab);  // the edit and the bar take no tab stop
        EXPECT_TRUE(ui::testing::hasFocus(d, kFirst));
    });
    EXPECT_EQ(dialog.commands, (std::vector<int>{kFirst, kSecond}));
}

TEST(DialogBehaviour, EscapeRunsCancelAndEndsTheDialogWithCancel) {
    TestDialog dialog;
    EXPECT_EQ(runWhileOpen(dialog, [](ui::Dialog& d) { ui::testing::pressKey(d, Key::Escape); }), ui::kIdCancel);
    EXPECT_EQ(dialog.cancels, 1);
    EXPECT_EQ(dialog.window(), nullptr);
}

TEST(DialogBehaviour, EndDialogInOnInitDialogReturnsWithoutShowingTheWindow) {
    TestDialog dialog;
    dialog.endInInit = true;
    bool ran = false;
    EXPECT_EQ(runWhileOpen(dialog, [&](ui::Dialog&) { ran = true; }), 42);
    ui::testing::processEvents();
    EXPECT_FALSE(ran);
}

TEST(DialogBehaviour, TheSameObjectRunsAgainWithAFreshWindow) {
    TestDialog dialog;
    EXPECT_EQ(runWhileOpen(dialog, [](ui::Dialog& d) { d.EndDialog(7); }), 7);
    EXPECT_EQ(runWhileOpen(dialog, [](ui::Dialog& d) {
                  EXPECT_EQ(d.GetDlgItemText(kStatus), "Idle");
                  d.EndDialog(8);
              }),
              8);
}

// Work a program does at start (opening the file named on its command
// line) runs once the window is up, as a command: once, and with the input
// made meanwhile thrown away.
TEST(DialogBehaviour, WorkForTheStartRunsOnceTheWindowIsShownAsACommand) {
    TestDialog dialog;
    int runs = 0;
    bool shownThen = false;
    dialog.whenShown = [&] {
        ++runs;
        shownThen = ui::testing::isShown(dialog);
        ui::testing::queueClick(dialog, kFirst);
    };
    runWhileOpen(dialog, [](ui::Dialog& d) {
        ui::testing::processEvents();
        ui::testing::processEvents();
        d.EndDialog(ui::kIdOk);
    });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(shownThen);
    EXPECT_TRUE(dialog.commands.empty());
}

// Clicks that arrive while a command runs wait in the queue; they must be
// thrown away, not run a command once it returns.
TEST(DialogBehaviour, InputMadeWhileACommandRunsIsDiscarded) {
    TestDialog dialog;
    dialog.whileRunning = [&dialog] {
        if (dialog.commands.size() == 1) {
            ui::testing::queueClick(dialog, kFirst);
            ui::testing::queueClick(dialog, kSecond);
        }
    };
    runWhileOpen(dialog, [](ui::Dialog& d) {
        ui::testing::clickButton(d, kFirst);
        ui::testing::processEvents();
        // Input after the command works as usual.
        ui::testing::clickButton(d, kSecond);
    });
    EXPECT_EQ(dialog.commands, (std::vector<int>{kFirst, kSecond}));
}

// A long command shows the wait cursor from its first sign of life to its
// end, however often the window system asks (at every move of the mouse);
// a box it shows gets the arrow back, and so does the window afterwards.
TEST(DialogBehaviour, WaitCursorStaysWhileACommandRunsAndGoesWithIt) {
    TestDialog dialog;
    std::vector<bool> seen;
    dialog.whileRunning = [&dialog, &seen] {
        seen.push_back(ui::testing::showsWaitCursor(dialog));  // before any sign of life
        dialog.keepAlive();
        for (int move = 0; move < 3; ++move) {
            seen.push_back(ui::testing::showsWaitCursor(dialog));
            ui::testing::processEvents();
        }
    };
    runWhileOpen(dialog, [&seen](ui::Dialog& d) {
        ui::testing::clickButton(d, kFirst);
        seen.push_back(ui::testing::showsWaitCursor(d));
    });
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true, true, false}));
}

// While a command runs the window can be minimised with its box and
// restored again, and the command goes on; clicks on its controls still
// do nothing.
TEST(DialogBehaviour, MinimiseAndRestoreWorkWhileACommandRuns) {
    TestDialog dialog;
    std::vector<bool> minimised;
    auto keepAliveAWhile = [&dialog] {
        for (int round = 0; round < 10; ++round) {
            std::this_thread::sleep_for(ui::BusyPacer::kInterval);
            dialog.keepAlive();
        }
    };
    dialog.whileRunning = [&] {
        if (dialog.commands.size() != 1) return;
        ui::testing::queueClick(dialog, kSecond);
        ui::testing::queueMinimiseBoxClick(dialog);
        keepAliveAWhile();
        minimised.push_back(dialog.IsIconic());
        ui::testing::queueRestore(dialog);
        keepAliveAWhile();
        minimised.push_back(dialog.IsIconic());
    };
    runWhileOpen(dialog, [](ui::Dialog& d) { ui::testing::clickButton(d, kFirst); });
    EXPECT_EQ(minimised, (std::vector<bool>{true, false}));
    EXPECT_EQ(dialog.commands, std::vector<int>{kFirst});
}

// A command keeps the event loop from running, so what it sets must be
// painted when it is set.
TEST(DialogBehaviour, StatusTextAndFieldsArePaintedAsSoonAsTheyAreSet) {
    TestDialog dialog;
    int statusPaints = -1;
    int editPaints = -1;
    dialog.whileRunning = [&] {
        ui::testing::PaintWatch status(dialog, kStatus);
        ui::testing::PaintWatch edit(dialog, kEdit);
        dialog.SetDlgItemText(kStatus, "Working");
        dialog.edit.SetWindowText("12345");
        statusPaints = status.paints();
        editPaints = edit.paints();
    };
    runWhileOpen(dialog, [](ui::Dialog& d) {
        ui::testing::processEvents();
        ui::testing::clickButton(d, kFirst);
    });
    EXPECT_GE(statusPaints, 1);
    EXPECT_GE(editPaints, 1);
}

TEST(DialogBehaviour, ProgressPositionIsClampedAndSetPosReturnsThePreviousOne) {
    TestDialog dialog;
    runWhileOpen(dialog, [&](ui::Dialog&) {
        ui::ProgressCtrl& bar = dialog.progress;
        EXPECT_EQ(bar.GetPos(), 0);
        bar.SetRange32(0, 1000);
        EXPECT_EQ(bar.SetPos(250), 0);
        EXPECT_EQ(bar.SetPos(2000), 250);
        EXPECT_EQ(bar.GetPos(), 1000);
        bar.SetPos(-5);
        EXPECT_EQ(bar.GetPos(), 0);
        bar.SetRange32(-2147483647 - 1, 2147483647);
        bar.SetPos(2147483647);
        EXPECT_EQ(bar.GetPos(), 2147483647);
        std::int32_t low = 0;
        std::int32_t high = 0;
        bar.GetRange(low, high);
        EXPECT_EQ(low, -2147483647 - 1);
        EXPECT_EQ(high, 2147483647);
        bar.SetRange32(5, 5);  // empty: the position sits at the low end
        bar.SetPos(9);
        EXPECT_EQ(bar.GetPos(), 5);
    });
}

// A hundred thousand positions on a bar a few hundred pixels wide: painted
// at once while a command runs, about once per pixel, not once per call.
TEST(DialogBehaviour, ProgressPaintsAtOnceAndOnlyWhenTheFilledPartMoves) {
    TestDialog dialog;
    int paints = -1;
    int firstStep = -1;
    int width = 0;
    dialog.whileRunning = [&] {
        width = ui::testing::itemRect(dialog, kBar).width;
        ui::testing::PaintWatch watch(dialog, kBar);
        dialog.progress.SetRange32(0, 100000);
        dialog.progress.SetPos(0);
        const int before = watch.paints();
        dialog.progress.SetPos(100000 / 2);
        firstStep = watch.paints() - before;
        dialog.progress.SetPos(0);
        for (int i = 1; i <= 100000; ++i) dialog.progress.SetPos(i);
        paints = watch.paints();
    };
    runWhileOpen(dialog, [](ui::Dialog& d) {
        ui::testing::processEvents();
        ui::testing::clickButton(d, kFirst);
    });
    EXPECT_GE(firstStep, 1);
    EXPECT_GE(paints, width / 2);
    EXPECT_LE(paints, width + 8);
}

TEST(DialogBehaviour, MenuBarComesFromTheTemplateAndRunsItsCommands) {
    TestDialog dialog(true);
    const int result = runWhileOpen(dialog, [](ui::Dialog& d) {
        EXPECT_EQ(ui::testing::menuTexts(d), std::vector<std::string>{"&File"});
        EXPECT_EQ(ui::testing::menuTexts(d, {"&File"}), (std::vector<std::string>{"&Run", "", "E&xit"}));
        EXPECT_TRUE(ui::testing::chooseMenuItem(d, {"&File", "&Run"}));
        EXPECT_TRUE(ui::testing::chooseMenuItem(d, {"&File", "E&xit"}));
    });
    EXPECT_EQ(dialog.commands, std::vector<int>{kMenuCommand});
    EXPECT_EQ(result, ui::kIdCancel);
    EXPECT_EQ(dialog.cancels, 1);
}

TEST(DialogBehaviour, AppendedSystemMenuItemsRunOnSysCommand) {
    TestDialog dialog;
    dialog.appendAbout = true;
    runWhileOpen(dialog, [](ui::Dialog& d) {
        EXPECT_EQ(ui::testing::appendedSystemMenuTexts(d), (std::vector<std::string>{"", "&About test..."}));
        EXPECT_TRUE(ui::testing::chooseSystemMenuItem(d, "&About test..."));
    });
    EXPECT_EQ(dialog.systemCommands, std::vector<int>{kAboutCommand});
}

TEST(DialogBehaviour, OwnerTakesNoInputWhileAnOwnedDialogRuns) {
    TestDialog owner;
    runWhileOpen(owner, [](ui::Dialog& d) {
        ui::Dialog innerBase(testTemplate(false), &d);
        runWhileOpen(innerBase, [&](ui::Dialog&) { EXPECT_FALSE(ui::testing::acceptsInput(d)); });
        EXPECT_TRUE(ui::testing::acceptsInput(d));
    });
}

}  // namespace
