// The CD+G karaoke engine: its pictures against FFmpeg's own CD+G decoder, the pack
// interpreter's rules, the catch-up to the play position, companion audio, karaoke zips,
// and a deck loading karaoke tracks as engine kind 4.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DrawTestUtil.h"
#include "RecordingDeckOwner.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "engine/deck/CorvanePlayer.h"
#include "tests/fixtures/CdgWriter.h"
#include "tests/support/TestSupport.h"
#include "video/CDGPlayer.h"

namespace {

using cdgfixture::Writer;

constexpr uint32_t kRingFrames = 400000;
// Play frames per CD sector at 44.1 kHz.
constexpr double kSectorFrames = 44100.0 / 75;

bool ffmpeg(const std::string& args) {
    int status = -1;
    testsupport::runCommand("ffmpeg -v error -y " + args + " 2>&1", &status);
    return status == 0;
}

// Companion audio the streaming engine can open: 3 s of a quiet tone.
bool makeAudio(const std::string& path) {
    return ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 '" + path +
                  "'");
}

uint32_t pixel(const Picture& p, int x, int y) {
    return drawtest::pixelAt(p, x, y);
}

// A pixel without its alpha byte: 0xRRGGBB.
uint32_t rgb(const Picture& p, int x, int y) {
    return pixel(p, x, y) & 0xFFFFFFu;
}

bool allBytes(const Picture& p, uint8_t value) {
    const size_t n = size_t(p.width) * size_t(p.height) * 4;
    for (size_t i = 0; i < n; ++i)
        if (p.pixels[i] != value) return false;
    return true;
}

void feed(CDGPlayer& engine, const Writer& w) {
    for (size_t at = 0; at + 24 <= w.bytes.size(); at += 24)
        engine.processPack(reinterpret_cast<const uint8_t*>(w.bytes.data() + at));
}

class CdgPlayerTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"cvn-cdg"};
    std::vector<int16_t> ring = std::vector<int16_t>(size_t(kRingFrames) * 2);

    int open(CDGPlayer& engine, const std::string& path) {
        return engine.openStream(ring.data(), kRingFrames, 13, path, 0, 0);
    }
    // A track and its audio beside it.
    std::string track(const std::string& name, const Writer& w) {
        const std::string cdg = dir.file(name + ".cdg");
        EXPECT_TRUE(w.save(cdg));
        EXPECT_TRUE(makeAudio(dir.file(name + ".wav")));
        return cdg;
    }
};

TEST_F(CdgPlayerTest, PicturesMatchFfmpegsDecoderOnWholeSectors) {
    constexpr int kSectors = 60;
    const Writer w = cdgfixture::readerNeutralTrack(48, kSectors);
    const std::string cdg = track("neutral", w);
    ASSERT_TRUE(ffmpeg("-i '" + cdg + "' -vsync passthrough -pix_fmt rgb24 '" +
                       dir.file("frame%04d.png") + "'"));
    // FFmpeg makes one picture per graphics pack, and every pack is one.
    ASSERT_TRUE(fileExists(dir.file("frame0240.png")));
    ASSERT_FALSE(fileExists(dir.file("frame0241.png")));

    CDGPlayer engine;
    ASSERT_EQ(open(engine, cdg), 0);
    // Forward through jumps (no replay), then backwards through seeks (replay from the
    // start): both must end at the decoder's picture of the sector.
    std::vector<std::pair<int, bool>> steps = {{1, false},  {3, false}, {17, false}, {40, false},
                                               {60, false}, {25, true}, {2, true},   {59, true}};
    for (const auto& [sector, seek] : steps) {
        SCOPED_TRACE("sector " + std::to_string(sector) + (seek ? " after a seek" : ""));
        if (seek)
            engine.seek(sector * kSectorFrames);
        else
            engine.jumpTo(sector * kSectorFrames);
        engine.catchUp();
        EXPECT_EQ(engine.getPackCounter(), sector * 96);
        // After sector n the decoder has drawn packs 0 .. 4n - 1: its picture 4n.
        char name[32];
        std::snprintf(name, sizeof name, "frame%04d.png", sector * 4);
        Picture theirs;
        theirs.loadPngFile(dir.file(name));
        ASSERT_EQ(theirs.width, 300);
        ASSERT_EQ(theirs.height, 216);
        const Picture& ours = engine.getColourLayer();
        int mismatches = 0;
        for (int y = 0; y < 216 && mismatches < 5; ++y)
            for (int x = 0; x < 300 && mismatches < 5; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Ours spreads 4 bits as v x 16, FFmpeg as v x 17.
                    const int a = ours.row(y)[x * 4 + c] / 16;
                    const int b = theirs.row(y)[x * 4 + c] / 17;
                    if (a != b) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " byte " << c << ": " << a
                                      << " vs " << b;
                        ++mismatches;
                    }
                }
    }
}

