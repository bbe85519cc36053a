// The filler of the iTunes kind; audio CDs and the two online stores fill in
// OnlineFillers.cpp.
#include <mutex>

#include "common/Clock.h"
#include "common/Strings.h"
#include "library/ItunesLibrary.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

void TagCacheDirectory::fillFromItunes() {
    ItunesLibrary& library = ItunesLibrary::instance();
    if (!library.isCurrent()) {
        if (!library.isLoading()) library.startLoad();
        while (library.isLoading()) {
            sleepMs(100);
            progress = 0.9 * library.getLoadProgress();
            if (cancelRequested) {
                cancelRequested = false;
                return;
            }
        }
    }
    if (library.isCurrent()) {
        std::lock_guard<std::mutex> hold(library.listsLock_);
        const std::string folder = toLowerCase(path);
        const int count = library.getPlaylistCount();
        if (folder == "itunes:/") {
            subfolderNames.clear();
            for (int i = 0; i < count; ++i) {
                subfolderNames.push_back(library.getPlaylist(i).name);
                progress = double(i + 1) / count;
            }
        } else {
            // Several playlists of one name (in any case): the last one's tracks remain.
            for (int i = 0; i < count; ++i) {
                const ItunesPlaylist& list = library.getPlaylist(i);
                if (toLowerCase("itunes:/" + list.name + "/") != folder) continue;
                clear(false);
                const size_t tracks = list.tracks.size();
                for (size_t j = 0; j < tracks; ++j) {
                    const std::string file = library.trackPath(list.tracks[j]);
                    if (isSupportedMediaFile(file)) {
                        // A tag another folder owns is borrowed with a reference of its own.
                        // Only a path of this system has a folder object to ask; a web
                        // address or a Windows drive path is listed as it is.
                        const bool local = file[0] == '/';
                        CID3v2Tag* stored = nullptr;
                        if (CID3v2Tag* tag = local && tagCache ? tagCache->getFileTag(file)
                                                               : nullptr) {
                            appendBorrowed(tag);
                        } else if (local && database &&
                                   (stored = loadTagFromDatabase("", file, false, ""))) {
                            appendEntry(stored);
                        } else {
                            addFile(file, true, false);
                        }
                    }
                    if (cancelRequested) {
                        cancelRequested = false;
                        return;
                    }
                    progress = double(j + 1) / double(tracks);
                }
            }
        }
    }
    progress = 1.0;
    fillComplete = true;
}
