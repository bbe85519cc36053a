// Character displays: segment patterns, segment texts with scrolling on the test's
// clock, and the HID report layout of the screen displays.
#include <gtest/gtest.h>

#include "controllers/HIDDevice.h"
#include "tests/controllers/MatchingRig.h"

using namespace corvane;
using controllertest::MatchingRig;

namespace {

using Bytes = std::vector<uint8_t>;

// A HID device whose output reports are captured.
struct ScreenRig {
    // The callback captures this, so the rig must stay where it was built. It answers true for
    // each report, so the display code sees every write succeed.
    explicit ScreenRig(const std::string& blocks) : rig(blocks, "HID") {
        rig.device->writeOutputReport = [this](const Bytes& report) {
            reports.push_back(report);
            return true;
        };
    }
    HIDDisplay& display(size_t i = 0) { return *rig.device->displays.at(i); }
    MatchingRig rig;
    std::vector<Bytes> reports;
};

// Text as UTF-16 little-endian bytes with the two closing zero bytes.
void appendWide(Bytes& out, const std::string& ascii) {
    // Each character becomes its own byte followed by a zero high byte, which holds for ASCII
    // only. A text of n characters gives 2n + 2 bytes, so "HELLO" gives 12.
    for (char c : ascii) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
}

}  // namespace

TEST(CharacterDisplay, SegmentPatternTokens) {
    MatchingRig rig(
        "<CHARACTER-MAPPING><name>one</name><shortcut>a</shortcut></CHARACTER-MAPPING>"
        "<CHARACTER-MAPPING><name>two</name><shortcut>B</shortcut></CHARACTER-MAPPING>"
        "<CHARACTER-DISPLAY><name>d</name></CHARACTER-DISPLAY>");
    HIDDisplay& d = *rig.device->displays.at(0);
    BytePattern p;
    // Lower-case hex is not read here; an "X" token links mappings in the order met.
    d.parseSegmentBytes("0a 0A VV VS VT VH VL 3P XA Xb XA 7 B0x F0", p);
    // Fourteen tokens give twelve values. "0a" is read as 0 while "0A" is 10, and "7" and "B0x"
    // add nothing. Link tokens count down from -8 in the order met: XA is -8, Xb is -9, and the
    // second XA reuses -8. The shortcut compare ignores case, since XA finds "a" and Xb finds "B".
    EXPECT_EQ(p.values, (std::vector<int32_t>{0, 10, -1, -2, -3, -4, -5, -243, -8, -9, -8, 240}));
    ASSERT_EQ(d.mappings.size(), 2u);
    EXPECT_EQ(d.mappings[0]->name, "one");
}