TEST_F(CdgPlayerTest, PackRules) {
    CDGPlayer engine;
    const Picture& colours = engine.getColourLayer();
    const Picture& indexes = engine.getIndexLayer();
    EXPECT_EQ(engine.getVideoWidth(), 300);
    EXPECT_EQ(engine.getVideoHeight(), 216);
    EXPECT_TRUE(allBytes(colours, 0xFF));
    EXPECT_TRUE(allBytes(indexes, 0xFF));

    // Off the 50 x 18 grid (the fields reach row 31 and column 63), a preset with a repeat
    // count, and packs of other subcode modes: nothing changes.
    Writer ignored;
    for (auto [row, column] : {std::pair{18, 0}, {31, 0}, {0, 50}, {0, 63}, {31, 63}}) {
        ignored.tile(1, 2, row, column, std::vector<uint8_t>(12, 0x2A));
        ignored.tile(1, 2, row, column, std::vector<uint8_t>(12, 0x15), true);
    }
    ignored.memoryPreset(3, 1);
    ignored.memoryPreset(3, 15);
    ignored.other();
    feed(engine, ignored);
    EXPECT_TRUE(allBytes(colours, 0xFF));
    EXPECT_TRUE(allBytes(indexes, 0xFF));

    // Colours start black; a load decodes 0xRGB as r x 16, g x 16, b x 16.
    Writer first;
    first.memoryPreset(5);
    feed(engine, first);
    EXPECT_EQ(pixel(colours, 0, 0), 0xFF000000u);
    EXPECT_EQ(rgb(indexes, 0, 0), 0x050505u);
    Writer w;
    w.colours(false, {0x000, 0xF00, 0x0F0, 0x00F, 0x123, 0x456, 0x789, 0xABC});
    w.colours(true, {0xFED, 0xCBA, 0x987, 0x654, 0x321, 0x0F8, 0x8F0, 0xFFF});
    w.memoryPreset(1);
    feed(engine, w);
    EXPECT_EQ(pixel(colours, 0, 0), 0xFFF00000u);  // red 240, blue 0: BGRA bytes 0,0,F0,FF
    EXPECT_EQ(rgb(indexes, 299, 215), 0x010101u);  // every colour byte of the index layer

    // A tile: bit 5 is the leftmost pixel; row 2, column 3 puts it at (18, 24).
    Writer t;
    t.tile(4, 13, 2, 3, {0x20, 0x01, 0x3F});
    feed(engine, t);
    EXPECT_EQ(rgb(colours, 18, 24), 0x00F080u);  // entry 13 = 0x0F8
    EXPECT_EQ(indexes.row(24)[18 * 4 + 2], 13);
    EXPECT_EQ(indexes.row(24)[19 * 4 + 2], 4);
    EXPECT_EQ(indexes.row(25)[23 * 4 + 2], 13);
    EXPECT_EQ(indexes.row(25)[22 * 4 + 2], 4);
    EXPECT_EQ(rgb(colours, 19, 24), 0x102030u);  // entry 4 = 0x123
    EXPECT_EQ(rgb(colours, 17, 24), 0xF00000u);  // outside the tile: the preset's red

    // XOR: index ^= colour, then the colour of the new index.
    Writer x;
    x.tile(6, 3, 2, 3, {0x20}, true);
    feed(engine, x);
    EXPECT_EQ(indexes.row(24)[18 * 4 + 2], 13 ^ 3);
    EXPECT_EQ(indexes.row(24)[19 * 4 + 2], 4 ^ 6);
    EXPECT_EQ(rgb(colours, 18, 24), 0x80F000u);  // entry 14 = 0x8F0
    EXPECT_EQ(rgb(colours, 19, 24), 0x00F000u);  // entry 2 = 0x0F0

    // A colour load leaves drawn pixels alone; the next preset uses the new colours.
    Writer load;
    load.colours(false, {0x000, 0x00F});
    feed(engine, load);
    EXPECT_EQ(pixel(colours, 0, 0), 0xFFF00000u);
    Writer preset;
    preset.memoryPreset(1);
    feed(engine, preset);
    EXPECT_EQ(pixel(colours, 0, 0), 0xFF0000F0u);

    // A border preset: the outer column of tiles on each side and the outer row.
    Writer border;
    border.borderPreset(2);
    feed(engine, border);
    EXPECT_EQ(rgb(indexes, 5, 100), 0x020202u);
    EXPECT_EQ(rgb(indexes, 6, 100), 0x010101u);
    EXPECT_EQ(rgb(indexes, 100, 11), 0x020202u);
    EXPECT_EQ(rgb(indexes, 100, 12), 0x010101u);
    EXPECT_EQ(rgb(indexes, 294, 100), 0x020202u);
    EXPECT_EQ(rgb(indexes, 293, 100), 0x010101u);
    EXPECT_EQ(rgb(indexes, 100, 204), 0x020202u);
    EXPECT_EQ(rgb(indexes, 100, 203), 0x010101u);
}

