/*
 * Converts between a track path and its device and number purely by string position, without
 * opening the disc.
 */
#include "utils/modules/AudioDecoder/CdTrackPath.h"

#include <cstdio>

#include "common/Strings.h"

bool parseCdTrackPath(const std::string& path, std::string& device, int& track) {
    if (!startsWithLiteralNoCase(path, kCdTrackScheme) || !endsWithNoCase(path, ".cda"))
        return false;
    // The last slash ends the device, which may itself hold slashes: "cdda:/dev/sr0/Track07.cda"
    // gives "/dev/sr0" and 7.
    size_t slash = path.rfind('/');
    size_t schemeLength = std::string(kCdTrackScheme).size();
    if (slash == std::string::npos || slash <= schemeLength || path.size() < schemeLength + 6)
        return false;
    char tens = path[path.size() - 6], units = path[path.size() - 5];
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return false;
    // Stored before the remaining checks, so a false return can leave track changed.
    track = (tens - '0') * 10 + (units - '0');
    // Track 0 would read the table entry in front of the first track.
    if (track == 0) return false;
    device = path.substr(schemeLength, slash - schemeLength);
    return !device.empty();
}

std::string makeCdTrackPath(const std::string& device, int track) {
    char name[16];
    // The remainder keeps large numbers to two digits, so the name fits the buffer: 7 gives
    // "/Track07.cda", 12 characters plus the terminator.
    std::snprintf(name, sizeof name, "/Track%02d.cda", track % 100);
    return std::string(kCdTrackScheme) + device + name;
}
