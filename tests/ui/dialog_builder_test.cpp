// The Qt window builder on its own, without a modal run: where controls
// that size themselves end up, how big the window is with and without a
// menu bar or a sizing border, the stacking of group boxes, where commands
// go, and what a static shows of its text.
#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/dialog_template.h"
#include "ui/qt/dialog_builder.h"

namespace {

using ui::ControlKind;
using ui::ControlTemplate;

ui::DialogTemplate withControl(const ControlTemplate& control) {
    ui::DialogTemplate t;
    t.width = 200;
    t.height = 100;
    t.controls = {control};
    return t;
}

// Pixels below are at base units 6 x 12 (the 8 pt dialog font).
TEST(DialogBuilder, PicturesAndOtherControlsTakeTheirTemplateSize) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString imagePath = folder.filePath(QStringLiteral("picture.png"));
    QImage image(13, 7, QImage::Format_RGB32);
    image.fill(QColor(Qt::darkBlue));
    ASSERT_TRUE(image.save(imagePath));

    struct Case {
        const char* name;
        ControlTemplate control;
        QRect pixels;
    };
    const Case cases[] = {
        // The image is drawn to fill the slot, at any scale.
        {"picture", {.kind = ControlKind::Picture, .id = 1, .text = imagePath.toStdString(), .x = 10, .y = 20,
                     .width = 40, .height = 40},
         QRect(15, 30, 60, 60)},
        {"picture without its image",
         {.kind = ControlKind::Picture, .id = 1, .text = folder.filePath("missing.png").toStdString(), .x = 10,
          .y = 20, .width = 40, .height = 40},
         QRect(15, 30, 60, 60)},
        {"two-line static with a long text",
         {.kind = ControlKind::Static, .id = 1, .text = "Rebuilding verdata...", .x = 7, .y = 9, .width = 20,
          .height = 20},
         QRect(11, 14, 30, 30)},
        {"one-line static whose text fits",
         {.kind = ControlKind::Static, .id = 1, .text = "Idle", .x = 7, .y = 9, .width = 60, .height = 8},
         QRect(11, 14, 90, 12)},
        {"group box", {.kind = ControlKind::GroupBox, .id = 1, .text = "Patch", .x = 7, .y = 7, .width = 236,
                       .height = 50},
         QRect(11, 11, 354, 75)},
        {"progress bar", {.kind = ControlKind::ProgressBar, .id = 1, .x = 15, .y = 32, .width = 160, .height = 14},
         QRect(23, 48, 240, 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        const ui::DialogWidgets widgets = ui::buildDialogWidgets(window, withControl(c.control), [](int) {});
        ASSERT_EQ(widgets.items.count(1), 1u);
        EXPECT_EQ(widgets.items.at(1)->geometry(), c.pixels);
    }
}

// The dialog face's stand-in runs wider than the Windows face on some
// texts; a one-line static grows rather than cut its text: by one dialog
// unit (1.5 pixels, so 1) to the left at most, the rest to the right.
TEST(DialogBuilder, OneLineStaticGrowsMostlyToTheRightToShowItsWholeText) {
    QWidget window;
    const ui::DialogWidgets widgets = ui::buildDialogWidgets(
        window,
        withControl({.kind = ControlKind::Static, .id = 1, .text = "Rebuilding verdata...", .x = 7, .y = 9,
                     .width = 20, .height = 8}),
        [](int) {});
    auto* label = qobject_cast<QLabel*>(widgets.items.at(1));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), QPoint(10, 14));
    EXPECT_EQ(label->height(), 12);
    EXPECT_GT(label->width(), 30);
    EXPECT_LE(QFontMetrics(window.font()).horizontalAdvance(label->text()), label->width());
}

