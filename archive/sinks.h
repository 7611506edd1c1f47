// What a long operation needs of its window (or of a terminal): a status
// line, a progress bar and message boxes. Operations know nothing else of
// the user interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Sets the status line. A stage sets its text first, then its range.
    virtual void setStatusText(std::string_view text) = 0;
    // Sets the progress range to 0..n and, at once, the position to 0.
    virtual void setRange(std::int32_t n) = 0;
    virtual void setPosition(std::int32_t position) = 0;
};

// Caption of an error message: error icon, one OK button.
inline constexpr std::string_view kErrorCaption = " Error";
// Caption of a completion message: information icon, one OK button.
inline constexpr std::string_view kDoneCaption = " DONE";

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Both return when the user has dismissed the message. A "\r" in text
    // is a line break.
    virtual void showError(std::string_view text) = 0;  // caption kErrorCaption
    virtual void showDone(std::string_view text) = 0;   // caption kDoneCaption
};

// A message for the user as an operation's result carries it: an error
// (caption kErrorCaption), a completion message (caption kDoneCaption), or
// none. A "\r" in text is a line break.
struct UserMessage {
    enum class Kind { None, Error, Done };
    Kind kind = Kind::None;
    std::string text;
    // Why an error happened, in plain words with the path (see
    // plainCauseText); empty when the text says all. A window shows it
    // after text and a blank line.
    std::string cause{};

    // text, and the cause after a blank line when there is one.
    std::string boxText() const { return cause.empty() ? text : text + "\r\r" + cause; }

    bool operator==(const UserMessage&) const = default;
};

// Shows message through sink (nothing for Kind::None); returns when the
// user has dismissed it.
inline void show(const UserMessage& message, MessageSink& sink) {
    switch (message.kind) {
        case UserMessage::Kind::Error: sink.showError(message.text); break;
        case UserMessage::Kind::Done: sink.showDone(message.text); break;
        case UserMessage::Kind::None: break;
    }
}

// As show(), for a message box: an error's cause follows its text after a
// blank line (UserMessage::boxText).
inline void showInBox(const UserMessage& message, MessageSink& sink) {
    if (message.kind == UserMessage::Kind::Error) sink.showError(message.boxText());
    else show(message, sink);
}

// A sink that shows nothing; for callers that have no window.
class NullProgressSink final : public ProgressSink {
public:
    void setStatusText(std::string_view) override {}
    void setRange(std::int32_t) override {}
    void setPosition(std::int32_t) override {}
};

}  // namespace archive
