// Message boxes: line breaks, captions kept as given, the icon, one OK
// button, the owner, and a call that returns once the box is dismissed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>

#include "archive/sinks.h"
#include "ui/dialog.h"
#include "ui/dialog_sinks.h"
#include "ui/message_box.h"
#include "ui/testing/scripted.h"

namespace {

TEST(MessageBox, CarriageReturnsBecomeLineBreaks) {
    // A carriage return directly before a line feed counts as one break together with it, so
    // "one\r\ntwo" has a single break, while two carriage returns in a row keep the blank line
    // between them. A line feed already in the text passes through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"VERDATA SUCCESSFULLY PATCHED", "VERDATA SUCCESSFULLY PATCHED"},
        {"one\rtwo", "one\ntwo"},
        {"one\r\rtwo", "one\n\ntwo"},
        {"one\r\ntwo", "one\ntwo"},
        {"one\ntwo", "one\ntwo"},
        {"trailing\r", "trailing\n"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ui::messageDisplayText(text), shown);
    }
}

// What the real box showed, read while it is up.
struct ShownBox {
    // Stays false when no message box was the active modal widget as the timer fired; the other
    // fields then hold only their defaults, so the tests assert this one first.
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QWidget* parent = nullptr;
    bool dismissed = false;
};

// Reads the box that the next modal loop shows, then presses its OK button.
void readAndDismissNextBox(ShownBox& out) {
    // The zero timer cannot fire until an event loop runs, and here that is the loop of the box
    // itself. So this must be called before showMessage(), which blocks, and out must live until
    // the timer has fired.
    QTimer::singleShot(0, [&out] {
        // The cast gives null both when nothing modal is up and when the modal widget is of
        // another type. There is no second try, so such a widget is left open.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        out.seen = true;
        out.title = box->windowTitle();
        out.text = box->text();
        out.icon = box->icon();
        out.buttons = static_cast<int>(box->buttons().size());
        out.parent = box->parentWidget();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            // The click ends the box's modal loop, but showMessage() can return only after this
            // lambda has finished, so dismissed is already set when the caller looks at it.
            ok->click();
            out.dismissed = true;
        }
    });
}

TEST(MessageBox, RealBoxShowsTextCaptionAndIconWithOneOkButton) {
    struct Case {
        std::string text;
        std::string caption;
        ui::MessageIcon icon;
        QString shownText;
        QMessageBox::Icon shownIcon;
    };
    const Case cases[] = {
        {"Patcher must be running from the Everrealm folder!", " Error", ui::MessageIcon::Error,
         "Patcher must be running from the Everrealm folder!", QMessageBox::Critical},
        {"VERDATA SUCCESSFULLY PATCHED\r\r3 blocks", " DONE", ui::MessageIcon::Information,
         "VERDATA SUCCESSFULLY PATCHED\n\n3 blocks", QMessageBox::Information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        ShownBox shown;
        readAndDismissNextBox(shown);
        ui::showMessage(nullptr, c.text, c.caption, c.icon);
        // The call came back only after the box was dismissed.
        ASSERT_TRUE(shown.seen);
        EXPECT_TRUE(shown.dismissed);
        // The comparison is exact, so a caption that lost its leading blank would fail here.
        EXPECT_EQ(shown.title, QString::fromStdString(c.caption));
        EXPECT_EQ(shown.text, c.shownText);
        EXPECT_EQ(shown.icon, c.shownIcon);
        EXPECT_EQ(shown.buttons, 1);
        EXPECT_EQ(shown.parent, nullptr);
    }
}

TEST(MessageBox, RealBoxIsOwnedByTheGivenWindow) {
    ui::Dialog dialog(ui::DialogTemplate{.width = 100, .height = 40, .caption = "Owner"});
    ShownBox shown;
    QWidget* window = nullptr;
    ui::testing::runWhileOpen(dialog, [&](ui::Dialog& d) {
        // Taken while the dialog is open, and afterwards only compared as an address with the
        // parent that the box reported.
        window = d.window();
        readAndDismissNextBox(shown);
        ui::showMessage(&d, "text", " Error", ui::MessageIcon::Error);
    });
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.parent, window);
}

TEST(MessageBox, DialogSinkUsesTheCaptionsWithTheirLeadingBlankAndTheDialogAsOwner) {
    // Must exist before the sink is used: it records each message in shown in place of a real box,
    // which would wait here for a click that nobody makes.
    ui::testing::ScriptedMessageBoxes boxes;
    ui::Dialog dialog(ui::DialogTemplate{.width = 100, .height = 40});
    ui::DialogMessageSink sink(&dialog);
    sink.showError("Verdata patching failed!");
    sink.showDone("VERDATA SUCCESSFULLY PATCHED");
    // Stops the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].caption, " Error");
    EXPECT_EQ(boxes.shown[0].icon, ui::MessageIcon::Error);
    EXPECT_EQ(boxes.shown[0].text, "Verdata patching failed!");
    EXPECT_EQ(boxes.shown[0].owner, &dialog);
    EXPECT_EQ(boxes.shown[1].caption, " DONE");
    EXPECT_EQ(boxes.shown[1].icon, ui::MessageIcon::Information);
    EXPECT_EQ(boxes.shown[1].owner, &dialog);
}

TEST(MessageBox, ScriptedBoxesPutThePreviousPresenterBack) {
    ui::testing::ScriptedMessageBoxes outer;
    {
        // Takes over from outer until the closing brace destroys it, so the two must end in
        // reverse order of construction.
        ui::testing::ScriptedMessageBoxes inner;
        ui::showMessage(nullptr, "inner", " Error", ui::MessageIcon::Error);
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"error: inner"});
    }
    ui::showMessage(nullptr, "outer", " DONE", ui::MessageIcon::Information);
    // The exact list proves two things: the message after the block reached outer again, and the
    // one shown inside it did not.
    EXPECT_EQ(outer.lines(), std::vector<std::string>{"done: outer"});
}

}  // namespace
