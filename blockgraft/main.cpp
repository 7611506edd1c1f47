// blockgraft: merges "patchdata.mul" into "verdata.mul" in the game folder,
// which must be the current directory.
#include "archive/interrupt_cleanup.h"
#include "blockgraft/patcher_app.h"

namespace {

blockgraft::PatcherApp theApp;

}  // namespace

int main(int argc, char** argv) {
    // The end of the session (SIGTERM, SIGHUP) during a repair or a patch
    // leaves no partial temporary file.
    archive::removeRegisteredFilesOnInterrupt();
    return theApp.run(argc, argv);
}
