// Dialogs built from templates: layout in dialog units, tab order, the keys
// and the close box, the modal result, and input made while a command runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPalette>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "tests/ui/paint_counter.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/testing/scripted.h"

namespace {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::testing::kStillOpen;
using ui::testing::runWhileOpen;

constexpr int kNameEdit = 10;
constexpr int kRightButton = 20;
constexpr int kLeftButton = 21;
constexpr int kGoButton = 22;
constexpr int kOutputEdit = 23;
constexpr int kSkippedButton = 24;
constexpr int kStatus = 30;

// Template order differs from the order on screen: "Right" comes before
// "Left", and a read-only edit and a button without a tab stop sit between
// the tab stops.
ui::DialogTemplate testTemplate() {
    ui::DialogTemplate t;
    t.width = 220;
    t.height = 90;
    t.caption = " Test dialog";
    t.sizingBorder = true;
    t.minimizeBox = true;
    t.controls = {
        ControlTemplate{.kind = ControlKind::Static, .text = "&Name:", .x = 7, .y = 9, .width = 30, .height = 8},
        ControlTemplate{.kind = ControlKind::Edit, .id = kNameEdit, .x = 40, .y = 7, .width = 100, .height = 14,
                        .tabStop = true, .border = true},
        ControlTemplate{.kind = ControlKind::PushButton, .id = kRightButton, .text = "Right", .x = 150, .y = 30,
                        .width = 50, .height = 14, .tabStop = true},
        ControlTemplate{.kind = ControlKind::Edit, .id = kOutputEdit, .x = 40, .y = 50, .width = 100, .height = 14,
                        .readOnly = true, .border = true},
        ControlTemplate{.kind = ControlKind::PushButton, .id = kSkippedButton, .text = "Skipped", .x = 150,
                        .y = 50, .width = 50, .height = 14},
        ControlTemplate{.kind = ControlKind::PushButton, .id = kLeftButton, .text = "Left", .x = 7, .y = 30,
                        .width = 50, .height = 14, .tabStop = true},
        ControlTemplate{.kind = ControlKind::PushButton, .id = kGoButton, .text = "Go", .x = 150, .y = 70,
                        .width = 50, .height = 14, .tabStop = true, .defaultButton = true},
        ControlTemplate{.kind = ControlKind::Static, .id = kStatus, .text = "Idle", .x = 7, .y = 72, .width = 120,
                        .height = 8},
    };
    return t;
}

// Records the commands that reach it and the framework hooks that run.
class TestDialog : public ui::Dialog {
public:
    TestDialog() : ui::Dialog(testTemplate()) {
        for (int id : {kRightButton, kLeftButton, kGoButton, kSkippedButton})
            onCommand(id, [this, id] { commands.push_back(id); });
    }

    std::vector<int> commands;
    int cancels = 0;
    int oks = 0;
    int endInInit = 0;  // non-zero: OnInitDialog ends the dialog with it
    bool initialised = false;

protected:
    bool OnInitDialog() override {
        initialised = true;
        if (endInInit != 0) EndDialog(endInInit);
        return ui::Dialog::OnInitDialog();
    }
    void OnCancel() override {
        ++cancels;
        ui::Dialog::OnCancel();
    }
    void OnOK() override {
        ++oks;
        ui::Dialog::OnOK();
    }
};

// Makes the dialog's window the active one, so keys reach its focus widget.
void activate(ui::Dialog& dialog) {
    QWidget* window = dialog.window();
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// Sends a key to whatever has the focus, as a user's key press would go.
void pressKey(Qt::Key key) { QTest::keyClick(static_cast<QWidget*>(nullptr), key); }

int focusedId(const ui::Dialog& dialog, const std::vector<int>& ids) {
    for (int id : ids)
        if (dialog.GetDlgItem(id) == QApplication::focusWidget()) return id;
    return 0;
}

struct Placement {
    int id;
    QRect pixels;  // at base units 6 x 12
};

TEST(Dialog, ControlsSitAtTheirTemplatePositionsAndStayThereWhenResized) {
    TestDialog dialog;
    QRect clientBefore;
    std::vector<QRect> before;
    std::vector<QRect> after;
    const Placement placements[] = {
        {kNameEdit, QRect(60, 11, 150, 21)},       // 40,7 100x14
        {kRightButton, QRect(225, 45, 75, 21)},    // 150,30 50x14
        {kOutputEdit, QRect(60, 75, 150, 21)},     // 40,50 100x14
        {kLeftButton, QRect(11, 45, 75, 21)},      // 7,30: 10.5 -> 11
        {kStatus, QRect(11, 108, 180, 12)},        // 7,72 120x8
    };
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        QWidget* window = d.window();
        EXPECT_EQ(window->windowTitle(), QStringLiteral(" Test dialog"));
        // 220 x 90 dialog units.
        EXPECT_EQ(window->size(), QSize(330, 135));
        for (const Placement& p : placements) before.push_back(d.GetDlgItem(p.id)->geometry());
        window->resize(600, 400);
        QCoreApplication::processEvents();
        for (const Placement& p : placements) after.push_back(d.GetDlgItem(p.id)->geometry());
    });
    ASSERT_EQ(before.size(), std::size(placements));
    for (std::size_t i = 0; i < std::size(placements); ++i) {
        SCOPED_TRACE(placements[i].id);
        EXPECT_EQ(before[i], placements[i].pixels);
        EXPECT_EQ(after[i], placements[i].pixels);
    }
}

