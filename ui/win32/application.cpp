// Application on Windows: common controls, then InitInstance(); a program
// that returns true from it gets a message loop until WM_QUIT.
#include "ui/application.h"

#include "ui/win32/win.h"
#include <objbase.h>

#include <cassert>

namespace ui {
namespace {

Application* theApplication = nullptr;

}  // namespace

Application::Application() {
    assert(!theApplication && "one application object per program");
    theApplication = this;
}

Application::~Application() {
    if (theApplication == this) theApplication = nullptr;
}

Application* Application::instance() { return theApplication; }

int Application::run(int, char**) {
    prepareQtApplication();
    if (!InitInstance()) return 0;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

bool Application::InitInstance() { return true; }

void Application::SetRegistryKey(std::string_view key) { registryKey_ = std::string(key); }

void Application::setProgramName(std::string_view name, std::string_view version) {
    programName_ = std::string(name);
    programVersion_ = std::string(version);
}

Dialog* mainWindow() { return theApplication ? theApplication->mainWindow() : nullptr; }

// The Windows counterpart of preparing the Qt application: COM for the
// Explorer-style file dialogs (a single-threaded apartment, as they
// require), and the window classes of the common controls (the progress
// bar), once.
void prepareQtApplication() {
    static bool done = false;
    if (done) return;
    done = true;
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
}

}  // namespace ui
