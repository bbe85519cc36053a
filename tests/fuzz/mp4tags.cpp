// Fuzz target: the MP4 item mapping on the atom tree, reading and writing, on arbitrary bytes taken
// as a whole file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/Files.h"
#include "tags/ID3v2Tag.h"

namespace {

// One private folder per process, removed at exit; the input becomes the file the
// reader opens.
struct InputFile {
    InputFile() : folder(makePrivateTempFolder("cvn-fuzz-mp4tags")), path(folder + "/track.m4a") {}
    ~InputFile() {
        if (!folder.empty()) removeTree(folder);
    }
    std::string folder, path;
};

bool writeInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputFile input;
    const std::string& path = input.path;
    if (input.folder.empty() || !writeInput(path, data, size)) return 0;
    CID3v2Tag tag;
    tag.readMp4(path);
    tag.setFrameText("TIT2", "fuzz", kEncodingUtf8, 0);
    tag.addEvent(5, kTagEventCuePoint);
    tag.writeMp4(path);
    tag.readMp4(path);
    return 0;
}
