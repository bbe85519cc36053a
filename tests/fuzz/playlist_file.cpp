// Playlist files of every kind the browser reads (.m3u, .m3u8 with or without a UTF-16
// mark, .wpl, smart lists .spl and their group folders) made of arbitrary bytes, read
// into a folder object of a real library, then written back as a list and as text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/Files.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"

namespace {

// Written without a sync: only the readers are under test here.
void put(const std::string& path, const std::string& data) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
}

struct Library {
    std::string folder = makePrivateTempFolder("cvn-fuzz-playlist");
    std::unique_ptr<TagCache> cache;
    Library() {
        if (folder.empty()) return;
        put(folder + "/song.mp3", "ID3");
        cache = std::make_unique<TagCache>(folder + "/tagcache.db", nullptr);
    }
    ~Library() {
        cache.reset();
        if (!folder.empty()) removeTree(folder);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Library library;
    if (!library.cache) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string& folder = library.folder;
    for (const char* name : {"list.m3u", "list.m3u8", "list.wpl", "list.spl", "list.spl/Rock"}) {
        const std::string file = folder + "/" + name;
        const bool group = std::string(name).find('/') != std::string::npos;
        put(group ? folder + "/list.spl" : file, text);
        TagCacheDirectory list(file, library.cache->getMainDatabase(), library.cache.get(), false,
                               false, false);
        list.fill();
        if (!group && std::string(name) == "list.m3u8") {
            // The same text as UTF-16 behind its byte-order mark.
            put(file, "\xFF\xFE" + text);
            TagCacheDirectory wide(file, library.cache->getMainDatabase(), library.cache.get(),
                                   false, false, false);
            wide.fill();
        }
        // Writing syncs to the disk: every fourth input is written back, to keep the
        // runs many.
        if (std::string(name) == "list.m3u" && size % 4 == 0) {
            list.savePlaylist(folder + "/saved.m3u", true);
            list.saveAsText(folder + "/saved.txt");
            TagCacheDirectory again(folder + "/saved.m3u", library.cache->getMainDatabase(),
                                    library.cache.get(), false, false, false);
            again.fill();
        }
    }
    return 0;
}
