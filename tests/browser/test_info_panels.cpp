// The information panels: their texts and boxes through a recording canvas, and their
// look as golden images drawn with the text layer (Liberation Sans stands in for Arial).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "browser/InfoPanels.h"
#include "browser/PictureCanvas.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/browser/RecordingCanvas.h"
#include "tests/gfx/GoldenImage.h"
#include "tests/support/TestSupport.h"
#include "video/CoverPictures.h"
#include "video/Picture.h"

using namespace corvane;
using paneltest::RecordingCanvas;

namespace {

constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

// Gives each test its own folder, tag cache and panels, with the clock held at kNow so that the
// texts about past plays come out the same on each run. The cover loader is shared by the whole
// program, so TearDown takes it out again.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The utc member has set TZ by now, as members are built before SetUp runs. The C library
        // takes the new zone up through tzset; without it the expected clock times could be
        // shifted.
        tzset();
        setCoverPictureLoader(&pictureCoverLoader());
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
        panels.library = cache.get();
        panels.wallSeconds = [] { return kNow; };
    }
    void TearDown() override { setCoverPictureLoader(nullptr); }

    // A 3 s MP3 in folder, tagged by eyeD3 with the given options.
    std::string track(const std::string& folder, const std::string& name, const std::string& tags) {
        std::filesystem::create_directories(dir.file(folder));
        const std::string path = dir.file(folder + "/" + name + ".mp3");
        // Starts at -1 so that a command that reports no status fails the check below instead of
        // passing as 0.
        int status = -1;
        testsupport::runCommand("sox -n -r 44100 -c 1 '" + path + "' synth 3 sine 440 2>&1",
                                &status);
        EXPECT_EQ(status, 0);
        testsupport::runCommand("eyeD3 --quiet --to-v2.3 " + tags + " '" + path + "' 2>&1",
                                &status);
        EXPECT_EQ(status, 0) << tags;
        return path;
    }
    void picture(const std::string& path, const std::string& spec) {
        int status = -1;
        testsupport::runCommand("/usr/bin/convert -size " + spec + " '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << spec;
    }
    // The panel drawn into a picture of the list's size, over the list's panel colour.
    static std::vector<uint32_t> pixels(const Picture& p) {
        std::vector<uint32_t> out(size_t(p.width) * size_t(p.height));
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const uint8_t* px = p.row(y) + x * 4;
                // A pixel is stored as blue, green, red and a fourth byte that is left out here.
                // It is packed as opaque 0xAARRGGBB, so the bytes 20 20 30 give 0xFF302020.
                out[size_t(y) * size_t(p.width) + size_t(x)] =
                    0xFF000000u | uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
            }
        return out;
    }
    // The path line names the test's own temporary folder: it is left out of the golden
    // image (the recorded texts check it).
    static void maskRows(Picture& p, int y1, int y2) { p.fillRect(0, y1, p.width, y2, 0x302020); }
    static std::string golden(const std::string& name) {
        return std::string(CVN_SOURCE_DIR) + "/tests/browser/golden/" + name;
    }

    // The order of these members matters: utc comes first so that the zone is set before anything
    // else is made, and cache comes after dir so that it is destroyed while the folder object
    // still exists.
    testsupport::ScopedEnv utc{"TZ", "UTC"};
    testsupport::TempDir dir{"cvn-panels"};
    std::unique_ptr<TagCache> cache;
    InfoPanels panels;
};

}  // namespace

TEST(InfoPanelRules, PictureSizes) {
    // Both sides count. At height 400 the widths 200, 300, 400 and 500 give 32, 48, 56 and 72,
    // while at width 500 a height of 300 brings 72 down to 56.
    struct Case {
        int w, h, side;
    } cases[] = {{200, 400, 32}, {300, 400, 48}, {500, 300, 56}, {500, 400, 72}, {400, 400, 56}};
    for (const Case& c : cases)
        EXPECT_EQ(InfoPanels::pictureSize(c.w, c.h), c.side) << c.w << "x" << c.h;
}

