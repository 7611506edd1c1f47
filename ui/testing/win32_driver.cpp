/*
 * Drives real dialogs from a test through window messages and thread timers. runWhileOpen() starts
 * a timer and blocks in DoModal(); the modal loop dispatches the timer, whose callback runs the
 * test's action and ends the dialog if it is still running. whenDialogOpens() returns at once and
 * polls for a dialog that other code opens. Helpers that send a message return once it is handled,
 * while the queue functions only post and need a message loop or processEvents() to deliver. The
 * remaining functions read the state of the live windows.
 */
#include "ui/win32/win.h"

#include <map>

#include "ui/dialog.h"
#include "ui/testing/driver.h"
#include "ui/testing/scripted.h"
#include "ui/win32/wide.h"

namespace ui::testing {
namespace {

// Plain pointers are enough here: runWhileOpen() stays on the stack, with both arguments alive,
// until DoModal() returns.
struct Pending {
    Dialog* dialog;
    const std::function<void(Dialog&)>* action;
};
// A timer callback receives only the timer's id, so this map leads from the id back to the dialog
// and action.
std::map<UINT_PTR, Pending>& pending() {
    static std::map<UINT_PTR, Pending> timers;
    return timers;
}

void CALLBACK runPending(HWND, UINT, UINT_PTR timer, DWORD) {
    auto it = pending().find(timer);
    if (it == pending().end()) {
        KillTimer(nullptr, timer);
        return;
    }
    // The dialog manager shows a dialog once its queue first runs empty;
    // until then the timer keeps ticking.
    HWND window = it->second.dialog->window();
    if (window && !IsWindowVisible(window)) return;
    KillTimer(nullptr, timer);
    // Copied and erased before the action runs: the action may open another modal loop, and a tick
    // there must not find this entry and run it twice.
    const Pending p = it->second;
    pending().erase(it);
    (*p.action)(*p.dialog);
    if (p.dialog->isRunning()) p.dialog->EndDialog(kStillOpen);
}

// The reported length may exceed what is copied, so the text is cut to the count GetWindowTextW
// returns. A length of 5 gives a buffer of 6, with room for the terminator, and then a string of
// 5.
std::wstring textOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

std::string menuItemText(HMENU menu, int position) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
    // A separator reads as an empty string, which is how it appears in the lists returned to
    // tests.
    if (info.fType & MFT_SEPARATOR) return {};
    // The text comes back as stored in the menu, "&" marks included, and is cut at 255 characters.
    wchar_t buffer[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(position), buffer, 256, MF_BYPOSITION);
    return win32::narrow(buffer);
}

// The pop-up reached through path, or the bar itself.
HMENU menuAt(HMENU menu, const std::vector<std::string>& path, std::size_t depth) {
    // With path {"File", "Open"} and depth 1 this returns the pop-up under "File". An unknown
    // name, or an item without a pop-up, makes menu null and ends the walk. Among equal names the
    // last one decides.
    for (std::size_t level = 0; level < depth && menu; ++level) {
        HMENU next = nullptr;
        for (int i = 0; i < GetMenuItemCount(menu); ++i)
            if (menuItemText(menu, i) == path[level]) next = GetSubMenu(menu, i);
        menu = next;
    }
    return menu;
}

std::vector<std::string> allTexts(HMENU menu) {
    std::vector<std::string> out;
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) out.push_back(menuItemText(menu, i));
    return out;
}

void postClick(HWND button) {
    RECT r{};
    GetClientRect(button, &r);
    // Mouse messages carry client coordinates; a button of 75 by 23 pixels is pressed at (37, 11).
    const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(button, WM_LBUTTONUP, 0, at);
}

LRESULT CALLBACK countPaints(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR data) {
    // The message must still be passed on, or the window would neither paint nor validate its
    // update region.
    if (message == WM_PAINT) ++*reinterpret_cast<int*>(data);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

int runWhileOpen(Dialog& dialog, const std::function<void(Dialog&)>& action) {
    // Set before DoModal(), which blocks. The entry can be added afterwards because the callback
    // runs only when this thread dispatches messages.
    const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &runPending);
    pending()[timer] = Pending{&dialog, &action};
    const int result = dialog.DoModal();
    // A dialog that ended in OnInitDialog() never ran its loop.
    if (pending().erase(timer)) KillTimer(nullptr, timer);
    return result;
}

