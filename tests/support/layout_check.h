// The check that a window shows its template at the DPI it runs at: every
// edge of every control within one dialog unit of its template place, and
// no text wider than its control. The programs' window tests run it on each
// of their dialogs; scripts/test-windows-dpi runs those tests at 96, 120,
// 144 and 192 DPI (BLOCK_EXPECT_DPI names the DPI the run is for).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/testing/driver.h"

namespace testing_support {

inline void expectLayoutOfTemplate(ui::Dialog& dialog) {
    using ui::testing::Rect;
    const ui::DialogTemplate& t = dialog.dialogTemplate();
    if (const char* dpi = std::getenv("BLOCK_EXPECT_DPI")) {
        EXPECT_EQ(ui::testing::windowDpi(dialog), std::atoi(dpi)) << t.caption;
    }
    const std::vector<ui::testing::ControlView> views = ui::testing::controlViews(dialog);
    ASSERT_EQ(views.size(), t.controls.size()) << t.caption;
    // One dialog unit in pixels: a quarter of the base width, an eighth of
    // the base height.
    const Rect base = ui::testing::toPixels(dialog, Rect{0, 0, 400, 800});
    const double unitX = base.width / 400.0;
    const double unitY = base.height / 800.0;
    for (std::size_t i = 0; i < views.size(); ++i) {
        const ui::ControlTemplate& c = t.controls[i];
        const Rect want = ui::testing::toPixels(dialog, Rect{c.x, c.y, c.width, c.height});
        const Rect got = views[i].rect;
        SCOPED_TRACE(t.caption + ": control " + std::to_string(i) + " \"" + c.text + "\" at " +
                     std::to_string(c.x) + "," + std::to_string(c.y) + " (got " + std::to_string(got.x) + "," +
                     std::to_string(got.y) + " " + std::to_string(got.width) + "x" + std::to_string(got.height) +
                     ", want " + std::to_string(want.x) + "," + std::to_string(want.y) + " " +
                     std::to_string(want.width) + "x" + std::to_string(want.height) + ")");
        int right = want.x + want.width;
#ifndef BLOCK_UI_WIN32
        // Qt draws the Windows dialog face with a stand-in that runs wider
        // on some texts: there a label may reach as far as its text needs.
        if (c.kind == ui::ControlKind::Static) right = std::max(right, got.x + views[i].textWidth + 1);
#endif
        // Each edge within one dialog unit of the template's.
        EXPECT_LE(std::abs(got.x - want.x), unitX) << "left";
        EXPECT_LE(std::abs(got.y - want.y), unitY) << "top";
        EXPECT_LE(std::abs(got.x + got.width - right), unitX) << "right";
        EXPECT_LE(std::abs(got.y + got.height - want.y - want.height), unitY) << "bottom";
        EXPECT_LE(views[i].textWidth, got.width);
    }
}

}  // namespace testing_support
