// PatcherApp: the patcher's application object. Its start-up checks that
// the current directory is the game folder, then runs PatcherDialog; the
// program ends when the dialog closes.
//
// Command line: blockgraft [--choose-folder] [FOLDER].
//   FOLDER           work in FOLDER exactly as if started there.
//   --choose-folder  for the desktop menu entry: when the folder (current,
//                    or FOLDER) is not a game folder, ask for one with a
//                    folder chooser before the start-up checks; cancelling
//                    it ends the program.
// Without arguments the program does what it always did. A failed start
// (start-up check, cancelled chooser, a FOLDER it cannot enter, a usage
// error) ends it with a non-zero exit code: 1 for the first two, 2 for the
// others, which are reported on standard error. --help and --version are
// answered in main().
#pragma once

#include "blocktools/version.h"
#include "ui/application.h"

namespace blockgraft {

inline constexpr const char* kPatcherVersion = BLOCKTOOLS_VERSION;
inline constexpr const char* kPatcherVersionLine = "blockgraft " BLOCKTOOLS_VERSION;
inline constexpr const char* kChooseFolderCaption = "Choose the game folder";
inline constexpr const char* kPatcherHelp =
    "Usage: blockgraft [FOLDER]\n"
    "Merges patchdata.mul into verdata.mul in the game folder: FOLDER, or else the\n"
    "current directory. The previous verdata.mul is kept as verdata.mul.bak.\n"
    "\n"
    "  FOLDER            the game folder (holding anim.mul, map0.mul, statics0.mul\n"
    "                    and patchdata.mul)\n"
    "  --choose-folder   ask for the game folder when the current one is not one\n"
    "                    (the desktop menu entry uses this)\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit";

class PatcherApp : public ui::Application {
public:
    PatcherApp() = default;
    ~PatcherApp() override = default;

    // Runs the start-up checks (a failure shows its message, with no owner
    // window, and ends the program) and the dialog. Always returns false.
    bool InitInstance() override;
};

}  // namespace blockgraft
