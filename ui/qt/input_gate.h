// Drops user input while it is closed. A dialog closes the gate after a
// command returns and lets Qt deliver what was queued meanwhile, so clicks
// and keys made while the command ran are thrown away instead of running
// commands afterwards.
#pragma once

#include <QObject>

namespace ui {

class InputGate final : public QObject {
public:
    // The gate of the running application, installed as an application
    // event filter on first use.
    static InputGate& instance();

    // Delivers every event that is waiting (window-system events included),
    // dropping the user input among them.
    void discardPendingInput();
    // Delivers the events that are waiting now (painting, moves, timers),
    // dropping the user input among them; for a window that is busy with a
    // command.
    void handleWaitingEvents();

    // True for the events that carry user input (mouse buttons, wheel,
    // keys, touch, tablet, context-menu requests, drag and drop, a close
    // request from the window manager).
    static bool isUserInput(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InputGate() = default;
    void deliverClosed(bool askWindowSystem);
    bool closed_ = false;
};

}  // namespace ui

namespace ui {

// While a modal box or file dialog runs inside a busy command, the pointer
// shows the normal arrow over it; the busy cursor comes back afterwards.
class NormalCursorWhileModal {
public:
    NormalCursorWhileModal();
    ~NormalCursorWhileModal();
    NormalCursorWhileModal(const NormalCursorWhileModal&) = delete;
    NormalCursorWhileModal& operator=(const NormalCursorWhileModal&) = delete;

private:
    bool pushed_ = false;
};

}  // namespace ui
