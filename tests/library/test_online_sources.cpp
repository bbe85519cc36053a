// Folders from outside the disk, against a recording stand-in server on loopback: the
// music store's search, the video service's catalogue with its disk cache, HTTPS with a
// CA made by openssl, and audio CDs (CUE/BIN images made by sox) named by CDDB.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/Files.h"
#include "common/Strings.h"
#include "library/OnlineServices.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/library/LibraryShell.h"
#include "tests/support/OnlineFake.h"
#include "tests/support/TestSupport.h"
#include "utils/modules/AudioDecoder/CdDiscInfo.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

// Sent in plain text as the ApiKey parameter, so the expected request lines below are built from
// it. The signing key does not appear in those lines: it goes into the settings and into the
// openssl command that works out the expected signature.
constexpr const char* kApiKey = "ABCDEFGHIJKLMNOPQRSTUVWXY";
constexpr const char* kSigningKey = "k3yk3yk3yk3";

// Moves both file times back from now, so that a check by modification time sees a file that old.
// The ASSERT ends this helper but not the test that called it.
void setAge(const std::string& path, int64_t seconds) {
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// One loopback server plays the store, the video catalogue and CDDB, and the library and its
// caches live in a temporary folder. All requests land in one list, so a count of requests covers
// the three services together. The service settings are set through free functions and outlive the
// fixture, which is why TearDown puts the defaults back.
class OnlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a port the settings below would point nowhere; a fatal failure in SetUp keeps
        // gtest from running the test body.
        ASSERT_GT(fake.port(), 0);
        cache = openLibrary(dbPath);
        OnlineServiceSettings s;
        s.storeHost = fake.host();
        s.storeApiKey = kApiKey;
        s.storeSigningKey = kSigningKey;
        s.videoCatalogue = "http://" + fake.host();
        s.cddbServer = fake.host();
        setOnlineServiceSettings(s);
    }
    void TearDown() override {
        // The folders were given raw pointers to the library and its main database, so they must
        // be gone before the library is.
        folders.clear();
        cache.reset();
        setOnlineServiceSettings(OnlineServiceSettings());
        setCddbCacheFolder("");
    }
    // Builds the folder object directly instead of asking the library for it, so each call gives a
    // new object that reads its source again. The tests look at the entries right after this
    // returns, with no wait for a worker. The pointer stays good until folders is cleared: a
    // growing vector moves the unique_ptrs, not the folders they own.
    TagCacheDirectory* open(const std::string& path) {
        folders.push_back(std::make_unique<TagCacheDirectory>(path, cache->getMainDatabase(),
                                                              cache.get(), false, false, false));
        return folders.back().get();
    }

    // The order of these members matters: the server is built from dir, and the folders, declared
    // last, are destroyed before the library they point to.
    TempDir dir{"cvn-online"};
    testsupport::OnlineFake fake{dir};
    const std::string dbPath = dir.file("tagcache.db");
    std::unique_ptr<TagCache> cache;
    std::vector<std::unique_ptr<TagCacheDirectory>> folders;
};

// --- the music store ----------------------------------------------------------------------------

const char* const kTracks = R"(<?xml version="1.0"?><response><success>true</success><tracks>
<track><mnetid>123456</mnetid><title>Song One</title><artist><name>Band A</name>
<artist180x80>http://img/artist.jpg</artist180x80></artist><genre>House</genre>
<releasedate>5-31-2009</releasedate><tracknumber>4</tracknumber><discnumber>1</discnumber>
<album><title>Album X</title><label>Label Y</label><numberoftracks>12</numberoftracks>
<album150x150>http://img/album.jpg</album150x150></album><duration>3:45</duration>
<popularityranking>42</popularityranking></track>
<Track><MnetId>777</MnetId><Title>Song Two</Title><Artist><Name>Band B</Name>
<Artist180x80>http://img/b.jpg</Artist180x80></Artist><ReleaseDate>2009-05</ReleaseDate>
<Duration>225</Duration></Track>
</tracks></response>)";

