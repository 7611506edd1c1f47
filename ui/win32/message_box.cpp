// Message boxes on Windows: MessageBoxW with one OK button and the error
// or information icon, owned by the dialog's window.
#include "ui/win32/win.h"

#include "ui/dialog.h"
#include "ui/message_box.h"
#include "ui/native_dialogs.h"
#include "ui/win32/wide.h"

namespace ui {
namespace {

// "\r", "\n" and "\r\n" each become the "\r\n" that a message box breaks at.
std::wstring boxText(std::string_view text) {
    std::string out;
    for (char c : messageDisplayText(text)) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return win32::widen(out);
}

class Win32MessageBoxes final : public MessageBoxPresenter {
public:
    void show(const MessageRequest& request) override {
        HWND owner = request.owner ? request.owner->window() : nullptr;
        const UINT icon = request.icon == MessageIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION;
        MessageBoxW(owner, boxText(request.text).c_str(), win32::widen(request.caption).c_str(),
                    MB_OK | icon | (owner ? 0u : static_cast<UINT>(MB_TASKMODAL)));
    }
};

}  // namespace

MessageBoxPresenter& nativeMessageBoxes() {
    static Win32MessageBoxes boxes;
    return boxes;
}

}  // namespace ui
