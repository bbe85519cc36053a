// Reading and writing a tag by file kind, and the genre names.
#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

std::vector<std::string> genreNames;

namespace {

struct KindKey {
    const char* key;  // the last four characters of the path, lower case
    TagFileKind kind;
};

constexpr KindKey kKinds[] = {
    {".wav", TagFileKind::kWav},      {"wave", TagFileKind::kWav},
    {".aif", TagFileKind::kAiff},     {"aiff", TagFileKind::kAiff},
    {".mp3", TagFileKind::kMp3},      {".ogg", TagFileKind::kOgg},
    {".wma", TagFileKind::kWma},      {"flac", TagFileKind::kFlac},
    {".m4a", TagFileKind::kMp4},      {".mp4", TagFileKind::kMp4},
    {".m4v", TagFileKind::kMp4},      {".mov", TagFileKind::kMp4},
    {".f4v", TagFileKind::kMp4},      {".zip", TagFileKind::kKaraokeZip},
    {".cdg", TagFileKind::kCdg},      {".ape", TagFileKind::kApe},
    {".cue", TagFileKind::kCueSheet}, {".cda", TagFileKind::kCdTrack},
};

std::string extensionKey(const std::string& path) {
    return path.size() > 4 ? toLowerCase(path.substr(path.size() - 4)) : std::string();
}

// A CD+G file's sound lives in a companion file of the same base name.
constexpr const char* kCdgCompanions[] = {"mp3", "m4a", "wma", "wav", "aif", "ogg", "flac", "mp4"};

}  // namespace

TagFileKind CID3v2Tag::getFileKind(const std::string& filePath) {
    const std::string key = extensionKey(filePath);
    for (const KindKey& k : kKinds) {
        if (key == k.key) return k.kind;
    }
    return TagFileKind::kNone;
}

bool CID3v2Tag::isReadHandled(TagFileKind) {
    return true;
}

bool CID3v2Tag::isWriteHandled(TagFileKind kind) {
    return kind == TagFileKind::kMp3 || kind == TagFileKind::kOgg || kind == TagFileKind::kFlac ||
           kind == TagFileKind::kWav || kind == TagFileKind::kMp4;
}

bool CID3v2Tag::readFromFile(const std::string& filePath) {
    clear();
    const TagFileKind kind = getFileKind(filePath);
    bool handled = isReadHandled(kind);
    bool fill = true;
    if (kind == TagFileKind::kMp3) {
        fill = !readId3v2(filePath) && !readId3v1(filePath);
    } else if (kind == TagFileKind::kWav) {
        readWav(filePath);
    } else if (kind == TagFileKind::kAiff) {
        readAiffTags(filePath);
    } else if (kind == TagFileKind::kOgg) {
        readOgg(filePath);
    } else if (kind == TagFileKind::kWma) {
        readWma(filePath);
    } else if (kind == TagFileKind::kFlac) {
        readFlac(filePath);
    } else if (kind == TagFileKind::kMp4) {
        readMp4(filePath);
    } else if (kind == TagFileKind::kKaraokeZip) {
        readKaraokeZip(filePath);
    } else if (kind == TagFileKind::kApe) {
        fill = !readApeTags(filePath);
    } else if (kind == TagFileKind::kCueSheet) {
        readCueSheet(filePath);
    } else if (kind == TagFileKind::kCdTrack) {
        path = filePath;
        fill = !readCdText() && !readCddbCache();
        handled = !fill;
    } else if (kind == TagFileKind::kCdg) {
        const std::string base = filePath.substr(0, filePath.size() - 3);
        // A pipe of the companion's name would hold the reader (and a scan) forever.
        for (const char* ext : kCdgCompanions) {
            if (isRegularFile(base + ext)) {
                handled = readFromFile(base + ext);
                break;
            }
        }
    }
    if (fill) fillFromFileName(filePath);

    modificationTime = 0;
    creationTime = 0;
    uint64_t size = 0;
    getFileInfo(filePath, &modificationTime, &creationTime, fileSize == 0 ? &size : nullptr);
    if (fileSize == 0) fileSize = size;
    incomplete = false;
    // What was just read is what the file holds: frames filled in from an ID3v1 tag or
    // the file name must not make the file count as changed and be rewritten.
    modified = false;
    return handled;
}

void CID3v2Tag::reloadIfIncomplete() {
    bool need = incomplete;
    for (CID3Frame* f : frames_) need = need || f->incomplete;
    if (need) readFromFile(path);
}

bool CID3v2Tag::refuseWrite(const std::string& filePath, const std::string& why) {
    writeRefusal_ = why;
    logToSink("Tag of " + filePath + " not written: " + why);
    return false;
}

bool CID3v2Tag::writeToFile(const std::string& filePath) {
    writeRefusal_.clear();
    switch (getFileKind(filePath)) {
        case TagFileKind::kMp3:
            return writeMp3Tag(filePath);
        case TagFileKind::kOgg:
            return writeOgg(filePath);
        case TagFileKind::kFlac:
            return writeFlac(filePath);
        case TagFileKind::kWav:
            return writeWav(filePath);
        case TagFileKind::kMp4: {
            // QuickTime and Flash video keep their tags: only .m4a, .mp4 and .m4v are written.
            const std::string key = extensionKey(filePath);
            if (key == ".mov" || key == ".f4v")
                return refuseWrite(filePath, "QuickTime and Flash video files keep their tags");
            return writeMp4(filePath);
        }
        default:  // WMA, AIFF, APE, zips and the rest have no writer
            return refuseWrite(filePath, "tags of this kind of file are not written");
    }
}

void loadGenreNames(const std::string& filePath) {
    const std::string text = readFileToString(filePath, 0);
    genreNames = splitString(text, "\r\n");
    if (genreNames.size() < 2) genreNames = splitString(text, "\n");
    if (genreNames.size() < 2) genreNames = splitString(text, "\r");
}