// The second track has capitalised element names and few fields, so names must match in any case
// and absent fields must give empty frames. Worked values of the first: 5-31-2009 is turned round
// to 2009-5-31 without padding, 3:45 is 3 * 60 + 45 = 225 s or 225000 ms, track 4 of 12 becomes
// 4/12, and ranking 42 is padded to five digits.
TEST_F(OnlineTest, StoreSearchTurnsTracksIntoEntries) {
    fake.serve("store-Search.GetTracks.xml", kTracks);
    TagCacheDirectory* found = open("medianet:Two Words");
    EXPECT_EQ(found->getKind(), MusicStore);
    EXPECT_TRUE(found->isComplete());
    EXPECT_EQ(found->getProgress(), 1.0);
    ASSERT_EQ(found->getEntryCount(), 2);

    CID3v2Tag* one = found->getEntry(0);
    // The path is made from the store's id, not from the title.
    EXPECT_EQ(one->path, "medianet:123456:");
    const std::pair<const char*, const char*> frames[] = {
        {"TIT2", "Song One"}, {"TPE1", "Band A"},   {"TCON", "House"},   {"TDRC", "2009-5-31"},
        {"TRCK", "4/12"},     {"TPOS", "1"},        {"TALB", "Album X"}, {"TPUB", "Label Y"},
        {"TLEN", "225000"},   {"COMM", "#00042"},
    };
    for (const auto& [id, value] : frames) EXPECT_EQ(one->getFrameText(id), value) << id;
    // Only the album's picture when there are both.
    EXPECT_EQ(one->getCoverLinks(), std::vector<std::string>{"http://img/album.jpg"});

    // This track has no album picture, so the artist's picture is the one used.
    CID3v2Tag* two = found->getEntry(1);
    EXPECT_EQ(two->path, "medianet:777:");
    EXPECT_EQ(two->getFrameText("TPE1"), "Band B");
    EXPECT_EQ(two->getFrameText("TDRC"), "");  // two parts only
    EXPECT_EQ(two->getFrameText("TLEN"), "");  // not m:s
    EXPECT_EQ(two->getCoverLinks(), std::vector<std::string>{"http://img/b.jpg"});

    // The keyword in lower case, the API key, no signature for a search.
    EXPECT_EQ(fake.requests(), std::vector<std::string>{
                                   "/?method=Search.GetTracks&format=xml&name=&keyword=two%20words"
                                   "&page=1&pageSize=100&ApiKey=" + std::string(kApiKey)});
    // A search leaves this folder beside the database.
    EXPECT_TRUE(isDirectory(dir.file("medianet")));
}

TEST_F(OnlineTest, StoreKeywordComesFromThePathRest) {
    fake.serve("store-Search.GetTracks.xml", "<response></response>");
    const std::pair<const char*, const char*> cases[] = {
        {"medianet:", ""},
        {"medianet:Rock\\Pop", ""},  // a path with a backslash searches for nothing
        {"medianet:Tom & Jerry", "tom%20%26%20jerry"},
    };
    // An empty reply counts as a finished search with no entries, not as a failure. For "Tom &
    // Jerry" the ampersand must become %26, or the server would read the rest as another
    // parameter.
    for (const auto& [path, keyword] : cases) {
        TagCacheDirectory* folder = open(path);
        EXPECT_TRUE(folder->isComplete()) << path;
        EXPECT_EQ(folder->getEntryCount(), 0) << path;
        const std::string last = fake.requests().back();
        // Matching from the parameter's name to the start of the next one pins both ends of the
        // keyword, so an empty keyword cannot pass for a longer one.
        EXPECT_NE(last.find("&keyword=" + std::string(keyword) + "&page=1"), std::string::npos)
            << last;
    }
}

// open() has already filled the folder once with two tracks, so the cancelled fill is a refill of
// a complete folder.
TEST_F(OnlineTest, CancelledSearchStaysIncompleteAndFillsNextTime) {
    fake.serve("store-Search.GetTracks.xml", kTracks);
    TagCacheDirectory* folder = open("medianet:x");
    folder->cancelRequested = true;
    folder->fill();
    EXPECT_FALSE(folder->isComplete());
    // The cancelled fill takes the request back itself; otherwise the next fill would stop as
    // well.
    EXPECT_FALSE(folder->cancelRequested);
    // Zero: the two entries of the first fill are dropped, not kept as a stale list.
    EXPECT_EQ(folder->getEntryCount(), 2 - 2);
    folder->fill();
    EXPECT_TRUE(folder->isComplete());
    EXPECT_EQ(folder->getEntryCount(), 2);
}

