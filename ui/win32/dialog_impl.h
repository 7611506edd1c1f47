// What the Win32 back end keeps of a Dialog and its controls; shared by
// the files of ui/win32.
#pragma once

#include "ui/win32/win.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ui/busy_pacer.h"
#include "ui/dialog.h"

namespace ui {

// The progress bar of a dialog item: the exact range and position, and the
// filled width last handed to the control.
struct ProgressBarWidget {
    HWND hwnd = nullptr;
    std::int32_t low = 0;
    std::int32_t high = 100;
    std::int32_t position = 0;
    int paintedFill = -1;

    int filledWidth() const;
};

struct EditWidget {
    HWND hwnd = nullptr;
};

struct Dialog::Impl {
    HWND window = nullptr;
    Icon icon;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    HMENU menuBar = nullptr;
    // The pictures' bitmaps, drawn at the size of their template slot.
    std::vector<HBITMAP> pictures;
    HDC paintDc = nullptr;
    std::map<int, std::unique_ptr<ProgressBarWidget>> progressBars;
    std::map<int, std::unique_ptr<EditWidget>> edits;
    int result = kIdCancel;
    bool ended = false;
    bool running = false;
    // A long command: how often it handles the window's messages, and
    // whether it shows the wait cursor.
    BusyPacer pacer;
    bool busyCursor = false;
    // Work to run once the modal loop runs (runWhenShown).
    std::vector<Dialog::CommandHandler> whenShown;
    bool acceptDrops = false;
};

// The window side of a Dialog: its dialog procedure, and its state for
// the control objects.
class DialogWindow {
public:
    static Dialog::Impl& implOf(Dialog& dialog) { return *dialog.impl_; }
    static INT_PTR CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // WM_INITDIALOG: the items, the menu bar, the icon, OnInitDialog().
    static BOOL initialise(Dialog& dialog, HWND hwnd);
    static void applyIcon(Dialog& dialog);
    // Draws every picture at the size of its template slot in the window's
    // current dialog units (so at the monitor's DPI) and puts the control
    // there; bitmaps made for an earlier DPI are released.
    static void fitPictures(Dialog& dialog);
    static void releasePictures(Dialog::Impl& impl);
    // Widens each one-line static whose template text is wider than its
    // slot in the dialog font, so that the text shows whole: by up to one
    // dialog unit to the left and the rest to the right.
    static void fitLabels(Dialog& dialog);
    // The pictures, the labels and the icon, fitted to the window's DPI:
    // when the window is made, and when its DPI changes.
    static void fitToDpi(Dialog& dialog);
};

namespace win32 {

// The program's module, where its resources live.
HINSTANCE programInstance();
// Loads icon resource number at the given size; nullptr when there is none.
HICON loadIcon(int number, int size);

// Removes the keyboard and mouse input that waits in the thread's queue.
void discardPendingInput();

// The message that runs the work queued with runWhenShown().
constexpr UINT kRunWhenShownMessage = WM_APP + 1;
// The message that fits pictures and icons to a new DPI, once the dialog
// manager has scaled the window and its controls.
constexpr UINT kFitToDpiMessage = WM_APP + 2;

// The window's DPI (96 for a window that is not DPI-aware).
UINT dpiOf(HWND window);

// Handles the messages waiting in the thread's queue while a command runs:
// painting, moves and the like are dispatched; keys, clicks, drops and
// close requests are dropped, so nothing the user did acts now or later.
void handleWaitingMessages();

// Paints window (and, for a dialog item, what shows through it) now.
void paintNow(HWND window);

}  // namespace win32
}  // namespace ui
