// The karaoke next-up picture over a real automix list: tracks made by sox and tagged by
// eyeD3, singers in the list's entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/KaraokeNextUp.h"
#include "browser/PictureCanvas.h"
#include "library/TagCacheDirectory.h"
#include "tests/browser/AutomixRig.h"
#include "tests/browser/RecordingCanvas.h"
#include "tests/gfx/GoldenImage.h"
#include "video/Picture.h"

using namespace corvane;
using paneltest::RecordingCanvas;

namespace {

struct NextUpRig {
    NextUpRig() {
        nextUp.clockMs = [this] { return now; };
        nextUp.deckOneTrack = [this] { return deckOne; };
        nextUp.skinFontDescription = [this](const std::string& name) {
            return name == "karaokefont" ? skinFont : std::string();
        };
        nextUp.addSkinFont = [this](const std::string& d) { addedFonts.push_back(d); };
    }
    // A list of n tracks "Artist i - Title i"; singers by entry (empty: none).
    std::vector<std::string> list(int n, const std::vector<std::string>& singers) {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) paths.push_back(trackOf(i));
        rig.playlist(paths);
        TagCacheDirectory* folder = rig.automix.getAutomixSource();
        EXPECT_EQ(folder->getEntryCount(), n);
        for (size_t i = 0; i < singers.size(); ++i)
            if (!singers[i].empty()) folder->setEntryText(int(i), singers[i]);
        return paths;
    }
    std::string trackOf(int i) {
        const std::string path = rig.dir.file("k" + std::to_string(i) + ".mp3");
        int status = -1;
        testsupport::runCommand("sox -n -r 8000 -c 1 '" + path + "' synth 0.1 sine 440 2>&1",
                                &status);
        EXPECT_EQ(status, 0);
        testsupport::runCommand("eyeD3 --quiet -a 'Artist " + std::to_string(i) + "' -t 'Title " +
                                    std::to_string(i) + "' '" + path + "' 2>&1",
                                &status);
        EXPECT_EQ(status, 0);
        return path;
    }
    void recordInto(RecordingCanvas*& canvas) {
        nextUp.makeCanvas = [&canvas](Picture&) {
            auto c = std::make_unique<RecordingCanvas>();
            canvas = c.get();
            return std::unique_ptr<PanelCanvas>(std::move(c));
        };
    }

    automixtest::AutomixRig rig;
    KaraokeNextUp nextUp{rig.automix};
    double now = 50000;
    std::string deckOne;
    std::string skinFont;
    std::vector<std::string> addedFonts;
};

std::vector<std::string> songLines(const RecordingCanvas& c) {
    std::vector<std::string> out;
    for (const auto& t : c.texts)
        if (!t.alignRight) out.push_back(t.text);
    return out;
}

}  // namespace

// The entries after deck 1's track, without wrapping to the list's start; the picture is
// redrawn at most once a second.
TEST(KaraokeNextUp, ComingEntriesOncePerSecond) {
    NextUpRig r;
    const auto paths = r.list(3, {});
    r.deckOne = paths[0];
    RecordingCanvas* canvas = nullptr;
    r.recordInto(canvas);
    r.nextUp.drawKaraokeNextUp();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(songLines(*canvas),
              (std::vector<std::string>{"Artist 1 - Title 1", "Artist 2 - Title 2"}));
    ASSERT_EQ(canvas->fills.size(), 1u);
    EXPECT_EQ(canvas->fills[0], (std::vector<int>{0, 0, 1024, 576, 0x800000}));
    EXPECT_EQ(canvas->texts[1].y, 64);
    // Without a singer the line takes the full width.
    EXPECT_EQ(canvas->texts[0].x, 10);
    EXPECT_EQ(canvas->texts[0].width, 1024 - 30);
    EXPECT_TRUE(canvas->texts[0].ellipsis);
    EXPECT_EQ(r.rig.automix.index, -1);  // automix's own position did not move

    r.now += 500;
    r.nextUp.drawKaraokeNextUp();
    EXPECT_EQ(canvas->fills.size(), 1u);
    r.now += 500;
    r.nextUp.drawKaraokeNextUp();
    EXPECT_EQ(canvas->fills.size(), 2u);
    EXPECT_TRUE(r.nextUp.getPicture()->dirty);
}

