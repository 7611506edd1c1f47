// The part of message boxes that every back end shares: the presenter in
// use and the display text.
#include "ui/message_box.h"
#include "ui/native_dialogs.h"

namespace ui {
namespace {

MessageBoxPresenter* current = nullptr;

}  // namespace

std::string messageDisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void showMessage(Dialog* owner, std::string_view text, std::string_view caption, MessageIcon icon) {
    MessageRequest request{owner, std::string(text), std::string(caption), icon};
    (current ? *current : nativeMessageBoxes()).show(request);
}

MessageBoxPresenter* setMessageBoxPresenter(MessageBoxPresenter* presenter) {
    MessageBoxPresenter* previous = current;
    current = presenter;
    return previous;
}

}  // namespace ui
