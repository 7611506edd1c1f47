// Dialog on Windows: the DialogTemplate is written out as an in-memory
// DLGTEMPLATEEX (dialog_builder.cpp) and run by the dialog manager
// (DialogBoxIndirectParamW), so dialog units, the dialog font, Tab,
// mnemonics, Enter and Escape are the system's own. The menu bar comes from
// the same template, the appended items go into the real system menu, and
// every command goes through the command table.
#include "ui/dialog.h"

#include "ui/win32/win.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>

#include "ui/application.h"
#include "ui/controls.h"
#include "ui/win32/dialog_builder.h"
#include "ui/win32/dialog_impl.h"
#include "ui/win32/wide.h"

namespace ui {

namespace win32 {

HINSTANCE programInstance() { return GetModuleHandleW(nullptr); }

HICON loadIcon(int number, int size) {
    if (number <= 0) return nullptr;
    return static_cast<HICON>(LoadImageW(programInstance(), MAKEINTRESOURCEW(number), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

UINT dpiOf(HWND window) {
    const UINT dpi = window ? GetDpiForWindow(window) : 0;
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

namespace {

// Bitmap resource number drawn at width x height with halftone averaging
// (a plain stretch would double some pixel rows and not others); nullptr
// when there is no such bitmap.
HBITMAP scaledBitmap(int number, int width, int height) {
    auto source = static_cast<HBITMAP>(
        LoadImageW(programInstance(), MAKEINTRESOURCEW(number), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!source) return nullptr;
    BITMAP info{};
    GetObjectW(source, sizeof info, &info);
    HBITMAP result = nullptr;
    if (width == info.bmWidth && height == info.bmHeight) return source;
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen);
    HDC to = CreateCompatibleDC(screen);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 24;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    result = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (result && from && to) {
        HGDIOBJ oldFrom = SelectObject(from, source);
        HGDIOBJ oldTo = SelectObject(to, result);
        SetStretchBltMode(to, HALFTONE);
        SetBrushOrgEx(to, 0, 0, nullptr);
        StretchBlt(to, 0, 0, width, height, from, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
    }
    if (from) DeleteDC(from);
    if (to) DeleteDC(to);
    ReleaseDC(nullptr, screen);
    DeleteObject(source);
    return result;
}

}  // namespace

void discardPendingInput() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {}
    while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {}
    // Clicks on the caption, the close box and the frame.
    while (PeekMessageW(&msg, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_REMOVE)) {}
}

void handleWaitingMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        const UINT m = msg.message;
        const bool input = (m >= WM_KEYFIRST && m <= WM_KEYLAST) ||
                           (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || m == WM_DROPFILES ||
                           m == WM_CONTEXTMENU || m == WM_CLOSE || m == kRunWhenShownMessage;
        // A press on the caption moves the window (the system's own move
        // loop) and one on the minimise box minimises it; any other press
        // on the frame, the close box included, is input like the rest.
        const bool frameInput = m >= WM_NCMOUSEMOVE && m <= WM_NCXBUTTONDBLCLK &&
                                !(m == WM_NCLBUTTONDOWN && (msg.wParam == HTCAPTION || msg.wParam == HTMINBUTTON));
        if (m == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (input || frameInput) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void paintNow(HWND window) {
    if (!window || !IsWindowVisible(window)) return;
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
}

}  // namespace win32

namespace {

std::wstring windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

}  // namespace

// The dialog procedure; the Dialog is in the window's user data from
// WM_INITDIALOG on.
INT_PTR CALLBACK DialogWindow::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        return initialise(*reinterpret_cast<Dialog*>(lParam), hwnd);
    }
    auto* dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!dialog) return FALSE;
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // Menu items (0), accelerators (1) and button clicks; not the
        // notifications of edits and statics.
        if (lParam && code != BN_CLICKED) return FALSE;
        dialog->runCommand(id);
        return TRUE;
    }
    case WM_SYSCOMMAND:
        if (dialog->isSystemMenuCommand(static_cast<int>(wParam))) {
            dialog->runSystemCommand(static_cast<int>(wParam & 0xFFF0));
            return TRUE;
        }
        return FALSE;
    case WM_HELP:
        dialog->runCommand(kIdHelp);
        return TRUE;
    case WM_SETCURSOR:
        // The system asks for a cursor at every move of the mouse: while a
        // command runs the answer is the wait cursor, which otherwise would
        // give way to the class's arrow at the first move. A box that the
        // command shows disables the window, and the arrow comes back.
        if (!dialog->impl_->busyCursor || !IsWindowEnabled(hwnd)) return FALSE;
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        dialog->paintHook(dc);
        EndPaint(hwnd, &ps);
        return TRUE;
    }
    case win32::kRunWhenShownMessage: {
        // The dialog manager shows the window only once its queue runs dry,
        // and this message may come first: the work is for a shown window.
        if (!IsWindowVisible(hwnd)) {
            ShowWindow(hwnd, SW_SHOW);
            UpdateWindow(hwnd);
        }
        std::vector<Dialog::CommandHandler> work;
        work.swap(dialog->impl_->whenShown);
        for (Dialog::CommandHandler& action : work)
            if (dialog->isRunning()) dialog->runGuarded(action);
        return TRUE;
    }
    case WM_DROPFILES: {
        auto drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::filesystem::path> files;
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring name(length + 1, L'\0');
            DragQueryFileW(drop, i, name.data(), length + 1);
            name.resize(length);
            files.emplace_back(name);
        }
        DragFinish(drop);
        if (!files.empty()) dialog->runGuarded([dialog, &files] { dialog->OnDropFiles(files); });
        return TRUE;
    }
    case WM_QUERYDRAGICON: {
        const Icon icon = dialog->OnQueryDragIcon();
        return reinterpret_cast<INT_PTR>(
            win32::loadIcon(icon.resourceNumber(), GetSystemMetricsForDpi(SM_CXICON, win32::dpiOf(hwnd))));
    }
    case WM_DPICHANGED:
        // The dialog manager scales the window, its font and its controls;
        // pictures and icons follow once it has.
        PostMessageW(hwnd, win32::kFitToDpiMessage, 0, 0);
        return FALSE;
    case win32::kFitToDpiMessage:
        fitToDpi(*dialog);
        return TRUE;
    case WM_DESTROY:
        releasePictures(*dialog->impl_);
        dialog->impl_->window = nullptr;
        dialog->impl_->progressBars.clear();
        dialog->impl_->edits.clear();
        return FALSE;
    default:
        return FALSE;
    }
}

