// Fuzz target: the GIF reader on arbitrary bytes, in memory and as a picture file.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzInputFile.h"
#include "video/GifDecoder.h"
#include "video/Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-gif", "picture.gif");
    const GifDecoder decoder(data, size);
    for (const GifFrame& f : decoder.frames()) {
        for (uint8_t index : f.indexes) {
            if (index >= f.paletteCount()) __builtin_trap();  // every index names a colour
        }
    }
    if (!input.write(data, size)) return 0;
    Picture p;
    p.loadFile(input.path());
    return 0;
}
