#include "common/AlignedMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {
constexpr size_t kAlignment = 16;
constexpr size_t kLargePage = size_t(2) << 20;
}

void* allocAligned16(size_t size) {
    // aligned_alloc wants a multiple of the alignment; a size of 0 still gets a block of
    // its own, so a null result always means the memory ran out.
    if (size > SIZE_MAX - (kAlignment - 1)) return nullptr;
    size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (rounded == 0) rounded = kAlignment;
    return std::aligned_alloc(kAlignment, rounded);
}

void freeAligned16(void* p) {
    std::free(p);
}

void* allocTrackBuffer(size_t size) {
    if (size < kLargePage || size > SIZE_MAX - (kLargePage - 1)) return allocAligned16(size);
    const size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
    void* p = std::aligned_alloc(kLargePage, rounded);
    // Only advice: without large pages the buffer works the same, in small ones.
    if (p) (void)madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}
