// Dialog with Qt: the window's life. Its widgets come from the template
// through buildDialogWidgets(); here are the modal run, the command table
// and the guard around commands, the keys, the texts of the items, the
// icon and the system-menu items offered in the context menu.
#include "ui/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <map>
#include <utility>
#include <vector>

#include "ui/application.h"
#include "ui/busy_pacer.h"
#include "ui/controls.h"
#include "ui/qt/dialog_builder.h"
#include "ui/qt/input_gate.h"
#include "ui/qt/native_system_menu.h"

namespace ui {

// The Qt window of a Dialog.
class DialogWindow final : public QDialog {
public:
    DialogWindow(Dialog& owner, QWidget* parent, Qt::WindowFlags flags)
        : QDialog(parent, flags), owner_(owner) {}

    // Qt's own accept and reject become commands and close nothing here; the window goes when
    // EndDialog() calls done().
    void reject() override { owner_.runCommand(kIdCancel); }
    void accept() override { owner_.runCommand(kIdOk); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override {
        // Ignored first, so the close box alone does not hide the window; the kIdCancel command
        // decides.
        event->ignore();
        owner_.runCommand(kIdCancel);
    }
    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        QPainter painter(this);
        owner_.paintHook(&painter);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        owner_.showContextMenu(event->globalPos().x(), event->globalPos().y(),
                               event->reason() == QContextMenuEvent::Keyboard);
    }
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override {
        int command = 0;
        // A native command that is not among this dialog's own system-menu items goes on to Qt,
        // which keeps the standard ones working.
        if (nativeSystemCommand(eventType, message, &command) && owner_.isSystemMenuCommand(command)) {
            owner_.runSystemCommand(command);
            *result = 0;
            return true;
        }
        return QDialog::nativeEvent(eventType, message, result);
    }
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!droppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        std::vector<std::filesystem::path> files = droppedFiles(event->mimeData());
        if (files.empty()) return;
        event->acceptProposedAction();
        // Capturing files by reference is fine because runGuarded() calls the body before it
        // returns. A drop made while a command runs is ignored.
        owner_.runGuarded([this, &files] { owner_.OnDropFiles(files); });
    }

public:
    Dialog& owner() const { return owner_; }

private:
    // Keeps the local files of a drag and skips other URLs, so one file and one web link give a
    // list of one. The path goes through UTF-16, which keeps names intact whatever the narrow
    // encoding is.
    static std::vector<std::filesystem::path> droppedFiles(const QMimeData* data) {
        std::vector<std::filesystem::path> files;
        if (!data) return files;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdU16String());
        return files;
    }

    // Outlives the window, since ~Dialog() deletes the window first.
    Dialog& owner_;
    // A window can be shown more than once, but its native menu must get the items a single time.
    bool nativeMenuBuilt_ = false;
};

struct Dialog::Impl {
    // Becomes null by itself if Qt deletes the window along with its parent widget, hence the null
    // checks throughout.
    QPointer<DialogWindow> window;
    // What the window was built with; the static texts follow SetDlgItemText().
    DialogWidgets widgets;
    Icon icon;
    // Set only while paintHook() runs OnPaint(); it points to a painter local to paintEvent().
    QPainter* painter = nullptr;
    int result = kIdCancel;
    // Tells DoModal() that EndDialog() was already called in OnInitDialog(), before there was a
    // loop to leave.
    bool ended = false;
    bool running = false;
    BusyPacer pacer;
    bool busyCursor = false;  // the command in progress shows the busy cursor
};

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Enter on the numeric pad carries the keypad modifier; without it, both Enter keys count as
    // unmodified.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        // Enter goes to the focused push button first, then to the template's default button, and
        // becomes kIdOk when neither is enabled and visible.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused && focused->isEnabled() && focused->isVisible()) {
            focused->click();
        } else if (QPushButton* button = owner_.impl_->widgets.defaultButton;
                   button && button->isEnabled() && button->isVisible()) {
            button->click();
        } else {
            owner_.runCommand(kIdOk);
        }
        return;
    }
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        owner_.runCommand(kIdCancel);
        return;
    }
    if (key == Qt::Key_F1 && mods == Qt::NoModifier) {
        owner_.runCommand(kIdHelp);
        return;
    }
    // The keyboard's ways to the window menu: the menu key and Shift+F10.
    // Opened from the keyboard, it starts with its first item selected.
    if (((key == Qt::Key_Menu && mods == Qt::NoModifier) ||
         (key == Qt::Key_F10 && mods == Qt::ShiftModifier)) &&
        !owner_.systemMenu_.empty()) {
        const QPoint at = mapToGlobal(QPoint(0, 0));
        owner_.showContextMenu(at.x(), at.y(), true);
        return;
    }
    QDialog::keyPressEvent(event);
}

void DialogWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The menu bar spans the window, as wide as the user makes it.
    if (QMenuBar* bar = owner_.impl_->widgets.menuBar) bar->setGeometry(0, 0, width(), bar->height());
}

void DialogWindow::showEvent(QShowEvent* event) {
    // Items must be in systemMenu_ before the first show to reach the native menu. OnInitDialog()
    // is early enough, as DoModal() calls it before exec(). Separators are passed too, as command
    // 0 with an empty text.
    QDialog::showEvent(event);
    if (!nativeMenuBuilt_) {
        nativeMenuBuilt_ = true;
        for (const auto& [command, text] : owner_.systemMenu_)
            appendNativeSystemMenuItem(winId(), command, text);
    }
}

Dialog::Dialog(DialogTemplate dialogTemplate, Dialog* parent)
    : template_(std::move(dialogTemplate)), parent_(parent), impl_(std::make_unique<Impl>()) {}

Dialog::~Dialog() { destroyWindow(); }

void Dialog::createWindow() {
    destroyWindow();
    Dialog* owner = parent_;
    // A dialog without a parent is owned by the main window, unless it is the main window itself.
    // With no owner widget it gets the flags of an independent window.
    if (!owner && mainWindow() != this) owner = mainWindow();
    QWidget* ownerWidget = owner ? owner->window() : nullptr;

    auto* window = new DialogWindow(*this, ownerWidget, dialogWindowFlags(template_, ownerWidget != nullptr));
    impl_->window = window;
    // destroyWindow() does the deleting; DoModal() still uses the window's state after it has
    // closed.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // The handler captures this, but its connections have the window as context and so end with
    // it.
    impl_->widgets = buildDialogWidgets(*window, template_, [this](int id) { runCommand(id); });
    if (!impl_->icon.isNull()) window->setWindowIcon(QIcon(toQString(impl_->icon.resourcePath())));
}

// The widget pointers are reset together with the window because they point at its children and
// would dangle. Afterwards GetDlgItem() finds nothing until the next createWindow().
void Dialog::destroyWindow() {
    if (impl_->window) delete impl_->window.data();
    impl_->window = nullptr;
    impl_->widgets = DialogWidgets{};
}

// Builds a fresh window, lets OnInitDialog() fill it, runs the modal loop and deletes the window.
// The answer is the result stored by EndDialog(), not what exec() returns; it is kIdCancel if
// EndDialog() was never called.
int Dialog::DoModal() {
    createWindow();
    impl_->ended = false;
    impl_->result = kIdCancel;
    InputGate::instance();  // the filter must be in place before any input arrives
    const bool defaultFocus = OnInitDialog();
    // When OnInitDialog() has already ended the dialog, the modal loop is skipped and its result
    // returned.
    if (!impl_->ended) {
        // OnInitDialog() returns false when it has placed the focus itself.
        if (QWidget* first = impl_->widgets.firstTabStop; defaultFocus && first)
            first->setFocus(Qt::OtherFocusReason);
        impl_->running = true;
        impl_->window->exec();
        impl_->running = false;
    }
    const int result = impl_->result;
    destroyWindow();
    return result;
}

void Dialog::EndDialog(int result) {
    impl_->result = result;
    impl_->ended = true;
    // Before exec() there is no loop to end, so the result is just recorded. Inside a command,
    // done() makes exec() return only after that command has returned.
    if (impl_->window && impl_->running) impl_->window->done(result);
}

bool Dialog::isRunning() const { return impl_->running && !impl_->ended; }

// Queues the action for the first turn of the event loop; called from OnInitDialog(), it therefore
// runs once exec() has started. The timer belongs to the window and dies with it, and an action
// whose dialog has ended meanwhile is dropped.
void Dialog::runWhenShown(CommandHandler action) {
    if (!impl_->window) return;
    QTimer::singleShot(0, impl_->window.data(), [this, action = std::move(action)] {
        if (isRunning()) runGuarded(action);
    });
}

void Dialog::DragAcceptFiles(bool accept) {
    if (impl_->window) impl_->window->setAcceptDrops(accept);
}

// Runs one command at a time. A call made while another is in progress is dropped, not queued;
// this matters because keepAlive() handles events in the middle of a command.
void Dialog::runGuarded(const std::function<void()>& body) {
    if (commandRunning_) return;
    commandRunning_ = true;
    impl_->pacer.restart();
    body();
    commandRunning_ = false;
    // Qt stacks override cursors, so the one set by keepAlive() needs exactly one restore.
    if (impl_->busyCursor) {
        impl_->busyCursor = false;
        QApplication::restoreOverrideCursor();
    }
    // Input made while the command ran must not run commands now.
    InputGate::instance().discardPendingInput();
}

