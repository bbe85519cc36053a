#pragma once
// The two lists a deck writes (today's history and the wait list) as plain .m3u files,
// one path a line, read once and saved after every change. Any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class PlaylistFiles {
public:
    struct Entry {
        std::string path;
        int64_t playTime = 0;
    };
    void append(const std::string& playlist, const std::string& path, int64_t playTime);
    // Removes the entry of a file (at hint first when it holds the file); false when the
    // list held no such entry.
    bool remove(const std::string& playlist, const std::string& path, int hint);
    std::vector<Entry> get(const std::string& playlist);

private:
    // Lock held. Reads the list's file on first use.
    std::vector<Entry>& listLocked(const std::string& playlist);
    void saveLocked(const std::string& playlist);

    std::mutex mutex_;
    std::map<std::string, std::vector<Entry>> lists_;
};
