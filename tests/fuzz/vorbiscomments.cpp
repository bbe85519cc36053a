// Fuzz target: the Vorbis comment mapping (and the METADATA_BLOCK_PICTURE structure) on
// a comment list made of the input's lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Codecs.h"
#include "tags/ID3v2Tag.h"
#include "tags/VorbisComments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    VorbisCommentList list;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        list.entries.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    // The whole input as a picture structure too.
    list.entries.push_back("METADATA_BLOCK_PICTURE=" + encodeBase64(input));
    CID3v2Tag tag;
    readVorbisComments(list, tag, true);
    std::string apic;
    apicFromFlacPictureBytes(input, apic);
    writeVorbisComments(tag, list);
    return 0;
}