TEST(Dialog, TabOrderIsTemplateOrderAndSkipsControlsWithoutTabStop) {
    TestDialog dialog;
    std::vector<int> visited;
    const std::vector<int> ids = {kNameEdit, kRightButton, kOutputEdit, kSkippedButton, kLeftButton, kGoButton};
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        activate(d);
        // OnInitDialog returned true: the first tab stop has the focus.
        visited.push_back(focusedId(d, ids));
        for (int i = 0; i < 4; ++i) {
            pressKey(Qt::Key_Tab);
            visited.push_back(focusedId(d, ids));
        }
    });
    EXPECT_EQ(visited, (std::vector<int>{kNameEdit, kRightButton, kLeftButton, kGoButton, kNameEdit}));
}

TEST(Dialog, EnterPressesTheFocusedButtonOrElseTheDefaultButton) {
    TestDialog dialog;
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        activate(d);
        // The focus is in the edit: Enter presses the default button.
        pressKey(Qt::Key_Return);
        d.GetDlgItem(kLeftButton)->setFocus();
        pressKey(Qt::Key_Return);
        // The keypad's Enter does the same.
        d.GetDlgItem(kNameEdit)->setFocus();
        pressKey(Qt::Key_Enter);
    });
    EXPECT_EQ(dialog.commands, (std::vector<int>{kGoButton, kLeftButton, kGoButton}));
    EXPECT_EQ(dialog.oks, 0);
    EXPECT_EQ(dialog.cancels, 0);
}

TEST(Dialog, ClickingAButtonRunsItsCommand) {
    TestDialog dialog;
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        QTest::mouseClick(d.GetDlgItem(kRightButton), Qt::LeftButton);
        // A button without a tab stop still runs its command when clicked.
        QTest::mouseClick(d.GetDlgItem(kSkippedButton), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.commands, (std::vector<int>{kRightButton, kSkippedButton}));
}

