// PatcherDialog: the patcher's one window (dialog 102) with its status line,
// progress bar and Patch button.
//
// The window keeps the game folder's archives (merge::GameArchives), which
// its initialisation loads. Patch runs the merge, which reports its stages
// through the status line and the bar; the window then shows the merge's
// message in a box it owns and, once the new archive is in place, ends.
// Escape and the close box end it without touching any file. Destroying the
// dialog clears both archives.
#pragma once

#include <filesystem>

#include "archive/block_archive.h"
#include "archive/file_system.h"
#include "blocktools/version.h"
#include "merge/game_folder.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/icon.h"

namespace blockgraft {

inline constexpr int kPatcherDialogId = 102;
inline constexpr int kProgressBarId = 1000;
inline constexpr int kPatchButtonId = 1001;
inline constexpr int kStatusTextId = 1002;

// The caption, which also names the version the user sees.
inline constexpr const char* kPatcherCaption = "BlockGraft v" BLOCKTOOLS_WINDOW_VERSION;

// Dialog 102.
ui::DialogTemplate patcherDialogTemplate();

class PatcherDialog : public ui::Dialog {
public:
    // folder: the game folder; empty means the current directory (the
    // program passes nothing). fs: the file layer (tests hand in one that
    // fails on demand).
    explicit PatcherDialog(ui::Dialog* parent = nullptr, std::filesystem::path folder = {},
                           archive::FileSystem& fs = archive::FileSystem::system());
    ~PatcherDialog() override;

    bool hasVerdata() const { return archives_.hasVerdata(); }
    const archive::BlockArchive& existingArchive() const { return archives_.existing(); }
    const archive::BlockArchive& patchArchive() const { return archives_.patch(); }

protected:
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnPaint() override;
    ui::Icon OnQueryDragIcon() override;

private:
    void onPatch();

    ui::Icon icon_;
    merge::GameArchives archives_;
    ui::ProgressCtrl progress_;
};

}  // namespace blockgraft