// A singer is drawn at the right, as wide as it measures but never wider than 974 pixels;
// the song line gives way to it.
TEST(KaraokeNextUp, SingerOnTheRight) {
    NextUpRig r;
    const std::string wide(120, 'W');  // 1200 pixels by the recording canvas
    r.list(3, {"", "Ann", wide});
    RecordingCanvas* canvas = nullptr;
    r.recordInto(canvas);
    r.nextUp.drawKaraokeNextUp();
    ASSERT_NE(canvas, nullptr);
    const paneltest::DrawnText* ann = canvas->find("Ann");
    ASSERT_NE(ann, nullptr);
    EXPECT_TRUE(ann->alignRight);
    EXPECT_EQ(ann->width, 30);
    EXPECT_EQ(ann->x, 1024 - 10 - 30);
    const paneltest::DrawnText* cut = canvas->find(wide);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->width, 974);
    EXPECT_EQ(cut->x, 40);
    const paneltest::DrawnText* third = canvas->find("Artist 2 - Title 2");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->width, 1024 - 30 - 974);
}

// A skin with its own "karaokefont" keeps it; one without gets Arial at size 48.
TEST(KaraokeNextUp, KaraokeFont) {
    for (bool own : {false, true}) {
        NextUpRig r;
        r.list(1, {});
        if (own) r.skinFont = "<name>karaokefont</name><face>Serif</face><size>30</size>";
        RecordingCanvas* canvas = nullptr;
        r.recordInto(canvas);
        r.nextUp.drawKaraokeNextUp();
        ASSERT_NE(canvas, nullptr);
        ASSERT_EQ(canvas->fonts.size(), 1u);
        if (own) {
            EXPECT_TRUE(r.addedFonts.empty());
            EXPECT_EQ(canvas->fonts[0], r.skinFont);
        } else {
            ASSERT_EQ(r.addedFonts.size(), 1u);
            EXPECT_EQ(r.addedFonts[0], "<name>karaokefont</name><size>48</size><face>Arial</face>");
            EXPECT_EQ(canvas->fonts[0], r.addedFonts[0]);
        }
    }
}

// Five lines of a longer list, in the shuffle order automix plays, drawn with the text
// layer.
TEST(KaraokeNextUp, FiveLinesGolden) {
    NextUpRig r;
    r.list(7, {"Ann", "", "Bob the Builder", "", "Cleo", "", "Dee"});
    r.nextUp.drawKaraokeNextUp();
    Picture* p = r.nextUp.getPicture();
    ASSERT_NE(p, nullptr);
    std::vector<uint32_t> pixels(size_t(p->width) * size_t(p->height));
    for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x) {
            const uint8_t* px = p->row(y) + x * 4;
            pixels[size_t(y) * size_t(p->width) + size_t(x)] =
                0xFF000000u | uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
        }
    golden::check(pixels, p->width, p->height,
                  std::string(CVN_SOURCE_DIR) + "/tests/browser/golden/next_up.png", "reference");

    // With shuffle the lines follow automix's order.
    NextUpRig s;
    const auto paths = s.list(4, {});
    s.rig.automix.shuffle = true;
    s.rig.automix.seedShuffle(3);
    const std::string first =
        s.rig.automix.nextAutomixTrack("", true, nullptr, nullptr, 1, false, nullptr);
    s.deckOne = first;
    RecordingCanvas* canvas = nullptr;
    s.recordInto(canvas);
    s.nextUp.drawKaraokeNextUp();
    std::vector<std::string> expected;
    for (int i = 1; i < 4; ++i) {
        const int entry = s.rig.automix.order[size_t(i)];
        expected.push_back("Artist " + std::to_string(entry) + " - Title " + std::to_string(entry));
    }
    EXPECT_EQ(songLines(*canvas), expected);
    EXPECT_EQ(s.rig.automix.index, 0);
}
