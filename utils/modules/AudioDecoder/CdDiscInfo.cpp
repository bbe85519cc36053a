/*
 * Finds the names of an audio CD track from two sources: CD-Text on the disc and a saved CDDB
 * reply. Both paths start by reading the table of contents, which yields the disc id and track
 * count that name the cache files. CD-Text comes from its cache file or, failing that, from the
 * drive, and is cached before it is parsed. The CDDB reply is only read here, from a file already
 * in the folder. The cache folder is shared state behind a lock; while it is empty, CD-Text is
 * read from the drive each time and CDDB lookups fail.
 */
#include "utils/modules/AudioDecoder/CdDiscInfo.h"

#include <cstdio>
#include <mutex>

#include "common/Clock.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "platform/cdrom/CdromDevice.h"
#include "utils/modules/AudioDecoder/CdTrackPath.h"

namespace {

constexpr int kCdTextTries = 3;
constexpr double kCdTextRetryMs = 100;


// Guards cacheFolder. The getter returns a copy, so callers hold no reference into it after the
// lock is released.
std::mutex cacheFolderLock;
std::string cacheFolder;

// Four header bytes, twelve of text and two of checksum, which the parser does not look at.
constexpr int kPackBytes = 18;
constexpr int kPackTextBytes = 12;
constexpr uint8_t kPackTitle = 0x80, kPackPerformer = 0x81, kPackGenre = 0x87;

// Accepts a track path or a bare device name; what does not parse as a track path is taken as the
// device.
std::string deviceOf(const std::string& drive) {
    std::string device;
    int track = 0;
    return parseCdTrackPath(drive, device, track) ? device : drive;
}

// Id "06019002" with 2 tracks and ".toc" gives "06019002_2.toc" in the folder.
std::string cacheName(const std::string& folder, const std::string& id, int count,
                      const char* ending) {
    return joinPath(folder, id + "_" + std::to_string(count) + ending);
}

int digitSum(int n) {
    int sum = 0;
    for (; n > 0; n /= 10) sum += n % 10;
    return sum;
}

// A text field being assembled from pack strings at character positions.
struct Field {
    std::string bytes;
    bool wide = false;  // assembled from double-byte packs: already UTF-8

    // Writes over what is there and fills a gap before the position with zero bytes, which utf8
    // drops later: "a" followed by "de" at 3 comes out as "ade".
    void put(size_t position, const std::string& text) {
        if (bytes.size() < position + text.size()) bytes.resize(position + text.size(), '\0');
        bytes.replace(position, text.size(), text);
    }
    std::string utf8() const {
        std::string clean;
        for (char c : bytes)
            if (c != '\0') clean += c;
        // Converting the joined field, not each piece, keeps a multi-byte character whole when it
        // is split between two packs.
        return wide ? clean : ansiToUtf8(clean);
    }
};

}  // namespace

void setCddbCacheFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(cacheFolderLock);
    cacheFolder = folder;
}

std::string getCddbCacheFolder() {
    std::lock_guard<std::mutex> lock(cacheFolderLock);
    return cacheFolder;
}

// Starts 150 and 15150 with the lead-out at 30150 are 2, 202 and 402 seconds. The digit sums 2 + 4
// give 06, the length 400 gives 0190 and the track count 02, so the id is "06019002".
std::string cddbDiscIdFromStarts(const std::vector<int>& startFrames, int leadoutFrames) {
    int checksum = 0;
    for (int start : startFrames) checksum += digitSum(start / kCdSectorsPerSecond);
    int first = startFrames.empty() ? 0 : startFrames.front() / kCdSectorsPerSecond;
    // Both ends are cut to whole seconds before subtracting: frames 224 and 300 give 4 - 2 = 2,
    // although they are only 76 frames apart.
    int playing = leadoutFrames / kCdSectorsPerSecond - first;
    char id[16];
    std::snprintf(id, sizeof id, "%02x%04x%02x", unsigned(checksum % 255),
                  unsigned(playing) & 0xFFFF, unsigned(startFrames.size()) & 0xFF);
    return id;
}

