/*
 * Runs the repair tool's main window: it lays out the controls and menu, ties each command to a
 * handler and shows the result of opening, reporting on or repairing an archive. The handlers
 * share opened_, which holds what is loaded. The start path, a dropped file and a file chosen in
 * the open dialog all go through openPath(). That method, a reload and a repair that reloads end
 * either in showOpened(), which writes through the fields bound by DoDataExchange(), or in an
 * error box.
 */
#include "blockmend/repair_dialog.h"

#include <optional>
#include <string>

#include "archive/sinks.h"
#include "blockmend/about_dialog.h"
#include "blockmend/details_dialog.h"
#include "repair/dump_report.h"
#include "repair/repair_operation.h"
#include "ui/dialog_sinks.h"
#include "ui/message_box.h"

namespace blockmend {

namespace {

constexpr unsigned kFileDialogFlags = ui::kHideReadOnly | ui::kOverwritePrompt;

// The window as the repair sees it while it runs: the three fields, emptied
// once the new file is written, and its message boxes.
class DialogRepairEvents final : public repair::RepairEvents {
public:
    DialogRepairEvents(ui::Dialog* owner, ui::EditCtrl& path, ui::EditCtrl& size, ui::EditCtrl& blocks)
        : messages_(owner), path_(path), size_(size), blocks_(blocks) {}

    // The fields stay empty after this unless onRepair() refills them following a successful
    // reload.
    void archiveReleased() override {
        path_.SetWindowText("");
        size_.SetWindowText("");
        blocks_.SetWindowText("");
    }
    void showMessage(const repair::RepairMessage& message) override {
        archive::showInBox(message, messages_);
    }

private:
    ui::DialogMessageSink messages_;
    ui::EditCtrl& path_;
    ui::EditCtrl& size_;
    ui::EditCtrl& blocks_;
};

// The save dialog as the dump sees it.
class SaveDialogChooser final : public repair::SavePathChooser {
public:
    explicit SaveDialogChooser(ui::FileDialog& dialog) : dialog_(dialog) {}

    std::optional<std::filesystem::path> chooseSavePath() override {
        // Anything but OK counts as a cancelled choice and yields an empty optional.
        if (dialog_.DoModal() != ui::kIdOk) return std::nullopt;
        return dialog_.GetPathName();
    }

private:
    ui::FileDialog& dialog_;
};

ui::ControlTemplate readOnlyField(int id, int x, int y, int width) {
    return {.kind = ui::ControlKind::Edit, .id = id, .x = x, .y = y, .width = width, .height = 14,
            .readOnly = true, .border = true, .autoHScroll = true};
}

ui::ControlTemplate label(const char* text, int x, int y, int width) {
    return {.kind = ui::ControlKind::Static, .text = text, .x = x, .y = y, .width = width, .height = 8};
}

}  // namespace

ui::MenuTemplate repairMenuTemplate() {
    using Item = ui::MenuItemTemplate;
    // The ampersand marks the access key; Dump takes u because Details in the same menu already
    // has D.
    Item file{.text = "&File",
              .items = {Item{.text = "&Open...", .command = kOpenCommand}, Item::separatorLine(),
                        Item{.text = "&Details", .command = kDetailsCommand},
                        Item{.text = "D&ump...", .command = kDumpCommand}, Item::separatorLine(),
                        Item{.text = "&Repair", .command = kRepairCommand}, Item::separatorLine(),
                        Item{.text = "E&xit", .command = kExitCommand}}};
    Item help{.text = "&Help", .items = {Item{.text = "&About", .command = kAboutCommand}}};
    return {file, help};
}

ui::DialogTemplate repairDialogTemplate() {
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.x = 0;
    t.y = 0;
    t.width = 272;
    t.height = 126;
    t.caption = "BlockMend";
    t.fontName = "MS Shell Dlg";
    t.fontPointSize = 8;
    t.systemMenu = true;
    t.minimizeBox = true;
    t.maximizeBox = false;
    t.sizingBorder = true;
    t.appWindow = true;
    t.menu = repairMenuTemplate();

    // Controls that code addresses later carry an id; the labels and group boxes have none.
    t.controls = {
        label("File:", 27, 17, 14),
        readOnlyField(kPathFieldId, 47, 15, 208),
        {.kind = ControlKind::GroupBox, .x = 7, .y = 3, .width = 258, .height = 68},
        label("Size:", 25, 34, 16),
        label("Blocks:", 19, 51, 23),
        readOnlyField(kSizeFieldId, 47, 32, 50),
        readOnlyField(kBlocksFieldId, 47, 49, 40),
        label("bytes", 105, 34, 19),
        {.kind = ControlKind::ProgressBar, .id = kProgressBarId,
         .x = 17, .y = 96, .width = 171, .height = 14, .border = true},
        {.kind = ControlKind::Static, .id = kStatusTextId, .text = "Idle",
         .x = 17, .y = 82, .width = 171, .height = 8},
        {.kind = ControlKind::GroupBox, .x = 7, .y = 70, .width = 193, .height = 48},
        {.kind = ControlKind::PushButton, .id = kRepairButtonId, .text = "Repair",
         .x = 216, .y = 86, .width = 40, .height = 24,
         .tabStop = true, .defaultButton = true, .raisedEdge = true},
        {.kind = ControlKind::PushButton, .id = kDetailsButtonId, .text = "Details",
         .x = 144, .y = 49, .width = 50, .height = 14, .tabStop = true},
        {.kind = ControlKind::PushButton, .id = kDumpButtonId, .text = "Dump...",
         .x = 205, .y = 49, .width = 50, .height = 14, .tabStop = true},
    };
    return t;
}

RepairDialog::RepairDialog(ui::Dialog* parent, archive::FileSystem& fs)
    : ui::Dialog(repairDialogTemplate(), parent),
      openDialog_(true, "", "", kFileDialogFlags, "Verdata |verdata.mul|"),
      saveDialog_(false, "", "verdata.txt", kFileDialogFlags, "Text file (*.txt)|*.txt|"),
      opened_(fs),
      fs_(fs) {
    initRepairResources();
    // The icon's path lies in the resources registered by the call before, so this order must be
    // kept.
    icon_ = ui::Icon(":/blockmend/icon128.png");

    // A button and its menu item have different ids, so Repair, Details and Dump are each
    // registered twice with the same handler. Exit calls OnCancel(), so it takes the same way out
    // as Escape.
    onCommand(kAboutCommand, [this] { onAbout(); });
    onCommand(kExitCommand, [this] { OnCancel(); });
    onCommand(kOpenCommand, [this] { onOpen(); });
    onCommand(kRepairButtonId, [this] { onRepair(); });
    onCommand(kRepairCommand, [this] { onRepair(); });
    onCommand(kDetailsButtonId, [this] { onDetails(); });
    onCommand(kDetailsCommand, [this] { onDetails(); });
    onCommand(kDumpButtonId, [this] { onDump(); });
    onCommand(kDumpCommand, [this] { onDump(); });
}

RepairDialog::~RepairDialog() { opened_.close(); }

void RepairDialog::DoDataExchange(ui::DataExchange& dx) {
    dx.bind(kPathFieldId, pathField_);
    dx.bind(kSizeFieldId, sizeField_);
    dx.bind(kBlocksFieldId, blocksField_);
    dx.bind(kProgressBarId, progress_);
}

bool RepairDialog::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    appendSystemMenuSeparator();
    appendSystemMenuItem(kAboutSystemCommand, kAboutSystemMenuText);
    SetIcon(icon_, true);
    SetIcon(icon_, false);
    DragAcceptFiles();
    if (!startPath_.empty()) {
        // Opening waits until the window is shown, since openPath() writes to the fields and may
        // raise an error box over this window.
        runWhenShown([this] { openPath(startPath_); });
    }
    return true;
}

