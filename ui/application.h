// Application: the program-wide object of a dialog program.
//
// Exactly one exists, constructed before main() (a global) and destroyed at
// exit. main() calls run(), which prepares the platform (with Qt: the
// application object, the pinned dialog font and the input filter; on
// Windows: COM and the common controls) and calls InitInstance(). A dialog program runs
// its main dialog modally inside InitInstance() and returns false, and the
// program ends; returning true would run an event loop until the last
// window closes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

class Dialog;

class Application {
public:
    Application();
    virtual ~Application();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The one instance, or nullptr.
    static Application* instance();

    // Runs the program; returns the process exit code: the one set with
    // setExitCode() (0 unless set) when InitInstance() returns false.
    int run(int argc, char** argv);

    // The command line after the program name, without the options that
    // the toolkit takes for itself (set by run(); tests set their own).
    const std::vector<std::string>& arguments() const { return arguments_; }
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // The code run() returns when the program ends without an event loop;
    // a program whose start-up fails sets a non-zero one.
    void setExitCode(int code) { exitCode_ = code; }
    int exitCode() const { return exitCode_; }

    // Called once by run(). The base does the framework's own
    // initialisation (nothing that a program sees) and returns true.
    virtual bool InitInstance();

    // Records key as the location for settings (the Qt organisation name).
    // Nothing is ever stored.
    void SetRegistryKey(std::string_view key);
    const std::string& registryKey() const { return registryKey_; }

    // Names the program and its version to the platform (the Qt
    // application name and version; on Windows they are kept for the
    // program's own use, the version resource being what the system shows).
    void setProgramName(std::string_view name, std::string_view version);
    const std::string& programName() const { return programName_; }
    const std::string& programVersion() const { return programVersion_; }

    // The main window: the owner of dialogs, message boxes and file dialogs
    // run without an explicit owner.
    Dialog* mainWindow() const { return mainWindow_; }
    void setMainWindow(Dialog* dialog) { mainWindow_ = dialog; }

private:
    std::string registryKey_;
    std::vector<std::string> arguments_;
    int exitCode_ = 0;
    std::string programName_;
    std::string programVersion_;
    Dialog* mainWindow_ = nullptr;
};

// The main window of the application, or nullptr when there is no
// application object.
Dialog* mainWindow();

// Sets up a Qt application object that already exists the way run() does
// (application-wide font, input filter). run() calls it; tests call it
// after making their own QApplication. On Windows it does run()'s own
// preparation (COM, the common controls), once.
void prepareQtApplication();

}  // namespace ui
