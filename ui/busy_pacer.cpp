#include "ui/busy_pacer.h"

#include <utility>

namespace ui {

BusyPacer::BusyPacer(std::function<Clock::time_point()> now) : now_(std::move(now)), last_(now_()) {}

void BusyPacer::restart() { last_ = now_(); }

bool BusyPacer::due() {
    const Clock::time_point now = now_();
    if (now - last_ < kInterval) return false;
    last_ = now;
    return true;
}

}  // namespace ui
