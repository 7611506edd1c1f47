/*
 * Checks the command line, then runs the repair window until it closes. A usage error is reported
 * before RepairDialog is constructed, so no window is made in that case.
 */
#include "blockmend/repair_app.h"

#include <filesystem>
#include <string>

#include "blockmend/repair_dialog.h"
#include "ui/command_line.h"

namespace blockmend {

bool RepairApp::InitInstance() {
    ui::Application::InitInstance();
    SetRegistryKey("Local AppWizard-Generated Applications");
    setProgramName("blockmend", kRepairVersion);

    const ui::CommandLine line = ui::splitCommandLine(arguments());
    if (!line.options.empty() || line.operands.size() > 1) {
        ui::tellCommandLine("BlockMend",
                            "blockmend: " +
                                (line.options.empty() ? std::string("give at most one file")
                                                      : "unknown option '" + line.options[0] + "'") +
                                "\nUsage: blockmend [FILE]   (blockmend --help tells more)",
                            true);
        // The function returns false on both paths, so only the exit code tells a usage error from
        // a normal end.
        setExitCode(2);
        return false;
    }

    RepairDialog dialog;
    if (!line.operands.empty()) {
        std::error_code error;
        const std::filesystem::path given(line.operands[0]);
        // This overload reports failure through error instead of throwing; if no absolute path can
        // be made, the name is used as given.
        const std::filesystem::path full = std::filesystem::absolute(given, error);
        dialog.openAtStart(error ? given : full);
    }
    setMainWindow(&dialog);
    (void)dialog.DoModal();
    // dialog is a local object, so the application's pointer to it must be cleared before it goes
    // out of scope.
    setMainWindow(nullptr);
    return false;
}

}  // namespace blockmend