void processEvents() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // Gives the dialog's root window first refusal, so that Tab, Enter and Escape act as they
        // do in the dialog manager's own loop.
        if (top && IsDialogMessageW(top, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void clickButton(Dialog& dialog, int id) {
    HWND button = dialog.GetDlgItem(id);
    if (!button) return;
    // Sent rather than posted, so the button's command has been handled when this returns,
    // including any modal box it opened.
    SendMessageW(button, BM_CLICK, 0, 0);
}

void pressKey(Dialog& dialog, Key key) {
    const WPARAM vk = key == Key::Enter ? VK_RETURN : key == Key::Escape ? VK_ESCAPE
                    : key == Key::Tab   ? VK_TAB
                                        : VK_F1;
    HWND target = GetFocus();
    // Focus may be nowhere or in another window; the key then goes to the dialog itself.
    if (!target || GetAncestor(target, GA_ROOT) != dialog.window()) target = dialog.window();
    // Posted because IsDialogMessageW() in processEvents() translates keys taken from the queue; a
    // sent key would bypass it.
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    processEvents();
}

// The click waits in the queue. If a command is running, it is dropped as input by
// handleWaitingMessages() or by the discard at the end of runGuarded().
void queueClick(Dialog& dialog, int id) {
    if (HWND button = dialog.GetDlgItem(id)) postClick(button);
}

void queueMinimiseBoxClick(Dialog& dialog) {
    HWND window = dialog.window();
    RECT frame{};
    if (!window || !GetWindowRect(window, &frame)) return;
    // The box is where the window says it is, asked as the system asks.
    for (int y = frame.top; y < frame.bottom && y < frame.top + 60; ++y) {
        // Starts at right - 1 because the right edge is exclusive: a frame from 100 to 500 is
        // probed from 499 down to 100. If no point in the rows searched answers HTMINBUTTON,
        // nothing is queued.
        for (int x = frame.right - 1; x >= frame.left; --x) {
            if (SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTMINBUTTON) continue;
            PostMessageW(window, WM_NCLBUTTONDOWN, HTMINBUTTON, MAKELPARAM(x, y));
            // The press takes screen coordinates but the release takes client ones, hence the
            // conversion. The release is queued as well so that the system's tracking of the
            // pressed box can finish.
            POINT client{x, y};
            ScreenToClient(window, &client);
            PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
            return;
        }
    }
}

void queueRestore(Dialog& dialog) {
    if (HWND window = dialog.window()) PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
}

// An empty path lists the titles on the bar itself; a path that leads nowhere gives an empty list.
std::vector<std::string> menuTexts(Dialog& dialog, const std::vector<std::string>& path) {
    HMENU bar = dialog.window() ? GetMenu(dialog.window()) : nullptr;
    return allTexts(menuAt(bar, path, path.size()));
}

bool chooseMenuItem(Dialog& dialog, const std::vector<std::string>& path) {
    if (path.empty() || !dialog.window()) return false;
    // Stops one level short, since the last name is the item to choose within that pop-up.
    HMENU menu = menuAt(GetMenu(dialog.window()), path, path.size() - 1);
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        if (menuItemText(menu, i) != path.back() || GetSubMenu(menu, i)) continue;
        const UINT id = GetMenuItemID(menu, i);
        // A zero lParam marks this as a menu command for the dialog procedure, which otherwise
        // checks for a button click.
        SendMessageW(dialog.window(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
        return true;
    }
    return false;
}

// The items after the system's own: the system menu of a dialog ends with
// "Close"; what follows it was appended.
std::vector<std::string> appendedSystemMenuTexts(Dialog& dialog) {
    HMENU menu = dialog.window() ? GetSystemMenu(dialog.window(), FALSE) : nullptr;
    std::vector<std::string> out;
    bool afterClose = false;
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        const UINT id = GetMenuItemID(menu, i);
        if (afterClose) {
            // GetMenuItemID() gives -1 for an item with a pop-up, which would otherwise pass as a
            // system id. Appended separators have id 0 and are listed as empty strings.
            if (id >= 0xF000 && id != static_cast<UINT>(-1)) {
                // One of the system's own (wine adds "About Wine" with its
                // separator).
                if (!out.empty() && out.back().empty()) out.pop_back();
            } else {
                out.push_back(menuItemText(menu, i));
            }
        }
        // Set after the test above, so "Close" itself is not listed.
        if (id == SC_CLOSE) afterClose = true;
    }
    return out;
}

bool chooseSystemMenuItem(Dialog& dialog, const std::string& text) {
    HMENU menu = dialog.window() ? GetSystemMenu(dialog.window(), FALSE) : nullptr;
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        // The whole system menu is searched, the system's own items included, and the stored text
        // must match exactly.
        if (menuItemText(menu, i) != text) continue;
        SendMessageW(dialog.window(), WM_SYSCOMMAND, GetMenuItemID(menu, i), 0);
        return true;
    }
    return false;
}

namespace {

// Owns its action, unlike Pending, because whenDialogOpens() has returned long before the action
// runs. The flag is shared with the caller.
struct Waiting {
    HWND before;
    std::shared_ptr<bool> seen;
    std::function<void(Dialog&)> action;
    int tries = 0;
};
std::map<UINT_PTR, Waiting>& waiting() {
    static std::map<UINT_PTR, Waiting> timers;
    return timers;
}

void CALLBACK pollForDialog(HWND, UINT, UINT_PTR timer, DWORD) {
    auto it = waiting().find(timer);
    if (it == waiting().end()) {
        KillTimer(nullptr, timer);
        return;
    }
    HWND active = GetActiveWindow();
    // A message box has the dialog class too, but fromWindow() rejects it by its dialog procedure,
    // so polling goes on.
    Dialog* dialog = active && active != it->second.before && IsWindowVisible(active)
                         ? Dialog::fromWindow(active) : nullptr;
    if (!dialog) {
        // At 10 ms a tick, 500 tries last at least about five seconds; then the wait ends with
        // seen still false.
        if (++it->second.tries >= 500) {
            KillTimer(nullptr, timer);
            waiting().erase(it);
        }
        return;
    }
    KillTimer(nullptr, timer);
    // Moved out and erased first, as the action may itself call whenDialogOpens() or run a nested
    // loop.
    Waiting w = std::move(it->second);
    waiting().erase(it);
    *w.seen = true;
    w.action(*dialog);
    // The Dialog object must outlive the action, because it is still queried here.
    if (dialog->isRunning()) dialog->EndDialog(kStillOpen);
}

}  // namespace

std::shared_ptr<bool> whenDialogOpens(std::function<void(Dialog&)> action) {
    auto seen = std::make_shared<bool>(false);
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, &pollForDialog);
    // Remembers the window active now, so call this before triggering the new dialog; one that is
    // already active would be ignored.
    waiting()[timer] = Waiting{GetActiveWindow(), seen, std::move(action)};
    return seen;
}

