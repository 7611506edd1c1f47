// TerminalSinks: where blockarc's operations report to instead of a window.
//
// An error message of the operation goes to the error stream as
//     blockarc: SUBJECT: <text>
// where SUBJECT is what the command works on (the archive, the game
// folder) and <text> the tool's own words for the operation's message:
// the wording given with translate(), or else the message itself with its
// first letter in lower case, its closing "!" dropped and every "\r" break
// turned into "; ". A completion message is not shown: the command prints
// its own summary once the result is in place (doneText() keeps it).
//
// Progress, when enabled (by default when the error stream is a terminal,
// or on --progress), is one line on the error stream, redrawn in place:
// the status text, a bar and a percentage. It is redrawn only when what it
// shows changes, so an operation may set millions of positions. Every
// status text is drawn as it is. The line fills the terminal's width, less
// one column (the bar takes what the text leaves; a text too long for a
// narrow terminal is cut), measured at each redraw; after
// noteTerminalResized() the next position redraws it at the new width. Where
// the width is unknown the bar is 30 characters wide. The command ends the progress with
// endProgress() once the operation's work is done (at the latest when it has
// returned); what the operation reports after that is for a window and is
// not drawn. A message, or finish(), ends the line first. When progress is
// disabled nothing but the error messages is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

#include "archive/sinks.h"

namespace blockarc {

// The width of the terminal in columns; 0 or less when it is not known.
using TerminalColumns = std::function<int()>;

// The terminal changed its size: every progress line is drawn again at the
// next position. Safe to call from a signal handler.
void noteTerminalResized();

class TerminalSinks final : public archive::ProgressSink, public archive::MessageSink {
public:
    TerminalSinks(std::ostream& err, bool showProgress, std::string subject,
                  TerminalColumns columns = {});
    // Ends a progress line that is still open.
    ~TerminalSinks() override;
    TerminalSinks(const TerminalSinks&) = delete;
    TerminalSinks& operator=(const TerminalSinks&) = delete;

    // Shows toolText instead whenever the operation's message is message.
    void translate(std::string message, std::string toolText);

    void setStatusText(std::string_view text) override;
    void setRange(std::int32_t n) override;
    void setPosition(std::int32_t position) override;

    void showError(std::string_view text) override;
    void showDone(std::string_view text) override;

    // Ends the progress line, if one is drawn, with a line break. A later
    // status or position draws a new one.
    void finish();
    // The operation's progress is over: ends the line, as finish() does, and
    // draws no more progress.
    void endProgress();

    // Whether an error message has been shown (for the exit status).
    bool errorShown() const { return errorShown_; }
    // The last completion message, as the operation gave it.
    const std::string& doneText() const { return doneText_; }

    // "Verdata patching failed!" -> "verdata patching failed";
    // "A\rb" -> "a; b".
    static std::string plainText(std::string_view message);

private:
    bool drawing() const;
    void redraw();

    std::ostream& err_;
    bool showProgress_;
    std::string subject_;
    TerminalColumns columns_;
    unsigned resizesSeen_ = 0;
    std::map<std::string, std::string, std::less<>> translations_;
    std::string status_;
    bool started_ = false;  // a status has been set
    bool ended_ = false;    // endProgress() was called
    std::int32_t range_ = 0;
    std::int32_t position_ = 0;
    int drawnPercent_ = -1;     // what the drawn line shows; -1: needs drawing
    std::size_t drawnLength_ = 0;
    bool lineOpen_ = false;
    bool errorShown_ = false;
    std::string doneText_;
};

}  // namespace blockarc
