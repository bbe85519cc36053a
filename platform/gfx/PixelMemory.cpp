#include "platform/gfx/PixelMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace gfx {

namespace {
// Below this a block is a few pages: their faults cost less than the call.
constexpr size_t kSmallestPrefaulted = size_t(256) << 10;
}  // namespace

void prefaultForWriting(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (!block || bytes < kSmallestPrefaulted) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) / page * page;
    // Whole pages inside the block only: its neighbours' pages are not ours to touch.
    if (end > start)
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace gfx