TEST(DialogBuilder, ClientAreaHasTheTemplateSizeAndTheMenuBarAddsToTheWindow) {
    struct Case {
        const char* name;
        bool menu;
        bool sizingBorder;
    };
    const Case cases[] = {
        {"plain", false, false},
        {"menu", true, false},
        {"sizing border", false, true},
        {"menu and sizing border", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::DialogTemplate t;
        t.width = 220;  // 330 x 135 pixels
        t.height = 90;
        t.sizingBorder = c.sizingBorder;
        if (c.menu) t.menu = {ui::MenuItemTemplate{.text = "&File", .items = {{.text = "E&xit", .command = 2}}}};
        QWidget window;
        const ui::DialogWidgets widgets = ui::buildDialogWidgets(window, t, [](int) {});

        const int barHeight = widgets.menuBar ? widgets.menuBar->height() : 0;
        ASSERT_EQ(widgets.menuBar != nullptr, c.menu);
        if (widgets.menuBar) {
            EXPECT_GT(barHeight, 0);
            EXPECT_EQ(widgets.menuBar->geometry(), QRect(0, 0, 330, barHeight));
        }
        ASSERT_NE(widgets.client, nullptr);
        EXPECT_EQ(widgets.client->geometry(), QRect(0, barHeight, 330, 135));
        EXPECT_EQ(window.size(), QSize(330, 135 + barHeight));
        // Without a sizing border the user cannot resize the window.
        const bool fixed = window.minimumSize() == window.size() && window.maximumSize() == window.size();
        EXPECT_EQ(fixed, !c.sizingBorder);
    }
}

// A frame listed after the controls that it encloses still lies beneath
// them, so it neither draws over them nor takes their clicks.
TEST(DialogBuilder, GroupBoxLiesBeneathTheControlsItEncloses) {
    ui::DialogTemplate t;
    t.width = 200;
    t.height = 100;
    t.controls = {
        {.kind = ControlKind::PushButton, .id = 1, .text = "Go", .x = 20, .y = 20, .width = 50, .height = 14},
        {.kind = ControlKind::GroupBox, .id = 2, .text = "Frame", .x = 7, .y = 7, .width = 180, .height = 80},
    };
    QWidget window;
    const ui::DialogWidgets widgets = ui::buildDialogWidgets(window, t, [](int) {});
    const QObjectList stack = widgets.client->children();  // bottom first
    EXPECT_LT(stack.indexOf(widgets.items.at(2)), stack.indexOf(widgets.items.at(1)));
    EXPECT_TRUE(widgets.items.at(2)->testAttribute(Qt::WA_TransparentForMouseEvents));
}

QAction* actionNamed(const QList<QAction*>& actions, const QString& text) {
    for (QAction* action : actions)
        if (action->text() == text) return action;
    return nullptr;
}

// Buttons with a number and menu items, in a pop-up, a nested pop-up or
// straight on the bar, run their command; a button without a number runs
// none.
TEST(DialogBuilder, ButtonsAndMenuItemsCallRunCommandWithTheirNumbers) {
    using Item = ui::MenuItemTemplate;
    ui::DialogTemplate t;
    t.width = 200;
    t.height = 100;
    t.menu = {
        Item{.text = "&File",
             .items = {Item{.text = "&Open", .command = 100}, Item::separatorLine(),
                       Item{.text = "&Recent", .items = {Item{.text = "&One", .command = 101}}}}},
        Item{.text = "&Help", .command = 102},
    };
    t.controls = {
        {.kind = ControlKind::PushButton, .id = 7, .text = "Go", .x = 7, .y = 7, .width = 50, .height = 14},
        {.kind = ControlKind::PushButton, .text = "Nothing", .x = 7, .y = 27, .width = 50, .height = 14},
    };
    std::vector<int> commands;
    QWidget window;
    const ui::DialogWidgets widgets =
        ui::buildDialogWidgets(window, t, [&commands](int id) { commands.push_back(id); });

    qobject_cast<QPushButton*>(widgets.items.at(7))->click();
    for (QPushButton* button : widgets.client->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Nothing")) button->click();

    ASSERT_NE(widgets.menuBar, nullptr);
    const QList<QAction*> bar = widgets.menuBar->actions();
    ASSERT_EQ(bar.size(), 2);
    QAction* file = actionNamed(bar, QStringLiteral("&File"));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->menu(), nullptr);
    const QList<QAction*> fileItems = file->menu()->actions();
    ASSERT_EQ(fileItems.size(), 3);
    EXPECT_TRUE(fileItems[1]->isSeparator());
    fileItems[0]->trigger();
    QAction* recent = actionNamed(fileItems, QStringLiteral("&Recent"));
    ASSERT_NE(recent, nullptr);
    ASSERT_NE(recent->menu(), nullptr);
    recent->menu()->actions().at(0)->trigger();
    QAction* help = actionNamed(bar, QStringLiteral("&Help"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->menu(), nullptr);
    help->trigger();

    EXPECT_EQ(commands, (std::vector<int>{7, 100, 101, 102}));
}

TEST(DialogBuilder, StaticShowsItsTextWithoutMnemonicMarkersUnlessNoPrefix) {
    struct Case {
        std::string text;
        bool noPrefix;
        QString shown;
    };
    const Case cases[] = {
        {"&Name:", false, QStringLiteral("Name:")},
        {"Save && quit", false, QStringLiteral("Save & quit")},
        {"Trailing &", false, QStringLiteral("Trailing &")},
        {"&Name && more", true, QStringLiteral("&Name && more")},
        {"Bl\xC3\xB6" "cke &\xE2\x98\x83", false, QStringLiteral(u"Blöcke ☃")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ui::staticDisplayText(c.text, c.noPrefix), c.shown);
        QWidget window;
        const ui::DialogWidgets widgets = ui::buildDialogWidgets(
            window,
            withControl({.kind = ControlKind::Static, .id = 1, .text = c.text, .width = 100, .height = 8,
                         .noPrefix = c.noPrefix}),
            [](int) {});
        EXPECT_EQ(qobject_cast<QLabel*>(widgets.items.at(1))->text(), c.shown);
        // What GetDlgItemText() gives back: the text as set.
        EXPECT_EQ(widgets.staticTexts.at(1), c.text);
    }
}

}  // namespace
