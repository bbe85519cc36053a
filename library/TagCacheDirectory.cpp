// The folder object itself: the kind rule, the entry list and its editing, the fill
// dispatch, adding one file, and the table of media files the browser lists.
#include "library/TagCacheDirectory.h"

#include <algorithm>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "platform/zip/Zip.h"
#include "tags/ID3v2Tag.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"
#include "utils/modules/AudioDecoder/CdTrackPath.h"

namespace {

std::atomic<int> liveDirectoryCount{0};

struct MediaExtension {
    const char* key;  // the last four characters of the path, lower case
    int kind;
};

constexpr MediaExtension kMediaExtensions[] = {
    {".mp3", kMediaAudio},      {".ogg", kMediaAudio}, {".wav", kMediaAudio},
    {"wave", kMediaAudio},      {"flac", kMediaAudio}, {".aif", kMediaAudio},
    {"aiff", kMediaAudio},      {".ape", kMediaAudio}, {".m4a", kMediaAudio},
    {".aac", kMediaAudio},      {".mp4", kMediaAudio}, {".wma", kMediaAudio},
    {".avi", kMediaVideo},      {".mov", kMediaVideo}, {".mkv", kMediaVideo},
    {".wmv", kMediaVideo},      {".mpg", kMediaVideo}, {".vob", kMediaVideo},
    {"mpeg", kMediaVideo},      {"divx", kMediaVideo}, {"xvid", kMediaVideo},
    {".avs", kMediaVideo},      {".ogm", kMediaVideo}, {".asf", kMediaVideo},
    {".m4v", kMediaVideo},      {".flv", kMediaVideo}, {"webm", kMediaVideo},
    {".zip", kMediaKaraokeZip}, {".cdg", kMediaCdg},   {".cue", kMediaCueSheet},
};

// The last four characters lower-cased; empty for paths of four characters or fewer.
std::string lastFourLowered(const std::string& text) {
    return text.size() > 4 ? toLowerCase(text.substr(text.size() - 4)) : std::string();
}

// A zip is a karaoke archive only when it holds CD+G graphics.
bool zipHoldsGraphics(const std::string& zipPath) {
    for (const std::string& entry : listZipEntries(zipPath)) {
        if (endsWithNoCase(entry, ".cdg")) return true;
    }
    return false;
}

}  // namespace

bool isSupportedMediaFile(const std::string& path, int* kind) {
    if (kind) *kind = 0;
    if (path.size() < 4) return false;  // too short to have an extension
    const std::string key = toLowerCase(path.substr(path.size() - 4));
    for (const MediaExtension& e : kMediaExtensions) {
        if (key != e.key) continue;
        if (kind) *kind = e.kind;
        if (e.kind == kMediaKaraokeZip && fileExists(path)) return zipHoldsGraphics(path);
        return true;
    }
    return false;
}

size_t appendResponseBody(void* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(static_cast<const char*>(data), size * count);
    return size * count;
}

int TagCacheDirectory::getLiveDirectoryCount() {
    return liveDirectoryCount.load();
}

TagCacheDirectory::TagCacheDirectory(const std::string& folderPath, SQLDatabase* db,
                                     TagCache* owner, bool queue, bool probe, bool deferred)
    : path(folderPath), database(db), tagCache(owner), probeLengths(probe) {
    liveDirectoryCount.fetch_add(1);
    clear(false);
    if (path.empty()) return;

    const std::string ending = lastFourLowered(path);
    // A smart list's group folder: "<list>.spl/<group>".
    const std::string withoutLast = path.substr(0, path.size() - 1);
    const std::string parent = getFolder(withoutLast);
    const bool inSmartList =
        parent.size() > 5 && toLowerCase(parent.substr(parent.size() - 5, 4)) == ".spl";
    if (ending == ".m3u" || ending == "m3u8" || ending == ".wpl" || ending == ".spl" ||
        inSmartList) {
        kind = PlaylistFile;
    } else if (startsWithLiteral(path, "search:") || startsWithLiteral(path, "recurse:")) {
        kind = QueryList;
    } else if (startsWithLiteral(path, "itunes:")) {
        if (!endsWith(path, "/")) path += "/";
        kind = ItunesList;
    } else if (startsWithLiteral(path, "vidalto:")) {
        kind = VideoStore;
    } else if (startsWithLiteral(path, "medianet:")) {
        kind = MusicStore;
    } else {
        if (!endsWith(path, "/")) path += "/";
        kind = DiskFolder;
    }

    folderId = storeFolder(path, "");

    // An audio CD's root (a drive or a CUE image) lists its tracks as ".cda" names.
    if (kind == DiskFolder && startsWithLiteralNoCase(path, kCdTrackScheme)) {
        readFilesAndFoldersFromDisk();
        bool allTracks = true;
        for (const std::string& name : fileNames)
            allTracks = allTracks && endsWithNoCase(name, ".cda");
        if (allTracks) kind = AudioCd;
    }

    if (!queue) {
        fill();
    } else if (kind == VideoStore && path == "vidalto:") {
        fill();
    } else if (kind == DiskFolder) {
        if (deferred) {
            diskUpdate = true;
        } else {
            readFilesAndFoldersFromDisk();
        }
    } else if (deferred) {
        diskUpdate = true;
    }
}

