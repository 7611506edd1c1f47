/*
 * Forwards an operation's progress and messages to a dialog. The progress calls change a control
 * first and call keepAlive last.
 */
#include "ui/dialog_sinks.h"

#include "ui/dialog.h"
#include "ui/message_box.h"

namespace ui {

DialogProgressSink::DialogProgressSink(Dialog& dialog, int statusId, ProgressCtrl& progress)
    : dialog_(dialog), statusId_(statusId), progress_(progress) {}

void DialogProgressSink::setStatusText(std::string_view text) {
    dialog_.SetDlgItemText(statusId_, text);
    dialog_.keepAlive();
}

void DialogProgressSink::setRange(std::int32_t n) {
    progress_.SetRange32(0, n);
    // The bar keeps its old position, clamped, when the range changes: 80 under a new range of
    // 0..50 would stay at 50, a full bar.
    progress_.SetPos(0);
    dialog_.keepAlive();
}

void DialogProgressSink::setPosition(std::int32_t position) {
    progress_.SetPos(position);
    dialog_.keepAlive();
}

void DialogMessageSink::showError(std::string_view text) {
    showMessage(owner_, text, archive::kErrorCaption, MessageIcon::Error);
}

void DialogMessageSink::showDone(std::string_view text) {
    showMessage(owner_, text, archive::kDoneCaption, MessageIcon::Information);
}

}  // namespace ui
