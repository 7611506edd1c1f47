// blockmend: opens a block archive chosen by the user (or named on the
// command line), shows its size and per-file record counts, dumps it to a
// text report and repairs it.
#include <sstream>
#include <string>

#include "archive/interrupt_cleanup.h"
#include "blockmend/repair_app.h"
#include "ui/command_line.h"

namespace {

blockmend::RepairApp theApp;

}  // namespace

int main(int argc, char** argv) {
    // The end of the session (SIGTERM, SIGHUP) during a repair or a patch
    // leaves no partial temporary file.
    archive::removeRegisteredFilesOnInterrupt();
    // Answered before any window is made, so they work without a display.
    std::ostringstream answer;
    if (std::optional<int> code = ui::answerHelpOrVersion(ui::argumentsOf(argc, argv), blockmend::kRepairHelp,
                                                          blockmend::kRepairVersionLine, answer)) {
        std::string text = answer.str();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        ui::tellCommandLine("BlockMend", text, false);
        return *code;
    }
    return theApp.run(argc, argv);
}
