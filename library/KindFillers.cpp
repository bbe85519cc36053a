// The fillers of the kinds other than disk folders, playlists and queries. Until each is
// wired to its reader (the iTunes library, audio CDs, the two online stores) a folder of
// that kind fills as an empty, complete list.
#include "library/TagCacheDirectory.h"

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
