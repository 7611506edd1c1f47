// blockgraft: merges "patchdata.mul" into "verdata.mul" in the game folder,
// which must be the current directory.
#include "blockgraft/patcher_app.h"

namespace {

blockgraft::PatcherApp theApp;

}  // namespace

int main(int argc, char** argv) { return theApp.run(argc, argv); }
