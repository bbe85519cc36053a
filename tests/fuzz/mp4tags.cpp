// Fuzz target: the MP4 item mapping on the atom tree, reading and writing, on arbitrary bytes taken
// as a whole file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tags/ID3v2Tag.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-mp4tags", "track.m4a");
    if (!input.write(data, size)) return 0;
    const std::string& path = input.path();
    CID3v2Tag tag;
    tag.readMp4(path);
    tag.setFrameText("TIT2", "fuzz", kEncodingUtf8, 0);
    tag.addEvent(5, kTagEventCuePoint);
    tag.writeMp4(path);
    tag.readMp4(path);
    return 0;
}
