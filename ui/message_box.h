// Message boxes: a text, a caption, an error or information icon and one OK
// button. The call returns when the user has dismissed the box.
//
// Boxes are shown through a MessageBoxPresenter. The default one shows a
// real modal box; a test installs its own (see ui/testing/scripted.h) so
// that nothing blocks.
#pragma once

#include <string>
#include <string_view>

namespace ui {

class Dialog;

enum class MessageIcon { Error, Information };

struct MessageRequest {
    // The owner window, which the box disables while it is shown; nullptr
    // for a box with no owner.
    Dialog* owner = nullptr;
    // As the program gave it; a "\r" is a line break.
    std::string text;
    std::string caption;  // used as given, leading blanks included
    MessageIcon icon = MessageIcon::Error;
};

class MessageBoxPresenter {
public:
    virtual ~MessageBoxPresenter() = default;
    // Shows the box and returns when it has been dismissed.
    virtual void show(const MessageRequest& request) = 0;
};

// Shows a message box through the current presenter.
void showMessage(Dialog* owner, std::string_view text, std::string_view caption, MessageIcon icon);

// Installs a presenter (not owned) and returns the previous one; nullptr
// restores the real boxes.
MessageBoxPresenter* setMessageBoxPresenter(MessageBoxPresenter* presenter);

// The text as a message box shows it: every "\r\n", "\r" or "\n" becomes one
// line break ("\n").
std::string messageDisplayText(std::string_view text);

}  // namespace ui
