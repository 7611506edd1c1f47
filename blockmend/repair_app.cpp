#include "blockmend/repair_app.h"

#include <QCoreApplication>

#include "blockmend/repair_dialog.h"

namespace blockmend {

bool RepairApp::InitInstance() {
    ui::Application::InitInstance();
    SetRegistryKey("Local AppWizard-Generated Applications");
    QCoreApplication::setApplicationName(QStringLiteral("blockmend"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kRepairVersion));

    RepairDialog dialog;
    setMainWindow(&dialog);
    (void)dialog.DoModal();
    setMainWindow(nullptr);
    return false;
}

}  // namespace blockmend
