// Fuzz target: karaoke zips (listing, extraction into a private folder, the entry's tag, and
// the karaoke player's unpacking and opening of the track), on arbitrary bytes taken as a
// whole file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tags/ID3v2Tag.h"
#include "tests/fuzz/FuzzInputFile.h"
#include "video/CDGPlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile input("cvn-fuzz-karaokezip", "song.zip");
    if (!input.write(data, size)) return 0;
    const std::string& path = input.path();
    CID3v2Tag tag;
    tag.readKaraokeZip(path);
    // Without a ring the player opens the audio but never asks the loading thread to fill.
    CDGPlayer player;
    player.openStream(nullptr, 0, 13, path, 0, 0);
    player.close();
    return 0;
}
