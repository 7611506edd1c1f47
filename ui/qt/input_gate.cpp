#include "ui/qt/input_gate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>

namespace ui {

InputGate& InputGate::instance() {
    // Owned by the application object, so it goes with it.
    static QPointer<InputGate> gate;
    if (!gate) {
        gate = new InputGate;
        gate->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(gate);
    }
    return *gate;
}

void InputGate::discardPendingInput() {
    // sync() delivers what Qt has queued, asks the window system for what
    // is still on its way, and delivers that too.
    deliverClosed(true);
}

void InputGate::handleWaitingEvents() { deliverClosed(false); }

void InputGate::deliverClosed(bool askWindowSystem) {
    const bool wasClosed = closed_;
    closed_ = true;
    if (askWindowSystem) QGuiApplication::sync();
    QCoreApplication::processEvents();
    closed_ = wasClosed;
}

bool InputGate::isUserInput(const QEvent& event) {
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    case QEvent::Close:
        // From the window manager (the close box), not from our own code.
        return event.spontaneous();
    default:
        return false;
    }
}

bool InputGate::eventFilter(QObject* watched, QEvent* event) {
    if (closed_ && isUserInput(*event)) return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace ui

namespace ui {

NormalCursorWhileModal::NormalCursorWhileModal() {
    if (QApplication::overrideCursor()) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        pushed_ = true;
    }
}

NormalCursorWhileModal::~NormalCursorWhileModal() {
    if (pushed_) QApplication::restoreOverrideCursor();
}

}  // namespace ui
