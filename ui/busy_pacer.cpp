/*
 * Limits how often a busy loop stops for its events by comparing a replaceable clock with the time
 * of the last accepted call.
 */
#include "ui/busy_pacer.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace ui {

BusyPacer::Clock::time_point BusyPacer::coarseNow() {
#if defined(_WIN32)
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::milliseconds(GetTickCount64())));
#elif defined(CLOCK_MONOTONIC_COARSE)
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
#else
    return Clock::now();
#endif
}

// last_ reads the member now_, which is declared first and so already set; the parameter has been
// moved from.
BusyPacer::BusyPacer(std::function<Clock::time_point()> now) : now_(std::move(now)), last_(now_()) {}

void BusyPacer::restart() { last_ = now_(); }

bool BusyPacer::due() {
    const Clock::time_point now = now_();
    if (now - last_ < kInterval) return false;
    // Counts from now, so a 100 ms gap gives one true, not two.
    last_ = now;
    return true;
}

}  // namespace ui
