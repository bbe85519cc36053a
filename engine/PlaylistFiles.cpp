/*
 * Keeps ordered lists of paths in memory, one per playlist file, and mirrors each change to disk.
 * The public calls hold one mutex and reach a list through listLocked, which fills it from its
 * file on first use; a change then rewrites the whole file. Play times live only in memory, as the
 * saved text has paths alone.
 */
#include "engine/PlaylistFiles.h"

#include "common/Files.h"

std::vector<PlaylistFiles::Entry>& PlaylistFiles::listLocked(const std::string& playlist) {
    auto it = lists_.find(playlist);
    if (it != lists_.end()) return it->second;
    // The list is cached even when the file yields no text, so it is not read again.
    std::vector<Entry>& entries = lists_[playlist];
    const std::string text = readFileToString(playlist);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') entries.push_back({line, 0});
        start = end + 1;
    }
    return entries;
}

void PlaylistFiles::saveLocked(const std::string& playlist) {
    std::string text;
    for (const Entry& e : lists_[playlist]) text += e.path + "\n";
    writeFileAtomic(playlist, text);
}

void PlaylistFiles::append(const std::string& playlist, const std::string& path, int64_t playTime) {
    std::lock_guard<std::mutex> hold(mutex_);
    listLocked(playlist).push_back({path, playTime});
    saveLocked(playlist);
}

bool PlaylistFiles::remove(const std::string& playlist, const std::string& path, int hint) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Entry>& entries = listLocked(playlist);
    int found = -1;
    // The path is compared because a hint may be stale; the search then takes the first match.
    if (hint >= 0 && hint < int(entries.size()) && entries[size_t(hint)].path == path) {
        found = hint;
    } else {
        for (size_t i = 0; i < entries.size() && found < 0; ++i)
            if (entries[i].path == path) found = int(i);
    }
    if (found < 0) return false;
    entries.erase(entries.begin() + found);
    saveLocked(playlist);
    return true;
}

std::vector<PlaylistFiles::Entry> PlaylistFiles::get(const std::string& playlist) {
    std::lock_guard<std::mutex> hold(mutex_);
    return listLocked(playlist);
}
