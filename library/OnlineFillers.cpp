// The fillers of the folders that come from outside the disk: the music store's search
// results, the music-video service's catalogue and the tracks of an audio CD with
// their names from CDDB (or the disc's CD-Text).
#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "common/Files.h"
#include "common/Http.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "library/OnlineServices.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "utils/modules/AudioDecoder/CdDiscInfo.h"
#include "utils/modules/AudioDecoder/CdTrackPath.h"

namespace {

// Marks both the path of a store entry and the path of the folder itself; in the folder's path the
// text after the prefix is the search keyword.
constexpr const char* kStorePrefix = "medianet:";
constexpr const char* kVideoPrefix = "vidalto:";
// Typical reply sizes in bytes, used for the progress estimate and not as a limit: a longer reply
// is still taken whole, with the progress held at 0.7.
constexpr int kStoreReplySize = 250000;
constexpr int kVideoListReplySize = 2000000;
constexpr int64_t kGenresFreshSeconds = 432000;     // 5 days
// How long a cached song list is used before the service is asked again; each genre's list ages on
// its own, by its file's modification time.
constexpr int64_t kGenreListFreshSeconds = 169200;  // 47 hours
constexpr long kCddbTimeoutSeconds = 10;

// Lets unique_ptr close the handle on every way out of a fill. unique_ptr skips the deleter for a
// null pointer, so an empty EasyHandle needs no check.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// The handle is empty when libcurl could not be started or gave none. cddbGet, fetchCatalogueFile
// and storeRequest each test for that, so a fill without a network ends with what it has.
EasyHandle newHandle() {
    return EasyHandle(ensureHttpLibrary() ? curl_easy_init() : nullptr);
}

// Track numbers for titles and ".cda" names: 7 gives "07". Numbers wrap at 100, so 101 gives "01"
// as well; who matches by this text must also check the number's range.
std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n % 100);
    return text;
}

// An element's value inside `text` (lowered is its lower-case copy), from `start`.
std::string elementValue(const std::string& text, const std::string& lowered,
                         const char* name) {
    // Where the element ended is dropped: the search starts at 0 every time, so the first element
    // of that name wins, wherever it is nested.
    size_t end = 0;
    return findTagValueInLowered(text, lowered, name, 0, end);
}

// The cached copy of a catalogue file, when it is younger than maxAge seconds; the
// expected size becomes the file's size whenever there is one.
std::string readFreshCache(const std::string& file, int64_t maxAge, int& expectedSize) {
    int64_t modified = 0;
    uint64_t size = 0;
    // No file name, or no file: a miss, and expectedSize keeps the value the caller gave it.
    if (file.empty() || !getFileInfo(file, &modified, nullptr, &size)) return {};
    // Taken before the age is checked, so a copy too old to use still tells how large the coming
    // download is likely to be.
    expectedSize = static_cast<int>(size);
    // A file aged exactly maxAge counts as old. The caller sees an empty text and fetches; an
    // empty cache file has the same effect.
    if (modified <= static_cast<int64_t>(time(nullptr)) - maxAge) return {};
    return readFileToString(file);
}

// One "song" of a genre list as an entry tag.
CID3v2Tag* songTag(const std::string& song) {
    // Lower-cased once here and shared by all the lookups below, while the values themselves are
    // cut from the original text with their capitals.
    const std::string lowered = toLowerCase(song);
    auto value = [&](const char* name) { return elementValue(song, lowered, name); };
    // Allocated here and handed to the entry list by the caller through appendEntry; nothing in
    // this function frees it.
    auto* tag = new CID3v2Tag();
    // The product id and the preview travel in the path, as "vidalto:<prod_id>:<preview>". A
    // missing element leaves its place empty but keeps the colons.
    tag->path = std::string(kVideoPrefix) + value("prod_id") + ":" + value("preview");
    tag->setFrameText("TIT2", value("title") + "  [" + value("provider") + "]", kEncodingUtf8, 0);
    const std::string artist = value("artist");
    if (!artist.empty()) tag->setFrameText("TPE1", artist, kEncodingUtf8, 0);
    const std::string bpm = value("bpm");
    if (!bpm.empty()) tag->setFrameText("TBPM", bpm, kEncodingUtf8, 0);
    const std::string genre = value("genre");
    if (!genre.empty()) tag->setFrameText("TCON", genre, kEncodingUtf8, 0);
    const std::string length = value("length");
    if (!length.empty()) {
        // Minutes and seconds as one number: 345 is 3:45.
        const int64_t n = parseInt64(length);
        // n / 100 is the minutes, and each was counted as 100 where it should be 60, so 40 per
        // minute comes off: 345 - 40 * 3 = 225 seconds, stored as 225000 milliseconds.
        tag->setFrameText("TLEN", int64ToText((n - 40 * (n / 100)) * 1000), kEncodingUtf8, 0);
    }
    return tag;
}

