// The progress bar: range and position as the operations set them, no
// percentage text, and painting only when the filled part moves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QProgressBar>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/controls.h"
#include "tests/ui/paint_counter.h"
#include "ui/dialog.h"
#include "ui/dialog_sinks.h"
#include "ui/testing/scripted.h"
#include "ui/qt/widgets.h"

namespace {

constexpr int kBar = 1000;
constexpr int kStatus = 1002;

class BarDialog : public ui::Dialog {
public:
    BarDialog() : ui::Dialog(barTemplate()) {}
    ui::ProgressCtrl progress;

protected:
    void DoDataExchange(ui::DataExchange& dx) override { dx.bind(kBar, progress); }

private:
    static ui::DialogTemplate barTemplate() {
        ui::DialogTemplate t;
        t.width = 180;
        t.height = 50;
        t.controls = {
            {.kind = ui::ControlKind::Static, .id = kStatus, .text = "Idle", .x = 10, .y = 8, .width = 160, .height = 8},
            // 160 dialog units: 240 pixels.
            {.kind = ui::ControlKind::ProgressBar, .id = kBar, .x = 10, .y = 22, .width = 160, .height = 14,
             .border = true},
        };
        return t;
    }
};

// The filled width at each painting of a bar.
class FillRecorder : public QObject {
public:
    explicit FillRecorder(ui::ProgressBarWidget& bar) : bar_(bar) { bar_.installEventFilter(this); }
    ~FillRecorder() override { bar_.removeEventFilter(this); }
    std::vector<int> painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted.push_back(bar_.filledWidth());
        return false;
    }

private:
    ui::ProgressBarWidget& bar_;
};

// Runs body while the bar's dialog is shown and painted.
void withBar(const std::function<void(BarDialog&, ui::ProgressBarWidget&)>& body) {
    BarDialog dialog;
    ui::testing::runWhileOpen(dialog, [&](ui::Dialog&) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.window()));
        QCoreApplication::processEvents();
        auto* widget = dynamic_cast<ui::ProgressBarWidget*>(dialog.GetDlgItem(kBar));
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(dialog.progress.isBound());
        body(dialog, *widget);
    });
}

TEST(ProgressBar, StartsEmptyAtZero) {
    withBar([](BarDialog& d, ui::ProgressBarWidget& bar) {
        EXPECT_EQ(d.progress.GetPos(), 0);
        EXPECT_EQ(bar.width(), 240);
        EXPECT_EQ(bar.filledWidth(), 0);
    });
}

TEST(ProgressBar, SinkRangeIsFollowedByPositionZero) {
    withBar([](BarDialog& d, ui::ProgressBarWidget& bar) {
        ui::DialogProgressSink sink(d, kStatus, d.progress);
        sink.setStatusText("Joining blocks...");
        sink.setRange(10);
        sink.setPosition(7);
        EXPECT_EQ(bar.filledWidth(), 168);
        // A new stage: a smaller range, and the bar starts again from 0,
        // without a flash of the old position clamped into the new range.
        sink.setStatusText("Sorting blocks...");
        FillRecorder fills(bar);
        sink.setRange(4);
        EXPECT_EQ(fills.painted, std::vector<int>{0});
        std::int32_t low = -1;
        std::int32_t high = -1;
        d.progress.GetRange(low, high);
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, 4);
        EXPECT_EQ(d.progress.GetPos(), 0);
        EXPECT_EQ(bar.filledWidth(), 0);
        EXPECT_EQ(d.GetDlgItemText(kStatus), "Sorting blocks...");
    });
}

TEST(ProgressBar, PositionIsClampedIntoTheRange) {
    struct Case {
        std::int32_t low, high, set, expected;
        int filled;  // of 240 pixels
    };
    const Case cases[] = {
        {0, 10, 5, 5, 120},
        {0, 10, 15, 10, 240},
        {0, 10, -3, 0, 0},
        {0, 0, 5, 0, 0},  // an empty range shows an empty bar
        {0, 2147483647, 2147483647, 2147483647, 240},
        {0, 2147483647, 1073741824, 1073741824, 120},
        {-2147483647 - 1, 2147483647, 0, 0, 120},  // a span beyond int32
    };
    withBar([&](BarDialog& d, ui::ProgressBarWidget& bar) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " set " << c.set);
            d.progress.SetRange32(c.low, c.high);
            d.progress.SetPos(c.low);
            const std::int32_t previous = d.progress.SetPos(c.set);
            EXPECT_EQ(previous, c.low);
            EXPECT_EQ(d.progress.GetPos(), c.expected);
            EXPECT_EQ(bar.filledWidth(), c.filled);
            // Painting such values must not crash or overflow.
            bar.repaint();
        }
    });
}