// Returns the number of tracks, or -1 with discId and table untouched.
int computeCddbDiscId(const std::string& drive, std::string& discId,
                      std::vector<CdTrackTime>* table) {
    std::unique_ptr<CdromDevice> cd = CdromDevice::open(deviceOf(drive));
    CdToc toc;
    // The last entry is the lead-out, so a disc with one track has two entries.
    if (!cd || !cd->readToc(toc) || toc.tracks.size() < 2) return -1;
    std::vector<int> starts;
    std::vector<CdTrackTime> records;
    for (const CdTocTrack& t : toc.tracks) {
        int frames = t.lsn + kCdLeadInSectors;
        CdTrackTime r;
        // Frame 15150 splits into minute 3, second 22, frame 0.
        r.frame = frames % kCdSectorsPerSecond;
        r.second = frames / kCdSectorsPerSecond % 60;
        r.minute = frames / (kCdSectorsPerSecond * 60);
        r.start = frames;
        records.push_back(r);
        starts.push_back(frames);
    }
    int leadout = starts.back();
    // The lead-out must go before the id is computed, or it would count as a track in both the
    // checksum and the track count.
    starts.pop_back();
    records.back().start = 0;  // the lead-out record has no start field of its own
    discId = cddbDiscIdFromStarts(starts, leadout);
    if (table) *table = records;
    return int(starts.size());
}

// Walks the packs once and collects the disc's fields and those of the wanted track side by side.
// Every member of out is overwritten, with an empty string where nothing was found.
void parseCdText(const uint8_t* data, size_t length, int track, CdTextFields& out) {
    Field album[3], own[3];  // title, performer, genre
    auto slot = [](uint8_t type) {
        return type == kPackTitle ? 0 : type == kPackPerformer ? 1 : type == kPackGenre ? 2 : -1;
    };
    size_t packs = length / kPackBytes;
    for (size_t i = 0; i < packs; ++i) {
        size_t at = 4 + i * kPackBytes;
        // The pack count ignores the 4-byte header, so the last pack may not fit: 36 bytes count
        // as two packs, but the second would end at 40.
        if (at + kPackBytes > length) break;
        const uint8_t* p = data + at;
        int field = slot(p[0]);
        int trackByte = p[1] & 0x7F;
        bool wide = (p[3] & 0x80) != 0;
        int charPosition = p[3] & 0x0F;
        const uint8_t* text = p + 4;
        int c = 0;
        // One pack can hold the end of one track's string and the start of the next, separated by
        // zeros. k counts the strings, so in a pack marked track 1 the string at k = 1 belongs to
        // track 2.
        for (int k = 0; c < kPackTextBytes; ++k) {
            std::string piece;
            if (wide) {
                int end = c;
                while (end + 1 < kPackTextBytes && (text[end] | text[end + 1]) != 0) end += 2;
                // No terminator was found, so the string fills the pack and goes on in the next
                // one.
                if (end + 1 >= kPackTextBytes) end = kPackTextBytes;
                piece = utf16BytesToUtf8(text + c, size_t(end - c), false);
                c = end + 2;
            } else {
                int end = c;
                while (end < kPackTextBytes && text[end] != 0) ++end;
                piece.assign(reinterpret_cast<const char*>(text + c), size_t(end - c));
                c = end + 1;
            }
            // Skipping is possible only here, after c has moved past the string; earlier, the loop
            // would not advance.
            if (field < 0) continue;
            int owner = trackByte + k;
            // Owner 0 stands for the disc as a whole.
            Field* target = owner == 0 ? &album[field] : owner == track ? &own[field] : nullptr;
            if (!target) continue;
            // The first string of a pack continues the field at the pack's character
            // position (15: at its end); later strings start their fields.
            size_t position =
                k == 0 ? (charPosition == 15 ? target->bytes.size() : size_t(charPosition)) : 0;
            target->wide = target->wide || wide;
            target->put(position, piece);
        }
    }
    out.albumTitle = album[0].utf8();
    out.albumPerformer = album[1].utf8();
    out.albumGenre = album[2].utf8();
    out.title = own[0].utf8();
    out.performer = own[1].utf8();
    out.genre = own[2].utf8();
    // Performer and genre fall back to the disc's values. The title does not, so an empty one
    // tells the caller that the track has no name.
    if (out.performer.empty()) out.performer = out.albumPerformer;
    if (out.genre.empty()) out.genre = out.albumGenre;
}

