// blockgraft: merges "patchdata.mul" into "verdata.mul" in the game folder,
// which is the current directory (or the folder named on the command line).
#include <iostream>

#include "blockgraft/patcher_app.h"
#include "ui/command_line.h"

namespace {

blockgraft::PatcherApp theApp;

}  // namespace

int main(int argc, char** argv) {
    // Answered before any window is made, so they work without a display.
    if (std::optional<int> code = ui::answerHelpOrVersion(ui::argumentsOf(argc, argv), blockgraft::kPatcherHelp,
                                                          blockgraft::kPatcherVersionLine, std::cout))
        return *code;
    return theApp.run(argc, argv);
}
