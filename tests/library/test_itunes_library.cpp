// The iTunes library as browser folders. The library files are written by the test in the
// layout iTunes writes (a key and its value on one line) and checked by Python's plistlib
// before our line scanner reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/ItunesLibrary.h"
#include "tests/library/LibraryShell.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

// The location goes into the file as a URL and, apart from its ampersands, unescaped, so percent
// codes must already be in it.
struct Track {
    int id;
    std::string location;
};
struct List {
    std::string name;
    std::vector<int> ids;
};

// An ampersand becomes a numeric reference, so "A & B" is written as "A &#38; B". Other markup
// characters pass through unchanged, so names used here must not contain "<".
std::string xmlText(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '&' ? std::string("&#38;") : std::string(1, c);
    return out;
}

// Playlist ids are written without a check against the tracks, which lets a test refer to a track
// that does not exist.
std::string libraryXml(const std::vector<Track>& tracks, const std::vector<List>& lists) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Tracks</key>\n\t<dict>\n";
    for (const Track& t : tracks) {
        x += "\t\t<key>" + std::to_string(t.id) + "</key>\n\t\t<dict>\n";
        x += "\t\t\t<key>Track ID</key><integer>" + std::to_string(t.id) + "</integer>\n";
        x += "\t\t\t<key>Name</key><string>Track " + std::to_string(t.id) + "</string>\n";
        x += "\t\t\t<key>Location</key><string>" + xmlText(t.location) + "</string>\n";
        x += "\t\t</dict>\n";
    }
    x += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    for (const List& l : lists) {
        x += "\t\t<dict>\n\t\t\t<key>Name</key><string>" + xmlText(l.name) + "</string>\n";
        x += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        for (int id : l.ids)
            x += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + std::to_string(id) +
                 "</integer>\n\t\t\t\t</dict>\n";
        x += "\t\t\t</array>\n\t\t</dict>\n";
    }
    return x + "\t</array>\n</dict>\n</plist>\n";
}

// Python's plistlib reads the file: the playlists' names and track ids as it sees them.
std::string plistlibView(const std::string& path) {
    // One line comes back, such as "One:1,2;Two:1". Python's error output is joined to it, so a
    // file that plistlib rejects fails the comparison with the reason in the message.
    return runCommand(
        "python3 -c 'import plistlib,sys; p=plistlib.load(open(sys.argv[1],\"rb\")); "
        "print(\";\".join(l[\"Name\"]+\":\"+\",\".join(str(i[\"Track ID\"]) for i in "
        "l.get(\"Playlist Items\",[])) for l in p[\"Playlists\"]))' " +
        quoted(path) + " 2>&1");
}

class ItunesTest : public ::testing::Test {
protected:
    // The path is set before the file exists; each test writes its library afterwards.
    void SetUp() override {
        cache = openLibrary(dir.file("tagcache.db"));
        library.setLibraryPath(xml);
    }
    // The folders were given raw pointers to the cache and its database, so they go first. The
    // library instance outlives the fixture, hence the path of this test is replaced.
    void TearDown() override {
        folders.clear();
        cache.reset();
        library.setLibraryPath("");
    }
    // The stream is a temporary, so the file is flushed and closed when this returns. A second
    // call replaces the whole content.
    void write(const std::vector<Track>& tracks, const std::vector<List>& lists) {
        std::ofstream(xml) << libraryXml(tracks, lists);
    }
    // A folder object as the tag cache makes it; queue off fills it here and now.
    TagCacheDirectory* fill(const std::string& path) {
        // The vector holds owning pointers, so a returned folder stays where it is when later
        // calls make the vector grow. It lives until TearDown.
        folders.push_back(std::make_unique<TagCacheDirectory>(path, cache->getMainDatabase(),
                                                              cache.get(), false, false, false));
        return folders.back().get();
    }
    std::string audio(const std::string& name) {
        const std::string path = dir.file(name);
        runCommand("sox -n -r 44100 -c 2 " + quoted(path) + " synth 0.2 sine 440 2>&1");
        return path;
    }

    // Declared before xml, which is built from it: members are initialised in declaration order.
    TempDir dir{"cvn-itunes"};
    const std::string xml = dir.file("iTunes Music Library.xml");
    ItunesLibrary& library = ItunesLibrary::instance();
    std::unique_ptr<TagCache> cache;
    std::vector<std::unique_ptr<TagCacheDirectory>> folders;
};

std::vector<std::string> subfolders(const TagCacheDirectory& folder) {
    std::vector<std::string> out;
    for (int k = 0; k < folder.getSubfolderCount(); ++k) out.push_back(folder.getSubfolderName(k));
    return out;
}

}  // namespace

TEST_F(ItunesTest, PlaylistsListTheirTracksInTheirOwnOrder) {
    if (runCommand("command -v sox python3").empty()) GTEST_SKIP() << "sox and python3 are needed";
    // The ampersand takes one name through XML escaping on the way out and decoding on the way in.
    const std::string a = audio("A & B.wav"), b = audio("b.wav"), c = audio("c.wav");
    // Locations come both with the localhost host and with none, and both forms must lead to the
    // plain path.
    write({{100, "file://localhost" + a}, {104, "file://" + b}, {230, "file://localhost" + c}},
          {{"Library", {100, 104, 230}}, {"Warm Up", {230, 100, 999}}});
    // Checked first, so that a failure further down points at the line scanner and not at a
    // malformed test file.
    ASSERT_EQ(plistlibView(xml), "Library:100,104,230;Warm Up:230,100,999\n");

    TagCacheDirectory* root = fill("itunes:/");
    EXPECT_TRUE(root->isComplete());
    EXPECT_EQ(subfolders(*root), (std::vector<std::string>{"Library", "Warm Up"}));
    // Any case of the playlist's folder path; the unknown id 999 is skipped.
    TagCacheDirectory* list = fill("itunes:/warm up/");
    // The playlist holds 230, 100, 999, so c comes before a although its id is higher.
    EXPECT_EQ(entryPaths(*list), (std::vector<std::string>{c, a}));
    EXPECT_EQ(list->getProgress(), 1.0);
    EXPECT_TRUE(fill("itunes:/Nothing/")->isComplete());
}

