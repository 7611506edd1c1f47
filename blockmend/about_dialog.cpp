/*
 * Builds the About box from a template made in code and registers the program's pictures. The
 * constructor passes the template to the base class and then registers the pictures, so they are
 * known before a caller can run the box.
 */
#include "blockmend/about_dialog.h"

#include "ui/resources.h"

BLOCK_UI_RESOURCES(blockmend)

namespace blockmend {

void initRepairResources() { blockUiInitResources_blockmend(); }

ui::DialogTemplate aboutDialogTemplate() {
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.x = 0;
    t.y = 0;
    t.width = 174;
    t.height = 74;
    t.caption = "About BlockMend";
    t.fontName = "MS Shell Dlg";
    t.fontPointSize = 8;
    t.systemMenu = true;
    t.modalFrame = true;

    // Designated initialisers must follow the order in which ControlTemplate declares its members.
    // A member left out keeps its default, so the picture and the two texts have only the default
    // id.
    ui::ControlTemplate picture{.kind = ControlKind::Picture, .text = kAboutPicture,
                                .x = 10, .y = 7, .width = 46, .height = 60};
    ui::ControlTemplate version{.kind = ControlKind::Static, .text = kAboutVersionText,
                                .x = 70, .y = 7, .width = 99, .height = 8, .noPrefix = true};
    ui::ControlTemplate credit{.kind = ControlKind::Static, .text = kAboutCreditText,
                               .x = 70, .y = 21, .width = 94, .height = 8};
    ui::ControlTemplate ok{.kind = ControlKind::PushButton, .id = ui::kIdOk, .text = "OK",
                           .x = 89, .y = 43, .width = 50, .height = 16,
                           .tabStop = true, .groupStart = true, .defaultButton = true};
    t.controls = {picture, version, credit, ok};
    return t;
}

AboutDialog::AboutDialog(ui::Dialog* parent) : ui::Dialog(aboutDialogTemplate(), parent) {
    initRepairResources();
}

}  // namespace blockmend
