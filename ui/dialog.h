// Dialog: a window built from a DialogTemplate, run modally.
//
// Life of a dialog: construct it with its template (no window exists yet);
// DoModal() creates the window and its controls, calls OnInitDialog() (whose
// base runs DoDataExchange()), shows the window and runs it until
// EndDialog() is called, then destroys the window and returns the value
// given to EndDialog(). If OnInitDialog() calls EndDialog(), the window is
// never shown.
//
// Layout: controls sit at their template positions, converted from dialog
// units with the base units of the template's font; resizing the window
// leaves them there. A menu bar sits above the client area and adds to the
// window's height. Tab order is template order; OnInitDialog() returning
// true gives the focus to the first tab-stop control.
//
// Keys and commands: Enter presses the focused push button, or else the
// default button; Escape and the close box run the cancel command. Every
// command (push button click, menu item, Enter, Escape, close box) goes
// through the command table: a handler registered with onCommand() for
// its number, or else the default (kIdOk: OnOK(), kIdCancel: OnCancel(),
// kIdHelp and anything else: nothing).
//
// While a command runs, the window takes no input; input that the user made
// meanwhile is discarded when the command returns, so a click on a button
// during a long command never runs it again afterwards. A command that
// arrives while another runs (only possible from a nested modal loop) is
// ignored. A long command stays alive through keepAlive(), which its
// progress points call: the window shows the busy cursor, repaints what
// was uncovered and follows moves, while input is still thrown away.
//
// Status texts set with SetDlgItemText() are painted at once, so they show
// while a command keeps the event loop from running.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_window.h"
#include "ui/dialog_template.h"
#include "ui/icon.h"

namespace ui {

class DataExchange;
class DialogWindow;

class Dialog {
public:
    // parent: the owner. Without one, the application's main window (when
    // there is one and it is not this dialog) owns the dialog while it runs.
    explicit Dialog(DialogTemplate dialogTemplate, Dialog* parent = nullptr);
    virtual ~Dialog();

    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Creates the window, initialises it, runs it modally (the owner is
    // disabled meanwhile) and returns the EndDialog() value.
    int DoModal();
    // Ends the modal run with result; the window closes when the running
    // command (if any) returns.
    void EndDialog(int result);

    // The command table. A handler replaces the default handling of that
    // number; registering again replaces the previous handler.
    using CommandHandler = std::function<void()>;
    void onCommand(int id, CommandHandler handler);
    // Runs command id as a click or menu selection would (used by the
    // window itself, and by tests).
    void runCommand(int id);
    // Runs action as a command (guarded like one) once the window's modal
    // loop runs, after the window has appeared; dropped if the window is
    // gone by then. For work that a program does at start, such as opening
    // a file named on its command line.
    void runWhenShown(CommandHandler action);
    // Lets the user drop files from the desktop on the window; each drop
    // calls OnDropFiles() as a command (ignored while another runs).
    void DragAcceptFiles(bool accept = true);
    bool commandRunning() const { return commandRunning_; }
    // Called at the progress points of a running command (the dialog's
    // progress sink does so). The first call of a command shows the busy
    // cursor until the command returns; then, at most once per
    // BusyPacer::kInterval, the window handles what the window system sent
    // meanwhile (painting, moves, resizes), dropping user input as it goes,
    // so nothing that the user clicked or typed acts, now or later.
    // Outside a command it does nothing.
    void keepAlive();
    // True between the window's appearance and EndDialog().
    bool isRunning() const;

    // Sets the text of dialog item id (static, group box, button or edit)
    // and, for a static, paints it at once. Unknown numbers are ignored.
    void SetDlgItemText(int id, std::string_view text);
    std::string GetDlgItemText(int id) const;
    // The window of dialog item id (a QWidget* with Qt, an HWND on
    // Windows), or nullptr (also before DoModal()).
    NativeWindow GetDlgItem(int id) const;

    // The window icon, big (the task bar, Alt+Tab) or small (the caption).
    // Qt keeps one icon with all its sizes, so there big and small set the
    // same icon; both calls are kept for the programs' initialisation order.
    void SetIcon(const Icon& icon, bool big);

    // Adds to the window's system menu (command numbers below 0xF000). Where
    // the window manager owns that menu (Linux), the items are offered in
    // the window's context menu instead (right click or the menu key); on
    // Windows they go into the real system menu. Choosing an item calls
    // OnSysCommand(command).
    void appendSystemMenuSeparator();
    void appendSystemMenuItem(int command, std::string_view text);

    // True while the window is minimised.
    bool IsIconic() const;

    // The window, or nullptr outside DoModal().
    NativeWindow window() const;
    const DialogTemplate& dialogTemplate() const { return template_; }
    // The Dialog whose window is window, or nullptr.
    static Dialog* fromWindow(NativeWindow window);
    Dialog* parent() const { return parent_; }

    // Where an icon of the given size is drawn centred in a client area:
    // ((client width - icon width + 1) / 2, (client height - icon height + 1) / 2),
    // integer division truncating toward zero.
    static void centredIconOrigin(int clientWidth, int clientHeight, int iconWidth,
                                  int iconHeight, int& x, int& y);

protected:
    // Framework hooks, named as the programs know them.

    // Called once the window and its controls exist, before it is shown.
    // The base runs DoDataExchange() and returns true. Return true to give
    // the focus to the first tab-stop control.
    virtual bool OnInitDialog();
    // Binds control objects to dialog items. The base binds nothing.
    virtual void DoDataExchange(DataExchange& dx);
    // The default handlers of kIdOk and kIdCancel: EndDialog(kIdOk) and
    // EndDialog(kIdCancel).
    virtual void OnOK();
    virtual void OnCancel();
    // A system-menu item appended with appendSystemMenuItem() was chosen.
    // The base does nothing.
    virtual void OnSysCommand(int command);
    // Files (local paths, in the order given) were dropped on the window.
    // The base does nothing.
    virtual void OnDropFiles(const std::vector<std::filesystem::path>& files);
    // Called when the window paints, after the normal dialog painting. The
    // base does nothing. A program that wants its icon drawn while the
    // window is minimised calls DrawIconCentred() from here.
    virtual void OnPaint();
    // The icon shown while the minimised window is dragged; the base
    // returns the window icon.
    virtual Icon OnQueryDragIcon();

    // During OnPaint() only: draws icon centred in the client area at
    // ((client width - icon width + 1) / 2, (client height - icon height + 1) / 2).
    void DrawIconCentred(const Icon& icon);

private:
    friend class DialogWindow;
    friend class DataExchange;

    void createWindow();
    void destroyWindow();
    // Runs body as a command: ignored while another runs; afterwards the
    // input made meanwhile is discarded.
    void runGuarded(const std::function<void()>& body);
    // Runs OnSysCommand(command) as a command.
    void runSystemCommand(int command);
    // True when command (its low four bits aside, which the system uses)
    // is an item appended to the system menu.
    bool isSystemMenuCommand(int command) const;
    void showContextMenu(int globalX, int globalY, bool fromKeyboard = false);
    // painter: the back end's drawing context for this paint (a QPainter*
    // or an HDC), which DrawIconCentred() draws with.
    void paintHook(void* painter);

    DialogTemplate template_;
    Dialog* parent_;
    // Appended system-menu entries in order: (0, "") is a separator.
    std::vector<std::pair<int, std::string>> systemMenu_;
    // What onCommand() registered, by command number.
    std::map<int, CommandHandler> commands_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool commandRunning_ = false;
};

}  // namespace ui
