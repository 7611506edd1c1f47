// Test doubles for the desktop layer: message boxes and file dialogs that
// answer from a script instead of waiting for a user, and helpers that reach
// a dialog's widgets. Each double installs itself on construction and puts
// the previous presenter back on destruction.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/file_dialog.h"
#include "ui/message_box.h"

namespace ui {
class Dialog;
}

namespace ui::testing {

// The result runWhileOpen() gives a dialog that the action left open.
inline constexpr int kStillOpen = -100;

// Runs dialog modally and calls action once its window is shown, from inside
// the modal loop. A dialog that the action did not end is then ended with
// kStillOpen. Returns the DoModal() result.
int runWhileOpen(Dialog& dialog, const std::function<void(Dialog&)>& action);

// Records every message box and returns at once. onShow, when set, runs
// while the "box" is up (the state of the windows can be inspected there).
class ScriptedMessageBoxes final : public MessageBoxPresenter {
public:
    ScriptedMessageBoxes();
    ~ScriptedMessageBoxes() override;

    void show(const MessageRequest& request) override;

    // "error: <text>" or "done: <text>" for the captions " Error" and
    // " DONE" with their icons, else "<caption> [error|information]: <text>".
    std::vector<std::string> lines() const;

    std::vector<MessageRequest> shown;
    std::function<void(const MessageRequest&)> onShow;

private:
    MessageBoxPresenter* previous_;
};

// Answers file dialogs from a queue: each run takes the next answer (a path,
// or nothing for Cancel); an empty queue answers Cancel. Records the
// requests.
class ScriptedFileDialogs final : public FileDialogPresenter {
public:
    ScriptedFileDialogs();
    ~ScriptedFileDialogs() override;

    std::optional<std::filesystem::path> run(const FileDialogRequest& request) override;

    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<FileDialogRequest> requests;

private:
    FileDialogPresenter* previous_;
};

}  // namespace ui::testing