// Calls the write callback by hand, as libcurl would for each block that arrives. The sink refers
// to the four variables above it, so the test sees every change through them.
TEST(StoreReply, ProgressFollowsTheExpectedSizeAndCancelEndsTheTransfer) {
    std::string reply;
    int expected = 250000;
    std::atomic<double> progress{0};
    std::atomic<bool> cancel{false};
    StoreReplySink sink{reply, expected, progress, cancel};
    std::string block(50000, 'x');
    EXPECT_EQ(storeWriteCallback(block.data(), 1, block.size(), &sink), block.size());
    // The transfer makes up the first 0.7 of the progress: 50000 of 250000 bytes is 0.2, and 0.2 *
    // 0.7 = 0.14.
    EXPECT_DOUBLE_EQ(progress.load(), 0.14);
    block.assign(300000, 'y');
    storeWriteCallback(block.data(), 1, block.size(), &sink);
    // Now 350000 bytes have come where 250000 were expected. The share is held at 1, so progress
    // stops at 0.7 instead of reaching 0.98.
    EXPECT_DOUBLE_EQ(progress.load(), 0.7);
    cancel = true;
    // Returning fewer bytes than were offered is how a write callback tells libcurl to abort the
    // transfer. The refused block is not added either: the reply stays at 50000 + 300000 bytes.
    EXPECT_EQ(storeWriteCallback(block.data(), 1, block.size(), &sink), 0u);
    EXPECT_EQ(reply.size(), 350000u);
}

// Letters, digits and - . _ ~ stay as they are; other bytes become % and two hex digits, so é, two
// bytes in UTF-8, gives two escapes. With the flag set, brackets, dashes, dots and slashes are
// removed first but spaces are kept: in "67 / 8" the slash goes and its two spaces remain, hence
// %20%20.
TEST(StoreReply, UrlSafeTexts) {
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"a b", false, "a%20b"},
        {"Az09-._~", false, "Az09-._~"},
        {"x&y=z/é", false, "x%26y%3Dz%2F%C3%A9"},
        {"(555) 123-45.67 / 8", true, "555%201234567%20%208"},
        {"4111-1111 1111", true, "41111111%201111"},
    };
    for (const auto& [text, strip, want] : cases) EXPECT_EQ(makeUrlSafe(text, strip), want) << text;
}

// The signature is checked against a digest that openssl computes on its own. It covers the query
// as sent, with the API key already appended, but neither the leading "/?" nor the posted body.
TEST_F(OnlineTest, SignedRequestCarriesHmacOfItsQuery) {
    fake.serve("store-cart.addItems.xml", "<Success>true</Success>");
    std::string reply;
    int expected = 0;
    std::atomic<double> progress{0};
    std::atomic<bool> cancel{false};
    StoreReplySink sink{reply, expected, progress, cancel};
    // The test creates and frees the handle; storeRequest works on a handle it is given.
    CURL* handle = curl_easy_init();
    EXPECT_EQ(storeRequest(sink, handle, "method=cart.addItems&format=XML", "<a/>", false, true),
              "<Success>true</Success>");
    curl_easy_cleanup(handle);
    const std::string q = "method=cart.addItems&format=XML&ApiKey=" + std::string(kApiKey);
    // printf %s adds no newline, which would change the digest. The sed drops the label openssl
    // prints before the value and tr drops the final newline.
    const std::string digest = runCommand("printf %s '" + q + "' | openssl dgst -md5 -hmac '" +
                                          kSigningKey + "' | sed 's/.*= //' | tr -d '\\n'");
    // An MD5 digest is 16 bytes, so 32 hex digits; another length means the command itself went
    // wrong, not the signature.
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(fake.requests(), std::vector<std::string>{"/?" + q + "&signature=" + digest});
    EXPECT_EQ(fake.requests("method"), std::vector<std::string>{"POST"});
    EXPECT_EQ(fake.requests("body"), std::vector<std::string>{"<a/>"});
}

// --- the music-video service --------------------------------------------------------------------

