/*
 * Starts a Qt program and runs its event loop. run() creates the QApplication first, because the
 * font and the input filter set up by prepareQtApplication need it, and calls InitInstance last.
 * The setters keep a copy of each name and pass it on to Qt.
 */
#include "ui/application.h"

#include <QApplication>
#include <QFont>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "ui/qt/dialog_font.h"
#include "ui/qt/input_gate.h"

namespace ui {
int Application::run(int argc, char** argv) {
    QApplication app(argc, argv);
    arguments_.clear();
    const QStringList args = QCoreApplication::arguments();
    // Starts at 1 to leave out the program's own name.
    for (qsizetype i = 1; i < args.size(); ++i) arguments_.push_back(args[i].toStdString());
    prepareQtApplication();
    // When InitInstance returns false, the event loop is not entered and exitCode_ is the result.
    if (!InitInstance()) return exitCode_;
    return app.exec();
}

void Application::SetRegistryKey(std::string_view key) {
    registryKey_ = std::string(key);
    QCoreApplication::setOrganizationName(QString::fromStdString(registryKey_));
}

void Application::setProgramName(std::string_view name, std::string_view version) {
    programName_ = std::string(name);
    programVersion_ = std::string(version);
    QCoreApplication::setApplicationName(QString::fromStdString(programName_));
    QCoreApplication::setApplicationVersion(QString::fromStdString(programVersion_));
}

void prepareQtApplication() {
    static bool warned = false;
    if (!pinnedFontAvailable("MS Shell Dlg") && !warned) {
        warned = true;
        // The copy into a std::string supplies the terminating null that %s needs and a
        // string_view does not promise.
        std::fprintf(stderr, "The dialog font \"%s\" is not installed; windows may look wrong.\n",
                     std::string(pinnedFamilyFor("MS Shell Dlg")).c_str());
    }
    // Message boxes and file dialogs use the dialog font too.
    QApplication::setFont(dialogFont("MS Shell Dlg", 8));
    InputGate::instance();
}

}  // namespace ui
