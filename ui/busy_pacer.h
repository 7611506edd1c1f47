// BusyPacer: how often a window that is busy with a long command stops to
// handle its window-system events (painting, moving, the system's "is it
// still alive" checks). Shared by every back end of ui/; nothing here
// touches a window.
//
// An operation reports progress far more often than a window needs to be
// repainted (a million positions in a second or two). due() answers, at each
// such progress point, whether the interval since the last handling has
// passed. It reads the system's coarse monotonic clock (a few milliseconds
// of resolution, a few nanoseconds per reading, even in a virtual machine
// where the precise clock costs a tenth of a microsecond), so a million
// calls stay far under a tenth of a second.
#pragma once

#include <chrono>
#include <functional>

namespace ui {

class BusyPacer {
public:
    using Clock = std::chrono::steady_clock;
    // At most this long between two handlings while progress points keep
    // coming: well under the 100 ms in which an uncovered window should be
    // painted again, and far under the 5 s after which Windows calls a
    // window "Not Responding".
    static constexpr std::chrono::milliseconds kInterval{40};

    // The coarse monotonic clock (CLOCK_MONOTONIC_COARSE, GetTickCount64),
    // on the time line of Clock's epoch-free durations.
    static Clock::time_point coarseNow();

    // now: the clock (tests hand in their own).
    explicit BusyPacer(std::function<Clock::time_point()> now = &BusyPacer::coarseNow);

    // Starts a new busy stretch: the first due() comes one interval from now.
    void restart();
    // True when at least kInterval has passed since restart() or since the
    // last due() that returned true; that call starts the next interval.
    bool due();

private:
    std::function<Clock::time_point()> now_;
    Clock::time_point last_;
};

}  // namespace ui