TEST(Dialog, EscapeAndTheCloseBoxRunOnCancelAndEndTheDialogWithCancel) {
    struct Case {
        const char* name;
        std::function<void(ui::Dialog&)> action;
    };
    const Case cases[] = {
        {"escape in the edit", [](ui::Dialog& d) { activate(d); pressKey(Qt::Key_Escape); }},
        {"escape on a button",
         [](ui::Dialog& d) {
             activate(d);
             d.GetDlgItem(kRightButton)->setFocus();
             pressKey(Qt::Key_Escape);
         }},
        {"close box", [](ui::Dialog& d) { d.window()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDialog dialog;
        EXPECT_EQ(runWhileOpen(dialog, c.action), ui::kIdCancel);
        EXPECT_EQ(dialog.cancels, 1);
        EXPECT_TRUE(dialog.commands.empty());
        EXPECT_EQ(dialog.window(), nullptr);
    }
}

TEST(Dialog, DoModalReturnsTheValueGivenToEndDialog) {
    TestDialog dialog;
    dialog.onCommand(kGoButton, [&dialog] { dialog.EndDialog(42); });
    EXPECT_EQ(runWhileOpen(dialog, [](ui::Dialog& d) { d.runCommand(kGoButton); }), 42);

    // The same object runs again with a fresh window.
    EXPECT_EQ(runWhileOpen(dialog, [](ui::Dialog&) {}), kStillOpen);
    EXPECT_EQ(runWhileOpen(dialog, [](ui::Dialog& d) { d.runCommand(ui::kIdOk); }), ui::kIdOk);
    EXPECT_EQ(dialog.oks, 1);
}

TEST(Dialog, EndDialogInOnInitDialogReturnsWithoutShowingTheWindow) {
    TestDialog dialog;
    dialog.endInInit = 7;
    bool actionRan = false;
    EXPECT_EQ(runWhileOpen(dialog, [&](ui::Dialog&) { actionRan = true; }), 7);
    EXPECT_TRUE(dialog.initialised);
    // Let any timer left behind fire now.
    QCoreApplication::processEvents();
    EXPECT_FALSE(actionRan);
}

TEST(Dialog, HelpKeyDoesNothingByDefault) {
    TestDialog dialog;
    EXPECT_EQ(runWhileOpen(dialog, [](ui::Dialog& d) { activate(d); pressKey(Qt::Key_F1); }), kStillOpen);
    EXPECT_TRUE(dialog.commands.empty());
    EXPECT_EQ(dialog.cancels + dialog.oks, 0);
}

// Clicks and keys that arrive while a command runs wait in Qt's queue; they
// must be thrown away, not run the command again once it returns.
TEST(Dialog, InputMadeWhileACommandRunsIsDiscarded) {
    TestDialog dialog;
    int runs = 0;
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        activate(d);
        QWidget* go = d.GetDlgItem(kGoButton);
        const QPoint centre = go->rect().center();
        auto postClick = [go, centre] {
            const QPointF local(centre);
            const QPointF global(go->mapToGlobal(centre));
            QCoreApplication::postEvent(go, new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(go, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        };
        d.onCommand(kGoButton, [&, postClick] {
            ++runs;
            // What the user does meanwhile: click Go, press Enter and Escape.
            postClick();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
                QCoreApplication::postEvent(QApplication::focusWidget(),
                                            new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
                QCoreApplication::postEvent(QApplication::focusWidget(),
                                            new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
            }
            // A command asked for while one runs is ignored.
            d.runCommand(kLeftButton);
        });
        d.runCommand(kGoButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(d.isRunning());

        // The same click made while idle does run the command.
        postClick();
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 2);
    });
    EXPECT_TRUE(dialog.commands.empty());
    EXPECT_EQ(dialog.cancels, 0);
}

// A command keeps the event loop from running, so a status text must be
// painted when it is set, not when the loop next runs.
TEST(Dialog, StatusTextIsPaintedAsSoonAsItIsSet) {
    TestDialog dialog;
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.window()));
        QCoreApplication::processEvents();
        PaintCounter counter;
        auto* label = qobject_cast<QLabel*>(d.GetDlgItem(kStatus));
        ASSERT_NE(label, nullptr);
        label->installEventFilter(&counter);
        d.onCommand(kGoButton, [&] {
            d.SetDlgItemText(kStatus, "Working...");
            EXPECT_EQ(counter.paints, 1);
            EXPECT_EQ(label->text(), QStringLiteral("Working..."));
            // The same text again changes nothing on screen.
            d.SetDlgItemText(kStatus, "Working...");
            EXPECT_EQ(counter.paints, 1);
        });
        d.runCommand(kGoButton);
        label->removeEventFilter(&counter);
    });
}

TEST(Dialog, DlgItemTextKeepsMnemonicMarkersButStaticsShowThemAsText) {
    TestDialog dialog;
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        d.SetDlgItemText(kStatus, "Save && quit");
        EXPECT_EQ(d.GetDlgItemText(kStatus), "Save && quit");
        EXPECT_EQ(qobject_cast<QLabel*>(d.GetDlgItem(kStatus))->text(), QStringLiteral("Save & quit"));
        d.SetDlgItemText(kOutputEdit, "C:\\games\\verdata.mul");
        EXPECT_EQ(d.GetDlgItemText(kOutputEdit), "C:\\games\\verdata.mul");
        // Unknown numbers are ignored.
        d.SetDlgItemText(999, "nothing");
        EXPECT_EQ(d.GetDlgItemText(999), "");
    });
}

