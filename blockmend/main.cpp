// blockmend: opens a block archive chosen by the user, shows its size and
// per-file record counts, dumps it to a text report and repairs it.
#include "archive/interrupt_cleanup.h"
#include "blockmend/repair_app.h"

namespace {

blockmend::RepairApp theApp;

}  // namespace

int main(int argc, char** argv) {
    // The end of the session (SIGTERM, SIGHUP) during a repair or a patch
    // leaves no partial temporary file.
    archive::removeRegisteredFilesOnInterrupt();
    return theApp.run(argc, argv);
}
