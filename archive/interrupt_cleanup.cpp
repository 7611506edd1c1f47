#include "archive/interrupt_cleanup.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace archive {
namespace {

using Char = std::filesystem::path::value_type;
constexpr int kSlots = 8;
constexpr std::size_t kLongestPath = 4096;

// A slot is claimed (busy), filled, then published (ready); the handler
// only reads ready slots, so it never sees half a path.
enum SlotState : int { kFree, kBusy, kReady };

struct Slot {
    std::atomic<int> state{kFree};
    Char path[kLongestPath];
};

Slot slots[kSlots];

extern "C" void onInterrupt(int signal) {
    for (Slot& s : slots) {
        if (s.state.load() != kReady) continue;
#ifdef _WIN32
        (void)_wremove(s.path);
#else
        (void)::unlink(s.path);
#endif
    }
#ifndef _WIN32
    // Die of the signal itself, so that whoever started us (a shell running
    // a loop) learns that we were interrupted and stops too: the default
    // action, raised again and let through at once.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(signal, &action, nullptr);
    (void)::raise(signal);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
#endif
    std::_Exit(128 + signal);
}

}  // namespace

void removeRegisteredFilesOnInterrupt() {
#ifdef _WIN32
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started us (nohup) stays ignored.
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        (void)::sigaction(s, &action, nullptr);
    }
#endif
}

RemoveOnInterrupt::RemoveOnInterrupt(const std::filesystem::path& path) {
    const auto& text = path.native();
    if (text.size() >= kLongestPath) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kBusy)) continue;
        std::memcpy(slots[i].path, text.c_str(), (text.size() + 1) * sizeof(Char));
        slots[i].state.store(kReady);
        slot_ = i;
        return;
    }
}

RemoveOnInterrupt::~RemoveOnInterrupt() { release(); }

void RemoveOnInterrupt::release() {
    if (slot_ < 0) return;
    slots[slot_].state.store(kFree);
    slot_ = -1;
}

}  // namespace archive