// libcurl is set up once by the helper library and cleaned up once at exit: a folder
// going away must not pull it from under another thread's transfer.
TagCacheDirectory::~TagCacheDirectory() {
    clear(false);
    liveDirectoryCount.fetch_sub(1);
}

void TagCacheDirectory::clear(bool keepListing) {
    progress = 0;
    if (!keepListing) {
        subfolderNames.clear();
        fileNames.clear();
        listingComplete = false;
    }
    EntriesHold hold(*this);
    releaseRetiredTags();
    for (CID3v2Tag* tag : entries) tag->release();
    for (PlaylistEntryInfo* info : entryInfos) delete info;
    entries.clear();
    entryInfos.clear();
    nextEntryId = 1;
    sorted = false;
    fillComplete = false;
    rowsInStep = false;
    modified = true;
}

void TagCacheDirectory::fill() {
    ScopedLock filling(fillLock);
    switch (kind) {
        case PlaylistFile:
            // A finished playlist is read again only after the tag cache reset its progress.
            if (!fillComplete || progress == 0) readPlaylist();
            break;
        case QueryList:
            initFromSearch(path);
            break;
        case ItunesList:
            fillFromItunes();
            break;
        case AudioCd:
            fillFromAudioCd();
            break;
        case VideoStore:
            fillFromVideoStore();
            break;
        case MusicStore:
            fillFromMusicStore();
            break;
        case DiskFolder:
            releaseRetiredTags();
            // A complete folder, or one that handed out entries before its first fill,
            // is compared with the disk without being cleared. A folder only a tree scan
            // asked for gets its rows in step and no tags, unless someone asked for it
            // meanwhile.
            if (!fillComplete && (!diskUpdate || entries.empty())) {
                const bool inStep = treeScanOnly && entries.empty() && bringRowsInStep();
                // Asked for by someone else while its rows were brought in step: whole.
                if (!inStep || !treeScanOnly) initFromDatabase();
            } else {
                updateFromDisk(true);
            }
            break;
    }
    fillTime = getTimeMs();
}

PlaylistEntryInfo* TagCacheDirectory::getEntryInfo(int index) const {
    if (index < 0 || index >= static_cast<int>(entryInfos.size())) return nullptr;
    return entryInfos[index];
}

std::string TagCacheDirectory::getEntryText(int index) const {
    const PlaylistEntryInfo* info = getEntryInfo(index);
    return info && info->extraText ? *info->extraText : std::string();
}

void TagCacheDirectory::setEntryText(int index, const std::string& text) {
    EntriesHold hold(*this);
    PlaylistEntryInfo* info = getEntryInfo(index);
    if (!info) return;
    if (!info->extraText) info->extraText = std::make_unique<std::string>();
    *info->extraText = text;
    modified = true;
}

void TagCacheDirectory::setEntryPlayTime(int index, int64_t time) {
    EntriesHold hold(*this);
    PlaylistEntryInfo* info = getEntryInfo(index);
    if (!info) return;
    info->lastPlayTime = time;
    modified = true;
}

void TagCacheDirectory::appendEntry(CID3v2Tag* tag) {
    EntriesHold hold(*this);
    entries.push_back(tag);
    auto* info = new PlaylistEntryInfo;
    info->id = nextEntryId++;
    entryInfos.push_back(info);
    modified = true;
}

