/*
 * Shows one read-only record count per data file, laid out from a single table of positions. The
 * template function turns each row of kRows into a label and a field whose id is the row's index
 * added to kFirstDetailsFieldId. OnInitDialog() later walks the same indices and fills each field
 * from the archive. The shared index is the only link between a label and its count.
 */
#include "blockmend/details_dialog.h"

#include <cstddef>
#include <string>

#include "archive/file_id_table.h"

namespace blockmend {

namespace {

// In the table a label ends 6 units left of its field and starts 2 units lower: for art.mul, 23 +
// 24 = 47 against a field at 53, and 88 against 86.
struct DetailsRow {
    int fieldX;
    int fieldY;
    const char* label;
    int labelX;
    int labelY;
    int labelWidth;
};

// One row per FileIdTable entry, in table order: fields 1012 to 1030 in four
// columns, each with its label to the left.
constexpr DetailsRow kRows[archive::kFileIdCount] = {
    {53, 6, "map0.mul", 15, 8, 32},        {53, 26, "staidx0.mul", 9, 28, 38},
    {53, 46, "statics0.mul", 8, 48, 39},   {53, 66, "artidx.mul", 14, 68, 33},
    {53, 86, "art.mul", 23, 88, 24},       {155, 6, "anim.idx", 121, 8, 28},
    {155, 26, "anim.mul", 120, 28, 29},    {155, 46, "soundidx.mul", 106, 48, 43},
    {155, 66, "sound.mul", 115, 68, 34},   {155, 86, "texidx.mul", 115, 88, 34},
    {257, 6, "texmaps.mul", 209, 8, 42},   {257, 26, "gumpidx.mul", 210, 28, 41},
    {257, 46, "gumpart.mul", 210, 48, 41}, {257, 66, "multi.idx", 223, 68, 28},
    {257, 86, "multi.mul", 222, 88, 29},   {359, 6, "skills.idx", 326, 8, 27},
    {359, 26, "skills.mul", 325, 28, 28},  {359, 46, "tiledata.mul", 315, 48, 38},
    {359, 66, "animdata.mul", 309, 68, 44},
};

// The first two columns hold the first ten rows.
constexpr std::size_t kLeftColumnsRows = 10;

ui::ControlTemplate labelOf(const DetailsRow& row) {
    return {.kind = ui::ControlKind::Static, .text = row.label,
            .x = row.labelX, .y = row.labelY, .width = row.labelWidth, .height = 8};
}

}  // namespace

ui::DialogTemplate detailsDialogTemplate() {
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.x = 0;
    t.y = 0;
    t.width = 406;
    t.height = 135;
    t.caption = "Details";
    t.fontName = "MS Shell Dlg";
    t.fontPointSize = 8;
    t.systemMenu = true;
    t.modalFrame = true;

    t.controls.push_back({.kind = ControlKind::PushButton, .id = ui::kIdOk, .text = "OK",
                          .x = 179, .y = 114, .width = 50, .height = 14,
                          .tabStop = true, .defaultButton = true});
    for (std::size_t i = 0; i < kLeftColumnsRows; ++i) t.controls.push_back(labelOf(kRows[i]));
    for (std::size_t i = 0; i < archive::kFileIdCount; ++i) {
        t.controls.push_back({.kind = ControlKind::Edit,
                              .id = kFirstDetailsFieldId + static_cast<int>(i),
                              .x = kRows[i].fieldX, .y = kRows[i].fieldY, .width = 40, .height = 14,
                              .readOnly = true, .border = true, .autoHScroll = true,
                              .rightAligned = true});
    }
    // The labels are split around the fields, so the control order is OK, ten labels, the 19
    // fields, then nine labels.
    for (std::size_t i = kLeftColumnsRows; i < archive::kFileIdCount; ++i)
        t.controls.push_back(labelOf(kRows[i]));
    return t;
}

DetailsDialog::DetailsDialog(const archive::BlockArchive& archive, ui::Dialog* parent)
    : ui::Dialog(detailsDialogTemplate(), parent), archive_(archive) {}

bool DetailsDialog::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    // The label text comes from kRows and the count from FileIdTable, so reordering only one of
    // them would put counts beside the wrong names without a compile error.
    for (std::size_t i = 0; i < archive::kFileIdCount; ++i) {
        SetDlgItemText(kFirstDetailsFieldId + static_cast<int>(i),
                       std::to_string(archive_.blocksOfFile(archive::FileIdTable[i].id)));
    }
    return true;
}

}  // namespace blockmend
