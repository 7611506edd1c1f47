/*
 * Absorbs a SIGBUS from a shrunken mapped file by putting a page of zeros in place and counting
 * the event. Guards are not listed anywhere: activeGuards says whether one is alive, and each
 * guard compares the process-wide counters with the values it copied at construction. Nested or
 * concurrent guards therefore all see the same event.
 */
#include "archive/input_guard.h"

#include <atomic>
#include <csignal>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define BLOCK_GUARD_SIGBUS 1
#endif

namespace archive {
namespace {

std::atomic<int> activeGuards{0};
std::atomic<unsigned long> faults{0};
std::atomic<unsigned long> readFailures{0};
std::atomic<int> lastReadError{0};

#ifdef BLOCK_GUARD_SIGBUS
struct sigaction previous {};

extern "C" void onBusError(int signal, siginfo_t* info, void* context) {
    if (activeGuards.load() > 0 && info && info->si_code == BUS_ADRERR && info->si_addr) {
        // The page lies past the end of a shrunk file: zeros in its place.
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        // MAP_FIXED needs a page-aligned start, so the address is rounded down: with 4096-byte
        // pages, 0x7005123 becomes 0x7005000. Returning from the handler then retries the access.
        void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(info->si_addr) & ~(page - 1));
        if (::mmap(start, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            faults.fetch_add(1);
            return;
        }
    }
    // Not ours: as if no handler had been installed.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void installOnce() {
    // The static makes this run once. A second installation would save onBusError itself in
    // previous, and its fallback would call itself endlessly.
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previous) == 0;
    }();
    (void)installed;
}
#endif

}  // namespace

MappedInputGuard::MappedInputGuard()
    : startCount_(faults.load()), startReadFailures_(readFailures.load()) {
#ifdef BLOCK_GUARD_SIGBUS
    installOnce();
#endif
    activeGuards.fetch_add(1);
}

MappedInputGuard::~MappedInputGuard() { activeGuards.fetch_sub(1); }

bool MappedInputGuard::faulted() const {
    return faults.load() != startCount_ || readFailures.load() != startReadFailures_;
}

int MappedInputGuard::readError() const {
    return readFailures.load() != startReadFailures_ ? lastReadError.load() : 0;
}

void MappedInputGuard::noteReadFailure(int error) {
    if (activeGuards.load() == 0) return;
    // Stored before the count rises, so a guard that sees the new count finds an error at least
    // this recent.
    lastReadError.store(error);
    readFailures.fetch_add(1);
}

}  // namespace archive