// For long commands to call repeatedly while they work. The first call puts up the wait cursor, so
// a command that never calls this shows none; the pacer decides which calls also handle waiting
// events.
void Dialog::keepAlive() {
    if (!commandRunning_) return;
    if (!impl_->busyCursor) {
        impl_->busyCursor = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    if (impl_->pacer.due()) InputGate::instance().handleWaitingEvents();
}

void Dialog::SetDlgItemText(int id, std::string_view text) {
    QWidget* widget = GetDlgItem(id);
    if (!widget) return;
    const QString value = toQString(text);
    bool changed = false;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // The text is kept as given because the label loses its markers: after "Save &as" the
        // label shows "Save as", while GetDlgItemText() still returns "Save &as".
        impl_->widgets.staticTexts[id] = std::string(text);
        bool noPrefix = false;
        for (const ControlTemplate& c : template_.controls)
            if (c.id == id) noPrefix = c.noPrefix;
        const QString display = staticDisplayText(text, noPrefix);
        changed = label->text() != display;
        if (changed) label->setText(display);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        changed = button->text() != value;
        if (changed) button->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        changed = group->title() != value;
        if (changed) group->setTitle(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        changed = edit->text() != value;
        if (changed) {
            edit->setText(value);
            // setText() leaves the cursor at the end, which would scroll a long text so that its
            // beginning is hidden.
            edit->setCursorPosition(0);
        }
    }
    // Shown at once: a command may keep the event loop from running.
    if (changed && widget->isVisible()) widget->repaint();
}

std::string Dialog::GetDlgItemText(int id) const {
    QWidget* widget = GetDlgItem(id);
    if (!widget) return {};
    // Statics come first, from the stored text, since their label holds the stripped form.
    if (auto it = impl_->widgets.staticTexts.find(id); it != impl_->widgets.staticTexts.end()) return it->second;
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    return {};
}

NativeWindow Dialog::GetDlgItem(int id) const {
    auto it = impl_->widgets.items.find(id);
    return it == impl_->widgets.items.end() ? nullptr : it->second;
}

void Dialog::SetIcon(const Icon& icon, bool) {
    // Kept even without a window; createWindow() applies it later.
    impl_->icon = icon;
    if (impl_->window) impl_->window->setWindowIcon(QIcon(toQString(icon.resourcePath())));
}

// Command 0 marks a separator, so no real item may use 0.
void Dialog::appendSystemMenuSeparator() { systemMenu_.emplace_back(0, std::string()); }

void Dialog::appendSystemMenuItem(int command, std::string_view text) {
    systemMenu_.emplace_back(command, std::string(text));
}

bool Dialog::IsIconic() const { return impl_->window && impl_->window->isMinimized(); }

NativeWindow Dialog::window() const { return impl_->window.data(); }

Dialog* Dialog::fromWindow(NativeWindow window) {
    // DialogWindow has no Q_OBJECT, which qobject_cast would need. Null and widgets of other
    // classes give nullptr.
    auto* dialogWindow = dynamic_cast<DialogWindow*>(window);
    return dialogWindow ? &dialogWindow->owner() : nullptr;
}

Icon Dialog::OnQueryDragIcon() { return impl_->icon; }

void Dialog::DrawIconCentred(const Icon& icon) {
    // Draws only from within OnPaint(); at other times there is no painter and the call does
    // nothing.
    if (!impl_->painter || !impl_->window) return;
    const int size = impl_->window->style()->pixelMetric(QStyle::PM_LargeIconSize);
    int x = 0;
    int y = 0;
    centredIconOrigin(impl_->window->width(), impl_->window->height(), size, size, x, y);
    QIcon(toQString(icon.resourcePath())).paint(impl_->painter, QRect(x, y, size, size));
}

void Dialog::paintHook(void* painter) {
    impl_->painter = static_cast<QPainter*>(painter);
    OnPaint();
    // The painter dies when paintEvent() returns, so the pointer must not stay.
    impl_->painter = nullptr;
}

void Dialog::showContextMenu(int globalX, int globalY, bool fromKeyboard) {
    // Where the platform has a native system menu, the items are there instead and arrive through
    // nativeEvent().
    if (systemMenu_.empty() || !impl_->window || commandRunning_ || hasNativeSystemMenu())
        return;
    QMenu menu(impl_->window);
    std::map<QAction*, int> commands;
    QAction* first = nullptr;
    for (const auto& [command, text] : systemMenu_) {
        if (command == 0) {
            menu.addSeparator();
        } else {
            QAction* action = menu.addAction(toQString(text));
            commands[action] = command;
            if (!first) first = action;
        }
    }
    if (fromKeyboard && first) {
        // Selected once the menu is up, so Enter chooses it at once.
        QTimer::singleShot(0, &menu, [&menu, first] { menu.setActiveAction(first); });
    }
    QAction* chosen = menu.exec(QPoint(globalX, globalY));
    // exec() returns null when the menu is dismissed; null is not a key of the map, so nothing
    // runs.
    if (auto it = commands.find(chosen); it != commands.end()) runSystemCommand(it->second);
}

}  // namespace ui
