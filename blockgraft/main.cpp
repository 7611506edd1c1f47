// blockgraft: merges "patchdata.mul" into "verdata.mul" in the game folder,
// which is the current directory (or the folder named on the command line).
#include <sstream>
#include <string>

#include "archive/interrupt_cleanup.h"
#include "blockgraft/patcher_app.h"
#include "ui/command_line.h"

namespace {

blockgraft::PatcherApp theApp;

}  // namespace

int main(int argc, char** argv) {
    // The end of the session (SIGTERM, SIGHUP) during a repair or a patch
    // leaves no partial temporary file.
    archive::removeRegisteredFilesOnInterrupt();
    // Answered before any window is made, so they work without a display.
    std::ostringstream answer;
    if (std::optional<int> code = ui::answerHelpOrVersion(ui::argumentsOf(argc, argv), blockgraft::kPatcherHelp,
                                                          blockgraft::kPatcherVersionLine, answer)) {
        std::string text = answer.str();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        ui::tellCommandLine(blockgraft::kPatcherTitle, text, false);
        return *code;
    }
    return theApp.run(argc, argv);
}
