// Work split over the calling thread and one helper thread.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace archive {

// Below this many records (or keys) a second thread costs more than it
// saves.
inline constexpr std::size_t kTwoThreadsFrom = std::size_t{1} << 16;

// Runs first on the calling thread and second on a new thread, and returns
// once both have finished: the helper never outlives the call. When no
// thread can be started, runs second after first on the calling thread.
// Neither may throw; they share nothing that both write.
template <class First, class Second>
void runOnTwoThreads(First&& first, Second&& second) {
    std::thread helper;
    try {
        helper = std::thread(std::ref(second));
    } catch (...) {
        first();
        second();
        return;
    }
    first();
    helper.join();
}

}  // namespace archive
