// Fuzz target: the BMP reader on arbitrary bytes taken as a whole file, then the BMP writer.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzInputFile.h"
#include "video/Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-bmp", "picture.bmp");
    if (!input.write(data, size)) return 0;
    Picture p;
    p.loadFile(input.path());
    if (p.hasPixels()) p.saveBmp(input.path());
    return 0;
}
