// RepairApp: the repair tool's application object. It runs RepairDialog as
// the main window; the program ends when the dialog closes.
//
// Command line: blockmend [FILE]. FILE is opened once the window is up, as
// the Open command opens a file chosen in its dialog (a file that does not
// load gives the usual message and leaves the fields empty). Any other
// option, or a second FILE, is a usage error: a line on standard error, no
// window, exit code 2. --help and --version are answered in main().
#pragma once

#include "blocktools/version.h"
#include "ui/application.h"

namespace blockmend {

inline constexpr const char* kRepairVersion = BLOCKTOOLS_VERSION;
inline constexpr const char* kRepairVersionLine = "blockmend " BLOCKTOOLS_VERSION;
inline constexpr const char* kRepairHelp =
    "Usage: blockmend [FILE]\n"
    "Opens a block archive (such as verdata.mul), shows its size and record counts,\n"
    "writes a text report of its index and repairs it.\n"
    "\n"
    "  FILE         the archive to open at start (otherwise use File, Open...)\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit";

class RepairApp : public ui::Application {
public:
    RepairApp() = default;
    ~RepairApp() override = default;

    // Reads the command line, then runs the main dialog modally. Always
    // returns false.
    bool InitInstance() override;
};

}  // namespace blockmend