class VideoTest : public OnlineTest {
protected:
    // The base SetUp comes first because it points the video catalogue at the server. The list
    // addresses inside genres.xml must be absolute and carry the server's address, so the replies
    // are put together here and not kept as constants.
    void SetUp() override {
        OnlineTest::SetUp();
        const std::string base = "http://" + fake.host();
        fake.serve("xml/genres.xml",
                   "<genres><genre><name>Rock</name><listurl>" + base +
                       "/lists/rock.xml</listurl></genre><genre><name>../x</name><listurl>" + base +
                       "/lists/evil.xml</listurl></genre></genres>");
        // The second song has capitalised names and no provider, bpm or genre, so one list shows
        // both a full and a sparse record.
        fake.serve("lists/rock.xml",
                   "<songs><song><prod_id>P1</prod_id><preview>http://p/1.mp4</preview>"
                   "<title>Clip One</title><provider>Acme</provider><artist>Band</artist>"
                   "<bpm>128</bpm><genre>Rock</genre><length>345</length></song>"
                   "<SONG><PROD_ID>P2</PROD_ID><PREVIEW>http://p/2.mp4</PREVIEW>"
                   "<TITLE>Clip Two</TITLE><ARTIST>Other Band</ARTIST><LENGTH>59</LENGTH></SONG>"
                   "</songs>");
        fake.serve("lists/evil.xml", "<songs><song><prod_id>E</prod_id></song></songs>");
    }
    // Keeps the folder's own order, so the comparisons below check the order as well as the names.
    std::vector<std::string> subfolders(TagCacheDirectory* folder) {
        std::vector<std::string> names;
        for (int i = 0; i < folder->getSubfolderCount(); ++i)
            names.push_back(folder->getSubfolderName(i));
        return names;
    }
    // Ends in a slash because the tests append file names straight to it.
    const std::string cacheFolder = dir.file("vidalto/");
};

TEST_F(VideoTest, RootAndUnknownGenresListTheGenres) {
    // The order of the catalogue: sorted by name, "../x" would come before "Rock".
    const std::vector<std::string> genres = {"Rock", "../x"};
    // A genre must be spelled as in the catalogue: "rock\" lists the genres again, while "Rock\"
    // in the next test lists songs. An unknown genre falls back to the same list and is no error.
    for (const char* path : {"vidalto:", "vidalto:rock", "vidalto:rock\\", "vidalto:Nope\\"}) {
        TagCacheDirectory* folder = open(path);
        EXPECT_EQ(subfolders(folder), genres) << path;
        EXPECT_EQ(folder->getEntryCount(), 0) << path;
        EXPECT_TRUE(folder->isComplete()) << path;
    }
    // One request: every later folder read the cached list.
    EXPECT_EQ(fake.requests(), std::vector<std::string>{"/xml/genres.xml"});
    EXPECT_TRUE(fileExists(cacheFolder + "genres.xml"));
}

// The text before the backslash picks the genre and the text after it filters that genre's songs;
// with nothing after it, all songs are listed.
TEST_F(VideoTest, GenreListsSongsAndSearches) {
    TagCacheDirectory* rock = open("vidalto:Rock\\");
    ASSERT_EQ(rock->getEntryCount(), 2);
    CID3v2Tag* one = rock->getEntry(0);
    EXPECT_EQ(one->path, "vidalto:P1:http://p/1.mp4");
    // The provider follows the title in square brackets, and the brackets stay, empty, when a song
    // has none, as with the second song.
    EXPECT_EQ(one->getFrameText("TIT2"), "Clip One  [Acme]");
    EXPECT_EQ(one->getFrameText("TPE1"), "Band");
    EXPECT_EQ(one->getFrameText("TBPM"), "128");
    EXPECT_EQ(one->getFrameText("TCON"), "Rock");
    EXPECT_EQ(one->getFrameText("TLEN"), "225000");  // 345 is 3:45
    CID3v2Tag* two = rock->getEntry(1);
    EXPECT_EQ(two->getFrameText("TIT2"), "Clip Two  []");
    // One or two digits are seconds alone: 59 is 59 s, not 59 minutes.
    EXPECT_EQ(two->getFrameText("TLEN"), "59000");
    EXPECT_TRUE(fileExists(cacheFolder + "Rock.xml"));

    // A search matches anywhere in the record, in any case (here the preview URL too).
    const std::pair<const char*, int> searches[] = {
        {"vidalto:Rock\\other", 1}, {"vidalto:Rock\\1.MP4", 1}, {"vidalto:Rock\\none", 0}};
    // "other" finds the artist Other Band, and "1.MP4" finds the first song by its preview address
    // alone.
    for (const auto& [path, count] : searches) EXPECT_EQ(open(path)->getEntryCount(), count) << path;
    // Four folders were opened for two requests: the searches filter the cached genre file and do
    // not ask the server.
    EXPECT_EQ(fake.requests(), (std::vector<std::string>{"/xml/genres.xml", "/lists/rock.xml"}));
}

