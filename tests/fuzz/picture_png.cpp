// Fuzz target: the PNG reader on arbitrary bytes in memory.
#include <cstddef>
#include <cstdint>

#include "video/Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Picture p;
    p.loadFromMemory("image/png", data, size);
    return 0;
}