// One "track" of a store search as an entry tag.
CID3v2Tag* storeTrackTag(const std::string& track) {
    const std::string lowered = toLowerCase(track);
    auto value = [&](const char* name) { return elementValue(track, lowered, name); };
    auto* tag = new CID3v2Tag();
    tag->path = std::string(kStorePrefix) + value("mnetid") + ":";
    // An element that is missing or empty sets no frame, so the entry shows the field as absent
    // and not as blank.
    auto set = [&](const char* id, const std::string& text) {
        if (!text.empty()) tag->setFrameText(id, text, kEncodingUtf8, 0);
    };
    set("TIT2", value("title"));
    // The artist and album elements hold elements of their own. Cutting each out first keeps the
    // lookups apart: the album's "title" is searched in the album's text, not in the track's.
    const std::string artist = value("artist");
    const std::string artistLowered = toLowerCase(artist);
    set("TPE1", elementValue(artist, artistLowered, "name"));
    set("TCON", value("genre"));
    // The store's date is read as month, day and year and turned round for TDRC: "03-14-2009"
    // becomes "2009-03-14". A date without exactly three pieces is left out.
    const TextList date = splitString(value("releasedate"), "-");
    if (date.size() == 3) set("TDRC", date[2] + "-" + date[0] + "-" + date[1]);
    set("TRCK", value("tracknumber"));
    set("TPOS", value("discnumber"));
    const std::string album = value("album");
    const std::string albumLowered = toLowerCase(album);
    const std::string albumPicture = elementValue(album, albumLowered, "album150x150");
    const std::string artistPicture = elementValue(artist, artistLowered, "artist180x80");
    // One picture: the album's front cover wins over the artist's picture.
    if (!albumPicture.empty())
        tag->setPictureUrl("", albumPicture, 3);
    else if (!artistPicture.empty())
        tag->setPictureUrl("", artistPicture, 13);
    set("TALB", elementValue(album, albumLowered, "title"));
    set("TPUB", elementValue(album, albumLowered, "label"));
    // Completes the TRCK frame set above, so it has to come after it: track "3" of an album with
    // 12 becomes "3/12".
    const std::string trackCount = elementValue(album, albumLowered, "numberoftracks");
    if (!trackCount.empty()) tag->setFrameText("TRCK", tag->getFrameText("TRCK") + "/" + trackCount,
                                               kEncodingUtf8, 0);
    // Only the two-piece form is taken: "3:45" gives 3 * 60000 + 45 * 1000 = 225000 milliseconds.
    // A duration with hours, or without a colon, leaves the length unset.
    const TextList duration = splitString(value("duration"), ":");
    if (duration.size() == 2)
        set("TLEN", int64ToText(parseInt64(duration[0]) * 60000 + parseInt64(duration[1]) * 1000));
    // Padded to five digits so that ranks compared as text fall in number order: 42 becomes
    // "#00042" and sorts before "#00107".
    const std::string ranking = value("popularityranking");
    if (!ranking.empty()) {
        char comment[24];
        std::snprintf(comment, sizeof comment, "#%05d", parseInt(ranking));
        set("COMM", comment);
    }
    // The frames came from the store and not from the user, so the entry must not look edited.
    tag->modified = false;
    return tag;
}

// A CDDB request: "http://" + server + "/~cddb/cddb.cgi?cmd=" + command + the hello and
// protocol level, every blank as "%20".
std::string cddbUrl(const OnlineServiceSettings& s, const std::string& command) {
    const std::string url = "http://" + s.cddbServer + "/~cddb/cddb.cgi?cmd=" + command +
                            "&hello=" + s.cddbUser + " " + s.cddbClientHost + " " +
                            s.cddbClientName + " " + s.cddbClientVersion + "&proto=6";
    // Done last, over the whole address, so the blanks inside the command and between the hello's
    // words are covered together: "cddb read rock" goes out as "cddb%20read%20rock".
    return replaceAll(url, " ", "%20");
}

