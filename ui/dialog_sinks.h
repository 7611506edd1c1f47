// The operations' sinks bound to a dialog: the status line and progress bar
// given by their numbers, and message boxes owned by the dialog.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/sinks.h"
#include "ui/controls.h"

namespace ui {

class Dialog;

// setStatusText sets the text of item statusId (painted at once); setRange
// sets the bar's range to 0..n and then its position to 0; setPosition sets
// its position. Each is a progress point at which the dialog keeps itself
// alive (Dialog::keepAlive).
class DialogProgressSink final : public archive::ProgressSink {
public:
    // progress must be bound (or be bound before the first call) and
    // outlive the sink.
    DialogProgressSink(Dialog& dialog, int statusId, ProgressCtrl& progress);

    void setStatusText(std::string_view text) override;
    void setRange(std::int32_t n) override;
    void setPosition(std::int32_t position) override;

private:
    Dialog& dialog_;
    int statusId_;
    ProgressCtrl& progress_;
};

// Message boxes owned by owner: errors with the caption " Error" and the
// error icon, completions with " DONE" and the information icon.
class DialogMessageSink final : public archive::MessageSink {
public:
    explicit DialogMessageSink(Dialog* owner) : owner_(owner) {}

    void showError(std::string_view text) override;
    void showDone(std::string_view text) override;

private:
    Dialog* owner_;
};

}  // namespace ui