TEST_F(CdgPlayerTest, XorBeforeAnyPresetStaysInsideTheColourTable) {
    CDGPlayer engine;
    Writer w;
    w.colours(false, {0x000, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700});
    w.colours(true, {0x800, 0x900, 0xA00, 0xB00, 0xC00, 0xD00, 0xE00, 0xF00});
    w.tile(1, 6, 0, 0, {0x3F}, true);
    feed(engine, w);
    // 0xFF ^ 6 = 0xF9: colour 9; 0xFF ^ 1 = 0xFE (second row): colour 14.
    EXPECT_EQ(engine.getIndexLayer().row(0)[2], 0xF9);
    EXPECT_EQ(rgb(engine.getColourLayer(), 0, 0), 0x900000u);
    EXPECT_EQ(rgb(engine.getColourLayer(), 0, 1), 0xE00000u);
}

TEST_F(CdgPlayerTest, CatchUpFollowsThePlayPosition) {
    Writer w = cdgfixture::readerNeutralTrack(7, 150);
    w.bytes += std::string(10, '\x49');  // a short last pack
    const std::string cdg = track("song", w);
    CDGPlayer engine;
    ASSERT_EQ(open(engine, cdg), 0);
    EXPECT_EQ(engine.getAudioPath(), dir.file("song.wav"));
    EXPECT_EQ(engine.getPackCounter(), 0);

    // One second at 44.1 kHz: 75 sectors, 300 packs.
    engine.jumpTo(44100);
    engine.catchUp();
    EXPECT_EQ(engine.getPackCounter(), 7200);
    // A backward jump (loops, cues) keeps what is shown until the position passes it.
    engine.jumpTo(44099);
    engine.catchUp();
    EXPECT_EQ(engine.getPackCounter(), 7200);
    engine.jumpTo(2.5 * 44100);
    engine.catchUp();
    // The file ends at 150 sectors and 10 bytes: the short pack is skipped.
    EXPECT_EQ(engine.getPackCounter(), int64_t(w.bytes.size()) + 14);

    // A seek back replays from the start and shows what a fresh engine shows there, also
    // when a frame being rendered holds the seek back until the next one: the draw must not
    // replay up to the old position meanwhile.
    {
        std::mutex m;
        std::condition_variable cv;
        bool held = false, done = false;
        std::thread frame([&] {
            ScopedLock render(engine.getRenderLock());
            std::unique_lock<std::mutex> lock(m);
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return done; });
        });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return held; });
        }
        engine.seek(44099);
        engine.catchUp();
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        frame.join();
    }
    EXPECT_EQ(engine.getPackCounter(), 74 * 96);
    engine.catchUp();
    EXPECT_EQ(engine.getPackCounter(), 74 * 96);
    CDGPlayer fresh;
    const Writer head{w.bytes.substr(0, 74 * 96)};
    feed(fresh, head);
    EXPECT_EQ(
        std::memcmp(engine.getColourLayer().pixels, fresh.getColourLayer().pixels, 300 * 216 * 4),
        0);
    EXPECT_EQ(
        std::memcmp(engine.getIndexLayer().pixels, fresh.getIndexLayer().pixels, 300 * 216 * 4), 0);
}

TEST_F(CdgPlayerTest, DrawsFittedWithSquarePixels) {
    Writer w;
    w.colours(false, {0x000, 0xF00, 0x0F0});
    w.memoryPreset(1);
    w.tile(2, 2, 0, 0, {});
    for (int i = 0; i < 3 * 75; ++i) w.other();
    const std::string cdg = track("draw", w);
    CDGPlayer engine;
    ASSERT_EQ(open(engine, cdg), 0);
    engine.jumpTo(44100);
    auto device = drawtest::referenceDevice();
    // Twice as wide as the picture's shape: 300 x 216 drawn in the middle of 600 x 216.
    drawtest::Target t(*device, 600, 216);
    engine.drawVideo(&t.picture, 0, 0, 600, 216, 1, nullptr, 0);
    EXPECT_EQ(t.at(100, 100), 0xFF000000u);  // the cleared side bar
    EXPECT_EQ(t.at(300, 100), 0xFFF00000u);  // red
    EXPECT_EQ(t.at(152, 2), 0xFF00F000u);    // the green tile at the picture's corner
    EXPECT_EQ(t.at(500, 100), 0xFF000000u);
    engine.releaseTextures();
}

