#include "library/ItunesLibrary.h"

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/Files.h"
#include "common/Strings.h"
#include "platform/shell/XdgDirs.h"

ItunesLibrary& ItunesLibrary::instance() {
    // Never destroyed: a load may still run while the process exits.
    static ItunesLibrary* library = new ItunesLibrary;
    return *library;
}

ItunesLibrary::~ItunesLibrary() {
    waitForLoader();
}

void ItunesLibrary::setLibraryPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(pathLock_);
    libraryPath_ = path;
    loaded_ = false;  // another file: what was read is not it
}

std::string ItunesLibrary::getLibraryPath() {
    std::lock_guard<std::mutex> hold(pathLock_);
    if (libraryPath_.empty()) {
        const std::string music = getXdgUserDir("MUSIC");
        if (!music.empty()) libraryPath_ = music + "/iTunes/iTunes Music Library.xml";
    }
    return libraryPath_;
}

void ItunesLibrary::waitForLoader() {
    std::unique_lock<std::mutex> hold(threadLock_);
    loaderIdle_.wait(hold, [this] { return !loaderRunning_; });
}

void ItunesLibrary::loadThread(void* self) {
    auto* library = static_cast<ItunesLibrary*>(self);
    library->load();
    std::lock_guard<std::mutex> hold(library->threadLock_);
    library->loaderRunning_ = false;
    library->loaderIdle_.notify_all();
}

void ItunesLibrary::startLoad() {
    std::unique_lock<std::mutex> hold(threadLock_);
    loaderIdle_.wait(hold, [this] { return !loaderRunning_; });
    loading_ = true;
    ThreadHandle thread = startThread(&ItunesLibrary::loadThread, this, 0, "iTunesLoading");
    if (!thread.valid) {
        hold.unlock();
        load();
        return;
    }
    // The process's one library is never destroyed and may still be loading when the
    // process ends: its loader is detached, so that no thread is left unjoined at exit,
    // and whoever must wait for it waits for its end instead.
    loaderRunning_ = true;
    detachThread(thread);
}

