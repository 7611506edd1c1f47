/*
 * Serialises a dialog template into the byte block the dialog manager parses, and separately
 * attaches a menu bar to an existing window. The block is written front to back through one
 * growing buffer: window header, font, then one record per control, so the order of the write
 * calls is itself the format. The menu is not part of the block; it is built recursively and set
 * on the window, which is then resized to keep its client area.
 */
#include "ui/win32/dialog_builder.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "ui/icon.h"
#include "ui/win32/wide.h"

namespace ui::win32 {
namespace {

// Writes a DLGTEMPLATEEX: fixed parts in the layout the dialog manager
// reads, strings as NUL-terminated UTF-16, items aligned to 4 bytes.
class TemplateWriter {
public:
    void word(WORD value) { append(&value, sizeof value); }
    void dword(DWORD value) { append(&value, sizeof value); }
    // The length includes the terminating NUL, so empty text still writes one zero WORD, which the
    // format reads as an empty string.
    void text(std::string_view utf8) {
        const std::wstring wide = widen(utf8);
        append(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    }
    // Pads relative to the start of the buffer: at 70 bytes it adds two zeros to reach 72, and at
    // 72 it adds none.
    void align4() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    const void* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    void append(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<unsigned char> bytes_;
};

// Predefined window classes, by ordinal.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// Separators are tested first, then submenus, so an item whose items list is empty becomes a plain
// command. Only the outermost call can make a bar; nested calls make popups, whose handles travel
// in the command id parameter and belong to the parent menu once appended.
HMENU buildMenu(const std::vector<MenuItemTemplate>& items, bool bar) {
    HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
    for (const MenuItemTemplate& item : items) {
        if (item.separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else if (!item.items.empty()) {
            AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(buildMenu(item.items, false)),
                        widen(item.text).c_str());
        } else {
            AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.command), widen(item.text).c_str());
        }
    }
    return menu;
}

}  // namespace

std::vector<unsigned char> dialogTemplateBytes(const DialogTemplate& t) {
    // DS_SETFONT announces the font fields written after the caption; without it the dialog
    // manager would take those bytes for the first control.
    DWORD style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_FIXEDSYS | DS_CENTER;
    DWORD exStyle = 0;
    if (t.systemMenu) style |= WS_SYSMENU;
    if (t.minimizeBox) style |= WS_MINIMIZEBOX;
    if (t.maximizeBox) style |= WS_MAXIMIZEBOX;
    if (t.sizingBorder) style |= WS_THICKFRAME;
    if (t.modalFrame) {
        style |= DS_MODALFRAME;
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    if (t.appWindow) exStyle |= WS_EX_APPWINDOW;

    TemplateWriter w;
    w.word(1);       // dlgVer
    w.word(0xFFFF);  // signature: DLGTEMPLATEEX
    w.dword(0);      // helpID
    w.dword(exStyle);
    w.dword(style);
    // Must equal the number of records the loop below writes, since the dialog manager reads that
    // many.
    w.word(static_cast<WORD>(t.controls.size()));
    // Coordinates are signed 16-bit fields; a negative one survives the cast, -5 becoming 0xFFFB,
    // which reads back as -5.
    w.word(static_cast<WORD>(t.x));
    w.word(static_cast<WORD>(t.y));
    w.word(static_cast<WORD>(t.width));
    w.word(static_cast<WORD>(t.height));
    w.word(0);  // menu: set after creation, from the same template
    w.word(0);  // the dialog class
    w.text(t.caption);
    w.word(static_cast<WORD>(t.fontPointSize));
    w.word(FW_NORMAL);
    w.word(0);  // italic, charset (DEFAULT_CHARSET is 1)
    w.text(t.fontName);
    for (const ControlTemplate& c : t.controls) {
        w.align4();
        DWORD itemStyle = WS_CHILD | WS_VISIBLE;
        DWORD itemEx = 0;
        if (c.tabStop) itemStyle |= WS_TABSTOP;
        if (c.groupStart) itemStyle |= WS_GROUP;
        if (c.raisedEdge) itemEx |= WS_EX_DLGMODALFRAME;
        // Each case sets either an ordinal or a class name; the code after the switch writes the
        // name when there is one and the ordinal otherwise.
        WORD classOrdinal = 0;
        const wchar_t* className = nullptr;
        switch (c.kind) {
        case ControlKind::Static:
            classOrdinal = kStaticClass;
            itemStyle |= SS_LEFT | (c.noPrefix ? SS_NOPREFIX : 0);
            break;
        case ControlKind::GroupBox:
            classOrdinal = kButtonClass;
            itemStyle |= BS_GROUPBOX;
            break;
        case ControlKind::PushButton:
            classOrdinal = kButtonClass;
            itemStyle |= c.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
            break;
        case ControlKind::Edit:
            classOrdinal = kEditClass;
            itemStyle |= (c.rightAligned ? ES_RIGHT : ES_LEFT) | (c.readOnly ? ES_READONLY : 0) |
                         (c.autoHScroll ? ES_AUTOHSCROLL : 0) | (c.border ? WS_BORDER : 0);
            break;
        case ControlKind::ProgressBar:
            className = PROGRESS_CLASSW;
            itemStyle |= c.border ? WS_BORDER : 0;
            break;
        case ControlKind::Picture:
            classOrdinal = kStaticClass;
            itemStyle |= SS_BITMAP;
            break;
        }
        w.dword(0);  // helpID
        w.dword(itemEx);
        w.dword(itemStyle);
        w.word(static_cast<WORD>(c.x));
        w.word(static_cast<WORD>(c.y));
        w.word(static_cast<WORD>(c.width));
        w.word(static_cast<WORD>(c.height));
        w.dword(static_cast<DWORD>(c.id));
        if (className) {
            w.text(narrow(className));
        } else {
            w.word(0xFFFF);
            w.word(classOrdinal);
        }
        if (c.kind == ControlKind::Picture) {
            // The image by its resource number.
            w.word(0xFFFF);
            w.word(static_cast<WORD>(Icon::resourceNumberOf(c.text)));
        } else if (c.kind == ControlKind::ProgressBar) {
            w.word(0);
        } else {
            w.text(c.text);
        }
        w.word(0);  // no creation data
    }
    const auto* b = static_cast<const unsigned char*>(w.data());
    return std::vector<unsigned char>(b, b + w.size());
}

HMENU addMenuBar(HWND window, const MenuTemplate& menu) {
    // The menu bar adds to the window's height, not to the client area.
    RECT client{};
    // Measured before SetMenu(), because attaching the bar takes its height out of the client
    // area.
    GetClientRect(window, &client);
    HMENU bar = buildMenu(menu, true);
    SetMenu(window, bar);
    RECT frame = client;
    // TRUE allows for a single menu line only, which is why the client area is measured again
    // after the resize.
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), TRUE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A menu that wraps to a second line: grow once more.
    RECT now{};
    GetClientRect(window, &now);
    // With a client height of 200 before and 180 now, the bar took an extra 20 pixels, and the
    // outer height grows by that much.
    if (now.bottom < client.bottom) {
        RECT outer{};
        GetWindowRect(window, &outer);
        SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left,
                     outer.bottom - outer.top + client.bottom - now.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return bar;
}

}  // namespace ui::win32
