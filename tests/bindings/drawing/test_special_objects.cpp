// The application's drawing hooks on a real main object: how many players a value
// addresses, which objects are drawable, the pitch slider's inversion, when each special
// object is marked for drawing again on the injected clock, and the disc's mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bindings/drawing/CorvaneDrawing.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "skin/SkinFont.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"
#include "video/CoverPictures.h"
#include "tests/bindings/ValueRig.h"
#include "tests/skin_ui/DrawRig.h"
#include "tests/skin_ui/ObjectRig.h"

namespace {

using valuetest::ValueRig;
using namespace corvane::appvalues;

TEST(SpecialObjects, PlayerCountsAndDrawability) {
    ValueRig rig;
    for (int32_t id : {14, 160, 171, 172, 173, 246}) EXPECT_EQ(rig.ui->getPlayerCount(id), 8) << id;
    for (int32_t id : {158, 159, 50, 113}) EXPECT_EQ(rig.ui->getPlayerCount(id), 4) << id;
    auto dropbox = objectrig::object(19, 0, objectrig::rect(0, 0, 10, 10));
    dropbox->value = kDropbox;
    EXPECT_FALSE(rig.ui->isObjectDrawable(dropbox.get()));
    dropbox->value = kWaveformLocal;
    EXPECT_TRUE(rig.ui->isObjectDrawable(dropbox.get()));
}

TEST(SpecialObjects, AVerticalPitchSliderIsDrawnInverted) {
    ValueRig rig;
    drawrig::Rig target;
    ASSERT_TRUE(target.open(false, 40, 120, 0xFF000000u));
    struct Case {
        int32_t value;
        int vertical;
        bool inverted;
    } cases[] = {{kPitch, 1, true}, {kPitchTo, 1, true}, {kPitch, 0, false}, {kVolumeMaster, 1, false}};
    for (const Case& c : cases) {
        auto slider = objectrig::object(3, 0, objectrig::rect(0, 0, 20, 100, c.vertical));
        slider->value = c.value;
        rig.ui->drawObject(*target.device, slider.get(), 0, nullptr);
        EXPECT_EQ(slider->invert, c.inverted) << c.value << " " << c.vertical;
    }
}

// Each pass: advance the clock, run updateObjectState, read and clear the dirty flag.
TEST(SpecialObjects, RedrawRulesFollowTheClock) {
    struct Case {
        int32_t value;
        std::vector<std::pair<double, bool>> passes;  // clock advance (ms), marked
    } cases[] = {
        // Waveforms and the disc: at least every 1500 ms while nothing moves.
        {kWaveformLocal, {{0, true}, {0, false}, {1400, false}, {200, true}}},
        {kWaveformComplete, {{0, true}, {1000, false}, {600, true}}},
        {kDisc, {{0, true}, {1499, false}, {2, true}}},
        // Spectra: every 3000 ms while nothing plays.
        {kPlayerSpectrum, {{0, true}, {2000, false}, {1001, true}}},
        {kSpectrum, {{0, true}, {2999, false}, {2, true}}},
        // Video and the plug-in editor: always.
        {kPlayerVideo, {{0, true}, {0, true}}},
        {kVideoMix, {{0, true}, {0, true}}},
        {kVstEditor, {{0, true}, {0, true}}},
        // The song picture never sets its refresh time: every pass once past 3000 ms.
        {kSongPicture, {{0, true}, {0, true}}},
        // The crossfader curve: only when the type or curve (with its fade) changes.
        {kCrossfaderType, {{0, true}, {5000, false}}},
        // The equaliser response: while its key differs from the one last drawn.
        {kImpulseResponse, {{0, true}, {0, true}}},
        // The touch pad: only when a bound value changes (none bound: 0 and 0).
        {kTouchPad, {{0, false}, {5000, false}}},
        // Any other special object: always.
        {kVuPlayer, {{0, true}, {0, true}}},
    };
    for (const Case& c : cases) {
        ValueRig rig;
        auto o = objectrig::object(19, 0, objectrig::rect(0, 0, 100, 40));
        o->value = c.value;
        int pass = 0;
        for (const auto& [advance, marked] : c.passes) {
            rig.now += advance;
            o->clearDirty(0);
            rig.ui->updateObjectState(o.get(), 0);
            EXPECT_EQ(o->states[0]->dirty != 0, marked) << c.value << " pass " << pass;
            ++pass;
        }
    }
}

TEST(SpecialObjects, WaveformsFollowPositionToleranceAndTheStripKey) {
    ValueRig rig;
    CorvanePlayer& d = rig.load(0, rig.makeTrack("ten.wav", "synth 10 sine 440 vol 0.5"));
    ASSERT_NE(d.getEngine(), nullptr);
    // A still deck's waveforms are drawn again only when the position moves: the overview
    // still filling in would mark them too.
    ASSERT_TRUE(ValueRig::waitWhole(d)) << "the loading thread never finished the track";
    const uint32_t points = d.getEngine()->getTrackData()->getWaveformPointCount();
    ASSERT_GT(points, 0u);
    // The overview's tolerance is half a waveform point of the track's length.
    const double tolerance = d.getLengthMs() * 0.5 / points;
    auto overview = objectrig::object(19, 0, objectrig::rect(0, 0, 300, 30));
    overview->value = kWaveformComplete;
    auto strip = objectrig::object(19, 0, objectrig::rect(0, 0, 300, 30));
    strip->value = kWaveformLocal;
    auto pass = [&](SkinObject& o) {
        o.clearDirty(0);
        rig.ui->updateObjectState(&o, 0);
        return o.states[0]->dirty != 0;
    };
    d.seekMs(false, 2000);
    pass(*overview);
    pass(*strip);
    EXPECT_FALSE(pass(*overview));
    EXPECT_FALSE(pass(*strip));
    const double start = d.getPositionMs();
    d.seekMs(false, start + tolerance * 0.6);
    EXPECT_FALSE(pass(*overview));  // within the tolerance
    EXPECT_TRUE(pass(*strip));      // the strip moves by more than 1 ms
    d.seekMs(false, start + tolerance * 1.5);
    EXPECT_TRUE(pass(*overview));
    // A loop changes the strip's key without a move.
    pass(*strip);
    d.loopLength = 4;
    d.startAutoLoop();
    ASSERT_TRUE(d.isLooping());
    EXPECT_TRUE(pass(*strip));
}

TEST(SpecialObjects, CrossfaderCurveAndTouchPadFollowTheirValues) {
    ValueRig rig;
    auto curve = objectrig::object(19, 0, objectrig::rect(0, 0, 100, 40));
    curve->value = kCrossfaderType;
    rig.ui->updateObjectState(curve.get(), 0);
    curve->clearDirty(0);
    rig.app->crossfaderCurve = (rig.app->crossfaderCurve + 1) % 4;
    rig.ui->updateObjectState(curve.get(), 0);
    EXPECT_TRUE(curve->states[0]->dirty);

    auto pad = objectrig::object(19, 0, objectrig::rect(0, 0, 100, 100));
    pad->value = kTouchPad;
    rig.deck(0).touchPadValue[0] = kVolumeMaster;  // reads the master volume, 1
    pad->clearDirty(0);
    rig.ui->updateObjectState(pad.get(), 0);
    EXPECT_TRUE(pad->states[0]->dirty);
    // Drawn: the pad remembers what it showed and is not marked again.
    drawrig::Rig target;
    ASSERT_TRUE(target.open(false, 100, 100, 0xFF000000u));
    pad->colors[0] = 0xFFFFFF;
    rig.ui->drawObject(*target.device, pad.get(), 0, nullptr);
    rig.ui->updateObjectState(pad.get(), 0);
    EXPECT_FALSE(pad->states[0]->dirty);
    // The marker: x at 100 % of the width less the margins (m = 2), y at the bottom (0 %).
    // x = trunc(1 x (100 - 5) + 0 + 2) = 97, y = trunc(1 x 95 + 2) = 97: [95, 99) square.
    EXPECT_EQ(target.at(96, 96) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(target.at(93, 96) & 0xFFFFFF, 0u);
}

TEST(SpecialObjects, DiscMarkStandsAtTheAngleOfTheElapsedTime) {
    ValueRig rig;
    drawrig::Rig target;
    ASSERT_TRUE(target.open(false, 100, 100, 0xFF000000u));
    // Nothing loaded: elapsed 0, angle 0: the mark sits right of the centre at 0.8 of the
    // radius, (50 + 40, 50); drawtype 4 opaque, drawtype 0 a trail of fading dots.
    for (int drawType : {4, 0}) {
        target.device->clear(0xFF000000u);
        auto disc = objectrig::object(19, drawType, objectrig::rect(0, 0, 100, 100));
        disc->value = kDisc;
        disc->colors[0] = 0xFFFFFF;
        rig.ui->drawObject(*target.device, disc.get(), 0, nullptr);
        EXPECT_NE(target.at(89, 49) & 0xFFFFFF, 0u) << drawType;
        EXPECT_EQ(target.at(85, 49) & 0xFFFFFF, 0u) << drawType;
        EXPECT_EQ(target.at(50, 50) & 0xFFFFFF, 0u) << drawType;
    }
}

TEST(SpecialObjects, ASongPictureWithoutATrackForgetsItsCover) {
    ValueRig rig;
    drawrig::Rig target;
    ASSERT_TRUE(target.open(false, 60, 60, 0xFF000000u));
    auto o = objectrig::object(19, 0, objectrig::rect(0, 0, 60, 60));
    o->value = kSongPicture;
    Picture cover(10, 10);
    corvane::drawing::SpecialState* state = corvane::drawing::specialState(*o, 0);
    state->cover = &cover;
    state->coverPath = "/music/old.mp3";
    rig.ui->drawObject(*target.device, o.get(), 0, nullptr);
    EXPECT_EQ(state->cover, nullptr);
    EXPECT_TRUE(state->coverPath.empty());
    for (uint32_t v : target.pixels()) EXPECT_EQ(v & 0xFFFFFF, 0u);
}

// The song picture keeps its cover across frames; a tag that freed its covers (its track
// left the decks and came back) gives the picture made again, never the freed one.
TEST(SpecialObjects, ASongPictureAsksAgainAfterItsTagFreedTheCover) {
    // The device outlives the main object: the tags' covers hold textures of it.
    drawrig::Rig target;
    ASSERT_TRUE(target.open(false, 60, 60, 0xFF000000u));
    ValueRig rig;
    const std::string track = rig.makeTrack("covered.wav", "synth 0.2 sine 440");
    int status = -1;
    testsupport::runCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=60x60 -frames:v 1 '" +
                                rig.dir.file("covered.jpg") + "' 2>&1",
                            &status);
    ASSERT_EQ(status, 0);
    CID3v2Tag* tag = rig.load(0, track).getTag();
    ASSERT_NE(tag, nullptr);
    auto o = objectrig::object(19, 0, objectrig::rect(0, 0, 60, 60));
    o->value = kSongPicture;
    corvane::drawing::SpecialState* state = corvane::drawing::specialState(*o, 0);
    rig.ui->drawObject(*target.device, o.get(), 0, nullptr);
    ASSERT_NE(state->cover, nullptr);

    tag->dropCoverPictures();
    rig.ui->drawObject(*target.device, o.get(), 0, nullptr);
    EXPECT_EQ(state->cover, coverPicture(tag->getCoverPicture(60, 60)));
}

TEST(SpecialObjects, ObjectsOfAnEmptyDeckDrawWithoutFault) {
    ValueRig rig;
    drawrig::Rig target;
    ASSERT_TRUE(target.open(false, 120, 60, 0xFF000000u));
    for (int32_t value : {kWaveformLocal, kWaveformComplete, kWaveformCompleteSampler,
                          kPlayerSpectrum, kSpectrum, kImpulseResponse, kCrossfaderType}) {
        auto o = objectrig::object(19, 0, objectrig::rect(0, 0, 120, 60));
        o->value = value;
        rig.ui->drawObject(*target.device, o.get(), 0, nullptr);
        EXPECT_FALSE(o->states[0]->dirty) << value;
    }
}

// The deck notice stands over the overview: on the brightest waveform (white) its text sits
// on a dark box that reaches a few pixels beyond it, and the rest of the line is left alone.
TEST(SpecialObjects, TheDeckNoticeReadsOnABrightWaveform) {
    ValueRig rig;
    drawrig::Rig target;
    constexpr int kWidth = 400, kTop = 4, kBottom = 17;
    ASSERT_TRUE(target.open(false, kWidth, 20, 0xFFFFFFFFu));
    SkinFont font("<name>small</name><face>DejaVu Sans</face><size>-11</size>");
    auto o = objectrig::object(kObjectText, 2, objectrig::rect(0, kTop, kWidth, kBottom - kTop));
    o->value = skinvalues::kOption;
    o->valueSpecifier = "DeckNotice";
    o->player = 1;
    o->font = &font;
    o->colors[0] = 0x50AAFF;  // the warning's orange, 0xBBGGRR
    rig.ui->noteOnDeck(1, "Not loaded: set.wav is being recorded");
    rig.ui->drawObject(*target.device, o.get(), 0, nullptr);

    const std::vector<uint32_t> pixels = target.pixels();
    auto channel = [&](int x, int y, int shift) {
        return int(pixels[size_t(y) * kWidth + x] >> shift) & 0xFF;
    };
    // Orange: far more red than blue, which neither white nor a grey backing has.
    int firstText = kWidth, lastText = -1, reddest = 0;
    for (int y = kTop; y < kBottom; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (channel(x, y, 16) > channel(x, y, 0) + 60) {
                firstText = std::min(firstText, x);
                lastText = std::max(lastText, x);
                reddest = std::max(reddest, channel(x, y, 16));
            }
    ASSERT_LT(firstText, lastText) << "no text drawn";
    EXPECT_GE(reddest, 200);
    for (int x : {firstText - 3, lastText + 3})
        for (int y : {kTop, kBottom - 1})
            for (int shift : {0, 8, 16}) EXPECT_LT(channel(x, y, shift), 100) << x << "," << y;
    for (int x : {firstText - 12, lastText + 12})
        EXPECT_EQ(pixels[size_t(kTop) * kWidth + x], 0xFFFFFFFFu) << x;
    EXPECT_EQ(pixels[size_t(kTop - 1) * kWidth + firstText], 0xFFFFFFFFu);
}

}  // namespace

namespace {

using corvane::drawing::VideoOverlay;

std::string expandAs(const std::string& format) { return "<" + format + ">"; }

TEST(VideoOverlays, TheTextCrossesIn20SecondsAndXclearxClearsBoth) {
    VideoOverlay v;
    std::string templateText = "Hello";
    const double t0 = 50000, left = 0, width = 800, textWidth = 100;
    // Nothing shown: the template is taken at once and starts at the right edge.
    v.advanceText(t0, 0, 0, templateText, expandAs);
    EXPECT_EQ(v.shownText, "<Hello>");
    struct Step {
        double atMs, x;
    } steps[] = {{0, 800}, {10000, 400}, {20000, 0}, {22500, -100}};
    for (const Step& s : steps) EXPECT_DOUBLE_EQ(v.textX(t0 + s.atMs, left, width), s.x) << s.atMs;
    // A marker template set while the text scrolls waits until the text has left...
    templateText = "xclearx";
    v.advanceText(t0 + 22000, v.textX(t0 + 22000, left, width), textWidth, templateText, expandAs);
    EXPECT_EQ(v.shownText, "<Hello>");
    // ...then clears both texts; the marker itself is never shown.
    v.advanceText(t0 + 22600, v.textX(t0 + 22600, left, width), textWidth, templateText, expandAs);
    EXPECT_TRUE(v.shownText.empty());
    EXPECT_TRUE(templateText.empty());
    // With nothing shown, the marker clears at once.
    templateText = "xclearx";
    v.advanceText(t0 + 30000, 0, 0, templateText, expandAs);
    EXPECT_TRUE(v.shownText.empty());
    EXPECT_TRUE(templateText.empty());
    // A text that has left with the template kept starts again from the right.
    templateText = "Again";
    v.advanceText(t0 + 40000, 0, 0, templateText, expandAs);
    v.advanceText(t0 + 63000, v.textX(t0 + 63000, left, width), textWidth, templateText, expandAs);
    EXPECT_EQ(v.shownText, "<Again>");
    EXPECT_DOUBLE_EQ(v.startMs, t0 + 63000);
}

TEST(VideoOverlays, TheTrackOverlayShowsFrom10To24SecondsAfterANewTrack) {
    VideoOverlay v;
    const std::string first = "/music/a.mp3", second = "/music/b.mp3";
    const double t0 = 100000;
    EXPECT_EQ(v.trackOpacity(t0, &first), 0);  // a new track leads: the wait starts
    struct Step {
        double atMs, opacity;
    } steps[] = {{5000, 0},  {10000, 0}, {11000, 0.5}, {12000, 1}, {18000, 1},
                 {23000, 0.5}, {24000, 0}, {30000, 0}};
    for (const Step& s : steps)
        EXPECT_NEAR(v.trackOpacity(t0 + s.atMs, &first), s.opacity, 1e-9) << s.atMs;
    // No leading track with a tag: nothing shows and nothing restarts.
    EXPECT_EQ(v.trackOpacity(t0 + 40000, nullptr), 0);
    EXPECT_EQ(v.trackOpacity(t0 + 41000, &second), 0);
    EXPECT_NEAR(v.trackOpacity(t0 + 41000 + 12000, &second), 1, 1e-9);
}

TEST(VideoOverlays, TheVideoMixTakesTheApplicationsTextOnTheInjectedClock) {
    ValueRig rig;
    drawrig::Rig target;
    ASSERT_TRUE(target.open(false, 160, 90, 0xFF000000u));
    auto mix = objectrig::object(19, 0, objectrig::rect(0, 0, 160, 90));
    mix->value = kVideoMix;
    rig.app->videoText = "xclearx";
    rig.ui->drawObject(*target.device, mix.get(), 0, nullptr);
    EXPECT_TRUE(rig.app->videoText.empty());
}

}  // namespace
