#include "ui/message_box.h"

#include <QMessageBox>
#include <QString>

#include "ui/dialog.h"
#include "ui/native_dialogs.h"
#include "ui/qt/input_gate.h"

namespace ui {
namespace {

class QtMessageBoxes final : public MessageBoxPresenter {
public:
    void show(const MessageRequest& request) override {
        QWidget* owner = request.owner ? request.owner->window() : nullptr;
        // A busy owner may have been moved since it last looked: take in the
        // move first, so the box is centred where the window is now.
        if (owner && request.owner->commandRunning()) InputGate::instance().handleWaitingEvents();
        const NormalCursorWhileModal arrow;
        QMessageBox box(request.icon == MessageIcon::Error ? QMessageBox::Critical
                                                           : QMessageBox::Information,
                        QString::fromStdString(request.caption),
                        QString::fromStdString(messageDisplayText(request.text)),
                        QMessageBox::Ok, owner);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

}  // namespace

MessageBoxPresenter& nativeMessageBoxes() {
    static QtMessageBoxes boxes;
    return boxes;
}

}  // namespace ui