TEST_F(CdgPlayerTest, CompanionAudioOrder) {
    struct Case {
        std::vector<std::string> beside;
        std::string chosen;  // empty: none
    } cases[] = {
        {{"mp3", "wav"}, "mp3"},          // mp3 comes first
        {{"flac"}, "flac"},               // the last in the order, alone
        {{"aif"}, ""},                    // not a companion kind
        {{"wav", "m4a", "ogg"}, "ogg"},   // ogg before mp4, m4a, wav
        {{"flac", "mp4", "wma"}, "wma"},  // wma second
        {{"m4a", "mp4"}, "mp4"},
        {{"WAV", "MP3"}, "MP3"},   // upper-case kinds count as well
        {{"Mp3"}, ""},             // mixed case does not
        {{"|mp3", "wma"}, "wma"},  // a pipe ("|") is passed over: reading it would wait
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string base = dir.file("t" + std::to_string(n++) + ".");
        ASSERT_TRUE(writeFileAtomic(base + "cdg", std::string(96, '\0')));
        for (const std::string& e : c.beside) {
            if (e[0] == '|')
                ASSERT_EQ(mkfifo((base + e.substr(1)).c_str(), 0600), 0);
            else
                ASSERT_TRUE(writeFileAtomic(base + e, "x"));
        }
        EXPECT_EQ(CDGPlayer::findCompanionAudio(base + "cdg"),
                  c.chosen.empty() ? std::string() : base + c.chosen)
            << base;
    }
    CDGPlayer engine;
    EXPECT_EQ(open(engine, dir.file("t2.cdg")), -1);
    // A missing .cdg with its audio present cannot be shown.
    ASSERT_TRUE(makeAudio(dir.file("gone.mp3")));
    EXPECT_EQ(open(engine, dir.file("gone.cdg")), -1);
}

