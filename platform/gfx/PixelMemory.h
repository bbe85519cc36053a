#pragma once
// Pixel buffers are large and often fresh (a window resized, a skin zoomed): the first
// write to each 4 KB page faults, and on a virtual machine a fault costs tens of
// microseconds, 40 to 90 ms for one 1920 x 1080 frame, all on the interface thread. Mapped
// in with one system call before the first write, the same buffer costs a few ms.
#include <cstddef>
#include <memory>
#include <new>

namespace gfx {

// Maps in the whole pages of a block about to be written (only advice: where the system
// cannot, the writes fault the pages in as before). Small blocks are left alone.
void prefaultForWriting(void* block, size_t bytes);

// An allocator whose blocks are mapped in before the container first writes them.
template <class T>
struct PrefaultedAllocator {
    using value_type = T;
    PrefaultedAllocator() = default;
    template <class U>
    PrefaultedAllocator(const PrefaultedAllocator<U>&) {}
    T* allocate(size_t n) {
        T* block = std::allocator<T>().allocate(n);
        prefaultForWriting(block, n * sizeof(T));
        return block;
    }
    void deallocate(T* block, size_t n) { std::allocator<T>().deallocate(block, n); }
    template <class U>
    bool operator==(const PrefaultedAllocator<U>&) const {
        return true;
    }
};

}  // namespace gfx