TEST_F(VideoTest, CachedFilesExpire) {
    open("vidalto:Rock\\");
    ASSERT_EQ(fake.requests().size(), 2u);
    struct Case {
        const char* file;
        int64_t age;
        bool fetched;
    };
    // The limit for a genre's song list lies between 46 and 48 hours, and for the genre list
    // between 4 and 6 days. Each case ages one file while the other is still within its limit, so
    // a fetch can be put down to the aged file.
    const Case cases[] = {
        {"Rock.xml", 46 * 3600, false},    {"Rock.xml", 48 * 3600, true},
        {"genres.xml", 4 * 86400, false},  {"genres.xml", 6 * 86400, true},
    };
    for (const Case& c : cases) {
        setAge(cacheFolder + c.file, c.age);
        const size_t before = fake.requests().size();
        // A new folder object reads the genre list again (it keeps its own).
        EXPECT_EQ(open("vidalto:Rock\\")->getEntryCount(), 2);
        const std::vector<std::string> after = fake.requests();
        // Looks only at requests made since this case began, and only for the address of the aged
        // file; a fetch of the other file does not count.
        const bool fetched = after.size() > before &&
                             std::find(after.begin() + before, after.end(),
                                       c.file == std::string("Rock.xml") ? "/lists/rock.xml"
                                                                         : "/xml/genres.xml") !=
                                 after.end();
        EXPECT_EQ(fetched, c.fetched) << c.file << " " << c.age;
        // A fetched file is written again, so it is young.
        EXPECT_EQ(time(nullptr) - getFileModifiedTime(cacheFolder + c.file) < 3600, c.fetched)
            << c.file;
    }
}

TEST_F(VideoTest, GenreNameNeverLeavesTheCacheFolder) {
    TagCacheDirectory* evil = open("vidalto:../x\\");
    EXPECT_EQ(evil->getEntryCount(), 1);
    // Used as it stands, the name would turn vidalto/../x.xml into x.xml beside the cache folder,
    // which is the file looked for here.
    EXPECT_FALSE(fileExists(dir.file("x.xml")));
    // The file name goes through escapeCacheFileName, whose result holds no slash and so cannot
    // name another folder.
    EXPECT_TRUE(fileExists(cacheFolder + escapeCacheFileName("../x") + ".xml"));
    EXPECT_EQ(escapeCacheFileName("../x").find('/'), std::string::npos);
}

// --- HTTPS ----------------------------------------------------------------------------------------

TEST(OnlineHttps, ServerIsCheckedAgainstTheConfiguredCa) {
    TempDir dir{"cvn-online-tls"};
    // Two separate sets of certificates: the server shows the one from "good", so a client that
    // trusts only the CA from "other" has to refuse it.
    ASSERT_TRUE(testsupport::makeTestCertificates(dir.file("good")));
    ASSERT_TRUE(testsupport::makeTestCertificates(dir.file("other")));
    testsupport::OnlineFake fake(dir, dir.file("good/server.pem"), dir.file("good/server.key"));
    ASSERT_GT(fake.port(), 0);
    fake.serve("store-cart.purchase.xml", "<Success>true</Success>");
    // The first pair is written out in full because it gives the list its element type; the name
    // must be a std::string for the path to be joined below.
    for (const auto& [ca, accepted] : {std::pair{std::string("good"), true}, {"other", false}}) {
        OnlineServiceSettings s;
        s.storeHost = fake.host();
        s.caFile = dir.file(ca + "/ca.pem");
        setOnlineServiceSettings(s);
        std::string reply;
        int expected = 0;
        std::atomic<double> progress{0};
        std::atomic<bool> cancel{false};
        StoreReplySink sink{reply, expected, progress, cancel};
        CURL* handle = curl_easy_init();
        const std::string got = storeRequest(sink, handle, "method=cart.purchase", "<p/>", true, true);
        curl_easy_cleanup(handle);
        // A refused certificate gives an empty reply, the only sign of failure that the caller
        // gets here.
        EXPECT_EQ(got, accepted ? "<Success>true</Success>" : "") << ca;
    }
    // Only the accepted connection reached the server.
    EXPECT_EQ(fake.requests().size(), 1u);
    // There is no fixture to do this here, and the settings would otherwise carry over into the
    // next test.
    setOnlineServiceSettings(OnlineServiceSettings());
}

