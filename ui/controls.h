// Control objects bound to dialog items, and the data exchange that binds
// them.
//
// A control object is a handle: it does nothing until a dialog's
// DoDataExchange binds it to the item with a given number, and it must not
// outlive that dialog's window. Calls on an unbound handle do nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

class Dialog;
class ProgressBarWidget;
class EditWidget;

// A horizontal progress bar that shows no text, like the Windows control.
// The range is low..high; the position is clamped into it. A range with
// high <= low shows an empty bar.
//
// Every SetPos that moves the filled part by at least one pixel is painted
// at once, even while a command keeps the event loop from running; a change
// that the eye cannot see costs no painting. SetRange32 is meant to be
// followed by SetPos (ProgressSink does so); alone, it is painted when the
// event loop next runs.
class ProgressCtrl {
public:
    ProgressCtrl() = default;

    // Sets the range (PBM_SETRANGE32). The position is clamped into it.
    void SetRange32(std::int32_t low, std::int32_t high);
    // Sets the position (PBM_SETPOS) and returns the previous one.
    std::int32_t SetPos(std::int32_t position);
    std::int32_t GetPos() const;
    void GetRange(std::int32_t& low, std::int32_t& high) const;

    bool isBound() const { return widget_ != nullptr; }

private:
    friend class DataExchange;
    ProgressBarWidget* widget_ = nullptr;
};

// A one-line text field.
class EditCtrl {
public:
    EditCtrl() = default;

    void SetWindowText(std::string_view text);
    std::string GetWindowText() const;

    bool isBound() const { return widget_ != nullptr; }

private:
    friend class DataExchange;
    EditWidget* widget_ = nullptr;
};

// Handed to Dialog::DoDataExchange. bind() attaches a control object to the
// dialog item with the given number; binding a number that the template
// lacks, or an item of another kind, is a programming error (asserted in
// debug builds; the handle stays unbound).
class DataExchange {
public:
    explicit DataExchange(Dialog& dialog) : dialog_(dialog) {}

    void bind(int id, ProgressCtrl& control);
    void bind(int id, EditCtrl& control);

private:
    Dialog& dialog_;
};

}  // namespace ui
