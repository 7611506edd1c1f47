// The Qt widgets behind some dialog items. Programs use the control objects
// of ui/controls.h; these classes are visible for tests that look at what a
// window shows.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <cstdint>

namespace ui {

// A progress bar drawn by the style, without text. It keeps the exact range
// and position, and paints at once (repaint) whenever a new position changes
// the filled width by a pixel or more; other changes only update the
// numbers. A new range alone is painted when the event loop next runs, since
// the position that follows it is what the user should see.
class ProgressBarWidget final : public QWidget {
public:
    explicit ProgressBarWidget(QWidget* parent = nullptr);

    void setRange(std::int32_t low, std::int32_t high);
    // Returns the previous position. The position is clamped into the range.
    std::int32_t setPosition(std::int32_t position);

    std::int32_t low() const { return low_; }
    std::int32_t high() const { return high_; }
    std::int32_t position() const { return position_; }
    // The width in pixels of the filled part for the current values.
    int filledWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void repaintIfMoved();

    std::int32_t low_ = 0;
    std::int32_t high_ = 100;
    std::int32_t position_ = 0;
    int paintedFill_ = -1;
};

// A one-line text field of a dialog. A read-only one, once clicked, shows
// a caret too (Qt draws none there), so the user sees where the arrow keys,
// Home and End scroll and select; its context menu offers Copy.
class EditWidget final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