BOOL DialogWindow::initialise(Dialog& dialog, HWND hwnd) {
    const DialogTemplate& template_ = dialog.template_;
    Dialog::Impl* impl_ = dialog.impl_.get();
    impl_->window = hwnd;
    for (const ControlTemplate& c : template_.controls) {
        if (c.id == kNoId) continue;
        HWND item = ::GetDlgItem(hwnd, c.id);
        if (c.kind == ControlKind::ProgressBar) {
            auto bar = std::make_unique<ProgressBarWidget>();
            bar->hwnd = item;
            SendMessageW(item, PBM_SETRANGE32, 0, 100);
            impl_->progressBars[c.id] = std::move(bar);
        } else if (c.kind == ControlKind::Edit) {
            auto edit = std::make_unique<EditWidget>();
            edit->hwnd = item;
            impl_->edits[c.id] = std::move(edit);
        }
    }
    if (!template_.menu.empty()) impl_->menuBar = win32::addMenuBar(hwnd, template_.menu);
    fitToDpi(dialog);
    if (impl_->acceptDrops) ::DragAcceptFiles(hwnd, TRUE);
    if (!impl_->whenShown.empty()) PostMessageW(hwnd, win32::kRunWhenShownMessage, 0, 0);
    impl_->running = true;
    // Items appended to the system menu from here on go straight into it.
    const bool defaultFocus = dialog.OnInitDialog();
    if (impl_->ended) return FALSE;
    // The first tab stop gets the focus through the dialog manager's own
    // move, which also makes a focused push button the one Enter presses.
    if (defaultFocus) {
        if (HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE))
            SendMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    }
    return FALSE;
}

void DialogWindow::fitToDpi(Dialog& dialog) {
    fitPictures(dialog);
    fitLabels(dialog);
    applyIcon(dialog);
}

