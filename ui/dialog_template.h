// Dialog and menu templates: a window described as data, in dialog units,
// the way a program's resources describe it. Dialog turns a template into a
// window; nothing here touches Qt.
#pragma once

#include <string>
#include <vector>

namespace ui {

// Command numbers of the standard buttons and commands.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
// The standard Help command (F1). Its default handler shows nothing.
inline constexpr int kIdHelp = 57670;
// A control that no code addresses.
inline constexpr int kNoId = -1;

enum class ControlKind {
    Static,       // left-aligned text; "&" marks a mnemonic unless noPrefix
    GroupBox,     // a frame with an optional title
    PushButton,   // a click runs the command with the control's number
    Edit,         // a one-line text field (read-only where readOnly is set)
    ProgressBar,  // horizontal, range 0..100 and position 0 at creation
    Picture,      // a static picture from the image resource named by text
};

// One control. Position and size are in dialog units.
struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = kNoId;
    // Static, group box and button: the text. Picture: the image resource
    // path (for example ":/blockmend/bitmap130.png").
    std::string text{};
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool tabStop = false;        // takes the focus with Tab
    bool groupStart = false;     // starts a group (arrow keys stop here)
    bool defaultButton = false;  // pressed by Enter when no other button has the focus
    bool readOnly = false;       // edit
    bool border = false;         // edit, progress bar
    bool autoHScroll = false;    // edit: scrolls its text horizontally
    bool rightAligned = false;   // edit: text aligned right
    bool noPrefix = false;       // static: "&" is shown as typed
    bool raisedEdge = false;     // a modal-frame (raised) edge around the control
};

// One entry of a menu. An entry with items is a pop-up menu; an entry with
// separator set is a separator line; any other entry runs its command.
struct MenuItemTemplate {
    std::string text;  // "&" marks the mnemonic
    int command = 0;
    std::vector<MenuItemTemplate> items{};
    bool separator = false;

    static MenuItemTemplate separatorLine() {
        MenuItemTemplate item;
        item.separator = true;
        return item;
    }
};

// The menu bar: its top-level pop-up menus in order. Empty: no menu.
using MenuTemplate = std::vector<MenuItemTemplate>;

// One dialog. Size and position are in dialog units and give the client
// area: a menu bar adds to the window's height, not to the controls' space.
struct DialogTemplate {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string caption{};
    // The dialog font, which sets the size of a dialog unit. "MS Shell Dlg"
    // (and the other Windows dialog faces) map to one pinned family.
    std::string fontName = "MS Shell Dlg";
    int fontPointSize = 8;

    bool systemMenu = true;    // close box and window menu
    bool minimizeBox = false;
    bool maximizeBox = false;
    bool sizingBorder = false;  // the user may resize the window; controls stay put
    bool modalFrame = false;
    bool appWindow = false;     // shown on the task bar

    MenuTemplate menu{};
    // In template order, which is also the tab order.
    std::vector<ControlTemplate> controls{};
};

}  // namespace ui
