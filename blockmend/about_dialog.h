// AboutDialog: the About box (dialog 100) with the picture, the program's
// name and version, and a credit line. OK, Escape and the close box close it.
#pragma once

#include "blocktools/version.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"

namespace blockmend {

inline constexpr int kAboutDialogId = 100;
inline constexpr const char* kAboutVersionText = "BlockMend version " BLOCKTOOLS_WINDOW_VERSION;
inline constexpr const char* kAboutCreditText = "Part of blocktools";
// Bitmap 130.
inline constexpr const char* kAboutPicture = ":/blockmend/bitmap130.png";

// Dialog 100.
ui::DialogTemplate aboutDialogTemplate();

class AboutDialog : public ui::Dialog {
public:
    explicit AboutDialog(ui::Dialog* parent = nullptr);
    ~AboutDialog() override = default;
};

// Makes the program's pictures (icon 128, bitmap 130) known to the desktop
// layer; called by the dialogs that show them, harmless when repeated.
void initRepairResources();

}  // namespace blockmend
