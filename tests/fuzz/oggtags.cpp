// Fuzz target: the Ogg Vorbis comment reader and the re-paging rewriter, on arbitrary bytes taken
// as a whole file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tags/ID3v2Tag.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-oggtags", "track.ogg");
    if (!input.write(data, size)) return 0;
    const std::string& path = input.path();
    CID3v2Tag tag;
    tag.readOgg(path);
    tag.setFrameText("TIT2", "fuzz", kEncodingUtf8, 0);
    tag.addEvent(5, kTagEventCuePoint);
    tag.writeOgg(path);
    tag.readOgg(path);
    return 0;
}
