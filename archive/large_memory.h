// Memory for the big arrays of a rebuild (an index, the keys, sort space).
//
// Fresh memory is costly on first touch, one fault per 4 KiB page. Where the
// platform offers it, blocks of a megabyte or more come from an aligned
// mapping that asks for huge pages, which takes a fault per 2 MiB instead
// and keeps random access into the array cheap. Smaller blocks, and every
// block on other platforms, come from the ordinary heap.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace archive {

// bytes of uninitialised memory, or nullptr when there is none.
void* allocateLarge(std::size_t bytes) noexcept;
// Releases what allocateLarge(bytes) returned; nullptr is ignored.
void freeLarge(void* p, std::size_t bytes) noexcept;

// Writes to every page of the bytes at p, so that the system backs them
// now (on another thread, say) rather than at their first real use. Their
// content is meaningless afterwards.
void touchPages(void* p, std::size_t bytes) noexcept;

// A standard allocator over allocateLarge, for std::vector.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = allocateLarge(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept { freeLarge(p, n * sizeof(T)); }
    // Elements made without arguments are default-initialised: a vector
    // sized up front for scratch space is not zeroed first.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) {
        return true;
    }
};

}  // namespace archive