void DialogWindow::fitPictures(Dialog& dialog) {
    Dialog::Impl& impl = *dialog.impl_;
    HWND window = impl.window;
    if (!window) return;
    std::vector<HBITMAP> fitted;
    // The dialog manager gives every item its own child window in template
    // order, numbered or not.
    HWND item = GetWindow(window, GW_CHILD);
    for (const ControlTemplate& c : dialog.template_.controls) {
        if (!item) break;
        if (c.kind == ControlKind::Picture) {
            RECT slot{c.x, c.y, c.x + c.width, c.y + c.height};
            MapDialogRect(window, &slot);
            const int width = slot.right - slot.left;
            const int height = slot.bottom - slot.top;
            if (HBITMAP bitmap = win32::scaledBitmap(Icon::resourceNumberOf(c.text), width, height)) {
                // The image the control had (loaded by the control itself
                // from the template, or fitted here before) is ours to free.
                auto old = reinterpret_cast<HBITMAP>(
                    SendMessageW(item, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
                if (old && old != bitmap) DeleteObject(old);
                fitted.push_back(bitmap);
            }
            // A bitmap static takes the size of its image; the slot decides.
            SetWindowPos(item, nullptr, slot.left, slot.top, width, height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        item = GetWindow(item, GW_HWNDNEXT);
    }
    // The previous ones were handed back by STM_SETIMAGE and freed above.
    impl.pictures = std::move(fitted);
}

void DialogWindow::fitLabels(Dialog& dialog) {
    HWND window = dialog.impl_->window;
    if (!window) return;
    // Font metrics do not scale in step with dialog units: a label sized
    // for one face and DPI may run a few pixels wider in another.
    RECT unit{0, 0, 4, 8};
    MapDialogRect(window, &unit);
    HWND item = GetWindow(window, GW_CHILD);
    for (const ControlTemplate& c : dialog.template_.controls) {
        if (!item) break;
        if (c.kind == ControlKind::Static && !c.text.empty()) {
            RECT slot{c.x, c.y, c.x + c.width, c.y + c.height};
            MapDialogRect(window, &slot);
            const std::wstring text = windowText(item);
            HDC dc = GetDC(item);
            HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(item, WM_GETFONT, 0, 0)));
            RECT extent{0, 0, 0, 0};
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent,
                      DT_CALCRECT | DT_SINGLELINE | (c.noPrefix ? DT_NOPREFIX : 0));
            SelectObject(dc, before);
            ReleaseDC(item, dc);
            const int width = slot.right - slot.left;
            const int needed = extent.right - extent.left;
            const bool oneLine = slot.bottom - slot.top < 2 * (extent.bottom - extent.top);
            if (oneLine && needed > width) {
                const int left = std::min((needed - width) / 2, static_cast<int>(unit.right / 4));
                SetWindowPos(item, nullptr, slot.left - left, slot.top, needed, slot.bottom - slot.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
        item = GetWindow(item, GW_HWNDNEXT);
    }
}

void DialogWindow::releasePictures(Dialog::Impl& impl) {
    // The controls are being destroyed with the window and do not free
    // images set on them.
    for (HBITMAP bitmap : impl.pictures) DeleteObject(bitmap);
    impl.pictures.clear();
}

void DialogWindow::applyIcon(Dialog& dialog) {
    Dialog::Impl* impl_ = dialog.impl_.get();
    if (!impl_->window || impl_->icon.isNull()) return;
    const int number = impl_->icon.resourceNumber();
    // The icon sizes of the monitor that the window is on.
    const UINT dpi = win32::dpiOf(impl_->window);
    impl_->bigIcon = win32::loadIcon(number, GetSystemMetricsForDpi(SM_CXICON, dpi));
    impl_->smallIcon = win32::loadIcon(number, GetSystemMetricsForDpi(SM_CXSMICON, dpi));
    SendMessageW(impl_->window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(impl_->bigIcon));
    SendMessageW(impl_->window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(impl_->smallIcon));
}

Dialog::Dialog(DialogTemplate dialogTemplate, Dialog* parent)
    : template_(std::move(dialogTemplate)), parent_(parent), impl_(std::make_unique<Impl>()) {}

Dialog::~Dialog() { destroyWindow(); }

void Dialog::destroyWindow() {
    if (impl_->window) DestroyWindow(impl_->window);
    impl_->window = nullptr;
    impl_->progressBars.clear();
    impl_->edits.clear();
}

int Dialog::DoModal() {
    prepareQtApplication();
    impl_->ended = false;
    impl_->running = false;
    impl_->result = kIdCancel;
    Dialog* owner = parent_;
    if (!owner && mainWindow() != this) owner = mainWindow();
    HWND ownerWindow = owner ? owner->window() : nullptr;
    const std::vector<unsigned char> bytes = win32::dialogTemplateBytes(template_);
    const INT_PTR result = DialogBoxIndirectParamW(
        win32::programInstance(), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), ownerWindow,
        &DialogWindow::procedure, reinterpret_cast<LPARAM>(this));
    impl_->running = false;
    impl_->window = nullptr;
    impl_->progressBars.clear();
    impl_->edits.clear();
    impl_->menuBar = nullptr;  // destroyed with the window
    if (result == -1) {
        std::fprintf(stderr, "The window \"%s\" could not be created (error %lu).\n",
                     template_.caption.c_str(), GetLastError());
        return kIdCancel;
    }
    return impl_->result;
}

void Dialog::EndDialog(int result) {
    impl_->result = result;
    impl_->ended = true;
    if (impl_->window) ::EndDialog(impl_->window, result);
}

bool Dialog::isRunning() const { return impl_->running && !impl_->ended; }

void Dialog::runWhenShown(CommandHandler action) {
    impl_->whenShown.push_back(std::move(action));
    if (impl_->window) PostMessageW(impl_->window, win32::kRunWhenShownMessage, 0, 0);
}

void Dialog::DragAcceptFiles(bool accept) {
    impl_->acceptDrops = accept;
    if (impl_->window) ::DragAcceptFiles(impl_->window, accept ? TRUE : FALSE);
}

void Dialog::keepAlive() {
    if (!commandRunning_) return;
    if (!impl_->busyCursor) {
        impl_->busyCursor = true;
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    }
    if (impl_->pacer.due()) win32::handleWaitingMessages();
}

void Dialog::runGuarded(const std::function<void()>& body) {
    if (commandRunning_) return;
    commandRunning_ = true;
    impl_->pacer.restart();
    body();
    commandRunning_ = false;
    if (impl_->busyCursor) {
        impl_->busyCursor = false;
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    }
    // Input made while the command ran must not run commands now.
    win32::discardPendingInput();
}

void Dialog::SetDlgItemText(int id, std::string_view text) {
    HWND item = GetDlgItem(id);
    if (!item) return;
    const std::wstring value = win32::widen(text);
    if (windowText(item) == value) return;
    SetWindowTextW(item, value.c_str());
    if (impl_->edits.count(id)) SendMessageW(item, EM_SETSEL, 0, 0);
    // Shown at once: a command may keep the event loop from running.
    win32::paintNow(item);
}

std::string Dialog::GetDlgItemText(int id) const {
    HWND item = GetDlgItem(id);
    return item ? win32::narrow(windowText(item)) : std::string();
}

NativeWindow Dialog::GetDlgItem(int id) const {
    if (!impl_->window || id == kNoId) return nullptr;
    for (const ControlTemplate& c : template_.controls)
        if (c.id == id) return ::GetDlgItem(impl_->window, id);
    return nullptr;
}

void Dialog::SetIcon(const Icon& icon, bool) {
    impl_->icon = icon;
    DialogWindow::applyIcon(*this);
}

void Dialog::appendSystemMenuSeparator() {
    systemMenu_.emplace_back(0, std::string());
    if (HMENU menu = impl_->window ? GetSystemMenu(impl_->window, FALSE) : nullptr)
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void Dialog::appendSystemMenuItem(int command, std::string_view text) {
    systemMenu_.emplace_back(command, std::string(text));
    HMENU menu = impl_->window ? GetSystemMenu(impl_->window, FALSE) : nullptr;
    if (menu && !text.empty())
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command), win32::widen(text).c_str());
}

bool Dialog::IsIconic() const { return impl_->window && ::IsIconic(impl_->window); }

NativeWindow Dialog::window() const { return impl_->window; }

Dialog* Dialog::fromWindow(NativeWindow window) {
    wchar_t className[16] = {};
    // Only windows of the dialog class carry a Dialog in their user data.
    if (!window || !GetClassNameW(window, className, 16) || std::wcscmp(className, L"#32770") != 0)
        return nullptr;
    if (reinterpret_cast<DLGPROC>(GetWindowLongPtrW(window, DWLP_DLGPROC)) != &DialogWindow::procedure)
        return nullptr;
    return reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
}

Icon Dialog::OnQueryDragIcon() { return impl_->icon; }

void Dialog::DrawIconCentred(const Icon& icon) {
    if (!impl_->paintDc || !impl_->window) return;
    const UINT dpi = win32::dpiOf(impl_->window);
    const int width = GetSystemMetricsForDpi(SM_CXICON, dpi);
    const int height = GetSystemMetricsForDpi(SM_CYICON, dpi);
    SendMessageW(impl_->window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(impl_->paintDc), 0);
    RECT client{};
    GetClientRect(impl_->window, &client);
    int x = 0;
    int y = 0;
    centredIconOrigin(client.right - client.left, client.bottom - client.top, width, height, x, y);
    if (HICON handle = win32::loadIcon(icon.resourceNumber(), width)) DrawIcon(impl_->paintDc, x, y, handle);
}

void Dialog::paintHook(void* painter) {
    impl_->paintDc = static_cast<HDC>(painter);
    OnPaint();
    impl_->paintDc = nullptr;
}

}  // namespace ui
