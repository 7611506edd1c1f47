#include "blockmend/repair_app.h"

#include "blockmend/repair_dialog.h"

namespace blockmend {

bool RepairApp::InitInstance() {
    ui::Application::InitInstance();
    SetRegistryKey("Local AppWizard-Generated Applications");
    setProgramName("blockmend", kRepairVersion);

    RepairDialog dialog;
    setMainWindow(&dialog);
    (void)dialog.DoModal();
    setMainWindow(nullptr);
    return false;
}

}  // namespace blockmend