namespace {

// The file's modification stamp in nanoseconds, -1 when it cannot be examined. Finer
// than seconds, so that a save in the second of the last load is still seen.
int64_t modificationStamp(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The text between `open` and the next `close` after `from`; false when either is missing.
bool textBetween(const char* line, const char* from, const char* open, const char* close,
                 std::string& out) {
    const char* a = std::strstr(from, open);
    if (!a) return false;
    a += std::strlen(open);
    const char* b = std::strstr(a, close);
    if (!b) return false;
    out.assign(a, size_t(b - a));
    (void)line;
    return true;
}

int32_t parseDecimal(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : int32_t(value);
}

}  // namespace

void ItunesLibrary::load() {
    loading_ = true;
    {
        std::lock_guard<std::mutex> hold(listsLock_);
        playlists_.clear();
        playlistCount_ = 0;
        locations_.clear();
        decoded_.clear();
        trackIds_.clear();
        progress_ = 0;
        const std::string path = getLibraryPath();
        const int64_t time = modificationStamp(path);
        if (time >= 0) recordedTime_ = time;
        FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        if (file) {
            const int64_t size = getFileSize(path);
            enum { None, Tracks, Playlists } section = None;
            int32_t currentId = -1;
            ItunesPlaylist* current = nullptr;
            std::string text;
            // A line longer than the buffer arrives in pieces, each scanned as a line.
            char line[4096];
            while (std::fgets(line, sizeof line, file)) {
                if (std::strstr(line, "<key>Tracks</key>")) {
                    section = Tracks;
                } else if (std::strstr(line, "<key>Playlists</key>")) {
                    section = Playlists;
                } else if (const char* key = std::strstr(line, "<key>Track ID</key>")) {
                    if (textBetween(line, key, "<integer>", "</integer>", text)) {
                        currentId = parseDecimal(text);
                        if (section == Playlists && current) {
                            const int k = findTrackId(trackIds_, currentId);
                            if (k >= 0) current->tracks.push_back(size_t(k));
                        }
                    }
                } else if (section == Tracks) {
                    const char* key = std::strstr(line, "<key>Location</key>");
                    if (key && textBetween(line, key, "<string>", "</string>", text)) {
                        locations_.push_back(text);
                        decoded_.push_back(false);
                        trackIds_.push_back(currentId);
                    }
                } else if (section == Playlists) {
                    const char* key = std::strstr(line, "<key>Name</key>");
                    if (key && textBetween(line, key, "<string>", "</string>", text)) {
                        playlists_.push_back(ItunesPlaylist{text, {}});
                        current = &playlists_.back();
                        playlistCount_ = int(playlists_.size());
                    }
                }
                if (size > 0) progress_ = double(std::ftell(file)) / double(size);
            }
            std::fclose(file);
        }
    }
    loaded_ = true;
    loading_ = false;
}

bool ItunesLibrary::isCurrent() {
    if (loaded_) {
        const int64_t time = modificationStamp(getLibraryPath());
        if (time >= 0 && time == recordedTime_.load()) return true;
    }
    loaded_ = false;
    return false;
}

int ItunesLibrary::getPlaylistCount() {
    const int count = playlistCount_.load();
    return loading_ && count > 0 ? count - 1 : count;
}

std::string ItunesLibrary::trackPath(size_t location) {
    if (!decoded_[location]) {
        locations_[location] = decodeLocation(locations_[location]);
        decoded_[location] = true;
    }
    return locations_[location];
}

int ItunesLibrary::findTrackId(const std::vector<int32_t>& ids, int32_t id) {
    const long n = long(ids.size());
    if (n == 0) return -1;
    // A halving probe for the usual ascending order...
    long index = n / 2, step = n / 4;
    while (step >= 1 && index >= 0 && index < n) {
        if (ids[size_t(index)] > id) {
            index -= step;
        } else if (ids[size_t(index)] < id) {
            index += step;
        }
        if (index >= 0 && index < n && ids[size_t(index)] == id) return int(index);
        step /= 2;
    }
    if (index >= 0 && index < n && ids[size_t(index)] == id) return int(index);
    index = std::max(0L, std::min(index, n - 1));
    // ...then a walk from where it stopped, then every id, so any order still works.
    for (long i = index; i < n && ids[size_t(i)] <= id; ++i)
        if (ids[size_t(i)] == id) return int(i);
    for (long i = index; i >= 0 && ids[size_t(i)] >= id; --i)
        if (ids[size_t(i)] == id) return int(i);
    for (long i = 0; i < n; ++i)
        if (ids[size_t(i)] == id) return int(i);
    return -1;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string ItunesLibrary::decodeLocation(const std::string& location) {
    std::string rest;
    if (location.rfind("file://localhost/", 0) == 0) {
        rest = location.substr(16);  // keeps the leading "/"
    } else if (location.rfind("file:///", 0) == 0) {
        rest = location.substr(7);
    } else {
        return location;
    }
    // "/C:/Music/..." is a Windows drive path: it keeps its Windows form so the search for
    // moved files can match it; anything else is a path of this system.
    const bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[1])) &&
                       rest[2] == ':';
    if (drive) {
        rest.erase(0, 1);
        for (char& c : rest)
            if (c == '/') c = '\\';
    }
    // Escapes are decoded in one pass after the separators, so an encoded "/" or "%" stays
    // what it is ("AC%2FDC" is one name; "%2541" is "%41").
    std::string out;
    out.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '%' && i + 2 < rest.size() + 0 && hexDigit(rest[i + 1]) >= 0 &&
            hexDigit(rest[i + 2]) >= 0) {
            out += char(hexDigit(rest[i + 1]) * 16 + hexDigit(rest[i + 2]));
            i += 2;
        } else if (c == '&' && i + 2 < rest.size() && rest[i + 1] == '#') {
            size_t j = i + 2;
            uint32_t cp = 0;
            while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j])) &&
                   cp <= 0x10FFFF)
                cp = cp * 10 + uint32_t(rest[j++] - '0');
            if (j > i + 2 && j < rest.size() && rest[j] == ';' && cp > 0 && cp <= 0x10FFFF) {
                // The code point as UTF-8: a single byte above 127 would not be a path.
                appendUtf8(out, cp);
                i = j;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}