bool readCdTextFields(const std::string& trackPath, CdTextFields& out) {
    std::string device;
    int track = 0;
    if (!parseCdTrackPath(trackPath, device, track)) return false;
    std::string id;
    // The disc must be readable even when its text is cached, because the cache name depends on
    // it.
    int count = computeCddbDiscId(device, id);
    if (count < 0) return false;
    std::string folder = getCddbCacheFolder();
    std::string cache = folder.empty() ? "" : cacheName(folder, id, count, ".toc");
    std::string data;
    if (!cache.empty() && fileExists(cache)) {
        data = readFileToString(cache);
        // An empty file is the marker written below after every try failed. Files with text end in
        // four extra zero bytes, which are cut off again here.
        if (data.size() <= 3) return false;  // the disc has no CD-Text
        data.resize(data.size() - 4);
    } else {
        // No drive, or a disc whose table of contents does not read (ejected, still
        // spinning up), says nothing about its CD-Text: nothing is recorded.
        std::unique_ptr<CdromDevice> cd = CdromDevice::open(device);
        CdToc toc;
        if (!cd || !cd->readToc(toc)) return false;
        // Drives often fail the first CD-Text read of a fresh disc; only a disc that
        // fails every try is recorded as having none.
        std::vector<uint8_t> raw;
        bool read = false;
        for (int attempt = 1; attempt <= kCdTextTries && !read; ++attempt) {
            read = cd->readCdTextRaw(raw);
            // Waits between tries but not after the last, so a disc without CD-Text costs 200 ms
            // of waiting.
            if (!read && attempt < kCdTextTries) sleepMs(kCdTextRetryMs);
        }
        if (!read) {
            if (!cache.empty()) writeFileAtomic(cache, "");
            return false;
        }
        data.assign(raw.begin(), raw.end());
        // The four zeros pair with the cut made when the cache is read. Changing one side alone
        // would damage the last pack.
        if (!cache.empty()) writeFileAtomic(cache, data + std::string(4, '\0'));
    }
    parseCdText(reinterpret_cast<const uint8_t*>(data.data()), data.size(), track, out);
    return true;
}

void splitCddbTrackTitle(const std::string& title, const std::string& discArtist,
                         std::string& performer, std::string& trackTitle) {
    // Compilations write "artist - title" or "artist/title" into track titles.
    const bool various = discArtist.empty() || discArtist == "Various";
    // The spaced slash is tried for every disc, the looser separators only for compilations. "Foo
    // - Bar" is split on a "Various" disc but stays a whole title under a named artist.
    TextList pieces = splitString(title, " / ");
    if (pieces.size() == 1 && various) pieces = splitString(title, " - ");
    if (pieces.size() == 1 && various) pieces = splitString(title, "/");
    // Three or more pieces are ambiguous, so such a title is kept whole.
    if (pieces.size() == 2) {
        performer = trimSpaces(pieces[0]);
        trackTitle = trimSpaces(pieces[1]);
    } else {
        trackTitle = title;
        performer = !discArtist.empty() && !equalsNoCase(discArtist, "Various") ? discArtist : "";
    }
}

// Returns at the wanted track's line, so disc title, genre and year count only if they come before
// it. When the track is not found, out is left alone.
bool parseCddbReply(const std::string& reply, int track, CddbTrackFields& out) {
    std::string discArtist, discTitle, genre, year;
    for (std::string line : splitString(replaceAll(reply, "\r\n", "\n"), "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (startsWithLiteral(line, "DTITLE")) {
            // Skips "DTITLE=", which is seven characters; "DYEAR=" below has six.
            std::string v = line.size() > 7 ? line.substr(7) : "";
            TextList parts = splitString(v, " / ");
            if (parts.size() == 2) {
                discArtist = trimSpaces(parts[0]);
                discTitle = trimSpaces(parts[1]);
            } else {
                discArtist = discTitle = v;
            }
        } else if (startsWithLiteral(line, "DGENRE")) {
            genre = trimSpaces(line.size() > 7 ? line.substr(7) : "");
        } else if (startsWithLiteral(line, "DYEAR")) {
            year = trimSpaces(line.size() > 6 ? line.substr(6) : "");
        } else if (startsWithLiteral(line, "TTITLE")) {
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            // Titles are numbered from 0 in the reply, so TTITLE4 belongs to track 5.
            if (parseInt(line.substr(6, eq - 6)) + 1 != track) continue;
            std::string title = trimSpaces(line.substr(eq + 1));
            out = CddbTrackFields();
            splitCddbTrackTitle(title, discArtist, out.performer, out.title);
            out.album = discTitle;
            out.genre = genre;
            out.year = year;
            char number[8];
            // The remainder keeps the number to two digits: 7 becomes "07".
            std::snprintf(number, sizeof number, "%02d", track % 100);
            out.trackNumber = number;
            return true;
        }
    }
    return false;
}

// Needs the disc in the drive to work out the file name, and fails if no reply has been saved for
// it.
bool readCddbCacheFields(const std::string& trackPath, CddbTrackFields& out) {
    std::string folder = getCddbCacheFolder();
    std::string device;
    int track = 0;
    if (folder.empty() || !parseCdTrackPath(trackPath, device, track)) return false;
    std::string id;
    int count = computeCddbDiscId(device, id);
    if (count < 0) return false;
    std::string name = cacheName(folder, id, count, ".txt");
    if (!fileExists(name)) return false;
    return parseCddbReply(readFileToString(name), track, out);
}
