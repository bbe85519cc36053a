// The tag of a karaoke zip (CD+G graphics and the song's audio in one archive) is the tag
// of its audio entry, extracted for the read into a private folder made for the purpose
// and removed with that folder afterwards.
#include "tags/KaraokeZip.h"

#include "common/Files.h"
#include "common/Strings.h"
#include "platform/zip/Zip.h"
#include "tags/ID3v2Tag.h"

namespace {

constexpr const char* kAudioKeys[] = {".mp3", ".ogg", "flac", ".wma", ".mp4", ".m4a",
                                      ".ape", ".wav", "wave", ".aif", "aiff"};

bool isAudioEntry(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string key = toLowerCase(name.substr(name.size() - 4));
    for (const char* k : kAudioKeys) {
        if (key == k) return true;
    }
    return false;
}

}  // namespace

bool CID3v2Tag::readKaraokeZip(const std::string& zipPath) {
    std::string entry;
    for (const std::string& name : listZipEntries(zipPath)) {
        if (isAudioEntry(name)) {
            entry = name;
            break;
        }
    }
    if (entry.empty()) return false;
    const std::string folder = makePrivateTempFolder("corvane-karaoke");
    if (folder.empty()) return false;
    // Whole, so that tags at its end (ID3v1, APE) and an MP4 index after the media are seen.
    unzipEntries(zipPath, {entry}, folder, kMaxKaraokeAudioEntryBytes);
    // Entries are extracted under their own file name, without their folders.
    const size_t slash = entry.find_last_of("/\\");
    const std::string fileName = slash == std::string::npos ? entry : entry.substr(slash + 1);
    const std::string extracted = folder + "/" + fileName;
    bool result = false;
    if (!fileName.empty() && fileName != "." && fileName != ".." && fileExists(extracted)) {
        readFromFile(extracted);
        path = zipPath;
        result = true;
    }
    removeTree(folder);
    return result;
}
