// PatcherApp: the patcher's application object. Its start-up checks that
// the current directory is the game folder, then runs PatcherDialog; the
// program ends when the dialog closes.
//
// Command line: blockgraft [--choose-folder] [FOLDER].
//   FOLDER           work in FOLDER exactly as if started there.
//   --choose-folder  for the desktop menu entry: when the folder (current,
//                    or FOLDER) is not a game folder, ask for one with the
//                    system's folder chooser, which starts in the game
//                    folder chosen last time; a folder that fails the
//                    start-up checks gets their message and the chooser
//                    again; cancelling it ends the program. The folder that
//                    passes is remembered for the user.
// Without arguments the program does what it always did. A failed start
// (start-up check, cancelled chooser, a FOLDER it cannot enter, a usage
// error) ends it with a non-zero exit code: 1 for the first two, 2 for the
// others, which are reported as ui::tellCommandLine says (on Windows in a
// message box). --help and --version are answered in main().
#pragma once

#include "archive/file_system.h"
#include "blocktools/version.h"
#include "ui/application.h"

namespace blockgraft {

inline constexpr const char* kPatcherVersion = BLOCKTOOLS_VERSION;
inline constexpr const char* kPatcherVersionLine = "blockgraft " BLOCKTOOLS_VERSION;
inline constexpr const char* kChooseFolderCaption = "Choose the game folder";
// The program's name in the boxes that answer its command line.
inline constexpr const char* kPatcherTitle = "BlockGraft";
// The per-user setting (ui/settings.h) that keeps the last game folder
// chosen with the folder chooser, which offers it first the next time.
inline constexpr const char* kSettingsProgram = "blockgraft";
inline constexpr const char* kGameFolderSetting = "GameFolder";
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

private:
    // --choose-folder outside a game folder: asks until a folder passes the
    // start-up checks, which becomes the current directory and is
    // remembered; false when the user cancelled.
    bool chooseGameFolder(archive::FileSystem& fs);
};

}  // namespace blockgraft
