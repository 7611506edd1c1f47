// Application on Windows: common controls, then InitInstance(); a program
// that returns true from it gets a message loop until WM_QUIT.
#include "ui/application.h"

#include "ui/win32/win.h"
#include <objbase.h>
#include <shellapi.h>


#include "ui/win32/wide.h"

namespace ui {
int Application::run(int, char**) {
    // The arguments as the user typed them, from the wide command line (the
    // narrow argv loses names outside the code page).
    arguments_.clear();
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) arguments_.push_back(win32::narrow(wide[i]));
        LocalFree(wide);
    }
    prepareQtApplication();
    if (!InitInstance()) return exitCode_;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

void Application::SetRegistryKey(std::string_view key) { registryKey_ = std::string(key); }

void Application::setProgramName(std::string_view name, std::string_view version) {
    programName_ = std::string(name);
    programVersion_ = std::string(version);
}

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
