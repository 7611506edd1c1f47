// RepairDialog: the repair tool's main window (dialog 102 with menu 129).
//
// It holds the opened archive (see repair::OpenedArchive: loaded exactly
// while the opened path is not empty) and presents it. Its commands:
//   Open (menu 32771)                 the open dialog while nothing is
//                                     loaded, otherwise a silent reload of
//                                     the opened path; fills the path, size
//                                     and blocks fields
//   Details (button 1010, menu 32775) DetailsDialog over the archive
//   Dump... (button 1032, menu 32776) DumpReport through the save dialog
//   Repair (button 1008, menu 32774)  RepairOperation, which ends with a
//                                     reload; the fields then show it
//   About (menu 32773, system menu 16) AboutDialog
//   Exit (menu 32772), Escape, close box: the cancel command
// The two file dialogs are made once with the window and reused, so each
// starts with the name chosen in it last time. Destroying the dialog closes
// the archive.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/file_system.h"
#include "repair/opened_archive.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/icon.h"
#include "ui/file_dialog.h"

namespace blockmend {

inline constexpr int kRepairDialogId = 102;
inline constexpr int kRepairMenuId = 129;

// Dialog items of dialog 102.
inline constexpr int kPathFieldId = 1001;
inline constexpr int kSizeFieldId = 1002;
inline constexpr int kBlocksFieldId = 1003;
inline constexpr int kProgressBarId = 1007;
inline constexpr int kRepairButtonId = 1008;
inline constexpr int kStatusTextId = 1009;
inline constexpr int kDetailsButtonId = 1010;
inline constexpr int kDumpButtonId = 1032;

// Commands of menu 129.
inline constexpr int kOpenCommand = 32771;
inline constexpr int kExitCommand = 32772;
inline constexpr int kAboutCommand = 32773;
inline constexpr int kRepairCommand = 32774;
inline constexpr int kDetailsCommand = 32775;
inline constexpr int kDumpCommand = 32776;

// The item appended to the window's system menu (string 101).
inline constexpr int kAboutSystemCommand = 16;
inline constexpr const char* kAboutSystemMenuText = "&About blockmend...";

inline constexpr std::string_view kCannotOpenMessage = repair::OpenedArchive::kCannotOpenText;
inline constexpr std::string_view kNothingLoadedMessage = "No verdata loaded!";

// Menu 129 and dialog 102.
ui::MenuTemplate repairMenuTemplate();
ui::DialogTemplate repairDialogTemplate();

class RepairDialog : public ui::Dialog {
public:
    // fs: the file layer the opened archive is held with and the repair
    // and the dump write through (tests hand in one that fails on demand).
    explicit RepairDialog(ui::Dialog* parent = nullptr,
                          archive::FileSystem& fs = archive::FileSystem::system());
    ~RepairDialog() override;

    // Before DoModal(): once the window is up, open path as the Open command
    // opens a file chosen in its dialog.
    void openAtStart(std::filesystem::path path) { startPath_ = std::move(path); }

    const std::filesystem::path& openedPath() const { return opened_.path(); }
    bool isLoaded() const { return opened_.isOpen(); }

protected:
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnSysCommand(int command) override;
    // A file dropped on the window is opened in place of the loaded one.
    void OnDropFiles(const std::vector<std::filesystem::path>& files) override;
    void OnPaint() override;
    ui::Icon OnQueryDragIcon() override;

private:
    // The Open command: the open dialog while nothing is loaded, else a
    // reload of the opened path.
    void onOpen();
    // Opens path as a file chosen in the open dialog.
    void openPath(std::filesystem::path path);
    // The path, size and blocks fields from what is opened.
    void showOpened();
    void onDetails();
    void onDump();
    void onRepair();
    void onAbout();
    void showError(std::string_view text);

    ui::Icon icon_;
    ui::FileDialog openDialog_;
    ui::FileDialog saveDialog_;
    std::filesystem::path startPath_;
    repair::OpenedArchive opened_;
    ui::EditCtrl pathField_;
    ui::EditCtrl sizeField_;
    ui::EditCtrl blocksField_;
    ui::ProgressCtrl progress_;

    archive::FileSystem& fs_;
};

}  // namespace blockmend