// A button with a raised edge (the modal-frame edge of Patch and Repair)
// is framed by a two-pixel edge, light at the top and left, dark at the
// bottom and right; the same button without it is not.
// A read-only field is filled with the window's colour, an editable one
// with the white of a text field, so the user sees which one takes typing.
TEST(Dialog, ReadOnlyFieldsAreFilledWithTheWindowColourEditableOnesWithTheTextColour) {
    TestDialog dialog;
    runWhileOpen(dialog, [](ui::Dialog& d) {
        const QColor window = d.window()->palette().color(QPalette::Window);
        const QColor text = d.window()->palette().color(QPalette::Base);
        ASSERT_NE(window.rgb(), text.rgb());
        struct Case {
            int id;
            QColor fill;
        };
        for (const Case& c : {Case{kOutputEdit, window}, Case{kNameEdit, text}}) {
            SCOPED_TRACE(c.id);
            const QImage shown = d.GetDlgItem(c.id)->grab().toImage();
            // The middle of an empty field, away from the frame and caret.
            EXPECT_EQ(QColor(shown.pixel(shown.width() * 3 / 4, shown.height() / 2)).rgb(), c.fill.rgb());
        }
    });
}

TEST(Dialog, RaisedEdgeIsDrawnAroundItsButton) {
    constexpr int kRaised = 1;
    constexpr int kPlain = 2;
    ui::DialogTemplate t;
    t.width = 140;
    t.height = 40;
    t.controls = {
        {.kind = ControlKind::PushButton, .id = kRaised, .text = "Patch", .x = 10, .y = 10, .width = 50,
         .height = 24, .raisedEdge = true},
        {.kind = ControlKind::PushButton, .id = kPlain, .text = "Patch", .x = 80, .y = 10, .width = 50,
         .height = 24},
    };
    ui::Dialog dialog(t);
    runWhileOpen(dialog, [&](ui::Dialog& d) {
        const QImage raised = d.GetDlgItem(kRaised)->grab().toImage();
        const QImage plain = d.GetDlgItem(kPlain)->grab().toImage();
        ASSERT_EQ(raised.size(), plain.size());
        const QPalette palette = d.GetDlgItem(kRaised)->palette();
        const int midY = raised.height() / 2;
        const int midX = raised.width() / 2;
        // The outer line: light top and left, darkest bottom and right.
        EXPECT_EQ(QColor(raised.pixel(0, midY)).rgb(), palette.color(QPalette::Light).rgb());
        EXPECT_EQ(QColor(raised.pixel(midX, 0)).rgb(), palette.color(QPalette::Light).rgb());
        EXPECT_EQ(QColor(raised.pixel(raised.width() - 1, midY)).rgb(), palette.color(QPalette::Shadow).rgb());
        EXPECT_EQ(QColor(raised.pixel(midX, raised.height() - 1)).rgb(), palette.color(QPalette::Shadow).rgb());
        EXPECT_NE(raised.pixel(raised.width() - 1, midY), plain.pixel(plain.width() - 1, midY));
        // A click anywhere on it, edge included, presses it.
        int clicks = 0;
        d.onCommand(kRaised, [&clicks] { ++clicks; });
        QTest::mouseClick(d.GetDlgItem(kRaised), Qt::LeftButton, Qt::NoModifier, QPoint(1, midY));
        EXPECT_EQ(clicks, 1);
    });
}

// A minimised window draws its icon centred in the client area; the
// division truncates toward zero, also when the area is smaller than the
// icon.
TEST(Dialog, IconIsCentredWithTruncatingDivision) {
    struct Case {
        int width, height, icon, x, y;
    };
    const Case cases[] = {
        {160, 32, 32, 64, 0},   // (160 - 32 + 1) / 2 = 64
        {161, 33, 32, 65, 1},   // (161 - 32 + 1) / 2 = 65
        {20, 31, 32, -5, 0},    // -11 / 2 = -5, not -6
        {0, 0, 32, -15, -15},   // -31 / 2 = -15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        int x = 0;
        int y = 0;
        ui::Dialog::centredIconOrigin(c.width, c.height, c.icon, c.icon, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

}  // namespace
