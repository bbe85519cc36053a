// Fuzz target: the AIFF chunk reader (ID3 chunk), on arbitrary bytes taken as a whole file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tags/ID3v2Tag.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-aifftags", "track.aiff");
    if (!input.write(data, size)) return 0;
    const std::string& path = input.path();
    CID3v2Tag tag;
    tag.readAiffTags(path);
    return 0;
}