TEST(ProgressBar, SetPosReturnsThePreviousPosition) {
    withBar([](BarDialog& d, ui::ProgressBarWidget&) {
        d.progress.SetRange32(0, 100);
        EXPECT_EQ(d.progress.SetPos(30), 0);
        EXPECT_EQ(d.progress.SetPos(60), 30);
        EXPECT_EQ(d.progress.SetPos(60), 60);
    });
}

// True when the middle row of the image's unfilled part, inside the frame,
// is one colour: no percentage text is drawn over it.
bool unfilledRowIsPlain(const QImage& image, int filled) {
    const int y = image.height() / 2;
    const QRgb first = image.pixel(filled + 4, y);
    for (int x = filled + 4; x < image.width() - 4; ++x)
        if (image.pixel(x, y) != first) return false;
    return true;
}

TEST(ProgressBar, ShowsNoPercentageText) {
    // The check itself sees text where Qt's own bar draws it.
    QProgressBar qtBar;
    qtBar.resize(240, 21);
    qtBar.setRange(0, 100);
    qtBar.setValue(20);
    qtBar.setTextVisible(true);
    ASSERT_FALSE(unfilledRowIsPlain(qtBar.grab().toImage(), 48));

    withBar([](BarDialog& d, ui::ProgressBarWidget& bar) {
        for (std::int32_t position : {0, 20, 50}) {
            SCOPED_TRACE(position);
            d.progress.SetRange32(0, 100);
            d.progress.SetPos(position);
            EXPECT_TRUE(unfilledRowIsPlain(bar.grab().toImage(), bar.filledWidth()));
        }
    });
}

// An empty bar does not look like the empty text field beside it.
TEST(ProgressBar, EmptyBarIsNotDrawnLikeATextField) {
    withBar([](BarDialog& d, ui::ProgressBarWidget& bar) {
        d.progress.SetRange32(0, 100);
        d.progress.SetPos(0);
        ui::EditWidget edit(bar.parentWidget());
        edit.setReadOnly(true);
        edit.setGeometry(bar.geometry());
        const QImage barImage = bar.grab().toImage();
        const QImage editImage = edit.grab().toImage();
        const QPoint middle(barImage.width() / 2, barImage.height() / 2);
        EXPECT_NE(barImage.pixel(middle), editImage.pixel(middle));
    });
}

// A million positions on a 240-pixel bar: one painting per pixel that the
// filled part moves, each done at once (a command keeps the event loop from
// running), and none for a position the eye cannot see.
TEST(ProgressBar, PaintsAtOnceAndOnlyWhenTheFilledPartMoves) {
    withBar([](BarDialog& d, ui::ProgressBarWidget& bar) {
        PaintCounter counter;
        bar.installEventFilter(&counter);
        const std::int32_t n = 1'000'000;
        d.progress.SetRange32(0, n);
        d.progress.SetPos(0);
        counter.paints = 0;

        d.progress.SetPos((n + 239) / 240);  // the first position that fills a pixel
        EXPECT_EQ(counter.paints, 1);
        EXPECT_EQ(bar.filledWidth(), 1);
        d.progress.SetPos((n + 239) / 240 + 100);  // still one pixel
        EXPECT_EQ(counter.paints, 1);

        counter.paints = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::int32_t p = 0; p <= n; ++p) d.progress.SetPos(p);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Back to 0 paints once; then 240 steps of one pixel.
        EXPECT_EQ(counter.paints, 241);
        EXPECT_EQ(bar.filledWidth(), 240);
        // Generous even for a sanitised debug build; a painting per call
        // takes minutes.
        EXPECT_LT(elapsed, std::chrono::seconds(20));
        bar.removeEventFilter(&counter);
    });
}

}  // namespace
