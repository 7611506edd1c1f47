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

    // True for the events that carry user input (mouse buttons, wheel,
    // keys, touch, tablet, context-menu requests, a close request from the
    // window manager).
    static bool isUserInput(const QEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InputGate() = default;
    bool closed_ = false;
};

}  // namespace ui
