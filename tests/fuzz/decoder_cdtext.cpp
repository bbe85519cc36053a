// Fuzz target: the CD-Text pack parser and the CDDB reply parser on hostile bytes.
#include <string>

#include "utils/modules/AudioDecoder/CdDiscInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int track : {0, 1, 2, 99}) {
        CdTextFields fields;
        parseCdText(data, size, track, fields);
        CddbTrackFields reply;
        parseCddbReply(std::string(reinterpret_cast<const char*>(data), size), track, reply);
    }
    return 0;
}
