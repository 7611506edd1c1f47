// blockmend: opens a block archive chosen by the user, shows its size and
// per-file record counts, dumps it to a text report and repairs it.
#include "blockmend/repair_app.h"

namespace {

blockmend::RepairApp theApp;

}  // namespace

int main(int argc, char** argv) { return theApp.run(argc, argv); }
