/*
 * Swaps scripted presenters in for message boxes and file dialogs. Calls that would wait for a
 * user land in show() and run(), which record the request and answer from members the test fills.
 */
#include "ui/testing/scripted.h"

#include "archive/sinks.h"
#include "ui/dialog.h"

namespace ui::testing {

// The setter hands back the presenter it replaces, so nested instances must be destroyed in
// reverse order.
ScriptedMessageBoxes::ScriptedMessageBoxes() : previous_(setMessageBoxPresenter(this)) {}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { setMessageBoxPresenter(previous_); }

void ScriptedMessageBoxes::show(const MessageRequest& request) {
    // Recorded before onShow runs, so the callback already finds this box in shown and lines().
    shown.push_back(request);
    if (onShow) onShow(request);
}

std::vector<std::string> ScriptedMessageBoxes::lines() const {
    std::vector<std::string> out;
    for (const MessageRequest& r : shown) {
        if (r.caption == archive::kErrorCaption && r.icon == MessageIcon::Error) {
            out.push_back("error: " + r.text);
        } else if (r.caption == archive::kDoneCaption && r.icon == MessageIcon::Information) {
            out.push_back("done: " + r.text);
        } else {
            out.push_back(r.caption + (r.icon == MessageIcon::Error ? " [error]: " : " [information]: ") +
                          r.text);
        }
    }
    return out;
}

ScriptedFileDialogs::ScriptedFileDialogs() : previous_(setFileDialogPresenter(this)) {}

ScriptedFileDialogs::~ScriptedFileDialogs() { setFileDialogPresenter(previous_); }

std::optional<std::filesystem::path> ScriptedFileDialogs::run(const FileDialogRequest& request) {
    requests.push_back(request);
    // A queued nullopt gives the same result; only answers shrinking tells them apart.
    if (answers.empty()) return std::nullopt;
    std::optional<std::filesystem::path> answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace ui::testing
