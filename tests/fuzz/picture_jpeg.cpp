// Fuzz target: the JPEG reader on arbitrary bytes in memory, then both JPEG writers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Picture p;
    p.loadFromMemory("image/jpeg", data, size);
    if (p.hasPixels() && p.width * p.height <= 1 << 16) {
        std::vector<uint8_t> buffer(4096);
        JpegOutputBuffer out;
        out.length = int32_t(buffer.size());
        p.saveJpegToMemory(out, buffer.data());
    }
    return 0;
}
