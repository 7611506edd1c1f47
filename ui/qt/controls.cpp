#include "ui/controls.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>
#include <cassert>

#include "ui/dialog.h"
#include "ui/qt/widgets.h"

namespace ui {

// --- ProgressBarWidget ---------------------------------------------------

ProgressBarWidget::ProgressBarWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Styles fill the empty part with the colour of a text field's
    // background, so an empty bar reads as an edit; the window's own colour,
    // a shade darker, reads as the trough of a bar.
    QPalette trough = palette();
    trough.setColor(QPalette::Base, trough.color(QPalette::Window).darker(110));
    setPalette(trough);
}

void ProgressBarWidget::setRange(std::int32_t low, std::int32_t high) {
    low_ = low;
    high_ = high;
    position_ = high_ > low_ ? std::clamp(position_, low_, high_) : low_;
    // A new range is followed at once by a new position; painting the
    // clamped old position now would flash a full bar between two stages.
    // The position paints; the event loop catches up on anything else.
    if (filledWidth() != paintedFill_) update();
}

std::int32_t ProgressBarWidget::setPosition(std::int32_t position) {
    const std::int32_t previous = position_;
    position_ = high_ > low_ ? std::clamp(position, low_, high_) : low_;
    repaintIfMoved();
    return previous;
}

int ProgressBarWidget::filledWidth() const {
    if (high_ <= low_) return 0;
    const std::int64_t span = std::int64_t{high_} - low_;
    const std::int64_t done = std::int64_t{position_} - low_;
    return static_cast<int>(done * width() / span);
}

void ProgressBarWidget::repaintIfMoved() {
    const int fill = filledWidth();
    if (fill == paintedFill_) return;
    if (isVisible()) {
        repaint();  // paints now: the event loop may not run until a command ends
    } else {
        update();
    }
}

void ProgressBarWidget::resizeEvent(QResizeEvent* event) {
    paintedFill_ = -1;
    QWidget::resizeEvent(event);
}

void ProgressBarWidget::paintEvent(QPaintEvent*) {
    QStyleOptionProgressBar option;
    option.initFrom(this);
    option.state |= QStyle::State_Horizontal;
    if (high_ > low_) {
        // The style works in int; the values are 32-bit, so shift the range
        // to start at 0 only when that cannot overflow.
        const std::int64_t span = std::int64_t{high_} - low_;
        if (span <= INT32_MAX) {
            option.minimum = 0;
            option.maximum = static_cast<int>(span);
            option.progress = static_cast<int>(std::int64_t{position_} - low_);
        } else {
            option.minimum = low_;
            option.maximum = high_;
            option.progress = position_;
        }
    } else {
        // An empty range shows an empty bar (never Qt's busy animation).
        option.minimum = 0;
        option.maximum = 1;
        option.progress = 0;
    }
    option.textVisible = false;
    QPainter painter(this);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
    paintedFill_ = filledWidth();
}

// --- EditWidget ------------------------------------------------------------

void EditWidget::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!isReadOnly() || !hasFocus() || hasSelectedText()) return;
    const QRect caret = cursorRect();
    QPainter painter(this);
    const int x = caret.center().x();
    painter.setPen(palette().color(QPalette::Text));
    painter.drawLine(x, caret.top(), x, caret.bottom());
}

// --- ProgressCtrl --------------------------------------------------------

void ProgressCtrl::SetRange32(std::int32_t low, std::int32_t high) {
    if (widget_) widget_->setRange(low, high);
}

std::int32_t ProgressCtrl::SetPos(std::int32_t position) {
    return widget_ ? widget_->setPosition(position) : 0;
}

std::int32_t ProgressCtrl::GetPos() const { return widget_ ? widget_->position() : 0; }

void ProgressCtrl::GetRange(std::int32_t& low, std::int32_t& high) const {
    low = widget_ ? widget_->low() : 0;
    high = widget_ ? widget_->high() : 0;
}

// --- EditCtrl ------------------------------------------------------------

void EditCtrl::SetWindowText(std::string_view text) {
    if (!widget_) return;
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (widget_->text() == value) return;
    widget_->setText(value);
    widget_->setCursorPosition(0);
    if (widget_->isVisible()) widget_->repaint();
}

std::string EditCtrl::GetWindowText() const {
    return widget_ ? widget_->text().toStdString() : std::string();
}

// --- DataExchange --------------------------------------------------------

void DataExchange::bind(int id, ProgressCtrl& control) {
    control.widget_ = dynamic_cast<ProgressBarWidget*>(dialog_.GetDlgItem(id));
    assert(control.widget_ && "no progress bar with that number");
}

void DataExchange::bind(int id, EditCtrl& control) {
    control.widget_ = dynamic_cast<EditWidget*>(dialog_.GetDlgItem(id));
    assert(control.widget_ && "no edit with that number");
}

}  // namespace ui
