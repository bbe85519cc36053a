// What the main object does for the playlists at exit: changed lists written back, and
// old daily history lists moved into year and month folders.
#include <cstdio>
#include <ctime>

#include "app/Corvane.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/TagCacheDirectory.h"

namespace corvane {

namespace {

constexpr int64_t kHistoryKeptSeconds = 40 * 86400;

// The two decimal digits at offset of a "YY-MM-DD.m3u" name; 0 when they are no number.
int twoDigits(const std::string& name, size_t offset) {
    return parseInt(name.substr(offset, 2));
}

}  // namespace

void Corvane::saveModifiedPlaylists() {
    if (!library) return;
    for (TagCacheDirectory* list : library->getCachedDirectories()) {
        const std::string& path = list->getPath();
        if (path.size() < 5 || toLowerCase(path.substr(path.size() - 4)) != ".m3u") continue;
        // An emptied list is written; a list that never had a file is not made.
        if (list->getEntryCount() == 0 && !fileExists(path)) continue;
        if (list->getProgress() != 1.0) {
            log("Warning: " + path + " not stored because it was not completely loaded yet");
            continue;
        }
        // Our own lists keep whole paths; a list elsewhere stays valid when its folder
        // moves with its tracks.
        list->savePlaylist(path, !startsWith(path, playlistsFolder + "/"));
    }
}

void Corvane::archiveHistory() {
    if (!library || !historyList) return;
    const std::string folderPath = getFolder(historyList->getPath());
    TagCacheDirectory* folder = library->getDirectory(folderPath, false, true, false, 0);
    const int64_t now = wallSeconds();
    for (int k = 0; k < folder->getFileNameCount(); ++k) {
        const std::string name = folder->getFileName(k);
        if (name.size() != 12) continue;
        const int year = twoDigits(name, 0);
        const int month = twoDigits(name, 3);
        std::tm day{};
        day.tm_year = 100 + year;
        day.tm_mon = month - 1;
        day.tm_mday = twoDigits(name, 6);
        day.tm_isdst = 0;
        const std::time_t start = std::mktime(&day);
        if (now - static_cast<int64_t>(start) <= kHistoryKeptSeconds) continue;
        const std::string yearFolder = folderPath + intToText(2000 + year);
        if (!isDirectory(yearFolder)) makeDirectory(yearFolder);
        char monthName[16];
        std::snprintf(monthName, sizeof monthName, "/%02d", month);
        const std::string monthFolder = yearFolder + monthName;
        if (!isDirectory(monthFolder)) makeDirectory(monthFolder);
        // A failed move is tried again at the next exit.
        renameFile(folderPath + name, monthFolder + "/" + name);
    }
}

}  // namespace corvane
