// Fuzz target: the CD+G pack interpreter on arbitrary bytes taken as a stream of 24-byte
// packs (tiles off the grid, XOR tiles over unset indexes, any instruction).
#include <cstddef>
#include <cstdint>

#include "video/CdgScreen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CdgScreen screen;  // the layers carry over, as in a long track
    for (size_t at = 0; at + CdgScreen::kPackBytes <= size; at += CdgScreen::kPackBytes)
        screen.processPack(data + at);
    const Picture& indexes = screen.indexLayer();
    if (indexes.width != CdgScreen::kWidth || indexes.height != CdgScreen::kHeight)
        __builtin_trap();
    return 0;
}
