// PatcherDialog: the patcher's one window (dialog 102) with its status line,
// progress bar and Patch button.
//
// Initialisation loads "verdata.mul" (an unreadable one is moved aside to
// "verdata.mul.bak2") and "patchdata.mul"; Patch runs the merge, which
// reports through the status line, the bar and message boxes owned by this
// window and ends the dialog after success. Escape and the close box end it
// without touching any file. Destroying the dialog clears both archives.
#pragma once

#include <filesystem>

#include "archive/block_archive.h"
#include "archive/file_system.h"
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
inline constexpr const char* kPatcherCaption = "BlockGraft v1.01";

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

    bool hasVerdata() const { return hasVerdata_; }
    const archive::BlockArchive& existingArchive() const { return existing_; }
    const archive::BlockArchive& patchArchive() const { return patch_; }

protected:
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnPaint() override;
    ui::Icon OnQueryDragIcon() override;

private:
    void onPatch();

    ui::Icon icon_;
    bool hasVerdata_ = false;
    archive::BlockArchive patch_;
    archive::BlockArchive existing_;
    ui::ProgressCtrl progress_;

    std::filesystem::path folder_;
    archive::FileSystem& fs_;
};

}  // namespace blockgraft
