// DetailsDialog: the number of index records of each of the 19 data files
// in an archive (dialog 132). Read-only; OK, Escape and the close box close
// it.
#pragma once

#include "archive/block_archive.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"

namespace blockmend {

inline constexpr int kDetailsDialogId = 132;
// The field of the first FileIdTable entry; the others follow in table
// order, up to 1030.
inline constexpr int kFirstDetailsFieldId = 1012;

// Dialog 132.
ui::DialogTemplate detailsDialogTemplate();

class DetailsDialog : public ui::Dialog {
public:
    // archive: the archive to show, which must outlive the dialog.
    explicit DetailsDialog(const archive::BlockArchive& archive, ui::Dialog* parent = nullptr);
    ~DetailsDialog() override = default;

protected:
    // Writes blocksOfFile of each FileIdTable identifier into its field.
    bool OnInitDialog() override;

private:
    const archive::BlockArchive& archive_;
};

}  // namespace blockmend