TEST_F(ItunesTest, AChangedFileIsReadAgain) {
    write({{1, "file:///x.mp3"}}, {{"One", {1}}});
    // The root lists playlists, so the track's file need not exist.
    EXPECT_EQ(subfolders(*fill("itunes:/")), std::vector<std::string>{"One"});
    write({{1, "file:///x.mp3"}}, {{"One", {1}}, {"Two", {1}}});
    // A second later, as a save by another program would be.
    struct stat st {};
    ASSERT_EQ(stat(xml.c_str(), &st), 0);
    // Both writes can fall within the same second, and utime sets whole seconds. Moving the time
    // on by 2 makes it differ from the first write's even then.
    utimbuf times{st.st_atime, st.st_mtime + 2};
    ASSERT_EQ(utime(xml.c_str(), &times), 0);
    EXPECT_EQ(subfolders(*fill("itunes:/")), (std::vector<std::string>{"One", "Two"}));
}

TEST_F(ItunesTest, TheRootWaitsForARunningLoad) {
    // Large enough that the load is still running when the fill starts waiting.
    std::vector<Track> tracks;
    for (int i = 0; i < 200000; ++i) tracks.push_back({i, "file:///music/track" + std::to_string(i) + ".mp3"});
    write(tracks, {{"All", {1, 2, 3}}});
    // Queued: the fill is left to the thread below.
    auto* root = new TagCacheDirectory("itunes:/", cache->getMainDatabase(), cache.get(), true,
                                       false, false);
    // The fixture takes ownership here; root stays usable as a plain pointer until TearDown.
    folders.emplace_back(root);
    // Written by the filler thread and polled by this one, so it must be atomic. The seen list is
    // touched by this thread alone and needs no lock.
    std::atomic<bool> done{false};
    std::vector<double> seen;
    std::thread filler([&] {
        root->fill();
        done = true;
    });
    while (!done) {
        const double p = root->getProgress();
        // A value is kept when it differs from the last one, which keeps the list short however
        // often the loop spins.
        if (seen.empty() || seen.back() != p) seen.push_back(p);
        std::this_thread::yield();
    }
    // After the join the subfolders can be read without a race. The extra sample catches the final
    // 1.0, which the loop misses if the fill ends between two polls.
    filler.join();
    seen.push_back(root->getProgress());
    EXPECT_EQ(subfolders(*root), std::vector<std::string>{"All"});
    EXPECT_EQ(seen.back(), 1.0);
    // While the load runs the folder shows 0.9 of the load's progress, rising; with one
    // playlist the listing then goes straight to 1.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    // A value such as 0.95 would mean that the listing had reported a step of its own.
    for (double p : seen) EXPECT_TRUE(p <= 0.9 || p == 1.0) << p;
}

TEST(ItunesLocations, DecodeToPaths) {
    struct Case {
        const char* location;
        const char* path;
    };
    // Escapes are decoded once: "100%2541" gives "100%41" and not "100A". A percent sign without
    // two hex digits stays, character references become UTF-8, and a location that is not a file
    // URL is returned whole.
    for (const Case& c : {
             // With a drive letter the URL's slashes become backslashes, but the slash from "%2F"
             // stays a slash, so separators must be told apart from decoded characters.
             Case{"file://localhost/C:/Music/AC%2FDC/Back%20in%20Black.mp3",
                  "C:\\Music\\AC/DC\\Back in Black.mp3"},
             Case{"file://localhost/Users/dj/100%2541.mp3", "/Users/dj/100%41.mp3"},
             Case{"file://localhost/music/Rock&#38;Roll.mp3", "/music/Rock&Roll.mp3"},
             Case{"file:///music/Caf&#233;.mp3", "/music/Caf\xC3\xA9.mp3"},
             Case{"file:///music/%C3%A9t%C3%A9.flac", "/music/\xC3\xA9t\xC3\xA9.flac"},
             Case{"file:///music/50%.mp3", "/music/50%.mp3"},
             Case{"http://radio.example/stream.mp3", "http://radio.example/stream.mp3"},
         }) {
        EXPECT_EQ(ItunesLibrary::decodeLocation(c.location), c.path) << c.location;
    }
}

TEST(ItunesLocations, TrackIdsAreFoundInAnyOrder) {
    // The id -1 is in both lists on purpose: it must give its position, 0 here and 4 in the
    // shuffled list, although -1 is also the answer for an id not found.
    const std::vector<int32_t> ascending{-1, 3, 5, 8, 13, 21, 34, 55, 89};
    const std::vector<int32_t> shuffled{55, 3, 89, 13, -1, 34, 8, 21, 5};
    // The result is a position, not an id: 13 is at 4 in the ascending list and at 3 in the
    // shuffled one.
    for (const auto* ids : {&ascending, &shuffled}) {
        for (size_t i = 0; i < ids->size(); ++i)
            EXPECT_EQ(ItunesLibrary::findTrackId(*ids, (*ids)[i]), int(i));
        // 4 lies between 3 and 5, so a sorted search that settles for the nearest neighbour would
        // fail here.
        EXPECT_EQ(ItunesLibrary::findTrackId(*ids, 4), -1);
    }
    EXPECT_EQ(ItunesLibrary::findTrackId({}, 4), -1);
}
