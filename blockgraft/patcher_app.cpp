#include "blockgraft/patcher_app.h"

#include "archive/file_system.h"
#include "archive/sinks.h"
#include "blockgraft/game_folder.h"
#include "blockgraft/patcher_dialog.h"
#include "ui/message_box.h"

namespace blockgraft {

bool PatcherApp::InitInstance() {
    ui::Application::InitInstance();
    SetRegistryKey("Local AppWizard-Generated Applications");
    setProgramName("blockgraft", kPatcherVersion);

    if (std::optional<std::string> message = startupCheckMessage(archive::FileSystem::system())) {
        ui::showMessage(nullptr, *message, archive::kErrorCaption, ui::MessageIcon::Error);
        return false;
    }

    PatcherDialog dialog;
    setMainWindow(&dialog);
    (void)dialog.DoModal();
    setMainWindow(nullptr);
    return false;
}

}  // namespace blockgraft