TEST(InfoPanelRules, LastPlayedAndRatingTexts) {
    testsupport::ScopedEnv utc("TZ", "UTC");
    tzset();
    // The form changes with age: one hour ago shows the time alone, 23 hours ago adds the date and
    // the whole days, and 200 days ago shows the year without a day count. 2 * 86400 + 60 seconds
    // is one minute over two days, hence 22:12 and "2 days ago".
    struct Case {
        int64_t ago;
        const char* text;
    } cases[] = {
        {3600, "21:13"},
        {82800, "11/13 23:13 (0 days ago)"},  // 23 hours: a date, 0 whole days
        {2 * 86400 + 60, "11/12 22:12 (2 days ago)"},
        {200 * 86400, "04/28/2023 22:13"},
    };
    for (const Case& c : cases) EXPECT_EQ(InfoPanels::lastPlayedText(kNow - c.ago, kNow), c.text);
    CID3v2Tag tag;
    EXPECT_EQ(InfoPanels::ratingText(tag.getRating(), tag.getRatingStars()), "No Rating");
    tag.setRating(204);
    // 204 of 255 is exactly 80%, which shows as four stars. A tag without a rating gives words
    // instead of 0%.
    EXPECT_EQ(InfoPanels::ratingText(tag.getRating(), tag.getRatingStars()), "80% ****");
}

// The track panel: texts in their boxes, fonts made once by the zoom of the first drawing,
// and the whole panel as a golden image.
TEST_F(PanelTest, TrackPanel) {
    const std::string cover = dir.file("cover.png");
    picture(cover, "80x80 gradient:yellow-red");
    const std::string path = track(
        "music", "song",
        "-a 'The Artist' -t 'A Title' -A 'An Album' -n 3 -G Rock --recording-date 1999 --bpm 128 "
        "-c 'Nice comment' --publisher 'Label' --add-image '" +
            cover + ":FRONT_COVER'");
    CID3v2Tag* tag = cache->getFileTag(path);
    ASSERT_NE(tag, nullptr);
    tag->reloadIfIncomplete();
    // The length is in milliseconds: 185000 is 185 s, shown as 03:05 below. It takes the place of
    // the real 3 s of the generated file.
    tag->setFrameText("TLEN", "185000", 3, -1);
    tag->setRating(204);
    // 82800 s is 23 hours, the case that shows a date with 0 days.
    tag->lastPlayed = kNow - 82800;
    tag->playCount = 7;
    StoredWaveform wave;
    // Gives 120 bytes with zeros at 0, 40 and 80 and values from 2 to 239 elsewhere (i = 1 gives
    // 3, i = 119 gives 239).
    for (int i = 0; i < 120; ++i)
        wave.waveform.push_back(char(i % 40 == 0 ? 0 : 1 + (i * 2) % 255));
    wave.scale = 1;
    cache->storeWaveform(path, 120, wave);

    RecordingCanvas canvas;
    // The panel is 378 x 378, from 11 to 389 both ways. The positions checked below are counted
    // from these edges, so a new rectangle needs new numbers.
    const PanelRect rect{11, 11, 389, 389};
    panels.drawRowInfoPanel(canvas, tag, rect);
    ASSERT_EQ(canvas.fonts.size(), 3u);
    EXPECT_NE(canvas.fonts[0].find("<size>18</size><bold>yes"), std::string::npos);
    EXPECT_NE(canvas.fonts[2].find("<size>10</size><bold>no"), std::string::npos);
    ASSERT_EQ(canvas.pictures.size(), 1u);
    EXPECT_EQ(canvas.pictures[0], (std::vector<int>{56, 56, 16, 16}));  // P = 56 for 378 x 378
    const paneltest::DrawnText* title = canvas.find("A Title");
    ASSERT_NE(title, nullptr);
    // The title starts 10 to the right of the picture's width counted from the panel edge: 11 + 56
    // + 10 = 77.
    EXPECT_EQ(title->x, 11 + 56 + 10);
    EXPECT_NE(canvas.find("03:05"), nullptr);
    EXPECT_NE(canvas.find("#03"), nullptr);  // eyeD3 writes the track number as "03"
    EXPECT_NE(canvas.find("1999"), nullptr);
    EXPECT_NE(canvas.find("Label"), nullptr);
    EXPECT_NE(canvas.find("128.00"), nullptr);
    EXPECT_NE(canvas.find("11/13 23:13 (0 days ago)"), nullptr);
    EXPECT_NE(canvas.find("80% ****"), nullptr);
    const paneltest::DrawnText* file = canvas.find(path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->ellipsis);
    EXPECT_EQ(file->y, 389 - 19 - 5);  // hm = 16 + 3
    // One fill for each waveform byte, the three zero ones included.
    EXPECT_EQ(canvas.fills.size(), 120u);

    // A zoom change afterwards keeps the fonts.
    panels.zoom = 2;
    // The recorder keeps adding up over both drawings, so a count still at 3 shows that the second
    // one made no new font.
    panels.drawRowInfoPanel(canvas, tag, rect);
    EXPECT_EQ(canvas.fonts.size(), 3u);

    // A new object is needed for the real canvas: panels keeps the fonts it made on the recording
    // canvas, and its zoom is now 2.
    InfoPanels fresh;
    fresh.library = cache.get();
    fresh.wallSeconds = [] { return kNow; };
    Picture surface(400, 400);
    surface.fillRect(0, 0, 400, 400, 0x302020);
    PictureCanvas real(surface);
    fresh.drawRowInfoPanel(real, tag, rect);
    // Blanks the band from 365 to 384, where the path line checked above begins.
    maskRows(surface, 389 - 19 - 5, 389 - 5);
    golden::check(pixels(surface), 400, 400, golden("track_panel.png"), "reference");
}

