// RepairApp: the repair tool's application object. It runs RepairDialog as
// the main window; the program ends when the dialog closes.
#pragma once

#include "ui/application.h"

namespace blockmend {

inline constexpr const char* kRepairVersion = "1.0.0.1";

class RepairApp : public ui::Application {
public:
    RepairApp() = default;
    ~RepairApp() override = default;

    // Runs the main dialog modally. Always returns false.
    bool InitInstance() override;
};

}  // namespace blockmend
