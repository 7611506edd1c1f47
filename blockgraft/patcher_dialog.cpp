/*
 * Lays out the patcher's single window and connects its Patch button to the merge. The archives
 * belong to the dialog: they are loaded when the window opens, handed to a merge operation at each
 * press and cleared when the dialog is destroyed. Progress goes to the status text and the bar
 * while the merge runs, and its result decides whether the window then closes.
 */
#include "blockgraft/patcher_dialog.h"

#include "merge/merge_operation.h"
#include "ui/dialog_sinks.h"
#include "ui/resources.h"

BLOCK_UI_RESOURCES(blockgraft)

namespace blockgraft {

ui::DialogTemplate patcherDialogTemplate() {
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.x = 0;
    t.y = 0;
    t.width = 250;
    t.height = 73;
    t.caption = kPatcherCaption;
    t.fontName = "MS Shell Dlg";
    t.fontPointSize = 8;
    t.systemMenu = true;
    t.minimizeBox = true;
    t.maximizeBox = false;
    t.sizingBorder = true;
    t.appWindow = true;

    // The group frame spans x 7 to 243, and the controls inside keep within it: the bar ends at 15
    // + 160 = 175, 8 units left of the button, and both end at y 46. The frame and the credit line
    // carry no id, as no code here addresses them.
    ui::ControlTemplate group{.kind = ControlKind::GroupBox, .x = 7, .y = 7, .width = 236, .height = 50};
    ui::ControlTemplate status{.kind = ControlKind::Static, .id = kStatusTextId, .text = "Idle",
                               .x = 15, .y = 19, .width = 175, .height = 8};
    ui::ControlTemplate bar{.kind = ControlKind::ProgressBar, .id = kProgressBarId,
                            .x = 15, .y = 32, .width = 160, .height = 14, .border = true};
    ui::ControlTemplate patch{.kind = ControlKind::PushButton, .id = kPatchButtonId, .text = "Patch",
                              .x = 183, .y = 19, .width = 50, .height = 27,
                              .tabStop = true, .defaultButton = true, .raisedEdge = true};
    ui::ControlTemplate credit{.kind = ControlKind::Static, .text = "Part of blocktools",
                               .x = 154, .y = 58, .width = 89, .height = 8};
    t.controls = {group, status, bar, patch, credit};
    return t;
}

PatcherDialog::PatcherDialog(ui::Dialog* parent, std::filesystem::path folder, archive::FileSystem& fs)
    : ui::Dialog(patcherDialogTemplate(), parent), archives_(std::move(folder), fs) {
    // Has to come before the icon is loaded, since the icon's path lies in these resources.
    blockUiInitResources_blockgraft();
    icon_ = ui::Icon(":/blockgraft/icon128.png");
    onCommand(kPatchButtonId, [this] { onPatch(); });
}

PatcherDialog::~PatcherDialog() { archives_.clear(); }

// Ties progress_ to the bar control; onPatch reports through that member, so it relies on this
// binding.
void PatcherDialog::DoDataExchange(ui::DataExchange& dx) { dx.bind(kProgressBarId, progress_); }

bool PatcherDialog::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetIcon(icon_, true);
    SetIcon(icon_, false);
    // A "patchdata.mul" that does not load is merged as an empty patch,
    // without a message.
    (void)archives_.load();
    return true;
}

void PatcherDialog::OnPaint() {
    if (IsIconic()) DrawIconCentred(icon_);
}

ui::Icon PatcherDialog::OnQueryDragIcon() { return icon_; }

void PatcherDialog::onPatch() {
    // A new sink for each press, living just as long as the merge that reports to it.
    ui::DialogProgressSink progress(*this, kStatusTextId, progress_);
    const merge::MergeOperation::Result result = merge::MergeOperation(archives_, progress).run();
    // The message first; only once the user has dismissed it does the
    // window end, and with it the program.
    ui::DialogMessageSink messages(this);
    archive::showInBox(result.message, messages);
    // When windowDone is false the window stays open and Patch can be pressed again.
    if (result.windowDone) OnCancel();
}

}  // namespace blockgraft