// One command to the CDDB server. The audio CD fill calls it twice on one handle, first to query
// and then to read, so every option is set again on each call.
bool cddbGet(CURL* handle, const OnlineServiceSettings& s, const std::string& command,
             std::string& reply) {
    // appendResponseBody adds to what is there: without this the second command's reply would
    // follow the first's.
    reply.clear();
    if (!handle || s.cddbServer.empty()) return false;
    const std::string url = cddbUrl(s, command);
    prepareServiceHandle(handle, s);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Limits each command as a whole, connecting included, so a query followed by a read can hold
    // the fill for up to 20 seconds.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kCddbTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendResponseBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    // An HTTP status of 400 or more then fails the transfer, and an error page is not taken for a
    // CDDB answer.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    return curl_easy_perform(handle) == CURLE_OK;
}

TextList replyLines(const std::string& reply) {
    return splitString(reply, "\r\n");
}

}  // namespace

// Gives the folder with its last "/", creating it when needed, or an empty text when there is no
// place for it. Callers take the empty text as "no cache" and work without one.
std::string TagCacheDirectory::serviceCacheFolder(const std::string& name) const {
    std::string base;
    if (tagCache) {
        base = getFolder(tagCache->getDatabasePath());
    } else {
        // Without a library: beside the process-wide CDDB cache folder.
        std::string cddb = getCddbCacheFolder();
        while (endsWith(cddb, "/")) cddb.pop_back();
        // The trailing slashes had to go first: with one left, getFolder would give the CDDB
        // folder itself and not the folder around it.
        if (!cddb.empty()) base = getFolder(cddb);
    }
    if (base.empty()) return {};
    const std::string folder = joinPath(base, name) + "/";
    if (!isDirectory(folder)) makeDirectory(folder);
    // Looks again after makeDirectory, so a folder that could not be created, or a plain file of
    // that name, comes back as empty.
    return isDirectory(folder) ? folder : std::string();
}

void TagCacheDirectory::finishStoreFill() {
    // A cancelled fill keeps what it listed but is not complete: the next visit asks again.
    if (cancelRequested) {
        // Reset only here, after the transfer and the listing loop have both seen it; a flag left
        // set would stop the next fill at its start.
        cancelRequested = false;
        return;
    }
    listingComplete = true;
    fillComplete = true;
    progress = 1.0;
}

// --- the music store --------------------------------------------------------------------------

void TagCacheDirectory::fillFromMusicStore() {
    clear(false);
    replyText.clear();
    // Called for its effect alone: the folder is created, but store replies are not cached by this
    // fill.
    serviceCacheFolder("medianet");
    const size_t prefix = std::string(kStorePrefix).size();
    std::string keyword;
    // A keyword is taken only from a plain path: "medianet:Blue" searches for "blue". The bare
    // prefix, or a path with a backslash in it, sends an empty keyword.
    if (path.size() > prefix && !endsWith(path, "\\") && path.find('\\') == std::string::npos)
        keyword = toLowerCase(path.substr(prefix));
    expectedReplySize = kStoreReplySize;
    replyText.clear();

    const std::string query = "method=Search.GetTracks&format=xml&name=&keyword=" +
                              makeUrlSafe(keyword, false) + "&page=1&pageSize=100";
    // The sink holds references to this object's own members, so the write callback fills
    // replyText and moves the progress while the transfer runs, and sees a cancel set from
    // elsewhere.
    StoreReplySink sink{replyText, expectedReplySize, progress, cancelRequested};
    {
        // In a block of its own so the connection is closed before the parsing starts.
        EasyHandle handle = newHandle();
        // Without a body this is a GET, here over plain HTTP and unsigned. The returned copy is
        // dropped, since the reply is already in replyText.
        storeRequest(sink, handle.get(), query, "", false, false);
    }

    const std::string lowered = toLowerCase(replyText);
    size_t from = 0;
    while (!cancelRequested) {
        size_t end = 0;
        const std::string track = findTagValueInLowered(replyText, lowered, "track", from, end);
        // With no further element `end` does not move past `from`, which ends the loop. An empty
        // reply stops here too, before the division by its size below.
        if (end <= from) break;  // no further track element
        from = end;
        appendEntry(storeTrackTag(track));
        // The transfer covers progress up to 0.7 and the listing goes on to 0.99: halfway through
        // the reply it stands at 0.845. finishStoreFill sets the last step.
        progress = 0.7 + 0.29 * double(end) / double(replyText.size());
    }
    finishStoreFill();
}

// --- the music-video service ------------------------------------------------------------------

