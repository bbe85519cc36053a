// The ID3v2 reader and everything that reads frames afterwards (text decoding, timing
// events, other programs' markers, field accessors, the writer's rendering), the ID3v1
// reader and the tag cache text, on arbitrary bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Files.h"
#include "tags/ID3v2Tag.h"

namespace {

void exercise(CID3v2Tag& tag) {
    for (int i = 0; i < tag.getFrameCount(); ++i) tag.getFrameAt(i)->getText();
    tag.getEventTime(kTagEventCuePoint, 0);
    tag.getEventTime(kTagEventLoopEnd, 1);
    tag.findPrivChunk("PEUC");
    tag.findGeobData("Serato Markers_");
    tag.getBpm();
    tag.getYear();
    tag.getRatingStars();
    tag.getComment();
    tag.getUserText("replaygain_track_gain");
    float a, b, c;
    tag.getReplayGain(a, b, c);
    tag.addEvent(1234, kTagEventCuePoint);
    tag.removeEvent(1234, kTagEventCuePoint);
    tag.setUserText("x", "y");
    tag.setComment("comment");
    CID3v2Tag copy;
    copy.fromCacheText(tag.toCacheText());
    tag.renderId3v2();
}

std::string& tempFolder() {
    static std::string folder = makePrivateTempFolder("cvn-fuzz-id3");
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        CID3v2Tag tag;
        tag.readId3v2Bytes(input);
        exercise(tag);
    }
    {
        CID3v2Tag tag;
        tag.version = size > 0 ? 2 + data[0] % 3 : 3;
        tag.parseId3v2Frames(input.substr(size > 0 ? 1 : 0), static_cast<uint32_t>(size));
        exercise(tag);
    }
    {
        CID3v2Tag tag;
        tag.fromCacheText(input);
        exercise(tag);
    }
    if (!tempFolder().empty()) {
        // The whole path through a file: ID3v2, the ID3v1 fallback, the file-name fill,
        // and a write that must never fail in a way that loses the file.
        const std::string path = tempFolder() + "/Artist - Title.mp3";
        if (FILE* f = fopen(path.c_str(), "wb")) {
            if (size > 0) fwrite(data, 1, size, f);
            fclose(f);
            CID3v2Tag tag;
            tag.readFromFile(path);
            tag.setFrameText("TIT2", "fuzz", 3, 0);
            tag.writeMp3Tag(path);
            unlink(path.c_str());
        }
    }
    return 0;
}
