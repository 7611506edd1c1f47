// PatcherApp: the patcher's application object. Its start-up checks that
// the current directory is the game folder, then runs PatcherDialog; the
// program ends when the dialog closes.
#pragma once

#include "ui/application.h"

namespace blockgraft {

inline constexpr const char* kPatcherVersion = "1.0.0.1";

class PatcherApp : public ui::Application {
public:
    PatcherApp() = default;
    ~PatcherApp() override = default;

    // Runs the start-up checks (a failure shows its message, with no owner
    // window, and ends the program) and the dialog. Always returns false.
    bool InitInstance() override;
};

}  // namespace blockgraft
