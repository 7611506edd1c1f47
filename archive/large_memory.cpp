/*
 * Serves large blocks on Linux from trimmed anonymous mappings and the rest from malloc. Nothing
 * stored with a block tells which way it came, so freeLarge() repeats the size test and rounding
 * of allocateLarge(). The two must stay in step, and callers must pass the same byte count to
 * both.
 */
#include "archive/large_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace archive {

namespace {
#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeThreshold = std::size_t{1} << 20;

std::size_t roundUp(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
#endif
}  // namespace

void* allocateLarge(std::size_t bytes) noexcept {
    // malloc(0) may return nullptr, which callers would take for a failure.
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    // The upper bound keeps the rounding and the extra huge page below from overflowing.
    if (bytes >= kLargeThreshold && bytes <= static_cast<std::size_t>(-1) - 2 * kHugePage) {
        const std::size_t size = roundUp(bytes);
        // Over-allocate by one huge page, then trim to a 2 MiB boundary so
        // that the whole block can be backed by huge pages.
        void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        // With size 2 MiB and raw at 0x300000, aligned is 0x400000: 1 MiB is unmapped in front and
        // 1 MiB behind.
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
        if (aligned > start) ::munmap(raw, aligned - start);
        const std::uintptr_t end = start + size + kHugePage;
        if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
        void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
        ::madvise(p, size, MADV_HUGEPAGE);
#endif
        return p;
    }
#endif
    return std::malloc(bytes);
}

void touchPages(void* p, std::size_t bytes) noexcept {
    constexpr std::size_t kPage = 4096;
    auto* bytesAt = static_cast<unsigned char*>(p);
    for (std::size_t at = 0; at < bytes; at += kPage) bytesAt[at] = 0;
}

void freeLarge(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    if (bytes >= kLargeThreshold && bytes <= static_cast<std::size_t>(-1) - 2 * kHugePage) {
        ::munmap(p, roundUp(bytes));
        return;
    }
#endif
    std::free(p);
}

}  // namespace archive