class CdgZipTest : public CdgPlayerTest {
protected:
    // A zip of files made in dir under the given entry names.
    std::string zip(const std::string& name, const std::vector<std::string>& entries) {
        std::string list;
        for (const std::string& e : entries) list += " '" + e + "'";
        int status = -1;
        testsupport::runCommand(
            "cd '" + dir.file("") + "' && zip -q '" + name + "'" + list + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        return dir.file(name);
    }
    void song(const std::string& folder, const std::string& audio) {
        if (!folder.empty()) makeDirectories(dir.file(folder));
        const std::string prefix = folder.empty() ? "" : folder + "/";
        Writer w;
        w.colours(false, {0x000, 0xF00});
        w.memoryPreset(1);
        ASSERT_TRUE(w.save(dir.file(prefix + "song.cdg")));
        ASSERT_TRUE(makeAudio(dir.file(prefix + "song." + audio)));
    }
};

TEST_F(CdgZipTest, TwoDecksKeepTheirOwnExtractedFiles) {
    song("karaoke", "mp3");
    const std::string path = zip("k.zip", {"karaoke/song.cdg", "karaoke/song.mp3"});
    CDGPlayer one;
    auto two = std::make_unique<CDGPlayer>();
    ASSERT_EQ(open(one, path), 0);
    ASSERT_EQ(open(*two, path), 0);
    const std::string folderOne = one.getTemporaryFolder(), folderTwo = two->getTemporaryFolder();
    ASSERT_FALSE(folderOne.empty());
    ASSERT_NE(folderOne, folderTwo);
    // Extracted flat, without the zip's folder.
    EXPECT_EQ(one.getTemporaryFiles(),
              (std::vector<std::string>{folderOne + "/song.cdg", folderOne + "/song.mp3"}));
    EXPECT_EQ(one.getAudioPath(), folderOne + "/song.mp3");
    for (const std::string& f : one.getTemporaryFiles()) EXPECT_TRUE(fileExists(f)) << f;

    one.close();
    EXPECT_FALSE(fileExists(folderOne));
    EXPECT_TRUE(one.getTemporaryFiles().empty());
    EXPECT_TRUE(fileExists(folderTwo + "/song.cdg"));
    EXPECT_TRUE(fileExists(folderTwo + "/song.mp3"));
    // Reopening the other engine first removes the files of its previous track, and
    // destroying it removes those of the current one.
    ASSERT_EQ(open(*two, path), 0);
    EXPECT_NE(two->getTemporaryFolder(), folderTwo);
    EXPECT_FALSE(fileExists(folderTwo));
    const std::string last = two->getTemporaryFolder();
    EXPECT_TRUE(fileExists(last + "/song.cdg"));
    two.reset();
    EXPECT_FALSE(fileExists(last));
}

TEST_F(CdgZipTest, EntryChoice) {
    song("", "mp4");
    ASSERT_TRUE(makeAudio(dir.file("other.mp3")));
    ASSERT_TRUE(writeFileAtomic(dir.file("notes.txt"), "lyrics by"));
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        int result;
        std::string audio;  // file name of the audio played
    } cases[] = {
        {"video.zip", {"song.cdg", "song.mp4"}, 0, "song.mp4"},  // a video entry as the audio
        {"named.zip", {"other.mp3", "song.cdg"}, 0, "other.mp3"},
        {"one.zip", {"song.cdg"}, -1, ""},  // fewer than two entries
        {"nocdg.zip", {"other.mp3", "notes.txt"}, -1, ""},
        {"noaudio.zip", {"song.cdg", "notes.txt"}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = zip(c.name, c.entries);
        CDGPlayer engine;
        EXPECT_EQ(open(engine, path), c.result);
        if (c.result == 0) {
            EXPECT_EQ(engine.getAudioPath(), engine.getTemporaryFolder() + "/" + c.audio);
        } else {
            // A failed open leaves nothing behind.
            EXPECT_TRUE(engine.getTemporaryFolder().empty());
            EXPECT_TRUE(engine.getTemporaryFiles().empty());
        }
    }
}

TEST_F(CdgZipTest, AnEntryPastItsCapIsNotExtracted) {
    // A zip bomb from the fuzz corpus: a CD+G entry and an audio entry that inflates to
    // 256 MiB and a byte from a few hundred bytes. The audio is not extracted, so the
    // track has none; before, the whole of it was written to the temporary folder.
    const std::string path = dir.file("bomb.zip");
    std::filesystem::copy_file(
        std::string(CVN_SOURCE_DIR) + "/tests/fuzz/corpus/karaokezip/audio-bomb.zip", path);
    static std::string logged;
    logged.clear();
    setLogSink([](const std::string& line) { logged += line + "\n"; });
    CDGPlayer engine;
    EXPECT_EQ(open(engine, path), -1);
    setLogSink(nullptr);
    EXPECT_NE(logged.find("song.mp3 is 268435456 bytes or larger; not extracted"),
              std::string::npos)
        << logged;
    EXPECT_TRUE(engine.getTemporaryFolder().empty());
}

struct KaraokeOwner : RecordingDeckOwner {
    KaraokeOwner() {
        make = [](int kind) -> Player* { return kind == kEngineCdg ? new CDGPlayer() : nullptr; };
    }
};

TEST_F(CdgZipTest, ADeckLoadsKaraokeAsKindFourAndDrawsIt) {
    song("", "mp3");
    const std::string path = zip("deck.zip", {"song.cdg", "song.mp3"});
    auto device = drawtest::referenceDevice();
    KaraokeOwner owner;
    std::string folder;
    {
        CorvanePlayer deck(&owner, 0);
        deck.loadSong(dir.file("song.cdg"), false, false, false);
        EXPECT_EQ(deck.engineKind.get(), kEngineCdg);
        EXPECT_TRUE(owner.logged(" ms after opening song (pt=4, result=0)"));
        auto* engine = dynamic_cast<CDGPlayer*>(deck.getEngine());
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->getAudioPath(), dir.file("song.mp3"));

        deck.loadSong(path, false, false, false);
        EXPECT_EQ(deck.engineKind.get(), kEngineCdg);
        folder = engine->getTemporaryFolder();
        EXPECT_TRUE(fileExists(folder + "/song.mp3"));
        // The deck draws the karaoke picture: white until the position passes the first
        // sector, then the red of the track's preset.
        drawtest::Target t(*device, 300, 216);
        deck.drawVideoFrame(&t.picture, 0, 0, 300, 216, 1, 0);
        EXPECT_EQ(t.at(150, 100), 0xFFFFFFFFu);
        engine->jumpTo(44100);
        deck.drawVideoFrame(&t.picture, 0, 0, 300, 216, 1, 0);
        EXPECT_EQ(t.at(150, 100), 0xFFF00000u);
        engine->releaseTextures();
    }
    EXPECT_FALSE(fileExists(folder));
}

}  // namespace
