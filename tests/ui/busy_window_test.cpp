// A window busy with a long command stays alive: it repaints, follows a
// move and shows the busy cursor, while the input made meanwhile still
// acts neither during nor after the command; its closing message box is
// centred where the window is now.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/ui/paint_counter.h"
#include "ui/busy_pacer.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/dialog_sinks.h"
#include "ui/testing/scripted.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBar = 1000;
constexpr int kGo = 1001;
constexpr int kStatus = 1002;
constexpr int kNote = 1003;

class BusyDialog : public ui::Dialog {
public:
    BusyDialog() : ui::Dialog(busyTemplate()) {}
    ui::ProgressCtrl progress;

protected:
    void DoDataExchange(ui::DataExchange& dx) override { dx.bind(kBar, progress); }

private:
    static ui::DialogTemplate busyTemplate() {
        ui::DialogTemplate t;
        t.width = 200;
        t.height = 60;
        t.sizingBorder = true;
        t.controls = {
            {.kind = ui::ControlKind::Static, .id = kStatus, .text = "Idle", .x = 10, .y = 8, .width = 120, .height = 8},
            {.kind = ui::ControlKind::ProgressBar, .id = kBar, .x = 10, .y = 22, .width = 120, .height = 14,
             .border = true},
            {.kind = ui::ControlKind::Static, .id = kNote, .text = "Part of blocktools", .x = 10, .y = 44,
             .width = 120, .height = 8},
            {.kind = ui::ControlKind::PushButton, .id = kGo, .text = "Go", .x = 140, .y = 20, .width = 50,
             .height = 20, .tabStop = true, .defaultButton = true},
        };
        return t;
    }
};

// A click on the button and Enter and Escape, as a user's would arrive.
void postClickAndKeys(QWidget* button) {
    const QPointF local(button->rect().center());
    const QPointF global(button->mapToGlobal(button->rect().center()));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QCoreApplication::postEvent(button, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QCoreApplication::postEvent(button, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
    }
}

// Counts the clicks and keys that reach a widget.
class InputCounter : public QObject {
public:
    int inputs = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) ++inputs;
        return false;
    }
};

Qt::CursorShape overrideShape() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::BitmapCursor;  // BitmapCursor: none set
}

// Calls n times, step apart: how often due() said yes and the longest time
// from one yes (or the start) to the next.
struct PacedRun {
    int dues = 0;
    ui::BusyPacer::Clock::duration longestGap{};
};

PacedRun pace(ui::BusyPacer& pacer, ui::BusyPacer::Clock::time_point& now,
              ui::BusyPacer::Clock::duration step, int n) {
    PacedRun run;
    auto lastDue = now;
    for (int i = 0; i < n; ++i) {
        now += step;
        if (!pacer.due()) continue;
        ++run.dues;
        run.longestGap = std::max(run.longestGap, now - lastDue);
        lastDue = now;
    }
    run.longestGap = std::max(run.longestGap, now - lastDue);
    return run;
}

TEST(BusyPacer, IsDueOncePerIntervalWhateverTheRateOfCalls) {
    using namespace std::chrono;
    const auto interval = duration_cast<ui::BusyPacer::Clock::duration>(ui::BusyPacer::kInterval);
    auto now = ui::BusyPacer::Clock::time_point{};
    ui::BusyPacer pacer([&now] { return now; });

    // Right after the start nothing is due, then exactly at one interval.
    now += interval - 1ms;
    EXPECT_FALSE(pacer.due());
    now += 1ms;
    EXPECT_TRUE(pacer.due());
    EXPECT_FALSE(pacer.due());

    // A million calls in 1.6 s: due once per interval, never later.
    const PacedRun fast = pace(pacer, now, 1600ns, 1'000'000);
    EXPECT_EQ(fast.dues, 40);
    EXPECT_LE(fast.longestGap, interval);
    // Calls 30 ms apart: due at the first call after each interval.
    const PacedRun slow = pace(pacer, now, 30ms, 40);
    EXPECT_EQ(slow.dues, 20);
    EXPECT_LE(slow.longestGap, 60ms);
    // Calls a second apart: every one.
    EXPECT_EQ(pace(pacer, now, 1s, 5).dues, 5);

    // restart() starts a fresh interval.
    now += interval / 2;
    pacer.restart();
    now += interval - 1ms;
    EXPECT_FALSE(pacer.due());
    now += 1ms;
    EXPECT_TRUE(pacer.due());
}

