// Fuzz target: the FLAC tag reader and writer (libFLAC's metadata chain), on arbitrary bytes taken
// as a whole file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tags/ID3v2Tag.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-flactags", "track.flac");
    if (!input.write(data, size)) return 0;
    const std::string& path = input.path();
    CID3v2Tag tag;
    tag.readFlac(path);
    tag.setFrameText("TIT2", "fuzz", kEncodingUtf8, 0);
    tag.addEvent(5, kTagEventCuePoint);
    tag.writeFlac(path);
    tag.readFlac(path);
    return 0;
}
