// The fillers of the kinds other than disk folders. Until each is wired to its reader
// (playlist files and smart lists, queries, the iTunes library, audio CDs, the two
// online stores) a folder of that kind fills as an empty, complete list.
#include "library/TagCacheDirectory.h"

void TagCacheDirectory::readPlaylist() {
    fillEmpty();
}

void TagCacheDirectory::initFromSearch(const std::string&) {
    fillEmpty();
}

void TagCacheDirectory::fillFromItunes() {
    fillEmpty();
}

void TagCacheDirectory::fillFromAudioCd() {
    fillEmpty();
}

void TagCacheDirectory::fillFromVideoStore() {
    fillEmpty();
}

void TagCacheDirectory::fillFromMusicStore() {
    fillEmpty();
}