bool TagCacheDirectory::fetchCatalogueFile(const std::string& url) {
    // The write callback appends, so the text of an earlier fetch has to go first.
    replyText.clear();
    EasyHandle handle = newHandle();
    if (!handle) return false;
    const OnlineServiceSettings settings = getOnlineServiceSettings();
    prepareServiceHandle(handle.get(), settings);
    StoreReplySink sink{replyText, expectedReplySize, progress, cancelRequested};
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, storeWriteCallback);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
    // An error page is not a catalogue: it would be cached as one.
    curl_easy_setopt(handle.get(), CURLOPT_FAILONERROR, 1L);
    // The cancel flag is tested after the transfer as well, since a cancel that comes after the
    // last block no longer stops libcurl.
    const bool ok = curl_easy_perform(handle.get()) == CURLE_OK && !cancelRequested;
    // Part of a file is thrown away, so callers can write replyText to the cache whenever this
    // returns true and find it empty otherwise.
    if (!ok) replyText.clear();
    return ok;
}

void TagCacheDirectory::loadVideoGenres() {
    // Genres already held are kept as they are. After a failed load the list is still empty, so
    // the next call tries again.
    if (!genres.empty()) return;
    const std::string folder = serviceCacheFolder("vidalto");
    // Without a cache folder the name stays empty: the read below then misses and the write is
    // skipped, but the genres are still fetched.
    const std::string cache = folder.empty() ? std::string() : folder + "genres.xml";
    replyText = readFreshCache(cache, kGenresFreshSeconds, expectedReplySize);
    if (replyText.empty()) {
        // A catalogue address that is not set means no request; the genre list then stays empty.
        const std::string catalogue = getOnlineServiceSettings().videoCatalogue;
        if (!catalogue.empty() && fetchCatalogueFile(catalogue + "/xml/genres.xml") &&
            !cache.empty())
            writeFileAtomic(cache, replyText);
    }
    const std::string lowered = toLowerCase(replyText);
    size_t from = 0;
    for (;;) {
        size_t end = 0;
        const std::string genre = findTagValueInLowered(replyText, lowered, "genre", from, end);
        if (end <= from) break;
        from = end;
        // Kept as the element's raw inner text; fillFromVideoStore takes "name" and "listurl" out
        // of it when it needs them.
        genres.push_back(genre);
    }
}

void TagCacheDirectory::fillFromVideoStore() {
    clear(false);
    replyText.clear();
    const std::string folder = serviceCacheFolder("vidalto");
    // Has to come before the path is read: a genre's folder finds the address of its list only
    // through these elements.
    loadVideoGenres();

    std::string listFile = folder.empty() ? std::string() : folder + "genres.xml";
    std::string listUrl, searchText;
    bool searching = false;
    const size_t prefix = std::string(kVideoPrefix).size();
    if (path.size() > prefix) {
        const std::string rest = path.substr(prefix);
        if (!endsWith(path, "\\") && path.find('\\') == std::string::npos) {
            searching = true;
            searchText = toLowerCase(rest);
        } else {
            // "vidalto:Rock\" lists the whole genre, and "vidalto:Rock\Love" only its songs that
            // contain "love". The second piece can be empty after a closing backslash, which means
            // no search.
            const TextList parts = splitString(rest, "\\");
            const std::string first = parts.empty() ? std::string() : parts[0];
            if (parts.size() >= 2 && !parts[1].empty()) {
                searching = true;
                searchText = toLowerCase(parts[1]);
            }
            // The genre's name is outside input: it may only name a file in the cache.
            listFile = folder.empty() ? std::string() : folder + escapeCacheFileName(first) + ".xml";
            for (const std::string& genre : genres) {
                const std::string lowered = toLowerCase(genre);
                // Compared exactly, capitals included, with the name as listed in subfolderNames;
                // the first genre of that name gives the address.
                if (elementValue(genre, lowered, "name") == first) {
                    listUrl = elementValue(genre, lowered, "listurl");
                    break;
                }
            }
        }
    }

    // A first guess for the progress; readFreshCache replaces it with the real size when a cached
    // list exists, even an old one.
    expectedReplySize = kVideoListReplySize;
    if (!listUrl.empty()) {
        replyText = readFreshCache(listFile, kGenreListFreshSeconds, expectedReplySize);
        // The order matters: a fresh copy saves the request, and the file is written only after a
        // complete fetch.
        if (replyText.empty() && fetchCatalogueFile(listUrl) && !listFile.empty())
            writeFileAtomic(listFile, replyText);
        const std::string lowered = toLowerCase(replyText);
        size_t from = 0;
        while (!cancelRequested) {
            size_t end = 0;
            const std::string song = findTagValueInLowered(replyText, lowered, "song", from, end);
            if (end <= from) break;
            from = end;
            // The search runs over the song element's whole text, so a provider or genre can match
            // as well as a title or artist.
            if (!searching || toLowerCase(song).find(searchText) != std::string::npos)
                appendEntry(songTag(song));
            progress = 0.7 + 0.29 * double(end) / double(replyText.size());
        }
    } else {
        // No list address, as at the top level or for a genre the catalogue lacks: the genres are
        // shown as subfolders.
        subfolderNames.clear();
        for (const std::string& genre : genres)
            subfolderNames.push_back(elementValue(genre, toLowerCase(genre), "name"));
    }
    finishStoreFill();
}