bool isShown(Dialog& dialog) { return dialog.window() && IsWindowVisible(dialog.window()); }

bool showsWaitCursor(Dialog& dialog) {
    HWND window = dialog.window();
    if (!window) return false;
    // What DefWindowProc does when the mouse moves over the client area.
    if (!SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)))
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    // Shared system cursors have one handle each, so comparing handles is enough. The query itself
    // may change the current cursor.
    return GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
}

bool acceptsInput(Dialog& dialog) { return dialog.window() && IsWindowEnabled(dialog.window()); }

std::string caption(Dialog& dialog) {
    return dialog.window() ? win32::narrow(textOf(dialog.window())) : std::string();
}

bool hasWindowIcon(Dialog& dialog) {
    return dialog.window() && SendMessageW(dialog.window(), WM_GETICON, ICON_BIG, 0) != 0;
}

bool hasFocus(Dialog& dialog, int id) {
    HWND item = dialog.GetDlgItem(id);
    // Without the null test, an unknown id would count as focused whenever GetFocus() is null.
    return item && GetFocus() == item;
}

Rect clientRect(Dialog& dialog) {
    RECT r{};
    if (dialog.window()) GetClientRect(dialog.window(), &r);
    return Rect{0, 0, r.right, r.bottom};
}

Rect itemRect(Dialog& dialog, int id) {
    HWND item = dialog.GetDlgItem(id);
    if (!item) return {};
    RECT r{};
    GetWindowRect(item, &r);
    // Maps the two corners from screen to client: with the client origin at (100, 200), a left top
    // of (110, 220) becomes (10, 20).
    MapWindowPoints(nullptr, dialog.window(), reinterpret_cast<POINT*>(&r), 2);
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Rect toPixels(Dialog& dialog, Rect r) {
    // Converts corners, as fitPictures() does, so rounding falls the same way; a width converted
    // alone could differ by a pixel. Without a window the units come back unchanged.
    RECT corners{r.x, r.y, r.x + r.width, r.y + r.height};
    if (dialog.window()) MapDialogRect(dialog.window(), &corners);
    return Rect{corners.left, corners.top, corners.right - corners.left, corners.bottom - corners.top};
}

std::vector<ControlView> controlViews(Dialog& dialog) {
    std::vector<ControlView> out;
    HWND window = dialog.window();
    if (!window) return out;
    // The dialog manager creates the items in template order, and their
    // sibling order stays that.
    for (HWND item = GetWindow(window, GW_CHILD); item; item = GetWindow(item, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(item, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        ControlView view{Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}, 0};
        wchar_t className[32] = {};
        GetClassNameW(item, className, 32);
        const LONG_PTR style = GetWindowLongPtrW(item, GWL_STYLE);
        // The class name is checked as well because the low style bits mean other things on other
        // classes. Pictures keep a textWidth of 0.
        const bool picture = (style & SS_TYPEMASK) == SS_BITMAP && lstrcmpiW(className, L"Static") == 0;
        if (!picture && (lstrcmpiW(className, L"Static") == 0 || lstrcmpiW(className, L"Button") == 0)) {
            const std::wstring text = textOf(item);
            HDC dc = GetDC(item);
            // A fresh device context holds the system font, so the control's own font is selected
            // before measuring and the old one put back before release.
            HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(item, WM_GETFONT, 0, 0)));
            RECT extent{0, 0, 0, 0};
            // The SS_NOPREFIX bit has another meaning on a button, so only statics have "&"
            // measured as a character.
            const UINT prefix = (style & SS_NOPREFIX) && lstrcmpiW(className, L"Static") == 0 ? DT_NOPREFIX : 0;
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, DT_CALCRECT | DT_SINGLELINE | prefix);
            SelectObject(dc, before);
            ReleaseDC(item, dc);
            view.textWidth = extent.right - extent.left;
        }
        out.push_back(view);
    }
    return out;
}

int windowDpi(Dialog& dialog) {
    const UINT dpi = dialog.window() ? GetDpiForWindow(dialog.window()) : 0;
    return dpi ? static_cast<int>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The subclass holds the address of paints, so this must stay in place until the subclass is
// removed.
struct PaintWatch::Impl {
    HWND window = nullptr;
    int paints = 0;
};

// An id of 0 watches the dialog itself. Use one watch per window at a time: a second with the same
// procedure and subclass id would replace the first one's counter.
PaintWatch::PaintWatch(Dialog& dialog, int id) : impl_(std::make_unique<Impl>()) {
    impl_->window = id == 0 ? dialog.window() : dialog.GetDlgItem(id);
    if (impl_->window)
        SetWindowSubclass(impl_->window, &countPaints, 1, reinterpret_cast<DWORD_PTR>(&impl_->paints));
}

PaintWatch::~PaintWatch() {
    // The window may already be gone; if it is not, the subclass must go before the counter it
    // writes to is freed.
    if (impl_->window && IsWindow(impl_->window)) RemoveWindowSubclass(impl_->window, &countPaints, 1);
}

int PaintWatch::paints() const { return impl_->paints; }

}  // namespace ui::testing
