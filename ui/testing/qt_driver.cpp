/*
 * Works a Dialog through the Qt widgets behind it, which window() and GetDlgItem() supply. Direct
 * input goes through QTest and takes effect before the call returns, while queued input is posted
 * or put on a zero-delay timer. Work that must happen inside a modal loop or an open pop-up is
 * scheduled before the call that opens it, since that call returns only when the loop ends. A
 * dialog without a window reads back as empty, false or a default value.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QObject>
#include <QPushButton>
#include <QVariant>
#include <QPointer>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "ui/dialog.h"
#include "ui/qt/dialog_builder.h"
#include "ui/qt/dialog_font.h"
#include "ui/testing/driver.h"
#include "ui/testing/scripted.h"

namespace ui::testing {
namespace {

// The text is taken unchanged, so a path passed to the menu functions must spell out an "&"
// mnemonic mark where the action has one.
std::string textOf(const QAction* action) {
    return action->isSeparator() ? std::string() : action->text().toStdString();
}

// The actions of the menu bar or of the pop-up reached through path.
QList<QAction*> actionsAt(Dialog& dialog, const std::vector<std::string>& path, std::size_t depth) {
    QWidget* window = dialog.window();
    auto* bar = window ? window->findChild<QMenuBar*>() : nullptr;
    if (!bar) return {};
    QList<QAction*> actions = bar->actions();
    // Each level replaces the list with the contents of the submenu that matches. With path
    // {"File", "Recent"}, depth 1 gives the entries of File and depth 2 those of Recent. A name
    // that is not found, or has no submenu, leaves the list empty for the levels that remain.
    for (std::size_t level = 0; level < depth; ++level) {
        QList<QAction*> next;
        for (QAction* action : actions)
            if (textOf(action) == path[level] && action->menu()) next = action->menu()->actions();
        actions = next;
    }
    return actions;
}

// Posts a press and a release at the centre, (40, 10) for a widget of 80 by 20. The event queue
// takes ownership of both events. They still pass the application's event filters on delivery, so
// a closed InputGate drops them.
void postClick(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(at);
    // The second button argument is the state after the event: left held after the press, none
    // after the release.
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

}  // namespace

int runWhileOpen(Dialog& dialog, const std::function<void(Dialog&)>& action) {
    // The timer goes with this guard: a dialog that ends in OnInitDialog()
    // never runs its loop, and the action must not run later on a dialog
    // that is gone.
    QObject guard;
    // Queued before DoModal(), the timer fires once the dialog's loop runs. Capturing by reference
    // works because DoModal() does not return before that loop has ended.
    QTimer::singleShot(0, &guard, [&dialog, &action] {
        action(dialog);
        if (dialog.isRunning()) dialog.EndDialog(kStillOpen);
    });
    return dialog.DoModal();
}

void processEvents() { QCoreApplication::processEvents(); }

void clickButton(Dialog& dialog, int id) {
    // The cast gives null for a missing item as well as for one that is not a button, and the
    // click is then left out.
    if (auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id)))
        QTest::mouseClick(button, Qt::LeftButton);
}

void pressKey(Dialog& dialog, Key key) {
    QWidget* window = dialog.window();
    if (!window) return;
    // Keys go to the active window's focus widget.
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window);
    // The window itself gets the key when none of its children has the focus.
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    const Qt::Key k = key == Key::Enter ? Qt::Key_Return : key == Key::Escape ? Qt::Key_Escape
                    : key == Key::Tab   ? Qt::Key_Tab
                                        : Qt::Key_F1;
    QTest::keyClick(target, k);
}

void queueClick(Dialog& dialog, int id) {
    if (QWidget* widget = dialog.GetDlgItem(id)) postClick(widget);
}

void queueMinimiseBoxClick(Dialog& dialog) {
    // The window is the timer's context, so the call is dropped if the window is destroyed first.
    // It is not among the events that InputGate counts as user input, so a closed gate lets it
    // through.
    if (QWidget* window = dialog.window()) QTimer::singleShot(0, window, [window] { window->showMinimized(); });
}

void queueRestore(Dialog& dialog) {
    if (QWidget* window = dialog.window()) QTimer::singleShot(0, window, [window] { window->showNormal(); });
}

std::vector<std::string> menuTexts(Dialog& dialog, const std::vector<std::string>& path) {
    std::vector<std::string> out;
    for (QAction* action : actionsAt(dialog, path, path.size())) out.push_back(textOf(action));
    return out;
}

bool chooseMenuItem(Dialog& dialog, const std::vector<std::string>& path) {
    // Also keeps path.size() - 1 below from wrapping round.
    if (path.empty()) return false;
    // Looks one level above the end of the path: for {"File", "Exit"} it searches the entries of
    // File for Exit. An entry that opens a submenu does not count as an item to choose.
    for (QAction* action : actionsAt(dialog, path, path.size() - 1)) {
        if (textOf(action) == path.back() && !action->menu()) {
            action->trigger();
            return true;
        }
    }
    return false;
}

std::vector<std::string> appendedSystemMenuTexts(Dialog& dialog) {
    // The context menu that stands in for the system menu is made when it
    // opens: open it and read it.
    std::vector<std::string> out;
    QWidget* window = dialog.window();
    if (!window) return out;
    // Has to be scheduled before the event is sent, because the menu is open only while
    // sendEvent() below is running. Closing the menu lets that call return.
    QTimer::singleShot(0, window, [&out] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) out.push_back(textOf(action));
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0), window->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::sendEvent(window, &event);
    return out;
}

bool chooseSystemMenuItem(Dialog& dialog, const std::string& text) {
    bool found = false;
    QWidget* window = dialog.window();
    if (!window) return false;
    QTimer::singleShot(0, window, [&found, text] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                if (textOf(action) == text) {
                    found = true;
                    // Choosing by keyboard takes the menu's own path for a selection, which also
                    // closes it, so the close() below serves only when no text matched.
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0), window->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::sendEvent(window, &event);
    return found;
}

std::shared_ptr<bool> whenDialogOpens(std::function<void(Dialog&)> action) {
    auto seen = std::make_shared<bool>(false);
    // Remembers the modal window already open, so that the poll does not take it for the new
    // dialog.
    QWidget* before = QApplication::activeModalWidget();
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, seen, tries, before, action] {
        QWidget* modal = QApplication::activeModalWidget();
        Dialog* dialog = modal && modal != before && modal->isVisible() ? Dialog::fromWindow(modal) : nullptr;
        if (!dialog) {
            // 500 ticks of 10 ms make the five seconds. The timer is inside its own signal here,
            // so it is deleted later and not at once.
            if (++*tries >= 500) poll->deleteLater();
            return;
        }
        // Stopped before the action, which may run an event loop of its own; a further tick there
        // would start the action a second time.
        poll->stop();
        poll->deleteLater();
        *seen = true;
        action(*dialog);
        if (dialog->isRunning()) dialog->EndDialog(kStillOpen);
    });
    poll->start(10);
    return seen;
}

bool isShown(Dialog& dialog) { return dialog.window() && dialog.window()->isVisible(); }

bool showsWaitCursor(Dialog& dialog) {
    // Qt answers the window system from the application's override cursor.
    const QCursor* cursor = QApplication::overrideCursor();
    // The override cursor belongs to the whole application, so the answer does not depend on which
    // window is asked. An arrow pushed by NormalCursorWhileModal hides the wait cursor and makes
    // this false.
    return dialog.window() && cursor && cursor->shape() == Qt::WaitCursor;
}

bool acceptsInput(Dialog& dialog) {
    QWidget* window = dialog.window();
    QWidget* modal = QApplication::activeModalWidget();
    // Qt leaves a window enabled while another modal window blocks it, so the enabled flag alone
    // would not tell.
    return window && window->isEnabled() && (!modal || modal == window);
}

std::string caption(Dialog& dialog) {
    return dialog.window() ? dialog.window()->windowTitle().toStdString() : std::string();
}

bool hasWindowIcon(Dialog& dialog) { return dialog.window() && !dialog.window()->windowIcon().isNull(); }

bool hasFocus(Dialog& dialog, int id) {
    QWidget* item = dialog.GetDlgItem(id);
    // Asks the window and not the application, so the answer holds even while the window is not
    // the active one.
    return item && dialog.window() && dialog.window()->focusWidget() == item;
}

Rect clientRect(Dialog& dialog) {
    QWidget* window = dialog.window();
    if (!window) return {};
    // The client area is the window below its menu bar.
    int top = 0;
    if (auto* bar = window->findChild<QMenuBar*>()) top = bar->height();
    // The origin stays at 0, 0 and only the height shrinks: a window 240 high with a menu bar of
    // 20 gives 220.
    return Rect{0, 0, window->width(), window->height() - top};
}

Rect itemRect(Dialog& dialog, int id) {
    QWidget* item = dialog.GetDlgItem(id);
    if (!item) return {};
    // geometry() is relative to the item's parent widget, not to the screen.
    const QRect r = item->geometry();
    return Rect{r.x(), r.y(), r.width(), r.height()};
}

Rect toPixels(Dialog& dialog, Rect r) {
    const DialogTemplate& t = dialog.dialogTemplate();
    // The units come from the template's font, so the result follows the font and not the window's
    // present size.
    const BaseUnits units = baseUnitsOf(dialogFont(t.fontName, t.fontPointSize));
    return Rect{dialogXToPixels(r.x, units), dialogYToPixels(r.y, units), dialogXToPixels(r.width, units),
                dialogYToPixels(r.height, units)};
}

std::vector<ControlView> controlViews(Dialog& dialog) {
    std::vector<std::pair<int, ControlView>> found;
    QWidget* window = dialog.window();
    if (!window) return {};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QVariant index = w->property(kTemplateIndexProperty);
        // Widgets without the template index are not controls of the template, such as the inner
        // parts of a composite widget.
        if (!index.isValid()) continue;
        const QRect r = w->geometry();
        ControlView view{Rect{r.x(), r.y(), r.width(), r.height()}, 0};
        const QFontMetrics metrics(w->font());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().isEmpty()) view.textWidth = metrics.horizontalAdvance(label->text());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            // The "&" only marks the mnemonic and takes no room when drawn, so "&Open" is measured
            // as "Open".
            view.textWidth = metrics.horizontalAdvance(QString(button->text()).remove(QLatin1Char('&')));
        }
        found.emplace_back(index.toInt(), view);
    }
    // The order of findChildren() need not be the template's, so the index decides. Only the index
    // is compared, as ControlView has no ordering.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ControlView> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
}

int windowDpi(Dialog& dialog) {
    return dialog.window() ? dialog.window()->logicalDpiX() : 96;
}

// An event filter that counts paint events and returns false, so the widget still paints. The
// QPointer turns null when the widget is destroyed, which lets the watch outlive it.
struct PaintWatch::Impl : QObject {
    QPointer<QWidget> widget;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

PaintWatch::PaintWatch(Dialog& dialog, int id) : impl_(std::make_unique<Impl>()) {
    impl_->widget = id == 0 ? dialog.window() : dialog.GetDlgItem(id);
    // With no such item nothing is watched and the count stays 0.
    if (impl_->widget) impl_->widget->installEventFilter(impl_.get());
}

PaintWatch::~PaintWatch() {
    if (impl_->widget) impl_->widget->removeEventFilter(impl_.get());
}

int PaintWatch::paints() const { return impl_->paints; }

}  // namespace ui::testing
