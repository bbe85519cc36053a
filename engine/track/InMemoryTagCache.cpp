/*
 * Keeps tags, waveforms, plays and playlists in maps and lists, all guarded by one mutex that each
 * method takes for itself. Stored tags are held as text and rebuilt into the caller's object,
 * while file tags are live objects shared by reference count. The two sets are separate: storing
 * or deleting a tag's text leaves the file tag of that path alone.
 */
#include "engine/track/InMemoryTagCache.h"

#include <limits>

#include "common/Files.h"
#include "tags/ID3v2Tag.h"

InMemoryTagCache::~InMemoryTagCache() {
    for (auto& [path, tag] : fileTags_) tag->release();
}

// Copies the text under the lock and parses it after letting go, so other threads need not wait
// for the parsing. When nothing is stored, the caller's tag is left untouched.
bool InMemoryTagCache::loadStoredTag(const std::string& path, CID3v2Tag* into) {
    std::string text;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = storedTags_.find(path);
        if (it == storedTags_.end()) return false;
        text = it->second;
    }
    into->fromCacheText(text);
    into->path = path;
    return true;
}

// The pointer comes without a reference of its own; a caller that keeps it must add one, as
// TagLookup::getTag does.
CID3v2Tag* InMemoryTagCache::getFileTag(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = fileTags_.find(path);
    return it == fileTags_.end() ? nullptr : it->second;
}

void InMemoryTagCache::putFileTag(const std::string& path, CID3v2Tag* tag) {
    // The new reference is taken before the old one is released. If the same tag is put again and
    // the map holds its last reference, the count goes 1, 2, 1 and never reaches zero.
    tag->addRef();
    std::lock_guard<std::mutex> hold(mutex_);
    CID3v2Tag*& slot = fileTags_[path];
    if (slot) slot->release();
    slot = tag;
}

void InMemoryTagCache::storeTag(CID3v2Tag* tag) {
    const std::string text = tag->toCacheText();
    std::lock_guard<std::mutex> hold(mutex_);
    storedTags_[tag->path] = text;
}

void InMemoryTagCache::deleteStoredTag(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    storedTags_.erase(path);
}

bool InMemoryTagCache::hasStoredTag(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    return storedTags_.count(path) != 0;
}

bool InMemoryTagCache::loadWaveform(const std::string& path, int points, StoredWaveform& out) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Point count 0 takes the waveform stored for any count.
    auto it = points == 0 ? waveforms_.lower_bound({path, std::numeric_limits<int>::min()})
                          : waveforms_.find({path, points});
    // Keys sort by path, then count, so with 100 and 500 points stored a request for 0 gets the
    // 100. If the path has none, lower_bound lands on the next path's entry, which the path check
    // turns down.
    if (it == waveforms_.end() || it->first.first != path) return false;
    out = it->second;
    return true;
}

void InMemoryTagCache::storeWaveform(const std::string& path, int points, const StoredWaveform& w) {
    std::lock_guard<std::mutex> hold(mutex_);
    waveforms_[{path, points}] = w;
}

void InMemoryTagCache::logPlay(const std::string& path, int64_t startTime) {
    std::lock_guard<std::mutex> hold(mutex_);
    plays_.push_back({path, startTime});
}

std::vector<InMemoryTagCache::Play> InMemoryTagCache::getPlayLog() {
    std::lock_guard<std::mutex> hold(mutex_);
    return plays_;
}

void InMemoryTagCache::appendPlaylistEntry(const std::string& playlist, const std::string& path,
                                           int64_t playTime) {
    std::lock_guard<std::mutex> hold(mutex_);
    playlists_[playlist].push_back({path, playTime});
}

bool InMemoryTagCache::removePlaylistEntry(const std::string& playlist, const std::string& path,
                                           int hint) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Entry>& entries = playlists_[playlist];
    int found = -1;
    // The hint picks between entries of the same path, and counts only if it still points at that
    // path. In A, B, A a hint of 2 removes the last A; a hint of 1 finds B, so the search removes
    // the first A.
    if (hint >= 0 && hint < int(entries.size()) && entries[size_t(hint)].path == path) {
        found = hint;
    } else {
        for (size_t i = 0; i < entries.size() && found < 0; ++i)
            if (entries[i].path == path) found = int(i);
    }
    if (found < 0) return false;
    entries.erase(entries.begin() + found);
    return true;
}

std::vector<InMemoryTagCache::Entry> InMemoryTagCache::getPlaylist(const std::string& playlist) {
    std::lock_guard<std::mutex> hold(mutex_);
    return playlists_[playlist];
}