// The coarse clock moves forward with the precise one.
TEST(BusyPacer, CoarseClockFollowsTheSteadyClock) {
    const auto coarseStart = ui::BusyPacer::coarseNow();
    std::this_thread::sleep_for(60ms);
    const auto elapsed = ui::BusyPacer::coarseNow() - coarseStart;
    EXPECT_GE(elapsed, 40ms);
    EXPECT_LT(elapsed, 10s);
}

TEST(BusyWindow, RepaintsFollowsAMoveAndDropsInputWhileACommandRuns) {
    BusyDialog dialog;
    int runs = 0;
    int paintsDuringCommand = 0;
    QPoint movedTo;
    QPoint seenAfterMove;
    Qt::CursorShape cursorDuringCommand = Qt::BitmapCursor;
    Qt::CursorShape cursorOverBox = Qt::BitmapCursor;
    QPoint boxCentre;
    QPoint windowCentre;
    bool boxSeen = false;
    std::vector<std::string> statuses;

    ui::testing::runWhileOpen(dialog, [&](ui::Dialog& d) {
        QWidget* window = d.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        // A control that nothing else repaints: what another window
        // uncovers there must be painted again.
        QWidget* note = d.GetDlgItem(kNote);
        PaintCounter painted;
        note->installEventFilter(&painted);
        InputCounter reached;
        d.GetDlgItem(kGo)->installEventFilter(&reached);

        d.onCommand(kGo, [&] {
            ++runs;
            ui::DialogProgressSink progress(d, kStatus, dialog.progress);
            ui::DialogMessageSink messages(&d);
            progress.setStatusText("Working...");
            progress.setRange(8);
            for (int i = 1; i <= 8; ++i) {
                // Slow work between two progress points.
                std::this_thread::sleep_for(ui::BusyPacer::kInterval + 10ms);
                if (i == 2) {
                    // The user clicks and types, and drags the window to
                    // another place and a larger size; the window system
                    // tells the window, which must paint itself anew.
                    painted.paints = 0;
                    postClickAndKeys(d.GetDlgItem(kGo));
                    movedTo = window->geometry().topLeft() + QPoint(130, 90);
                    window->windowHandle()->setGeometry(QRect(movedTo, window->size() + QSize(40, 30)));
                }
                progress.setPosition(i);
                if (i == 3) {
                    paintsDuringCommand = painted.paints;
                    seenAfterMove = window->geometry().topLeft();
                    cursorDuringCommand = overrideShape();
                    statuses.push_back(d.GetDlgItemText(kStatus));
                }
            }
            // The box comes after the window has caught up with its move;
            // look for it until it is up.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible()) return;
                poll.stop();
                boxSeen = true;
                cursorOverBox = overrideShape();
                boxCentre = box->frameGeometry().center();
                windowCentre = window->frameGeometry().center();
                box->button(QMessageBox::Ok)->click();
            });
            poll.start(5);
            messages.showDone("Finished");
            poll.stop();
            progress.setStatusText("Idle");
        });
        d.runCommand(kGo);
        QCoreApplication::processEvents();
        note->removeEventFilter(&painted);
        d.GetDlgItem(kGo)->removeEventFilter(&reached);
        EXPECT_EQ(reached.inputs, 0);
        EXPECT_TRUE(d.isRunning());
    });

    EXPECT_EQ(runs, 1);  // the click and Enter made while busy did not run Go again
    EXPECT_GE(paintsDuringCommand, 1);
    EXPECT_EQ(seenAfterMove, movedTo);
    EXPECT_EQ(cursorDuringCommand, Qt::WaitCursor);
    EXPECT_EQ(overrideShape(), Qt::BitmapCursor);  // the busy cursor is gone afterwards
    EXPECT_EQ(statuses, std::vector<std::string>{"Working..."});
    ASSERT_TRUE(boxSeen);
    EXPECT_EQ(cursorOverBox, Qt::ArrowCursor);
    EXPECT_LE((boxCentre - windowCentre).manhattanLength(), 4)
        << "box at " << boxCentre.x() << "," << boxCentre.y() << ", window at " << windowCentre.x() << ","
        << windowCentre.y();
}

// Progress points outside a command (a sink used while idle) leave the
// cursor alone and handle nothing.
TEST(BusyWindow, ProgressPointsOutsideACommandDoNothing) {
    BusyDialog dialog;
    ui::testing::runWhileOpen(dialog, [&](ui::Dialog& d) {
        ui::DialogProgressSink progress(d, kStatus, dialog.progress);
        progress.setRange(4);
        progress.setPosition(2);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(dialog.progress.GetPos(), 2);
    });
}

}  // namespace
