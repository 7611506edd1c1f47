// Control objects on Windows: the progress bar is the common control
// msctls_progress32; what it shows changes only when the filled part moves
// by a pixel, and then it is painted at once.
#include "ui/controls.h"

#include "ui/win32/win.h"

#include <algorithm>
#include <cassert>

#include "ui/win32/dialog_impl.h"
#include "ui/win32/wide.h"

namespace ui {

int ProgressBarWidget::filledWidth() const {
    if (high <= low || !hwnd) return 0;
    RECT client{};
    GetClientRect(hwnd, &client);
    const std::int64_t span = std::int64_t{high} - low;
    const std::int64_t done = std::int64_t{position} - low;
    return static_cast<int>(done * (client.right - client.left) / span);
}

void ProgressCtrl::SetRange32(std::int32_t low, std::int32_t high) {
    if (!widget_) return;
    ProgressBarWidget& bar = *widget_;
    bar.low = low;
    bar.high = high;
    bar.position = high > low ? std::clamp(bar.position, low, high) : low;
    // The control's own numbers follow; it paints them when the event loop
    // next runs, or with the position that follows at once.
    SendMessageW(bar.hwnd, PBM_SETRANGE32, static_cast<WPARAM>(high > low ? low : 0),
                 static_cast<LPARAM>(high > low ? high : 1));
    SendMessageW(bar.hwnd, PBM_SETPOS, static_cast<WPARAM>(high > low ? bar.position : 0), 0);
    bar.paintedFill = -1;
}

std::int32_t ProgressCtrl::SetPos(std::int32_t position) {
    if (!widget_) return 0;
    ProgressBarWidget& bar = *widget_;
    const std::int32_t previous = bar.position;
    bar.position = bar.high > bar.low ? std::clamp(position, bar.low, bar.high) : bar.low;
    const int fill = bar.filledWidth();
    if (fill != bar.paintedFill) {
        bar.paintedFill = fill;
        SendMessageW(bar.hwnd, PBM_SETPOS, static_cast<WPARAM>(bar.high > bar.low ? bar.position : 0), 0);
        // Painted now: a command keeps the event loop from running.
        if (IsWindowVisible(bar.hwnd)) UpdateWindow(bar.hwnd);
    }
    return previous;
}

std::int32_t ProgressCtrl::GetPos() const { return widget_ ? widget_->position : 0; }

void ProgressCtrl::GetRange(std::int32_t& low, std::int32_t& high) const {
    low = widget_ ? widget_->low : 0;
    high = widget_ ? widget_->high : 0;
}

void EditCtrl::SetWindowText(std::string_view text) {
    if (!widget_) return;
    const std::wstring value = win32::widen(text);
    const int length = GetWindowTextLengthW(widget_->hwnd);
    std::wstring current(static_cast<std::size_t>(length) + 1, L'\0');
    current.resize(static_cast<std::size_t>(GetWindowTextW(widget_->hwnd, current.data(), length + 1)));
    if (current == value) return;
    SetWindowTextW(widget_->hwnd, value.c_str());
    SendMessageW(widget_->hwnd, EM_SETSEL, 0, 0);
    win32::paintNow(widget_->hwnd);
}

std::string EditCtrl::GetWindowText() const {
    if (!widget_) return {};
    const int length = GetWindowTextLengthW(widget_->hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(widget_->hwnd, text.data(), length + 1)));
    return win32::narrow(text);
}

void DataExchange::bind(int id, ProgressCtrl& control) {
    Dialog::Impl& impl = DialogWindow::implOf(dialog_);
    auto it = impl.progressBars.find(id);
    control.widget_ = it == impl.progressBars.end() ? nullptr : it->second.get();
    assert(control.widget_ && "no progress bar with that number");
}

void DataExchange::bind(int id, EditCtrl& control) {
    Dialog::Impl& impl = DialogWindow::implOf(dialog_);
    auto it = impl.edits.find(id);
    control.widget_ = it == impl.edits.end() ? nullptr : it->second.get();
    assert(control.widget_ && "no edit with that number");
}

}  // namespace ui