// The folder panel: its picture, the totals, a common artist and the range of years.
TEST_F(PanelTest, FolderPanel) {
    // The first track has no artist and the third no year. The panel still shows "Same Artist" and
    // 1999-2001, so a missing value does not spoil what the others share.
    track("Best Of", "one", "-t One --recording-date 1999");
    track("Best Of", "two", "-a 'Same Artist' -t Two --recording-date 2001");
    track("Best Of", "three", "-a 'Same Artist' -t Three");
    picture(dir.file("Best Of/Folder.jpg"), "100x100 gradient:blue-green");
    TagCacheDirectory* folder =
        cache->getDirectory(dir.file("Best Of") + "/", false, true, false, 0);
    ASSERT_EQ(folder->getEntryCount(), 3);
    // Three lengths of 61 s add up to 183 s, the 03:03 expected below.
    for (int i = 0; i < 3; ++i) folder->getEntry(i)->setFrameText("TLEN", "61000", 3, -1);

    RecordingCanvas canvas;
    const PanelRect rect{11, 11, 389, 289};
    panels.drawListInfoPanel(canvas, folder, rect);
    ASSERT_EQ(canvas.pictures.size(), 1u);
    EXPECT_EQ(canvas.pictures[0], (std::vector<int>{56, 56, 16, 16}));
    ASSERT_NE(canvas.find("Best Of"), nullptr);
    EXPECT_EQ(canvas.find("Best Of")->x, 11 + 56 + 15);
    EXPECT_NE(canvas.find("3"), nullptr);
    EXPECT_NE(canvas.find("03:03"), nullptr);
    EXPECT_NE(canvas.find("Same Artist"), nullptr);
    EXPECT_NE(canvas.find("1999-2001"), nullptr);
    // No track has an album, so the row is left out together with its caption.
    EXPECT_EQ(canvas.find("Album:"), nullptr);
    // Rows 15 apart, the artist one gap lower.
    EXPECT_EQ(canvas.find("# of items")->y, 11 + 56 + 10);
    EXPECT_EQ(canvas.find("Artist:")->y, 11 + 56 + 10 + 45);

    Picture surface(400, 300);
    surface.fillRect(0, 0, 400, 300, 0x302020);
    PictureCanvas real(surface);
    InfoPanels fresh;
    // This panel object has neither library nor clock set: the folder passed in is enough for the
    // drawing.
    fresh.drawListInfoPanel(real, folder, rect);
    maskRows(surface, 289 - 20, 289 - 4);
    golden::check(pixels(surface), 400, 300, golden("folder_panel.png"), "reference");
}

// A smart list shows its rules, one line a row; a playlist its file times.
TEST_F(PanelTest, SmartListRules) {
    std::filesystem::create_directories(dir.file("lists"));
    const std::string spl = dir.file("lists/Rock.spl");
    // The doubled backslashes leave \n for printf, which writes the two rules as separate lines.
    // The exit status is not looked at here, so a failed write shows up in the text checks below.
    testsupport::runCommand("printf 'TCON is Rock\\nlimit 10\\n' > '" + spl + "'");
    TagCacheDirectory* list = cache->getDirectory(spl, false, true, false, 0);
    RecordingCanvas canvas;
    panels.drawListInfoPanel(canvas, list, PanelRect{11, 11, 300, 300});
    EXPECT_NE(canvas.find("TCON is Rock"), nullptr);
    EXPECT_NE(canvas.find("limit 10"), nullptr);
    EXPECT_NE(canvas.find("Created:"), nullptr);
    EXPECT_NE(canvas.find("Modified:"), nullptr);
    // Without a folder or a tag the call must return false, and the empty rectangle must do no
    // harm.
    EXPECT_FALSE(panels.drawListInfoPanel(canvas, nullptr, PanelRect{}));
    EXPECT_FALSE(panels.drawRowInfoPanel(canvas, nullptr, PanelRect{}));
}
