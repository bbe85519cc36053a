#pragma once
// What the decks and the main object's tag lookup need of the music library: stored
// tags, the library's own tags of files, stored waveforms, the play log and the two
// playlists a deck touches (today's history and the wait list).
//
// The library database implements this; until it exists, InMemoryTagCache does, for
// one run. Every operation may be called from the UI thread, "LoadSong_Thread" and
// "MarkAsPlayed" at once: implementations guard themselves.
#include <cstdint>
#include <string>

class CID3v2Tag;

// One stored waveform: the height scale (the engine's largest waveform value) and one
// byte per point, each 1..255.
struct StoredWaveform {
    float scale = 0;
    std::string waveform;
    std::string low, mid, high;
};

class TrackLibrary {
public:
    virtual ~TrackLibrary() = default;

    // Fills `into` from the stored copy of the file's tag; false when none is stored.
    virtual bool loadStoredTag(const std::string& path, CID3v2Tag* into) = 0;
    // The library's own tag of a file, shared: the caller takes a reference of its own.
    // Null when the library holds none.
    virtual CID3v2Tag* getFileTag(const std::string& path) = 0;
    // Keeps a copy of a tag that could not be written into its file.
    virtual void storeTag(CID3v2Tag* tag) = 0;
    virtual void deleteStoredTag(const std::string& path) = 0;

    // points 0: the waveform stored for any point count.
    virtual bool loadWaveform(const std::string& path, int points, StoredWaveform& out) = 0;
    virtual void storeWaveform(const std::string& path, int points, const StoredWaveform& w) = 0;

    // startTime: seconds since 1970.
    virtual void logPlay(const std::string& path, int64_t startTime) = 0;

    // Appends an entry with its play time to a playlist and saves the list's .m3u file.
    virtual void appendPlaylistEntry(const std::string& playlist, const std::string& path,
                                     int64_t playTime) = 0;
    // Removes the entry of a file (looked for at `hint` first when it is not -1) and
    // saves the list; false when the list held no such entry.
    virtual bool removePlaylistEntry(const std::string& playlist, const std::string& path,
                                     int hint) = 0;
};