void RepairDialog::OnDropFiles(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    // Only the first dropped file is opened; the rest are ignored. No isOpen() test is made, so
    // this also works while another archive is loaded.
    openPath(files.front());
}

void RepairDialog::OnSysCommand(int command) {
    // Windows uses the low four bits of a system command itself, so they are masked off: 0x12
    // becomes 0x10, which is 16 and matches. The id of an item handled this way must therefore be
    // a multiple of 16.
    if ((command & 0xFFF0) == kAboutSystemCommand) onAbout();
}

void RepairDialog::OnPaint() {
    if (IsIconic()) DrawIconCentred(icon_);
}

ui::Icon RepairDialog::OnQueryDragIcon() { return icon_; }

void RepairDialog::showError(std::string_view text) {
    ui::showMessage(this, text, archive::kErrorCaption, ui::MessageIcon::Error);
}

void RepairDialog::onOpen() {
    if (!opened_.isOpen()) {
        if (openDialog_.DoModal() != ui::kIdOk) return;
        openPath(openDialog_.GetPathName());
        return;
    }
    if (!opened_.reload().ok()) {
        // The fields keep what they showed; nothing is loaded any more.
        showError(kCannotOpenMessage);
        return;
    }
    showOpened();
}

void RepairDialog::openPath(std::filesystem::path path) {
    if (!opened_.open(std::move(path)).ok()) {
        showError(kCannotOpenMessage);
        return;
    }
    showOpened();
}

// Must follow a successful open or reload, since it reads the path, size and record count from
// opened_ without checking that anything is loaded.
void RepairDialog::showOpened() {
    pathField_.SetWindowText(repair::pathText(opened_.path()));
    sizeField_.SetWindowText(std::to_string(opened_.archive().fileSize()));
    blocksField_.SetWindowText(std::to_string(opened_.archive().recordCount()));
}

void RepairDialog::onDetails() {
    if (!opened_.isOpen()) {
        showError(kNothingLoadedMessage);
        return;
    }
    // The dialog keeps a reference to the archive. It is local and modal, so it is gone before a
    // later command can change opened_.
    DetailsDialog details(opened_.archive());
    (void)details.DoModal();
}

void RepairDialog::onDump() {
    // The report goes beside the archive unless the user chose elsewhere.
    saveDialog_.SetInitialFolder(opened_.path().parent_path());
    SaveDialogChooser chooser(saveDialog_);
    ui::DialogMessageSink messages(this);
    // There is no isOpen() test here: the message the run returns is passed on whatever the
    // outcome. The temporary report and its result live until the end of this statement, so
    // message stays valid during the call.
    archive::showInBox(repair::DumpReport(opened_, chooser, fs_).run().message, messages);
}

void RepairDialog::onRepair() {
    ui::DialogProgressSink progress(*this, kStatusTextId, progress_);
    DialogRepairEvents events(this, pathField_, sizeField_, blocksField_);
    repair::RepairOperation repair(opened_, progress, events, fs_);
    const repair::RepairResult result = repair.run();
    // The run has shown its message; what is left is the reload's outcome.
    if (!result.reloaded) return;
    // A run without a reload leaves the fields as they are: unchanged, or emptied if
    // archiveReleased() was called. After a successful reload they are filled again, as the
    // repaired file may differ in size and record count.
    if (result.reloadFailed())
        showError(kCannotOpenMessage);
    else
        showOpened();
}

void RepairDialog::onAbout() {
    AboutDialog about;
    (void)about.DoModal();
}

}  // namespace blockmend
