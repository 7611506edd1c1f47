/*
 * Turns the command line into a working directory, checks that directory and runs the patcher's
 * dialog in it. The process's current directory is the state that ties the steps together: a
 * folder operand or the chooser changes it first, and the start-up check and the dialog follow.
 * InitInstance carries the whole run and sets a non-zero exit code before each early return.
 */
#include "blockgraft/patcher_app.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "archive/file_system.h"
#include "archive/sinks.h"
#include "merge/game_folder.h"
#include "blockgraft/patcher_dialog.h"
#include "ui/command_line.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/settings.h"

namespace blockgraft {
namespace {

std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path pathOfUtf8(const std::string& text) {
    // Going through char8_t makes the path read the bytes as UTF-8 on every platform; a plain
    // std::string would be taken in the native narrow encoding, which on Windows need not be
    // UTF-8.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Where the folder chooser starts: the game folder chosen last time while
// it is there, else the home folder, else the current one.
std::filesystem::path chooserStart() {
    std::error_code error;
    if (std::optional<std::string> last = ui::readUserSetting(kSettingsProgram, kGameFolderSetting)) {
        const std::filesystem::path folder = pathOfUtf8(*last);
        // The error_code overload keeps a remembered folder that is gone or unreadable from
        // throwing; it just falls through to the home folder.
        if (!folder.empty() && std::filesystem::is_directory(folder, error)) return folder;
    }
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    if (home && *home) return home;
    return std::filesystem::current_path(error);
}

}  // namespace

bool PatcherApp::chooseGameFolder(archive::FileSystem& fs) {
    std::filesystem::path start = chooserStart();
    for (;;) {
        const std::optional<std::filesystem::path> folder = ui::chooseFolder(kChooseFolderCaption, start);
        if (!folder) return false;
        // After a refusal the chooser opens again at the folder just refused, not at the
        // remembered one.
        start = *folder;
        std::error_code error;
        // The directory is changed before the check, which is given no folder of its own. A
        // refused folder therefore stays current until another is chosen, and after a cancel the
        // caller ends the program.
        std::filesystem::current_path(*folder, error);
        if (error) {
            const std::string text = "Cannot open the folder '" + utf8Of(*folder) + "': " + error.message();
            ui::showMessage(nullptr, text, archive::kErrorCaption, ui::MessageIcon::Error);
            continue;
        }
        if (std::optional<std::string> message = merge::startupCheckMessage(fs)) {
            ui::showMessage(nullptr, *message, archive::kErrorCaption, ui::MessageIcon::Error);
            continue;
        }
        // A convenience: a folder that cannot be remembered is asked for
        // again next time, nothing worse.
        (void)ui::writeUserSetting(kSettingsProgram, kGameFolderSetting, utf8Of(std::filesystem::absolute(*folder, error)));
        return true;
    }
}

bool PatcherApp::InitInstance() {
    ui::Application::InitInstance();
    SetRegistryKey("Local AppWizard-Generated Applications");
    setProgramName("blockgraft", kPatcherVersion);

    const ui::CommandLine line = ui::splitCommandLine(arguments());
    bool chooseFolder = false;
    // Options are judged before any operand, so an unknown one ends the run before the directory
    // has changed.
    for (const std::string& option : line.options) {
        if (option == "--choose-folder") {
            chooseFolder = true;
            continue;
        }
        ui::tellCommandLine(kPatcherTitle, "blockgraft: unknown option '" + option +
                                               "'\nUsage: blockgraft [FOLDER]   (blockgraft --help tells more)",
                            true);
        setExitCode(2);
        return false;
    }
    if (line.operands.size() > 1) {
        ui::tellCommandLine(kPatcherTitle, "blockgraft: give at most one folder\nUsage: blockgraft [FOLDER]", true);
        setExitCode(2);
        return false;
    }
    if (!line.operands.empty()) {
        std::error_code error;
        std::filesystem::current_path(line.operands[0], error);
        if (error) {
            ui::tellCommandLine(kPatcherTitle,
                                "blockgraft: cannot work in '" + line.operands[0] + "': " + error.message(), true);
            setExitCode(2);
            return false;
        }
    }

    archive::FileSystem& fs = archive::FileSystem::system();
    // The message is dropped here because its presence alone decides whether to ask; in a folder
    // that passes, the chooser never appears.
    if (chooseFolder && merge::startupCheckMessage(fs)) {
        if (!chooseGameFolder(fs)) {
            setExitCode(1);
            return false;
        }
    }

    // The only check when --choose-folder was not given, and the one that shows its message. After
    // a successful choice it runs once more on the new directory.
    if (std::optional<std::string> message = merge::startupCheckMessage(fs)) {
        ui::showMessage(nullptr, *message, archive::kErrorCaption, ui::MessageIcon::Error);
        setExitCode(1);
        return false;
    }

    PatcherDialog dialog;
    setMainWindow(&dialog);
    (void)dialog.DoModal();
    // The dialog is a local object, so the application's pointer to it is cleared before it is
    // destroyed.
    setMainWindow(nullptr);
    return false;
}

}  // namespace blockgraft