// --- audio CDs and CDDB -------------------------------------------------------------------------

// A 12-track image, its table as cd-info reads it (absolute frames, lead-out last) and
// the freedb id python3-libdiscid computes from that table.
struct Disc {
    std::string folder, cue;
    // Thirteen values: frames[n - 1] is the start of track n, and frames[12] is the lead-out,
    // where track 12 ends.
    std::vector<int> frames;
    std::string freedbId;

    // Makes the image and fills in the other fields from it, returning false as soon as a tool
    // fails or its output has an unexpected size. Call it once per object, since it appends to
    // frames.
    bool make(const TempDir& dir, const std::string& name, bool cdText) {
        folder = dir.file(name);
        makeDirectories(folder);
        int status = 0;
        runCommand("sh " + quoted(kFixtures + "library_make_cd12.sh") + " " + ::quoted(folder) +
                       (cdText ? " cdtext" : ""),
                   &status);
        if (status != 0) return false;
        cue = folder + "/disc.cue";
        const std::string table = runCommand(
            "cd-info --no-device-info --no-cddb --cue-file " + ::quoted(cue) +
            " 2>/dev/null | sed -n 's/^ *[0-9]*: [0-9:]*  *\\([0-9][0-9]*\\) .*/\\1/p'");
        // cd-info counts sectors from the start of the program area, CDDB from two seconds
        // earlier. At 75 frames a second that is 150 frames, so sector 0 becomes frame 150.
        for (const std::string& lsn : lines(table)) frames.push_back(std::stoi(lsn) + 150);
        if (frames.size() != 13) return false;
        std::string offsets;
        for (int i = 0; i < 12; ++i) offsets += (i ? "," : "") + std::to_string(frames[i]);
        // The id comes from libdiscid and not from the code under test. The empty end= keeps
        // Python from adding a newline, so the size check below sees the eight hex digits alone.
        freedbId = runCommand("/usr/bin/python3 -c 'import libdiscid; print(libdiscid.put(1, 12, " +
                              std::to_string(frames[12]) + ", [" + offsets +
                              "]).freedb_id, end=\"\")'");
        return freedbId.size() == 8;
    }
    // The query command as the server must receive it.
    std::string query() const {
        std::string q = "cddb query " + freedbId + " 12";
        for (int i = 0; i < 12; ++i) q += " " + std::to_string(frames[i]);
        // The last field is the disc's length in whole seconds, the lead-out frame divided by 75.
        return q + " " + std::to_string(frames[12] / 75);
    }
    int64_t lengthMs(int track) const {
        // Both ends are cut to whole seconds before the subtraction, and the order matters: from
        // frame 224 to 300 gives 4 - 2 = 2 s, while 76 frames divided by 75 would give 1.
        return int64_t(frames[track] / 75 - frames[track - 1] / 75) * 1000;
    }
};

// The request line the server should record for a CDDB command. The spaces in the command and
// between the four hello fields (user, host, client, version) are all sent as %20.
std::string cddbPath(const std::string& command) {
    return replaceAll("/~cddb/cddb.cgi?cmd=" + command +
                          "&hello=tormy localhost Corvane 0.97b&proto=6",
                      " ", "%20");
}

class CddbTest : public OnlineTest {
protected:
    void SetUp() override {
        OnlineTest::SetUp();
        OnlineServiceSettings s = getOnlineServiceSettings();
        // Must be the same host that cddbPath() writes in its hello part, or no expected request
        // would match. The other settings are kept from the base SetUp.
        s.cddbClientHost = "localhost";
        setOnlineServiceSettings(s);
    }
    // The cue file stands in the path where a drive would, followed by a slash.
    TagCacheDirectory* openDisc(const Disc& disc) { return open("cdda:" + disc.cue + "/"); }
    // The tests both look for this file and write it themselves, so the name must be exactly the
    // one the library uses.
    std::string cacheFile(const Disc& disc) const {
        return dir.file("cddb/" + disc.freedbId + "_12.txt");
    }
    // Tracks count from 1 and entries from 0. Another frame id reads that frame in place of the
    // title.
    std::string title(TagCacheDirectory* folder, int track, const char* frame = "TIT2") {
        return folder->getEntry(track - 1)->getFrameText(frame);
    }
};

