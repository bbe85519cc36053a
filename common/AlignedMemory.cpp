#include "common/AlignedMemory.h"

#include <cstdint>
#include <cstdlib>

namespace {
constexpr size_t kAlignment = 16;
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
