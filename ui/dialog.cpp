/*
 * Turns a DialogTemplate into a live Qt window, runs it modally and routes what the user does into
 * the dialog's commands. DoModal() creates the window, lets OnInitDialog() prepare it, spins the
 * event loop and tears everything down again. DialogWindow translates Qt events (keys, close,
 * drops, menus, painting) into calls on its Dialog, and those that start work meet in
 * runGuarded(), which lets one command run at a time and throws away input that piled up. State
 * tied to one window is emptied by destroyWindow(), while the icon, command handlers and
 * system-menu entries stay for the next DoModal().
 */
#include "ui/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QUrl>
#include <qdrawutil.h>
#include <cassert>
#include <map>
#include <utility>
#include <vector>

#include "ui/application.h"
#include "ui/busy_pacer.h"
#include "ui/controls.h"
#include "ui/dialog_font.h"
#include "ui/input_gate.h"
#include "ui/native_system_menu.h"
#include "ui/widgets.h"

namespace ui {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A static shows "&x" as an underlined x; Qt labels without a buddy show
// the ampersand, so drop the markers ("&&" stays one "&").
QString withoutMnemonics(std::string_view text) {
    // Each marker is skipped and the character after it copied unseen: "&Save && exit" becomes
    // "Save & exit". An ampersand at the very end has nothing to mark, so it is kept.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return qs(out);
}

// A push button inside a raised modal-frame edge (WS_EX_DLGMODALFRAME): two
// pixels, light on the top and left, dark on the bottom and right, with the
// button face drawn inside them. The whole rectangle takes clicks.
class RaisedEdgeButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Must equal the frame width that qDrawWinPanel() draws, or the face would cover the edge or
    // leave a gap.
    static constexpr int kEdge = 2;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        // The last argument is "sunken"; false gives the raised look.
        qDrawWinPanel(&painter, rect(), palette(), false);
        QStyleOptionButton option;
        // Fills in text, pressed, focus and default state from the button, so shrinking the
        // rectangle afterwards is the one difference from a normal button. A 75 x 23 button gets a
        // 71 x 19 face.
        initStyleOption(&option);
        option.rect = rect().adjusted(kEdge, kEdge, -kEdge, -kEdge);
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

}  // namespace

// The Qt window of a Dialog.
class DialogWindow final : public QDialog {
public:
    DialogWindow(Dialog& owner, QWidget* parent, Qt::WindowFlags flags)
        : QDialog(parent, flags), owner_(owner) {}

    // Qt's own ways of closing a dialog become commands here. The base versions are not called, so
    // the window stays open unless the command ends up in EndDialog(), which closes it through
    // done().
    void reject() override { owner_.runCommand(kIdCancel); }
    void accept() override { owner_.runCommand(kIdOk); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event keeps Qt from closing the window by itself; a cancel handler may
        // decide to leave the dialog open.
        event->ignore();
        owner_.runCommand(kIdCancel);
    }
    void paintEvent(QPaintEvent* event) override {
        // The base paints first so that whatever OnPaint() draws lands on top of it. The painter
        // lives just for this call, which is why paintHook() forgets it afterwards.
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
        // A system command that the dialog did not append itself falls through to the default
        // handling, so moving, sizing and closing keep working.
        if (nativeSystemCommand(eventType, message, &command) && owner_.isSystemMenuCommand(command)) {
            owner_.runSystemCommand(command);
            *result = 0;
            // Returning true with a zero result tells Qt that the message is dealt with and must
            // go no further.
            return true;
        }
        return QDialog::nativeEvent(eventType, message, result);
    }
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Qt delivers the drop only if the drag was accepted on entry, so a drag without a local
        // file is refused here already.
        if (!droppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        std::vector<std::filesystem::path> files = droppedFiles(event->mimeData());
        if (files.empty()) return;
        event->acceptProposedAction();
        // Capturing the list by reference works because runGuarded() calls the body before it
        // returns, or not at all.
        owner_.runGuarded([this, &files] { owner_.OnDropFiles(files); });
    }

public:
    Dialog& owner() const { return owner_; }

private:
    // Keeps the order of the URLs and leaves out those that are not local files. The path is built
    // from UTF-16 so that std::filesystem converts it to the platform's own encoding, whatever
    // characters the name holds.
    static std::vector<std::filesystem::path> droppedFiles(const QMimeData* data) {
        std::vector<std::filesystem::path> files;
        if (!data) return files;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdU16String());
        return files;
    }

    Dialog& owner_;
    bool nativeMenuBuilt_ = false;
};

