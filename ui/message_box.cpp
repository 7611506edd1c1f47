/*
 * Shows message boxes through QMessageBox, or through an installed presenter in its place.
 * showMessage packs its arguments into a request and calls the presenter in use. The real one
 * converts the line breaks, then blocks in exec() until the box is closed.
 */
#include "ui/message_box.h"

#include <QMessageBox>
#include <QString>

#include "ui/dialog.h"
#include "ui/input_gate.h"

namespace ui {
namespace {

class QtMessageBoxes final : public MessageBoxPresenter {
public:
    void show(const MessageRequest& request) override {
        QWidget* owner = request.owner ? request.owner->window() : nullptr;
        // A busy owner may have been moved since it last looked: take in the
        // move first, so the box is centred where the window is now.
        if (owner && request.owner->commandRunning()) InputGate::instance().handleWaitingEvents();
        // Declared before the box, so it lasts through exec() and is destroyed after the box.
        const NormalCursorWhileModal arrow;
        QMessageBox box(request.icon == MessageIcon::Error ? QMessageBox::Critical
                                                           : QMessageBox::Information,
                        QString::fromStdString(request.caption),
                        QString::fromStdString(messageDisplayText(request.text)),
                        QMessageBox::Ok, owner);
        // Left to itself, QMessageBox guesses the format, and a message that looks like HTML would
        // be shown as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

QtMessageBoxes& realBoxes() {
    static QtMessageBoxes boxes;
    return boxes;
}

// Null selects the real boxes.
MessageBoxPresenter* current = nullptr;

}  // namespace

std::string messageDisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // The "\n" of a "\r\n" pair is skipped, so "a\r\nb" becomes "a\nb", while "\r\r\n"
            // still gives two breaks.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void showMessage(Dialog* owner, std::string_view text, std::string_view caption, MessageIcon icon) {
    MessageRequest request{owner, std::string(text), std::string(caption), icon};
    (current ? *current : static_cast<MessageBoxPresenter&>(realBoxes())).show(request);
}

MessageBoxPresenter* setMessageBoxPresenter(MessageBoxPresenter* presenter) {
    MessageBoxPresenter* previous = current;
    current = presenter;
    return previous;
}

}  // namespace ui
