#include "blockgraft/patcher_app.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "archive/file_system.h"
#include "archive/sinks.h"
#include "merge/game_folder.h"
#include "blockgraft/patcher_dialog.h"
#include "ui/command_line.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"

namespace blockgraft {

bool PatcherApp::InitInstance() {
    ui::Application::InitInstance();
    SetRegistryKey("Local AppWizard-Generated Applications");
    setProgramName("blockgraft", kPatcherVersion);

    const ui::CommandLine line = ui::splitCommandLine(arguments());
    bool chooseFolder = false;
    for (const std::string& option : line.options) {
        if (option == "--choose-folder") {
            chooseFolder = true;
            continue;
        }
        std::cerr << "blockgraft: unknown option '" << option << "'\n"
                  << "Usage: blockgraft [FOLDER]   (blockgraft --help tells more)\n";
        setExitCode(2);
        return false;
    }
    if (line.operands.size() > 1) {
        std::cerr << "blockgraft: give at most one folder\nUsage: blockgraft [FOLDER]\n";
        setExitCode(2);
        return false;
    }
    if (!line.operands.empty()) {
        std::error_code error;
        std::filesystem::current_path(line.operands[0], error);
        if (error) {
            std::cerr << "blockgraft: cannot work in '" << line.operands[0] << "': " << error.message() << "\n";
            setExitCode(2);
            return false;
        }
    }

    archive::FileSystem& fs = archive::FileSystem::system();
    if (chooseFolder && merge::startupCheckMessage(fs)) {
        std::error_code error;
        std::filesystem::path start = std::filesystem::current_path(error);
        if (const char* home = std::getenv("HOME"); home && *home) start = home;
        const std::optional<std::filesystem::path> folder = ui::chooseFolder(kChooseFolderCaption, start);
        if (!folder) {
            setExitCode(1);
            return false;
        }
        std::filesystem::current_path(*folder, error);
        if (error) {
            const std::string text = "Cannot open the folder '" + folder->string() + "': " + error.message();
            ui::showMessage(nullptr, text, archive::kErrorCaption, ui::MessageIcon::Error);
            setExitCode(1);
            return false;
        }
    }

    if (std::optional<std::string> message = merge::startupCheckMessage(fs)) {
        ui::showMessage(nullptr, *message, archive::kErrorCaption, ui::MessageIcon::Error);
        setExitCode(1);
        return false;
    }

    PatcherDialog dialog;
    setMainWindow(&dialog);
    (void)dialog.DoModal();
    setMainWindow(nullptr);
    return false;
}

}  // namespace blockgraft