TEST(CharacterDisplay, ScrollsForwardRestsAndBack) {
    MatchingRig rig(
        "<CHARACTER-DISPLAY><name>d</name><allowscrolling>yes</allowscrolling>"
        "<segment><pos>0</pos><len>8</len></segment></CHARACTER-DISPLAY>");
    HIDDisplay& d = *rig.device->displays.at(0);
    // The length comes from the segment's len. The offsets below depend on it, because the scroll
    // distance is the text length minus this, 12 - 8 = 4.
    ASSERT_EQ(d.displayLength, 8);
    // 12 bytes on 8 characters: diff 4, one step every 600 ms, updated every 100 ms.
    const std::string text = "ABCDEFGHIJKL";
    // Offset of the first shown character, one entry per 600 ms step. It climbs to 4, stays there
    // for steps 4 to 7, walks back to 0 at step 11, rests there through step 17, and starts again
    // at step 18.
    const int expectedFrom[] = {0, 1, 2, 3, 4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    const double start = rig.skin.now;
    for (int step = 0; step < int(std::size(expectedFrom)); ++step)
        for (int tick = 0; tick < 6; ++tick) {
            // The time is worked out from start instead of being added up, and sendText is
            // repeated with the same text at each tick, since scrolling moves on only through
            // these calls.
            rig.skin.now = start + step * 600 + tick * 100;
            d.sendText(text, 0, 1);
            // Index 1 is the third argument of sendText. lastShown keeps the rest of the text from
            // the offset and does not cut it to the display's 8 characters: at offset 0 it is all
            // 12, at offset 4 it is "EFGHIJKL". One wrong step would shift those after it, so the
            // test stops at the first.
            ASSERT_EQ(d.lastShown[1], text.substr(size_t(expectedFrom[step])))
                << "step " << step << " tick " << tick;
        }
    // 20 bytes: diff 12, a step every 250 ms.
    const std::string longer = "ABCDEFGHIJKLMNOPQRST";
    // A different text starts again at offset 0, whatever the scroll position of the one before
    // and although the clock is set back.
    rig.skin.now = 0;
    d.sendText(longer, 0, 1);
    for (double t : {50.0, 100.0, 249.0}) {
        rig.skin.now = t;
        d.sendText(longer, 0, 1);
        EXPECT_EQ(d.lastShown[1], longer);
    }
    rig.skin.now = 250;
    d.sendText(longer, 0, 1);
    EXPECT_EQ(d.lastShown[1], longer.substr(1));
    // The offset follows elapsed time, not the number of calls: 760 / 250 gives 3 whole steps, so
    // one call jumps from offset 1 to 3.
    rig.skin.now = 760;
    d.sendText(longer, 0, 1);
    EXPECT_EQ(d.lastShown[1], longer.substr(3));
    // A text that fits never scrolls.
    d.sendText("SHORT", 0, 1);
    rig.skin.now = 5000;
    d.sendText("SHORT", 0, 1);
    EXPECT_EQ(d.lastShown[1], "SHORT");
}

TEST(CharacterDisplay, CdjScreenLinesInReports) {
    ScreenRig screen("<CHARACTER-DISPLAY><name>screen1</name><type>CDJ</type></CHARACTER-DISPLAY>");
    screen.display().sendText("HELLO", 2, 0);
    ASSERT_EQ(screen.reports.size(), 1u);
    Bytes data{0, 2 + 17};
    appendWide(data, "HELLO");
    for (uint8_t line = 1; line < 6; ++line) data.insert(data.end(), {line, 0, 0, 0});
    // A report is 65 bytes: 7 in front and 58 of data. Bytes 5 and 6 hold the chunk's number,
    // counted from 1, and the number of chunks. What the data does not fill stays zero in this
    // first report.
    Bytes expected(65, 0);
    expected[1] = 0x11;
    expected[2] = 0x70;
    expected[5] = 1;
    expected[6] = 1;
    std::copy(data.begin(), data.end(), expected.begin() + 7);
    EXPECT_EQ(screen.reports[0], expected);
    // The same text again sends nothing.
    screen.display().sendText("HELLO", 2, 0);
    EXPECT_EQ(screen.reports.size(), 1u);

    // 200 bytes are cut to 127: 2 + 254 + 2 bytes for line 0 and 4 for each other line
    // make 278 bytes, five chunks of 58 with 46 in the last.
    screen.reports.clear();
    screen.display().sendText(std::string(200, 'a'), 0, 0);
    ASSERT_EQ(screen.reports.size(), 5u);
    for (size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(screen.reports[n][5], n + 1);
        EXPECT_EQ(screen.reports[n][6], 5);
    }
    // The last chunk leaves the tail of the one before in place.
    EXPECT_TRUE(std::equal(screen.reports[4].begin() + 7 + 46, screen.reports[4].end(),
                           screen.reports[3].begin() + 7 + 46));
    EXPECT_EQ(screen.reports[4][7 + 45], 0) << "line 5's closing zero";
    EXPECT_EQ(screen.reports[4][7 + 42], 5) << "line 5's number";
}

TEST(CharacterDisplay, ScreenNameMustNameOneOfItsLines) {
    ScreenRig screen(
        "<CHARACTER-DISPLAY><name>screen7</name><type>cdj</type></CHARACTER-DISPLAY>"
        "<CHARACTER-DISPLAY><name>line</name><type>cdj900</type></CHARACTER-DISPLAY>"
        "<CHARACTER-DISPLAY><name>line5</name><type>cdj900</type></CHARACTER-DISPLAY>");
    // Counted after construction, so lines logged while the definition was read do not matter.
    const size_t logged = screen.rig.skin.log.size();
    for (size_t i = 0; i < 3; ++i) screen.display(i).sendText("X", 0, 0);
    // The second round uses another text so that the silence cannot come from the check for
    // repeated text. Three log lines for six calls show that each display complains once.
    for (size_t i = 0; i < 3; ++i) screen.display(i).sendText("Y", 0, 0);
    EXPECT_TRUE(screen.reports.empty());
    EXPECT_EQ(screen.rig.skin.log.size(), logged + 3);
    EXPECT_TRUE(screen.rig.device->screenLines.empty());
}

TEST(CharacterDisplay, Cdj900MarksItsSecondLine) {
    ScreenRig screen("<CHARACTER-DISPLAY><name>line3</name><type>cdj900</type></CHARACTER-DISPLAY>");
    screen.display().sendText("AB", 1, 3);
    ASSERT_EQ(screen.reports.size(), 1u);
    const Bytes data{0, 18, 0, 0, 1, 0, 0, 0, 2, 128, 'A', 0, 'B', 0, 0, 0, 3, 0, 0, 0};
    EXPECT_TRUE(std::equal(data.begin(), data.end(), screen.reports[0].begin() + 7));
}

TEST(CharacterDisplay, Cdj2OneLineReports) {
    ScreenRig screen("<CHARACTER-DISPLAY><name>line2</name><type>cdj2</type></CHARACTER-DISPLAY>");
    screen.display().sendText("HI", 0, 0);
    ASSERT_EQ(screen.reports.size(), 1u);
    Bytes expected(65, 0);
    expected[1] = 3;
    expected[2] = 0x60;
    // Chunk number and chunk count share one byte, number times 16 plus count, so 1 of 1 is 17.
    // Data starts at byte 5 here, not 7.
    expected[3] = 1 * 16 + 1;
    const Bytes data{'H', 0, 'I', 0, 0, 0};
    std::copy(data.begin(), data.end(), expected.begin() + 5);
    EXPECT_EQ(screen.reports[0], expected);

    // 70 bytes are cut to 62: 126 bytes, four chunks of 32.
    screen.reports.clear();
    std::string text;
    // The letters repeat every 26 while a chunk holds 16 characters, so swapped or repeated chunks
    // would show up in the comparison.
    for (int i = 0; i < 70; ++i) text += char('A' + i % 26);
    screen.display().sendText(text, 0, 0);
    ASSERT_EQ(screen.reports.size(), 4u);
    Bytes all;
    for (size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(screen.reports[n][3], (n + 1) * 16 + 4);
        all.insert(all.end(), screen.reports[n].begin() + 5, screen.reports[n].begin() + 37);
    }
    Bytes wide;
    appendWide(wide, text.substr(0, 62));
    // Only the 126 bytes of text are compared. Four chunks of 32 make 128, and the last two bytes
    // are left open.
    EXPECT_TRUE(std::equal(wide.begin(), wide.end(), all.begin()));
}

TEST(CharacterDisplay, Cdj900PausesAfterAText) {
    ScreenRig screen("<CHARACTER-DISPLAY><name>line1</name><type>cdj900</type></CHARACTER-DISPLAY>");
    const double start = screen.rig.skin.now;
    screen.display().sendText("A", 0, 0);
    ASSERT_EQ(screen.reports.size(), 1u);
    screen.rig.skin.now = start + 29;
    screen.display().sendText("B", 0, 0);
    EXPECT_EQ(screen.reports.size(), 1u) << "within the pause";
    screen.rig.skin.now = start + 30;
    // The text refused at 29 ms must not be remembered as shown, or this call would count as a
    // repeat and send nothing.
    screen.display().sendText("B", 0, 0);
    ASSERT_EQ(screen.reports.size(), 2u);
    EXPECT_EQ(screen.reports[1][9], 'B') << "line 0: number, deck + 17, then the text";
}

TEST(CharacterDisplay, TabChangeClearsDisplaysThatAskForIt) {
    MatchingRig rig(
        "<CHARACTER-DISPLAY><name>d</name><refreshontabchange>yes</refreshontabchange>"
        "<segment><pos>0</pos><len>4</len></segment></CHARACTER-DISPLAY>"
        "<CHARACTER-DISPLAY><name>e</name>"
        "<segment><pos>0</pos><len>4</len></segment></CHARACTER-DISPLAY>"
        "<tabs><tab><name>one</name>"
        "<output><type>text</type><value>title</value><display>d</display></output>"
        "<output><type>text</type><value>title</value><display>e</display></output>"
        "</tab></tabs>");
    HIDDisplay& refreshed = *rig.device->displays.at(0);
    HIDDisplay& kept = *rig.device->displays.at(1);
    refreshed.sendText("SONG", 1, 1);
    kept.sendText("SONG", 1, 1);
    // Both displays hold the same text and are used by the same tab. They differ only in
    // refreshontabchange, so that setting alone decides which one forgets its text.
    rig.device->groups.back()->setCurrentTab(1, 0);
    EXPECT_EQ(refreshed.lastShown[1], "");
    EXPECT_EQ(kept.lastShown[1], "SONG");
}
