// TerminalSinks: where blockarc's operations report to instead of a window.
//
// Messages go to the error stream as
//     blockarc: Error: <text>
//     blockarc: DONE: <text>
// (the caption without its leading blank), with every "\r" in the text
// shown as a line break.
//
// Progress, when enabled (by default when the error stream is a terminal,
// or on --progress), is one line on the error stream, redrawn in place:
// the status text, a bar and a percentage. It is redrawn only when what it
// shows changes, so an operation may set millions of positions. A message,
// or finish(), ends the line first. When progress is disabled nothing but
// the messages is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "archive/sinks.h"

namespace blockarc {

class TerminalSinks final : public archive::ProgressSink, public archive::MessageSink {
public:
    TerminalSinks(std::ostream& err, bool showProgress, std::string program = "blockarc");
    // Ends a progress line that is still open.
    ~TerminalSinks() override;
    TerminalSinks(const TerminalSinks&) = delete;
    TerminalSinks& operator=(const TerminalSinks&) = delete;

    void setStatusText(std::string_view text) override;
    void setRange(std::int32_t n) override;
    void setPosition(std::int32_t position) override;

    void showError(std::string_view text) override;
    void showDone(std::string_view text) override;

    // Ends the progress line, if one is drawn, with a line break.
    void finish();

    // Whether an error message has been shown (for the exit status).
    bool errorShown() const { return errorShown_; }

    // "blockarc: Error: a\nb\n" for caption " Error" and text "a\rb".
    static std::string formatMessage(std::string_view program, std::string_view caption,
                                     std::string_view text);

private:
    void showMessage(std::string_view caption, std::string_view text);
    void redraw();

    std::ostream& err_;
    bool showProgress_;
    std::string program_;
    std::string status_;
    std::int32_t range_ = 0;
    std::int32_t position_ = 0;
    int drawnPercent_ = -1;     // what the drawn line shows; -1: needs drawing
    std::size_t drawnLength_ = 0;
    bool lineOpen_ = false;
    bool errorShown_ = false;
};

}  // namespace blockarc