// --- audio CDs --------------------------------------------------------------------------------

void TagCacheDirectory::fillFromAudioCd() {
    clear(true);
    const size_t scheme = std::string(kCdTrackScheme).size();
    // What stands between the scheme and the path's last character, which is the closing slash:
    // with "/dev/sr0/" after the scheme the device is "/dev/sr0". A path with nothing between
    // gives an empty device.
    const std::string device =
        path.size() > scheme + 1 ? path.substr(scheme, path.size() - scheme - 1) : std::string();
    std::string discId;
    std::vector<CdTrackTime> table;
    // The table is read up to index count: one start time per track and then the lead-out, which
    // gives the last track its end.
    const int count = computeCddbDiscId(device, discId, &table);
    progress = 0.3;

    // No table of contents could be read: the folder's file names are listed instead, with the
    // tags read from each file.
    if (count < 1) {
        const size_t names = fileNames.size();
        for (size_t i = 0; i < names; ++i) {
            auto* tag = new CID3v2Tag();
            tag->readFromFile(path + fileNames[i]);
            // Set after the read, so the entry carries this full path whatever readFromFile did
            // with it.
            tag->path = path + fileNames[i];
            appendEntry(tag);
            progress = double(i + 1) / double(names);
        }
    } else {
        // The query grows along with the entries: disc id, track count, each track's start in
        // frames and the disc's length in seconds. The protocol expects them in this order.
        std::string query = "cddb query " + discId + " " + std::to_string(count);
        for (int n = 0; n < count; ++n) {
            const CdTrackTime& t = table[n];
            const CdTrackTime& next = table[n + 1];
            auto* tag = new CID3v2Tag();
            // The ending "Track01.cda" is also what the title lines below are matched by, so both
            // places must build the number with twoDigits.
            tag->path = path + discId + "_Track" + twoDigits(n + 1) + ".cda";
            // Whole seconds, frames left out: a track from 0:02 to the next start at 4:12 counts
            // 252 - 2 = 250 seconds.
            const int64_t seconds = (next.minute * 60 + next.second) - (t.minute * 60 + t.second);
            tag->setFrameText("TIT2", "Track " + twoDigits(n + 1), kEncodingUtf8, 0);
            tag->setFrameText("TLEN", int64ToText(seconds * 1000), kEncodingUtf8, 0);
            tag->setFrameText("TRCK", twoDigits(n + 1), kEncodingUtf8, 0);
            tag->modified = false;
            appendEntry(tag);
            // A CD has 75 frames a second, so 4500 a minute: a start at 4:12 and 40 frames is
            // 18000 + 900 + 40 = 18940.
            query += " " + std::to_string(t.minute * 4500 + t.second * 75 + t.frame);
        }
        const CdTrackTime& leadout = table[count];
        query += " " + std::to_string(leadout.minute * 60 + leadout.second);

        const std::string cacheFolder = serviceCacheFolder("cddb");
        // Passed on to the process-wide setting, where serviceCacheFolder looks when a directory
        // has no library.
        if (!cacheFolder.empty()) setCddbCacheFolder(cacheFolder);
        // The track count is part of the name, so two discs with the same id but different numbers
        // of tracks do not share a file.
        const std::string cacheFile = cacheFolder.empty()
                                          ? std::string()
                                          : cacheFolder + discId + "_" + std::to_string(count) + ".txt";
        std::string reply;
        std::string genre;
        if (!cacheFile.empty() && fileExists(cacheFile)) {
            reply = readFileToString(cacheFile);
        } else {
            const OnlineServiceSettings settings = getOnlineServiceSettings();
            EasyHandle handle = newHandle();
            const bool asked = cddbGet(handle.get(), settings, query, reply);
            progress = 0.6;
            if (asked) {
                std::string category, readId;
                for (const std::string& line : replyLines(reply)) {
                    // Only an exact match is followed, such as "200 rock 940aac0b Artist / Title",
                    // which gives the category "rock" and the id. After any other answer readId
                    // stays empty and no read is sent.
                    if (!startsWithLiteral(line, "200")) continue;
                    const TextList pieces = splitString(line, " ");
                    if (pieces.size() >= 3) {
                        category = pieces[1];
                        readId = pieces[2];
                    }
                }
                // The query's answer must not be read as a disc entry below. With no match the
                // reply stays empty, and that is what leads to the CD-Text.
                reply.clear();
                // Stands in as the genre until a DGENRE line replaces it. A cached entry has only
                // its DGENRE line for this.
                genre = category;
                if (!readId.empty() &&
                    cddbGet(handle.get(), settings, "cddb read " + category + " " + readId, reply)) {
                    // Only an entry is kept: an error reply would leave the disc without
                    // names for good, since a cached disc is never asked again.
                    if (startsWithLiteral(reply, "210") && !cacheFile.empty())
                        writeFileAtomic(cacheFile, reply);
                }
            }
        }

        progress = 0.9;
        const TextList lines = replyLines(reply);
        // Filled as the lines go by: a track gets the artist, album, genre and year known when its
        // TTITLE line is reached, so these lines have to stand before the titles.
        std::string discArtist, discTitle, year;
        for (const std::string& line : lines) {
            if (startsWithLiteral(line, "DTITLE")) {
                const std::string v = line.size() > 7 ? line.substr(7) : "";
                const TextList parts = splitString(v, " / ");
                // "DTITLE=Artist / Album" gives both names. With no " / ", or more than one, the
                // split is ambiguous and the whole text becomes the album's title.
                if (parts.size() == 2) {
                    discArtist = trimSpaces(parts[0]);
                    discTitle = trimSpaces(parts[1]);
                } else {
                    discArtist.clear();
                    discTitle = v;
                }
            } else if (startsWithLiteral(line, "DGENRE")) {
                genre = trimSpaces(line.size() > 7 ? line.substr(7) : "");
            } else if (startsWithLiteral(line, "DYEAR")) {
                year = trimSpaces(line.size() > 6 ? line.substr(6) : "");
            } else if (startsWithLiteral(line, "TTITLE")) {
                const TextList pieces = splitString(line, "=");
                if (pieces.size() < 2) continue;  // no title piece: nothing to name
                // CDDB counts tracks from 0 and the entries from 1: "TTITLE0" is the entry ending
                // in "01.cda".
                const int n = parseInt(pieces[0].substr(6)) + 1;
                const std::string marker = twoDigits(n) + ".cda";
                CID3v2Tag* tag = nullptr;
                for (CID3v2Tag* entry : entries)
                    if (endsWith(entry->path, marker)) {
                        tag = entry;
                        break;
                    }
                // The range test is needed beside the match, because twoDigits wraps: a line for
                // track 101 would otherwise rename track 1.
                if (!tag || n < 1 || n > count) continue;
                std::string performer, title;
                // The disc's artist goes along because a title may name a performer of its own; an
                // empty performer leaves TPE1 unset.
                splitCddbTrackTitle(trimSpaces(pieces[1]), discArtist, performer, title);
                tag->setFrameText("TIT2", title, kEncodingUtf8, 0);
                if (!performer.empty()) tag->setFrameText("TPE1", performer, kEncodingUtf8, 0);
                tag->setFrameText("TALB", discTitle, kEncodingUtf8, 0);
                tag->setFrameText("TCON", genre, kEncodingUtf8, 0);
                tag->setFrameText("TYER", year, kEncodingUtf8, 0);
                tag->modified = false;
            }
        }
        // Covers both results a split of an empty reply can have, no lines or one empty line. The
        // disc's own CD-Text is asked only then.
        if (lines.empty() || (lines.size() == 1 && lines[0].empty())) {
            for (CID3v2Tag* entry : entries) {
                entry->readCdText();
                entry->modified = false;
            }
        }
    }
    // This fill does not stop on a cancel, so it always ends complete; the request is dropped here
    // so that it does not hit the next fill.
    cancelRequested = false;
    progress = 1.0;
    fillComplete = true;
}
