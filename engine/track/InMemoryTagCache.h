#pragma once
// The library as far as the decks and the main object need it, held in memory for one
// run: stored tags (as tag cache text), the library's own tags of files, stored
// waveforms, the play log, and the deck's playlists. The engine's tests use it in place of
// the library database; nothing here outlives the process.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/track/TrackLibrary.h"

class InMemoryTagCache : public TrackLibrary {
public:
    InMemoryTagCache() = default;
    ~InMemoryTagCache() override;
    InMemoryTagCache(const InMemoryTagCache&) = delete;
    InMemoryTagCache& operator=(const InMemoryTagCache&) = delete;

    bool loadStoredTag(const std::string& path, CID3v2Tag* into) override;
    CID3v2Tag* getFileTag(const std::string& path) override;
    void storeTag(CID3v2Tag* tag) override;
    void deleteStoredTag(const std::string& path) override;
    bool loadWaveform(const std::string& path, int points, StoredWaveform& out) override;
    void storeWaveform(const std::string& path, int points, const StoredWaveform& w) override;
    void logPlay(const std::string& path, int64_t startTime) override;
    void appendPlaylistEntry(const std::string& playlist, const std::string& path,
                             int64_t playTime) override;
    bool removePlaylistEntry(const std::string& playlist, const std::string& path,
                             int hint) override;

    // The library's tag of a file, as a browsed folder would hold it (takes a reference).
    void putFileTag(const std::string& path, CID3v2Tag* tag);
    bool hasStoredTag(const std::string& path);
    struct Play {
        std::string path;
        int64_t startTime;
    };
    std::vector<Play> getPlayLog();
    struct Entry {
        std::string path;
        int64_t playTime = 0;
    };
    std::vector<Entry> getPlaylist(const std::string& playlist);

private:
    std::mutex mutex_;
    std::map<std::string, std::string> storedTags_;  // path -> tag cache text
    std::map<std::string, CID3v2Tag*> fileTags_;     // one reference each
    std::map<std::pair<std::string, int>, StoredWaveform> waveforms_;
    std::vector<Play> plays_;
    std::map<std::string, std::vector<Entry>> playlists_;
};
