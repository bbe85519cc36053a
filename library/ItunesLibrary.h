#pragma once
// The user's iTunes library as browser folders: "itunes:/" lists the playlists, and
// "itunes:/<playlist>/" a playlist's tracks. The library file is an XML property list
// that can run to hundreds of megabytes; it is streamed line by line on the
// "iTunesLoading" thread (never parsed as XML), read again when it changes, and kept for
// the rest of the run. Playlists refer to one shared list of locations.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/Threads.h"

struct ItunesPlaylist {
    std::string name;            // as written in the file
    std::vector<size_t> tracks;  // indices into the library's locations, in playlist order
};

class ItunesLibrary {
public:
    // The one library of the process.
    static ItunesLibrary& instance();

    ItunesLibrary() = default;
    ~ItunesLibrary();
    ItunesLibrary(const ItunesLibrary&) = delete;
    ItunesLibrary& operator=(const ItunesLibrary&) = delete;

    // The file to read; unset, the first load takes "iTunes/iTunes Music Library.xml" in
    // the user's XDG music folder.
    void setLibraryPath(const std::string& path);
    std::string getLibraryPath();

    // Starts a load on its own thread (a running one is waited for first).
    void startLoad();
    // The load itself, on the calling thread.
    void load();
    // A load finished and the file has not changed since; a change clears the loaded flag.
    bool isCurrent();
    bool isLoading() const { return loading_.load(); }
    double getLoadProgress() const { return progress_.load(); }
    // While a load runs the last playlist may still grow and is not counted.
    int getPlaylistCount();

    // Both only while no load runs (after isCurrent).
    const ItunesPlaylist& getPlaylist(int index) const { return playlists_[size_t(index)]; }
    // A track's location decoded into a path, kept decoded for later fills.
    std::string trackPath(size_t location);

    // The index of the first track with that id, or -1; quickest when ids ascend.
    static int findTrackId(const std::vector<int32_t>& ids, int32_t id);
    // A location URL as a path: "file://localhost/" and "file:///" locations lose their
    // scheme; a Windows drive path keeps its drive and backslashes; "%XX" and "&#N;" are
    // decoded. Other locations (web addresses) are kept.
    static std::string decodeLocation(const std::string& location);

private:
    static void loadThread(void* self);
    void waitForLoader();

    std::mutex pathLock_;
    std::string libraryPath_;
    // Held by the load for its whole run and by fills while they read the lists.
    std::mutex listsLock_;
    std::vector<std::string> locations_;
    std::vector<bool> decoded_;
    std::vector<int32_t> trackIds_;
    std::vector<ItunesPlaylist> playlists_;
    std::atomic<int> playlistCount_{0};
    std::atomic<int64_t> recordedTime_{0};
    std::atomic<double> progress_{0};
    std::atomic<bool> loading_{false}, loaded_{false};
    std::mutex threadLock_;
    std::condition_variable loaderIdle_;
    bool loaderRunning_ = false;  // a detached loader thread has not ended yet

    friend class TagCacheDirectory;
};