// The widget pointers in here are borrowed: the window owns the widgets through Qt's parent links,
// so destroyWindow() must reset them whenever it deletes the window.
struct Dialog::Impl {
    // A QPointer turns null when Qt deletes the window on its own, for example along with its
    // owner window, so destroyWindow() cannot delete it twice.
    QPointer<DialogWindow> window;
    std::map<int, QWidget*> items;
    std::map<int, std::string> staticTexts;  // statics: the text as set, "&" included
    QPushButton* defaultButton = nullptr;
    QWidget* firstTabStop = nullptr;
    std::map<int, CommandHandler> commands;
    Icon icon;
    QMenuBar* menuBar = nullptr;
    QWidget* client = nullptr;
    // Set during OnPaint() and null at other times; DrawIconCentred() relies on that to know
    // whether it may draw.
    QPainter* painter = nullptr;
    int result = kIdCancel;
    // Tells DoModal() that EndDialog() was called during OnInitDialog(), before there was an event
    // loop to leave.
    bool ended = false;
    // True just around exec(), so EndDialog() knows whether there is a loop to stop.
    bool running = false;
    BusyPacer pacer;
    bool busyCursor = false;  // the command in progress shows the busy cursor
};

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The Enter key of the number pad carries the keypad modifier; without removing it, the checks
    // for "no modifier" would fail for that key.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        // A focused button wins over the default one. click() emits the clicked signal, so the
        // command takes the same path as a mouse click. With no focused button and no default
        // button that is visible and enabled, the OK command runs directly.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused && focused->isEnabled() && focused->isVisible()) {
            focused->click();
        } else if (QPushButton* button = owner_.impl_->defaultButton;
                   button && button->isEnabled() && button->isVisible()) {
            button->click();
        } else {
            owner_.runCommand(kIdOk);
        }
        // The base is not called for a handled Enter, since QDialog would look for a default
        // button itself and could press one a second time.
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
    if (QMenuBar* bar = owner_.impl_->menuBar) bar->setGeometry(0, 0, width(), bar->height());
}

void DialogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can be shown more than once, but its native menu must receive the entries once. It
    // gets what systemMenu_ holds at the first showing, so entries have to be appended by the end
    // of OnInitDialog() to appear there.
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
    // Starts from an empty state, so the item maps never mix widgets of two windows.
    destroyWindow();
    Dialog* owner = parent_;
    // The main window must not become its own owner. An owner that has no window at the moment
    // counts as none, and the dialog then becomes an independent top-level window.
    if (!owner && mainWindow() != this) owner = mainWindow();
    QWidget* ownerWidget = owner ? owner->window() : nullptr;

    // CustomizeWindowHint switches off Qt's default set of title bar buttons, so that the window
    // shows those the template asks for.
    Qt::WindowFlags flags = (ownerWidget ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint;
    if (template_.systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (template_.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
    if (template_.maximizeBox) flags |= Qt::WindowMaximizeButtonHint;

    auto* window = new DialogWindow(*this, ownerWidget, flags);
    impl_->window = window;
    // Closing merely hides the window; deleting it is left to destroyWindow(), after exec() has
    // returned.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(qs(template_.caption));
    // Set before any control is created so that the children inherit it. The base units come from
    // the same font, which keeps control sizes in step with their text.
    const QFont font = dialogFont(template_.fontName, template_.fontPointSize);
    window->setFont(font);
    const BaseUnits units = baseUnitsOf(font);

    int menuHeight = 0;
    if (!template_.menu.empty()) {
        auto* bar = new QMenuBar(window);
        bar->setFont(font);
        // A std::function rather than a plain lambda because it calls itself for submenus. Its
        // captures by reference are fine since it runs only while this method does; the connected
        // handlers outlive it and therefore copy the command number.
        std::function<void(QMenu*, const std::vector<MenuItemTemplate>&)> fill =
            [&](QMenu* menu, const std::vector<MenuItemTemplate>& items) {
                for (const MenuItemTemplate& item : items) {
                    if (item.separator) {
                        menu->addSeparator();
                    } else if (!item.items.empty()) {
                        fill(menu->addMenu(qs(item.text)), item.items);
                    } else {
                        const int command = item.command;
                        // Naming the window as context ends the connection when the window is
                        // destroyed.
                        QObject::connect(menu->addAction(qs(item.text)), &QAction::triggered,
                                         window, [this, command] { runCommand(command); });
                    }
                }
            };
        for (const MenuItemTemplate& top : template_.menu) {
            // A top-level entry without items of its own acts as a command right on the bar.
            // Separators at this level are dropped.
            if (top.items.empty() && !top.separator) {
                const int command = top.command;
                QObject::connect(bar->addAction(qs(top.text)), &QAction::triggered, window,
                                 [this, command] { runCommand(command); });
            } else if (!top.separator) {
                fill(bar->addMenu(qs(top.text)), top.items);
            }
        }
        menuHeight = bar->sizeHint().height();
        bar->setGeometry(0, 0, dialogXToPixels(template_.width, units), menuHeight);
        bar->setAutoFillBackground(true);
        impl_->menuBar = bar;
    }

    // Controls are children of this widget, which starts below the menu bar, so template
    // coordinates need no correction for the menu's height.
    auto* client = new QWidget(window);
    impl_->client = client;
    const int clientWidth = dialogXToPixels(template_.width, units);
    const int clientHeight = dialogYToPixels(template_.height, units);
    client->setGeometry(0, menuHeight, clientWidth, clientHeight);

    QWidget* previousTabStop = nullptr;
    std::vector<QWidget*> groupBoxes;
    for (const ControlTemplate& c : template_.controls) {
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::Static: {
            auto* label = new QLabel(client);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            label->setText(c.noPrefix ? qs(c.text) : withoutMnemonics(c.text));
            // The label loses its markers, so the original is kept for GetDlgItemText(), which
            // returns "&Name:" where the screen shows "Name:".
            if (c.id != kNoId) impl_->staticTexts[c.id] = c.text;
            widget = label;
            break;
        }
        case ControlKind::GroupBox:
            widget = new QGroupBox(qs(c.text), client);
            widget->setFocusPolicy(Qt::NoFocus);
            // A group box only frames: clicks go through it to the controls
            // that it encloses, whatever their template order.
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
            groupBoxes.push_back(widget);
            break;
        case ControlKind::PushButton: {
            auto* button = c.raisedEdge ? new RaisedEdgeButton(qs(c.text), client)
                                        : new QPushButton(qs(c.text), client);
            button->setAutoDefault(true);
            if (c.defaultButton) {
                button->setDefault(true);
                impl_->defaultButton = button;
            }
            // A button without a number stays unconnected, so clicking it runs no command.
            if (c.id != kNoId) {
                const int id = c.id;
                QObject::connect(button, &QPushButton::clicked, window, [this, id] { runCommand(id); });
            }
            widget = button;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new EditWidget(client);
            edit->setReadOnly(c.readOnly);
            edit->setFrame(c.border);
            edit->setAlignment((c.rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            edit->setText(qs(c.text));
            widget = edit;
            break;
        }
        case ControlKind::ProgressBar:
            widget = new ProgressBarWidget(client);
            break;
        case ControlKind::Picture: {
            auto* picture = new QLabel(client);
            // For a picture, the template's text is the path of the image. If it cannot be loaded
            // the pixmap is null and the template's size stands.
            const QPixmap pixmap(qs(c.text));
            picture->setPixmap(pixmap);
            picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = picture;
            break;
        }
        }
        int width = dialogXToPixels(c.width, units);
        int height = dialogYToPixels(c.height, units);
        if (c.kind == ControlKind::Picture) {
            // A picture control takes the size of its image.
            const QPixmap pixmap = static_cast<QLabel*>(widget)->pixmap(Qt::ReturnByValue);
            if (!pixmap.isNull()) {
                width = pixmap.width();
                height = pixmap.height();
            }
        }
        if (c.kind == ControlKind::Static) {
            // The stand-in for the Windows dialog face runs a few pixels
            // wider on some texts: a one-line static whose text would be cut
            // grows to the right so that it shows whole.
            const QFontMetrics metrics(font);
            // Less than two text lines high means the text cannot wrap. With a line height of 16,
            // a static 20 pixels high qualifies (20 < 32); if its text is 118 pixels wide and the
            // control 110, it grows to 119. Taller statics wrap and keep their width.
            if (height < 2 * metrics.height()) {
                const int needed = metrics.horizontalAdvance(static_cast<QLabel*>(widget)->text()) + 1;
                if (needed > width) width = needed;
            }
        }
        widget->setGeometry(dialogXToPixels(c.x, units), dialogYToPixels(c.y, units), width, height);

        const bool focusable = c.kind == ControlKind::PushButton || c.kind == ControlKind::Edit;
        if (c.tabStop && focusable) {
            widget->setFocusPolicy(Qt::StrongFocus);
            // Each tab stop is linked to the one before it, which chains them in template order;
            // the first one has no predecessor and is remembered for the initial focus.
            if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
            else impl_->firstTabStop = widget;
            previousTabStop = widget;
        } else {
            // Buttons and edits that are not tab stops can still get the focus by a click; other
            // kinds never take it.
            widget->setFocusPolicy(focusable ? Qt::ClickFocus : Qt::NoFocus);
        }
        // emplace() does not overwrite, so if two controls share a number, lookups find the first.
        if (c.id != kNoId) impl_->items.emplace(c.id, widget);
    }

    // Frames sit beneath the controls that they enclose.
    for (QWidget* group : groupBoxes) group->lower();

    // A 300 x 200 client area under a 22 pixel menu bar gives a 300 x 222 window. Without a sizing
    // border, that size is also made the minimum and maximum.
    window->resize(clientWidth, clientHeight + menuHeight);
    if (!template_.sizingBorder) window->setFixedSize(clientWidth, clientHeight + menuHeight);
    // Applies an icon that was set before the window existed.
    if (!impl_->icon.isNull()) window->setWindowIcon(QIcon(qs(impl_->icon.resourcePath())));
}

void Dialog::destroyWindow() {
    // Deletes the controls and the menu bar along with the window, which leaves the pointers below
    // dangling until they are reset.
    if (impl_->window) delete impl_->window.data();
    impl_->window = nullptr;
    impl_->items.clear();
    impl_->staticTexts.clear();
    impl_->defaultButton = nullptr;
    impl_->firstTabStop = nullptr;
    impl_->menuBar = nullptr;
    impl_->client = nullptr;
}

int Dialog::DoModal() {
    createWindow();
    // Clears what an earlier run left behind. Cancel is the result if the loop ends without a call
    // to EndDialog().
    impl_->ended = false;
    impl_->result = kIdCancel;
    InputGate::instance();  // the filter must be in place before any input arrives
    const bool defaultFocus = OnInitDialog();
    if (!impl_->ended) {
        if (defaultFocus && impl_->firstTabStop) impl_->firstTabStop->setFocus(Qt::OtherFocusReason);
        // Set before exec(), because a command run inside the loop needs EndDialog() to reach
        // done().
        impl_->running = true;
        impl_->window->exec();
        impl_->running = false;
    }
    // The value comes from EndDialog() and not from exec(), so it is the same whether or not the
    // loop ever ran.
    const int result = impl_->result;
    destroyWindow();
    return result;
}

void Dialog::EndDialog(int result) {
    impl_->result = result;
    impl_->ended = true;
    // done() hides the window and asks the loop to quit, but exec() returns only when the current
    // handler has. Before the loop starts, recording the result is enough.
    if (impl_->window && impl_->running) impl_->window->done(result);
}

bool Dialog::isRunning() const { return impl_->running && !impl_->ended; }

void Dialog::onCommand(int id, CommandHandler handler) { impl_->commands[id] = std::move(handler); }

void Dialog::runCommand(int id) {
    // An empty handler counts as not registered and gives way to the default. Because of the
    // guard, a handler that calls runCommand() on the same dialog achieves nothing; to get the
    // default behaviour as well, it calls OnOK() or OnCancel() directly.
    runGuarded([this, id] {
        if (auto it = impl_->commands.find(id); it != impl_->commands.end() && it->second) {
            it->second();
            return;
        }
        if (id == kIdOk) OnOK();
        else if (id == kIdCancel) OnCancel();
    });
}

void Dialog::runWhenShown(CommandHandler action) {
    if (!impl_->window) return;
    // A zero timer fires when the event loop next turns, and having the window as context cancels
    // it if the window is destroyed first. Without a window nothing is queued, so OnInitDialog()
    // is the earliest place to call this from.
    QTimer::singleShot(0, impl_->window.data(), [this, action = std::move(action)] {
        if (isRunning()) runGuarded(action);
    });
}

void Dialog::DragAcceptFiles(bool accept) {
    if (impl_->window) impl_->window->setAcceptDrops(accept);
}

void Dialog::runGuarded(const std::function<void()>& body) {
    // The flag belongs to this Dialog, so a second dialog opened by a command can run commands of
    // its own.
    if (commandRunning_) return;
    commandRunning_ = true;
    // Counting starts anew, so time spent idle before the command does not make its first
    // keepAlive() count as due.
    impl_->pacer.restart();
    body();
    commandRunning_ = false;
    // Qt keeps override cursors on a stack, so the one pushed by keepAlive() must be popped
    // exactly once, and not at all if it was never pushed.
    if (impl_->busyCursor) {
        impl_->busyCursor = false;
        QApplication::restoreOverrideCursor();
    }
    // Input made while the command ran must not run commands now.
    InputGate::instance().discardPendingInput();
}

void Dialog::keepAlive() {
    if (!commandRunning_) return;
    // Pushed on the first call, whether or not the pacer is due; short commands that never call
    // keepAlive() cause no flicker.
    if (!impl_->busyCursor) {
        impl_->busyCursor = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Events are handled just when the pacer allows it, so a command may call this in a tight loop
    // at little cost.
    if (impl_->pacer.due()) InputGate::instance().handleWaitingEvents();
}

void Dialog::SetDlgItemText(int id, std::string_view text) {
    QWidget* widget = GetDlgItem(id);
    if (!widget) return;
    const QString value = qs(text);
    bool changed = false;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // Stored even when the visible text stays the same: going from "&A" to "A" changes no
        // pixel, but GetDlgItemText() must return the new string.
        impl_->staticTexts[id] = std::string(text);
        // Whether ampersands are markers is a property of the control, so it is looked up in the
        // template rather than passed in.
        bool noPrefix = false;
        for (const ControlTemplate& c : template_.controls)
            if (c.id == id) noPrefix = c.noPrefix;
        const QString display = noPrefix ? value : withoutMnemonics(text);
        // Here and for the other kinds, an equal text skips the update, so repeated status
        // messages cost no painting.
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
            // Setting the text puts the cursor at the end, which would scroll a long text and hide
            // its beginning.
            edit->setCursorPosition(0);
        }
    }
    // Shown at once: a command may keep the event loop from running.
    if (changed && widget->isVisible()) widget->repaint();
}

std::string Dialog::GetDlgItemText(int id) const {
    QWidget* widget = GetDlgItem(id);
    if (!widget) return {};
    // Asked before the widget kinds because a label holds just the stripped text. Buttons and
    // group boxes keep their markers in the Qt text, so they can be read directly.
    if (auto it = impl_->staticTexts.find(id); it != impl_->staticTexts.end()) return it->second;
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    return {};
}

NativeWindow Dialog::GetDlgItem(int id) const {
    auto it = impl_->items.find(id);
    return it == impl_->items.end() ? nullptr : it->second;
}

void Dialog::SetIcon(const Icon& icon, bool) {
    impl_->icon = icon;
    if (impl_->window) impl_->window->setWindowIcon(QIcon(qs(icon.resourcePath())));
}

void Dialog::appendSystemMenuSeparator() { systemMenu_.emplace_back(0, std::string()); }

// Command number 0 is taken: showContextMenu() draws such an entry as a separator, whatever its
// text.
void Dialog::appendSystemMenuItem(int command, std::string_view text) {
    systemMenu_.emplace_back(command, std::string(text));
}

bool Dialog::IsIconic() const { return impl_->window && impl_->window->isMinimized(); }

NativeWindow Dialog::window() const { return impl_->window.data(); }

Dialog* Dialog::fromWindow(NativeWindow window) {
    // The cast yields null for a null pointer and for widgets that are not dialog windows, such as
    // a control inside one.
    auto* dialogWindow = dynamic_cast<DialogWindow*>(window);
    return dialogWindow ? &dialogWindow->owner() : nullptr;
}

Icon Dialog::OnQueryDragIcon() { return impl_->icon; }

void Dialog::DrawIconCentred(const Icon& icon) {
    if (!impl_->painter || !impl_->window) return;
    const int size = impl_->window->style()->pixelMetric(QStyle::PM_LargeIconSize);
    int x = 0;
    int y = 0;
    // A 32 pixel icon in a 300 x 200 window goes to x = 269 / 2 = 134 and y = 169 / 2 = 84.
    centredIconOrigin(impl_->window->width(), impl_->window->height(), size, size, x, y);
    QIcon(qs(icon.resourcePath())).paint(impl_->painter, QRect(x, y, size, size));
}

void Dialog::paintHook(void* painter) {
    impl_->painter = static_cast<QPainter*>(painter);
    OnPaint();
    impl_->painter = nullptr;
}

void Dialog::showContextMenu(int globalX, int globalY, bool fromKeyboard) {
    // With a native system menu the entries are already there, so a second menu would duplicate
    // them. While a command runs, the choice would be ignored anyway.
    if (systemMenu_.empty() || !impl_->window || commandRunning_ || hasNativeSystemMenu())
        return;
    QMenu menu(impl_->window);
    std::map<QAction*, int> commands;
    QAction* first = nullptr;
    for (const auto& [command, text] : systemMenu_) {
        if (command == 0) {
            menu.addSeparator();
        } else {
            QAction* action = menu.addAction(qs(text));
            commands[action] = command;
            if (!first) first = action;
        }
    }
    if (fromKeyboard && first) {
        // Selected once the menu is up, so Enter chooses it at once.
        QTimer::singleShot(0, &menu, [&menu, first] { menu.setActiveAction(first); });
    }
    QAction* chosen = menu.exec(QPoint(globalX, globalY));
    // Dismissing the menu returns a null action, which is not in the map, so nothing runs.
    if (auto it = commands.find(chosen); it != commands.end()) runSystemCommand(it->second);
}

}  // namespace ui