CID3v2Tag* TagCacheDirectory::addFile(const std::string& filePath, bool foreign, bool useDatabase) {
    const std::string ownFolder = foreign ? std::string() : folderId;
    CID3v2Tag* tag = nullptr;
    bool store = false;
    if (useDatabase) tag = loadTagFromDatabase("", filePath, true, ownFolder);
    if (!tag) {
        tag = new CID3v2Tag();
        tag->readFromFile(filePath);
        tag->path = filePath;
        store = true;
    }

    if (probeLengths) {
        const std::string length = tag->getFrameText("TLEN");
        if ((length.empty() || length == "0") && fileExists(filePath)) {
            if (logAll()) log("Get Length: " + filePath + " : ");
            auto decoder = std::make_unique<AudioDecoder>();
            if (decoder->open(filePath, false) >= 0) {
                const float rate = decoder->getSampleRate();
                const int64_t ms =
                    rate > 0 ? static_cast<int64_t>(decoder->getLength() / (rate / 1000.0)) : 0;
                const std::string text = int64ToText(ms);
                tag->setFrameText("TLEN", text, kEncodingUtf8, 0);
                decoder->close();
                if (logAll()) log(text + " (insertindb: " + boolToText(store) + ")\n");
                store = true;
            }
        }
    }

    // The list's reference can go as soon as the entry is in (a rename or a delete on the
    // UI thread removes it): the store below keeps one of its own.
    tag->addRef();
    appendEntry(tag);
    if (store) storeFile(tag, ownFolder, false, database);
    modified = true;
    tag->release();
    return tag;
}

void TagCacheDirectory::eraseEntry(int index, bool release) {
    EntriesHold hold(*this);
    CID3v2Tag* tag = entries[index];
    entries.erase(entries.begin() + index);
    delete entryInfos[index];
    entryInfos.erase(entryInfos.begin() + index);
    if (release) tag->release();
}

void TagCacheDirectory::retireEntry(int index) {
    EntriesHold hold(*this);
    CID3v2Tag* tag = entries[index];
    const bool handedOut = diskUpdate;
    eraseEntry(index, !handedOut);
    if (handedOut) retiredTags.push_back(tag);
}

void TagCacheDirectory::retireTag(CID3v2Tag* tag) {
    EntriesHold hold(*this);
    auto at = std::find(entries.begin(), entries.end(), tag);
    if (at != entries.end()) retireEntry(static_cast<int>(at - entries.begin()));
}

std::vector<CID3v2Tag*> TagCacheDirectory::takeEntrySnapshot() const {
    EntriesHold hold(*this);
    for (CID3v2Tag* tag : entries) tag->addRef();
    return entries;
}

void TagCacheDirectory::releaseRetiredTags() {
    EntriesHold hold(*this);
    for (CID3v2Tag* tag : retiredTags) tag->release();
    retiredTags.clear();
}

void TagCacheDirectory::removeEntry(const std::string& filePath, int hint) {
    EntriesHold hold(*this);
    const int count = getEntryCount();
    int index = -1;
    if (filePath.empty()) {
        index = hint;
    } else if (hint >= 0 && hint < count && entries[hint]->path == filePath) {
        index = hint;
    } else {
        for (int k = 0; k < count && index < 0; ++k) {
            if (entries[k]->path == filePath) index = k;
        }
    }
    if (index < 0 || index >= count) return;  // nothing changed
    eraseEntry(index, true);
    modified = true;
}

void TagCacheDirectory::swapEntries(int i, int j) {
    EntriesHold hold(*this);
    std::swap(entries[i], entries[j]);
    const int infos = static_cast<int>(entryInfos.size());
    if (i < infos && j < infos) std::swap(entryInfos[i], entryInfos[j]);
}

void TagCacheDirectory::moveEntry(int from, int to) {
    EntriesHold hold(*this);
    const int count = getEntryCount();
    if (from < 0 || from >= count) return;
    to = std::clamp(to, 0, count - 1);
    for (int k = from; k < to; ++k) swapEntries(k, k + 1);
    for (int k = from; k > to; --k) swapEntries(k, k - 1);
    modified = true;
}

bool TagCacheDirectory::logAll() const {
    return tagCache && tagCache->logAll;
}

void TagCacheDirectory::log(const std::string& text) const {
    if (tagCache) tagCache->log(text);
}

void TagCacheDirectory::noteLibraryChange() const {
    if (tagCache) tagCache->lastChange = getTimeMs();
}
