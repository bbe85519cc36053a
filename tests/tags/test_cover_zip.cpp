// Cover pictures (frames, fetched links, files beside the audio) and karaoke zips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TagTestUtil.h"
#include "common/Files.h"
#include "tags/CoverArt.h"
#include "tags/ID3v2Tag.h"
#include "tests/support/ServerProcess.h"

extern char** environ;

using namespace tagtest;
using testsupport::runCommand;

namespace {

// Pictures that know only their size, read from a PNG header; what the loader was given
// is recorded.
struct FakePicture : CoverPicture {
    FakePicture(int w, int h) : w(w), h(h) {}
    int getWidth() const override { return w; }
    int getHeight() const override { return h; }
    int w, h;
};

// Loading a file passes through the in-memory loader under the type "file", so both ways add to
// mimes, while files records the paths. Tests read these lists to see which sources were tried and
// in what order.
struct FakeLoader : CoverPictureLoader {
    std::unique_ptr<CoverPicture> loadFromMemory(const std::string& mime,
                                                 const std::string& bytes) override {
        mimes.push_back(mime);
        // The 24 bytes are the 8-byte signature, the 4-byte chunk length, "IHDR", and the 4-byte
        // width and height. The check must come before the reads below, which go up to index 23; a
        // null result stands for data that is no picture.
        if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return nullptr;
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        // Takes the low two bytes of each big-endian size, which is enough up to 65535. A width of
        // 500 is 0x01F4, so p[18] is 1 and p[19] is 0xF4, giving 256 + 244.
        return std::make_unique<FakePicture>(int(p[18]) << 8 | p[19], int(p[22]) << 8 | p[23]);
    }
    std::unique_ptr<CoverPicture> loadFile(const std::string& path) override {
        files.push_back(path);
        return loadFromMemory("file", readFile(path));
    }
    std::unique_ptr<CoverPicture> scaled(const CoverPicture&, int w, int h) override {
        return std::make_unique<FakePicture>(w, h);
    }
    std::vector<std::string> mimes, files;
};

std::string png(int w, int h) {
    // The explicit length keeps the zero bytes in the literal, which would otherwise end the
    // string right after the signature. With the two sizes added, the result is past the 24 bytes
    // that FakeLoader needs.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be32(uint32_t(w)) +
           be32(uint32_t(h)) + "rest";
}

// Builds an APIC body: encoding 0, the zero-ended MIME type, picture type 3, a zero-ended
// description, then the picture. The literal is split after \x03 because the "de" of "desc" are
// hex digits and would be read as part of the escape.
std::string apic(const std::string& mime, const std::string& picture) {
    return std::string(1, '\0') + mime +
           std::string(
               "\0\x03"
               "desc\0",
               7) +
           picture;
}

// The loader is a global setting that points into this fixture, so it is cleared in TearDown,
// before the member it points to is destroyed.
class CoverArt : public ::testing::Test {
protected:
    void SetUp() override { setCoverPictureLoader(&loader); }
    void TearDown() override { setCoverPictureLoader(nullptr); }
    FakeLoader loader;
    testsupport::TempDir dir;
};

// A static file server on loopback (python3 -m http.server) over one folder.
class FileServer {
public:
    // Port 0 lets the system pick a free port, so parallel runs don't collide. Python names the
    // chosen port in its first line, and -u makes that line arrive at once instead of waiting in a
    // buffer. The number starts six characters after the match, the length of " port "; if the
    // text isn't found, port_ stays 0, which callers have to check.
    explicit FileServer(const std::string& folder) {
        std::string line;
        pid_ = testsupport::startServer({"/usr/bin/python3", "-u", "-m", "http.server", "0",
                                         "--bind", "127.0.0.1", "--directory", folder},
                                        line);
        const size_t at = line.find(" port ");
        if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 6);
    }
    ~FileServer() {
        if (pid_ > 0) {
            // The wait after the signal reaps the child, so no zombie process is left, and returns
            // once the server has ended, before the served folder is removed.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace

TEST_F(CoverArt, FramesInOrderScaledAndCached) {
    CID3v2Tag tag;
    tag.path = dir.file("Song.mp3");
    // The first frame can't be decoded, so the search has to go on to the second rather than give
    // up.
    tag.addFrame(new CID3Frame("APIC", apic("image/jpeg", "not a picture")));
    tag.addFrame(new CID3Frame("APIC", apic("image/png", png(500, 250))));
    CoverPicture* p = tag.getCoverPicture(100, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getWidth(), 100);  // 500 x 250 into 100 x 100
    EXPECT_EQ(p->getHeight(), 50);
    EXPECT_EQ(tag.getCoverPicture(100, 100), p);  // from the cache
    // One load for each APIC frame from the first call; a third entry would mean that the second
    // call had decoded again.
    EXPECT_EQ(loader.mimes.size(), 2u);
    // A size of 0 x 0 asks for the picture unscaled.
    CoverPicture* whole = tag.getCoverPicture(0, 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getWidth(), 500);
}

// The cases cover an upper-case extension, a picture named after the whole audio file name, and
// audio other than MP3. The 64 x 32 picture keeps its size in a 200 x 200 box, so small pictures
// aren't enlarged.
TEST_F(CoverArt, PictureFilesBesideTheAudio) {
    struct Case {
        const char* file;
        const char* audio;
    } cases[] = {{"Song.jpg", "Song.mp3"},
                 {"Song.PNG", "Song.mp3"},
                 {"Song.mp3.png", "Song.mp3"},
                 {"Song.jpeg", "Song.flac"}};
    for (const Case& c : cases) {
        // A new folder for each case, so a picture from an earlier case can't satisfy a later one.
        testsupport::TempDir folder;
        writeFile(folder.file(c.file), png(64, 32));
        CID3v2Tag tag;
        tag.path = folder.file(c.audio);
        CoverPicture* p = tag.getCoverPicture(200, 200);
        ASSERT_NE(p, nullptr) << c.file;
        EXPECT_EQ(p->getWidth(), 64) << c.file;
        EXPECT_EQ(loader.files.back(), folder.file(c.file));
    }
    CID3v2Tag none;
    none.path = dir.file("Nothing.mp3");
    EXPECT_EQ(none.getCoverPicture(10, 10), nullptr);
}

TEST_F(CoverArt, LinksAreFetchedOnlyByTheWorkerWithinLimits) {
    testsupport::TempDir served;
    writeFile(served.file("cover.jpg"), png(40, 20));  // a PNG under a .jpg name
    writeFile(served.file("page.html"), "<html>no picture</html>");
    writeFile(served.file("huge.jpg"), "");
    ASSERT_EQ(truncate(served.file("huge.jpg").c_str(), 1LL << 30), 0);  // 1 GiB, sparse
    FileServer server(served.path());
    ASSERT_GT(server.port(), 0);

    CID3v2Tag tag;
    tag.path = dir.file("Song.mp3");
    tag.setPictureUrl("", server.url("cover.jpg"), 3);
    EXPECT_EQ(tag.getCoverLinks(), std::vector<std::string>{server.url("cover.jpg")});
    EXPECT_EQ(tag.getCoverPicture(100, 100), nullptr);  // nothing fetched on this thread

    // The test plays the worker's part here: it fetches each link and hands the body to the tag
    // under that same link. The picture lookup that follows then finds it without any network
    // access of its own.
    for (const std::string& link : tag.getCoverLinks()) {
        const std::optional<std::string> body = fetchCoverLink(link);
        ASSERT_TRUE(body.has_value());
        tag.setCoverDownload(link, *body);
    }
    CoverPicture* p = tag.getCoverPicture(100, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getWidth(), 40);
    EXPECT_EQ(loader.mimes.back(), "image/png");  // told by the bytes, not by the name

    EXPECT_FALSE(fetchCoverLink(server.url("huge.jpg")).has_value());   // over the size cap
    EXPECT_FALSE(fetchCoverLink(server.url("page.html")).has_value());  // not a picture
    // The file exists and is a real picture, so the refusal must come from the scheme and not from
    // a failed read.
    EXPECT_FALSE(fetchCoverLink("file://" + served.file("cover.jpg")).has_value());
    EXPECT_FALSE(fetchCoverLink("ftp://127.0.0.1/cover.jpg").has_value());
}

namespace {

// A zip of (entry name, contents) pairs, made by Python's zipfile.
void makeZip(const std::string& zip,
             const std::vector<std::pair<std::string, std::string>>& entries,
             const testsupport::TempDir& dir) {
    // The arguments alternate between entry name and part file, and the Python script walks them
    // in pairs. Contents are stored under numbered part names, so a name such as "../../evil.mp3"
    // is never used as a path here. Entry names go inside single quotes in a shell command and so
    // must not contain one.
    std::string args;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string part = dir.file("part" + std::to_string(i));
        writeFile(part, entries[i].second);
        args += " '" + entries[i].first + "' '" + part + "'";
    }
    int status = -1;
    runCommand(
        "/usr/bin/python3 -c \"import sys,zipfile;z=zipfile.ZipFile(sys.argv[1],'w');"
        "a=sys.argv[2:];[z.write(a[i+1],a[i]) for i in range(0,len(a),2)];z.close()\" '" +
            zip + "'" + args,
        &status);
    // A failed ASSERT returns from this helper alone; the calling test carries on.
    ASSERT_EQ(status, 0);
}

size_t entriesIn(const std::string& folder) {
    return std::stoul(runCommand("find '" + folder + "' -mindepth 1 | wc -l"));
}

}  // namespace

TEST(KaraokeZip, ReadsTheAudioEntryAndLeavesNothingBehind) {
    testsupport::TempDir dir;
    const std::string runtime = dir.file("runtime");
    makeDirectory(runtime);
    // Points the runtime folder at an empty one of the test's own, so anything left behind by
    // unpacking can be counted.
    testsupport::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    const std::string mp3 = makeMp3(dir, "song.mp3");
    CID3v2Tag writer;
    writer.setFrameText("TIT2", "Sung", kEncodingUtf8, 0);
    writer.setFrameText("TPE1", "Singer", kEncodingUtf8, 0);
    ASSERT_TRUE(writer.writeToFile(mp3));

    const std::string zip = dir.file("Zip Artist - Zip Title.zip");
    // The graphics entry comes first and the audio has an upper-case extension, so neither taking
    // the first entry nor comparing case exactly would find it.
    makeZip(zip, {{"track/song.cdg", "graphics"}, {"track/Song.MP3", readFile(mp3)}}, dir);
    CID3v2Tag tag;
    EXPECT_TRUE(tag.readFromFile(zip));
    EXPECT_EQ(tag.getFrameText("TIT2"), "Sung");
    EXPECT_EQ(tag.path, zip);
    EXPECT_EQ(entriesIn(runtime), 0u);  // the private folder is gone again

    // Hostile entry names are reduced to their base name inside the private folder.
    const std::string hostile = dir.file("Hostile - Name.zip");
    makeZip(hostile, {{"../../evil.mp3", readFile(mp3)}, {"/abs/evil2.mp3", "x"}}, dir);
    CID3v2Tag h;
    EXPECT_TRUE(h.readFromFile(hostile));
    EXPECT_EQ(h.getFrameText("TIT2"), "Sung");
    // From a folder directly inside runtime, "../../evil.mp3" would land here.
    EXPECT_FALSE(fileExists(dir.file("evil.mp3")));
    EXPECT_FALSE(fileExists(runtime + "/../evil.mp3"));
    EXPECT_FALSE(fileExists("/abs/evil2.mp3"));
    EXPECT_EQ(entriesIn(runtime), 0u);

    // Only graphics: nothing read, only the file-name fill.
    const std::string graphics = dir.file("Only - Graphics.zip");
    makeZip(graphics, {{"a.cdg", "graphics"}, {"b", "x"}}, dir);
    CID3v2Tag g;
    // Calling the zip reader directly shows that it adds no frames itself; the title appears after
    // readFromFile, taken from the part of the file name after " - ".
    EXPECT_FALSE(g.readKaraokeZip(graphics));
    EXPECT_EQ(g.getFrameCount(), 0);
    g.readFromFile(graphics);
    EXPECT_EQ(g.getFrameText("TIT2"), "Graphics");

    // A file that is no zip at all.
    writeFile(graphics, "not a zip");
    EXPECT_FALSE(g.readKaraokeZip(graphics));
}
