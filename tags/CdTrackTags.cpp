// Names of audio-CD tracks: the disc's CD-Text, else the CDDB reply cached for the disc.
#include <cstdio>

#include "tags/ID3v2Tag.h"
#include "utils/modules/AudioDecoder/CdDiscInfo.h"
#include "utils/modules/AudioDecoder/CdTrackPath.h"

namespace {

std::string twoDigits(int n) {
    char text[8];
    // The remainder keeps the text to two digits: 7 gives "07", 112 gives "12".
    std::snprintf(text, sizeof text, "%02d", n % 100);
    return text;
}

}  // namespace

// Works from path, which must be set before the call: the track number comes out of the path, the
// names from the disc. Both lookups come before the first frame is set, so a false result leaves
// the tag's frames as they were.
bool CID3v2Tag::readCdText() {
    CdTextFields fields;
    std::string device;
    int track = 0;
    if (!parseCdTrackPath(path, device, track) || !readCdTextFields(path, fields)) return false;
    setFrameText("TIT2", fields.title, kEncodingUtf8, 0);
    setFrameText("TPE1", fields.performer, kEncodingUtf8, 0);
    setFrameText("TCON", fields.genre, kEncodingUtf8, 0);
    setFrameText("TRCK", twoDigits(track), kEncodingUtf8, 0);
    setFrameText("TALB", fields.albumTitle, kEncodingUtf8, 0);
    return true;
}

bool CID3v2Tag::readCddbCache() {
    CddbTrackFields fields;
    if (!readCddbCacheFields(path, fields)) return false;
    setFrameText("TIT2", fields.title, kEncodingUtf8, 0);
    setFrameText("TPE1", fields.performer, kEncodingUtf8, 0);
    setFrameText("TALB", fields.album, kEncodingUtf8, 0);
    setFrameText("TCON", fields.genre, kEncodingUtf8, 0);
    setFrameText("TYER", fields.year, kEncodingUtf8, 0);
    setFrameText("TRCK", fields.trackNumber, kEncodingUtf8, 0);
    // Names taken from the cache are not an edit: the tag ends up unmodified, whatever the flag
    // was before.
    modified = false;
    return true;
}