// TTITLE counts from 0, so TTITLE11 is track 12 and TTITLE12 belongs to no track and must be
// ignored. The DISCID does not match the disc, and the entry is used all the same. A line with a
// single dot ends a CDDB reply.
const char* const kEntry =
    "# xmcd\r\nDISCID=x\r\nDTITLE=Various / Summer Hits\r\nDYEAR=1999\r\nDGENRE=Dance\r\n"
    "TTITLE0=Some Band - First Song\r\nTTITLE1=Plain Title\r\nTTITLE2=Intro = Part 1\r\n"
    "TTITLE11=Band Twelve / Closing\r\nTTITLE12=No Such Track\r\n.\r\n";

TEST_F(CddbTest, LookupAsksTwiceCachesTheEntryAndNamesTheTracks) {
    Disc disc;
    ASSERT_TRUE(disc.make(dir, "disc", false));
    // Code 200 is one exact match; its category and disc id are what the read command then asks
    // for.
    fake.serve("cddb-query.txt", "200 rock " + disc.freedbId + " Various / Summer Hits\r\n");
    const std::string read = "210 rock " + disc.freedbId + " CD database entry follows\r\n" + kEntry;
    fake.serve("cddb-read.txt", read);

    TagCacheDirectory* folder = openDisc(disc);
    EXPECT_EQ(folder->getKind(), AudioCd);
    EXPECT_TRUE(folder->isComplete());
    EXPECT_EQ(folder->getProgress(), 1.0);
    EXPECT_EQ(fake.requests(), (std::vector<std::string>{
                                   cddbPath(disc.query()),
                                   cddbPath("cddb read rock " + disc.freedbId)}));
    // The reply is stored whole, status line included.
    EXPECT_EQ(readFileToString(cacheFile(disc)), read);

    // Run on both the looked-up and the cached disc, so the two ways must give the same tracks. It
    // returns nothing because ASSERT_EQ needs a void function.
    auto check = [&](TagCacheDirectory* f) {
        ASSERT_EQ(f->getEntryCount(), 12);
        for (int n = 1; n <= 12; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "_Track%02d.cda", n);
            EXPECT_EQ(f->getEntry(n - 1)->path, "cdda:" + disc.cue + "/" + disc.freedbId + name);
            EXPECT_EQ(title(f, n, "TLEN"), std::to_string(disc.lengthMs(n))) << n;
            // Skips the six characters of "_Track" to reach the two digits.
            EXPECT_EQ(title(f, n, "TRCK"), std::string(name + 6, 2));
            // Names taken from CDDB do not count as an edit of the tag.
            EXPECT_FALSE(f->getEntry(n - 1)->modified);
            // The disc's names go to the tracks the reply names.
            const bool named = n <= 3 || n == 12;
            EXPECT_EQ(title(f, n, "TALB"), named ? "Summer Hits" : "") << n;
            EXPECT_EQ(title(f, n, "TCON"), named ? "Dance" : "") << n;
            EXPECT_EQ(title(f, n, "TYER"), named ? "1999" : "") << n;
        }
        EXPECT_EQ(title(f, 1, "TPE1"), "Some Band");
        EXPECT_EQ(title(f, 1), "First Song");
        EXPECT_EQ(title(f, 2), "Plain Title");
        EXPECT_EQ(title(f, 2, "TPE1"), "");  // a "Various" disc gives no artist
        EXPECT_EQ(title(f, 3), "Intro");     // the text before a further "="
        EXPECT_EQ(title(f, 4), "Track 04");
        EXPECT_EQ(title(f, 12, "TPE1"), "Band Twelve");
        EXPECT_EQ(title(f, 12), "Closing");
    };
    check(folder);
    // The same disc again: from the cache, no request.
    check(openDisc(disc));
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(CddbTest, CachedRepliesSplitTitlesAsTheDiscSays) {
    Disc disc;
    ASSERT_TRUE(disc.make(dir, "disc", false));
    struct Case {
        const char* dtitle;
        const char* ttitle;  // of track 3
        const char* artist;
        const char* title;
        const char* album;
    };
    // One slash in DTITLE parts artist from album; with none or two the whole text is the album
    // and no artist is known. A slash in a track title splits it in every case, even without
    // spaces, and the track's artist then wins over the disc's. " - " splits only when the disc
    // names no artist or is "Various" in any case, so "Intro - Part 1" stays whole on a disc by
    // Some Band.
    const Case cases[] = {
        {"Some Band / Live", "Intro - Part 1", "Some Band", "Intro - Part 1", "Live"},
        {"Various / Summer Hits", "Some Band - First Song", "Some Band", "First Song", "Summer Hits"},
        {"Some Band / Album / Deluxe", "A - B", "A", "B", "Some Band / Album / Deluxe"},
        {"Solo", "X/Y", "X", "Y", "Solo"},
        {"VARIOUS / Mix", "Track A", "", "Track A", "Mix"},
        {"Band / Album", "Other / Song", "Other", "Song", "Album"},
    };
    // The replies are put straight into the cache, and no lookup has run that could have made its
    // folder.
    makeDirectories(dir.file("cddb"));
    for (const Case& c : cases) {
        // TTITLE2 is track 3, the one read below. The same file is overwritten for each case, and
        // a new folder object reads it again.
        writeFileAtomic(cacheFile(disc), std::string("210 x\r\nDTITLE=") + c.dtitle +
                                             "\r\nTTITLE2=" + c.ttitle + "\r\n.\r\n");
        TagCacheDirectory* folder = openDisc(disc);
        EXPECT_EQ(title(folder, 3, "TPE1"), c.artist) << c.dtitle;
        EXPECT_EQ(title(folder, 3), c.title) << c.dtitle;
        EXPECT_EQ(title(folder, 3, "TALB"), c.album) << c.dtitle;
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CddbTest, FailedLookupsCacheNothingAndAskAgain) {
    Disc disc;
    ASSERT_TRUE(disc.make(dir, "disc", false));
    // An entry the server cannot read, then an inexact-match list only.
    fake.serve("cddb-query.txt", "200 rock " + disc.freedbId + " A / B\r\n");
    // The query succeeds and the read fails, so both requests are made, but an error reply must
    // not be stored: it would keep later lookups from asking again.
    fake.serve("cddb-read.txt", "401 rock " + disc.freedbId + " No such CD entry in database\r\n");
    TagCacheDirectory* folder = openDisc(disc);
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_FALSE(fileExists(cacheFile(disc)));
    EXPECT_EQ(title(folder, 1), "Track 01");

    // Replaces the earlier query reply. Code 211 offers similar discs only, and none of them is
    // taken.
    fake.serve("cddb-query.txt", "211 Found inexact matches\r\nrock 12345678 A / B\r\n.\r\n");
    folder = openDisc(disc);
    EXPECT_EQ(fake.requests().size(), 3u);  // the query again, no read
    EXPECT_FALSE(fileExists(cacheFile(disc)));
    EXPECT_EQ(title(folder, 12), "Track 12");
    // A failed lookup still leaves a complete folder, with default track names.
    EXPECT_TRUE(folder->isComplete());
}

TEST_F(CddbTest, ServerDownLeavesDefaultNamesOrTheCdText) {
    Disc plain, named;
    ASSERT_TRUE(plain.make(dir, "plain", false));
    OnlineServiceSettings s = getOnlineServiceSettings();
    s.cddbServer = "127.0.0.1:1";  // nothing listens there
    setOnlineServiceSettings(s);
    TagCacheDirectory* folder = openDisc(plain);
    // Progress must reach the end even when no server answers, or the folder would seem to be
    // loading still.
    EXPECT_EQ(folder->getProgress(), 1.0);
    EXPECT_TRUE(folder->isComplete());
    ASSERT_EQ(folder->getEntryCount(), 12);
    EXPECT_EQ(title(folder, 1), "Track 01");
    EXPECT_EQ(title(folder, 12), "Track 12");
    EXPECT_FALSE(fileExists(cacheFile(plain)));

    // Another library for the named disc: the same table gives the same disc id.
    folders.clear();
    cache = openLibrary(dir.file("named.db"));
    // Both discs share one id and so one cache file name. With that folder gone and the server
    // address still dead, the names below can come only from the disc's own CD-TEXT.
    removeTree(dir.file("cddb"));
    ASSERT_TRUE(named.make(dir, "named", true));
    folder = openDisc(named);
    ASSERT_EQ(folder->getEntryCount(), 12);
    EXPECT_EQ(title(folder, 1), "Cue Song 1");
    EXPECT_EQ(title(folder, 1, "TPE1"), "Cue Band");
    EXPECT_EQ(title(folder, 1, "TALB"), "Cue Album");
    EXPECT_EQ(title(folder, 12), "Cue Song 12");
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
