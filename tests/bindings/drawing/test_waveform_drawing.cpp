// The application's own drawing of waveforms, curves and spectra from small made-up analyses
// (an energy curve with a 120 BPM pulse, bands moving from low to high, a beat grid):
// sheets compared with golden images made on the reference rasteriser and looked at
// (CVN_WRITE_GOLDEN=1 writes them again), the strip cache's counters, and the divisions by
// lengths and maxima that are 0 before anything is analysed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "bindings/drawing/CorvaneDrawing.h"
#include "engine/track/TrackData.h"
#include "skin/interface/SkinPrimitives.h"
#include "tests/gfx/GoldenImage.h"
#include "tests/skin_ui/DrawRig.h"
#include "tests/skin_ui/ObjectRig.h"

namespace {

using namespace corvane::drawing;
using drawrig::Rig;
using objectrig::rect;

constexpr uint32_t kBackground = 0xFF202020u;
constexpr double kRate = 4000;  // frames per second of the made-up tracks
const std::string kGoldenFolder = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/bindings/";

// A track of `seconds` whose loudness pulses twice a second (120 BPM) over a slow swell,
// with its low band strongest in the first third, the mids in the second and the highs in
// the last; beat markers on every pulse, the bar starting on the first.
std::unique_ptr<TrackData> madeUpTrack(double seconds) {
    const double frames = kRate * seconds;
    auto td = std::make_unique<TrackData>(kRate, frames, nullptr);
    for (uint32_t a = 0; a < uint32_t(frames); ++a) {
        const double t = a / kRate;
        const double pulse = std::exp(-8 * std::fmod(t, 0.5));
        const double level = (0.25 + 0.5 * pulse) * (0.6 + 0.4 * std::sin(t * 0.7));
        const float s = float(level * ((a % 2) ? 1 : -1));
        EXPECT_TRUE(td->accumulateWaveform(a, s, s, false));
        if (a % 50 == 0) {
            const double u = t / seconds;
            const float low = float(std::max(0.0, 1 - 3 * u)) + 0.05f;
            const float mid = float(std::max(0.0, 1 - std::abs(u - 0.5) * 3)) + 0.05f;
            const float high = float(std::max(0.0, 3 * u - 2)) + 0.05f;
            EXPECT_TRUE(td->accumulateBands(a, low, mid, high));
        }
    }
    td->offerBpm(120, 1);
    for (double f = 0; f < frames; f += kRate / 2) td->addBeatMarker(f, 50, 1, false, 120);
    td->setBarStart(0);
    td->realignBars();
    return td;
}

WaveSource sourceOf(TrackData& td, double positionSeconds) {
    WaveSource s;
    s.data = &td;
    s.length = td.getLength();
    s.sourceRate = kRate;
    s.position = positionSeconds * kRate;
    s.decoded = s.length;
    s.analysisPosition = s.length;
    s.playing = true;
    return s;
}

std::unique_ptr<SkinObject> special(int drawType, const SkinRect& where, uint32_t c1, uint32_t c2,
                                    uint32_t c3 = 0, uint32_t c4 = 0) {
    auto o = objectrig::object(19, drawType, where);
    o->colors[0] = c1;
    o->colors[1] = c2;
    o->colors[2] = c3;
    o->colors[3] = c4;
    return o;
}

struct Sheet {
    SkinPrimitives p;
    std::unique_ptr<TrackData> track = madeUpTrack(30);
    std::vector<std::unique_ptr<SkinObject>> objects;
    std::vector<std::unique_ptr<SpecialState>> states;
    SkinObject& add(std::unique_ptr<SkinObject> o) {
        objects.push_back(std::move(o));
        return *objects.back();
    }
    SpecialState& state() {
        states.push_back(std::make_unique<SpecialState>());
        return *states.back();
    }
};

void waveformSheet(Sheet& s, Target t) {
    // The strip both ways: a loop with its glow, the speed bar of a playing deck, a cue mark;
    // the vertical one with drawtype 3's peak outline and band colours.
    WaveSource src = sourceOf(*s.track, 10);
    DeckView deck;
    deck.positionMs = 10000;
    deck.lengthMs = 30000;
    deck.cuePositionMs = 8500;
    deck.looping = true;
    deck.loopInMs = 10600;
    deck.loopLengthMs = 1000;
    deck.playing = true;
    SkinObject& strip = s.add(special(0, rect(10, 10, 300, 50), 0x40C0F0, 0xFFFFFF, 0x30FF30));
    SpecialState& stripCache = s.state();
    // The speed bar grows over a few frames toward pitch x 8.
    for (int i = 0; i < 8; ++i) drawLocalWaveform(t, strip, stripCache, src, deck, 40);
    WaveSource banded = src;
    banded.waveformBands = true;
    SkinObject& upright =
        s.add(special(3, rect(320, 10, 50, 200, 1), 0x40C0F0, 0x808080, 0x30FF30, 0xFF00FF));
    SpecialState& uprightCache = s.state();
    drawLocalWaveform(t, upright, uprightCache, banded, deck, 80);
    // Platter rings at 33 and 45 rpm.
    SkinObject& ring33 = s.add(special(5, rect(10, 70, 100, 100), 0x40C0F0, 0, 0x30FF30));
    ring33.valueSpecifier = "33";
    drawLocalWaveform(t, ring33, s.state(), src, deck, 40);
    SkinObject& ring45 = s.add(special(5, rect(120, 70, 100, 100), 0x40C0F0, 0, 0x30FF30));
    drawLocalWaveform(t, ring45, s.state(), src, deck, 40);
    // Overview bars: 60 % decoded, a loop, the hyperdrive mark, cue marks in both blink phases.
    WaveSource partly = src;
    partly.decoded = src.length * 0.6;
    partly.loopOn = 1;
    partly.loopIn = 20 * kRate;
    partly.loopOut = 22 * kRate;
    DeckView marks = deck;
    marks.cueStartsMs = {8500, 15000};
    SkinObject& overviewOn = s.add(special(0, rect(10, 180, 300, 30), 0xC08040, 0xFFC080));
    drawCompleteWaveform(t, overviewOn, partly, &marks, 5000, 1, 500);
    SkinObject& overviewOff = s.add(special(0, rect(10, 215, 300, 30), 0xC08040, 0xFFC080));
    drawCompleteWaveform(t, overviewOff, partly, &marks, 5000, 1, 1500);
    // Band colours in the overview, LED blocks and the overview ring.
    WaveSource coloured = src;
    coloured.overviewBands = true;
    SkinObject& bandsBar = s.add(special(0, rect(10, 250, 300, 30), 0xC08040, 0xFFC080));
    drawCompleteWaveform(t, bandsBar, coloured, &deck, 0, 1, 0);
    SkinObject& leds = s.add(special(4, rect(10, 285, 300, 20), 0x30A030, 0x30E0E0));
    drawCompleteWaveform(t, leds, src, &deck, 0, 1, 0);
    SkinObject& ring = s.add(special(5, rect(230, 70, 80, 100), 0x40C0F0, 0xFFC080, 0x30FF30));
    drawCompleteWaveform(t, ring, partly, &deck, 0, 1, 0);
    // Two decks against each other, zooms 4 (beat 1 lines only) and 16 (every beat).
    WaveSource other = sourceOf(*s.track, 12.2);
    other.pitch = 1.02;
    const WaveSource* both[2] = {&src, &other};
    drawTwoDeckWaveforms(t, both, 10, 315, 310, 375, 300, 60, 0, 0x40C0F0, 0x4040F0, 0, 4);
    drawTwoDeckWaveforms(t, both, 10, 380, 310, 440, 300, 60, 0, 0x40C0F0, 0x4040F0, 0, 16);
}

void curveSheet(Sheet& s, Target t) {
    // Crossfader curves: the selected type with its solid frame, another settled without.
    auto gain = [](double x, int type, int side) {
        const double g = side == 1 ? 1 - x : x;
        return type == 2 ? std::sqrt(std::max(0.0, g)) : std::min(1.0, 2 * g);
    };
    SkinObject& selected = s.add(special(0, rect(10, 10, 100, 60), 0, 0x40C0F0, 0x4040F0));
    selected.valueSpecifier = "2";
    drawCrossfaderCurve(t, selected, s.state(), false, gain, 2);
    SkinObject& other = s.add(special(0, rect(120, 10, 100, 60), 0, 0x40C0F0, 0x4040F0));
    other.valueSpecifier = "1";
    SpecialState& otherState = s.state();
    {
        // Its frame fades out over a few draws, drawn aside.
        Rig aside;
        ASSERT_TRUE(aside.open(false, 350, 290, kBackground));
        for (int i = 0; i < 5; ++i)
            drawCrossfaderCurve(Target{s.p, *aside.device}, other, otherState, false, gain, 2);
    }
    drawCrossfaderCurve(t, other, otherState, false, gain, 2);
    // Responses: flat, one band killed, a filter falling away above 1 kHz (filled).
    auto flat = [](float* v) { std::fill(v, v + 512, 1.0f); };
    auto killed = [](float* v) {
        for (int k = 0; k < 512; ++k) v[k] = k >= 6 && k < 24 ? 0.0f : 1.0f;
    };
    auto filter = [](float* v) {
        for (int k = 0; k < 512; ++k) v[k] = float(1 / std::sqrt(1 + std::pow(k / 23.0, 4)));
    };
    SkinObject& r1 = s.add(special(0, rect(10, 80, 100, 60), 0x40FF40, 0));
    drawEqResponse(t, r1, s.state(), 5, flat, 0x40FF40, 0, 10, 17000);
    SkinObject& r2 = s.add(special(0, rect(120, 80, 100, 60), 0x40FF40, 0));
    drawEqResponse(t, r2, s.state(), 6, killed, 0x40FF40, 0, 10, 17000);
    SkinObject& r3 = s.add(special(1, rect(230, 80, 100, 60), 0x40FF40, 0));
    drawEqResponse(t, r3, s.state(), 7, filter, 0x40FF40, 1, 10, 17000);
    // Spectra: 16 bars plain and inverted, 32 bars.
    float levels[32];
    for (int i = 0; i < 32; ++i) levels[i] = float(0.9 - 0.025 * i + 0.1 * (i % 3));
    SkinObject& plain = s.add(special(0, rect(10, 150, 160, 60), 0x30C0F0, 0));
    drawSpectrumBars(t, plain, levels, 16, 1);
    SkinObject& inverted = s.add(special(0, rect(180, 150, 160, 60), 0x30C0F0, 0));
    inverted.invert = true;
    drawSpectrumBars(t, inverted, levels, 16, 1);
    SkinObject& master = s.add(special(0, rect(10, 220, 330, 60), 0xF0C030, 0));
    drawSpectrumBars(t, master, levels, 32, 1.2f);
}

struct SheetCase {
    const char* name;
    int width, height;
    std::function<void(Sheet&, Target)> build;
};

class DrawingSheets : public ::testing::TestWithParam<bool> {};

TEST_P(DrawingSheets, MatchTheirGoldenImages) {
    const bool gl = GetParam();
    const SheetCase sheets[] = {{"waveforms", 380, 450, waveformSheet},
                                {"curves", 350, 290, curveSheet}};
    for (const SheetCase& c : sheets) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (!rig.open(gl, c.width, c.height, kBackground)) GTEST_SKIP() << "no GL device here";
        Sheet sheet;
        c.build(sheet, Target{sheet.p, *rig.device});
        golden::check(rig.pixels(), c.width, c.height, kGoldenFolder + "drawing_" + c.name + ".png",
                      gl ? "gl" : "reference");
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DrawingSheets, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gl" : "Reference"; });

// --- the strip cache ---------------------------------------------------------------------

TEST(WaveformStrip, IsComputedOncePerTwoLengthsAndBlittedOtherwise) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 400, 40, kBackground));
    SkinPrimitives p;
    Target t{p, *rig.device};
    auto track = madeUpTrack(100);
    auto o = special(0, rect(0, 0, 400, 40), 0x40C0F0, 0xFFFFFF);
    SpecialState cache;
    DeckView deck;
    deck.playing = true;
    const double zoom = 40;
    // 60 s of play at 30 frames a second from 10 s on.
    int frames = 0;
    for (double ms = 10000; ms < 70000; ms += 1000.0 / 30, ++frames) {
        deck.positionMs = ms;
        WaveSource src = sourceOf(*track, ms / 1000);
        drawLocalWaveform(t, *o, cache, src, deck, zoom);
        if (frames == 0) {
            // The first cached column lies 5 s (half of 400 px at 40 px/s) before the position.
            EXPECT_DOUBLE_EQ(cache.cachedStart / zoom, 10 - 5.0);
        }
    }
    // Two strip lengths are 800 px = 20 s: computed at 10 s, 30 s and 50 s.
    EXPECT_EQ(cache.stripRedraws, 3);
    EXPECT_EQ(cache.stripBlits, frames - 3);
    // A loop changes the key: computed once more, then blitted again.
    deck.positionMs = 70000;
    WaveSource looped = sourceOf(*track, 70);
    looped.loopOn = 1;
    looped.loopIn = 69 * kRate;
    looped.loopOut = 71 * kRate;
    drawLocalWaveform(t, *o, cache, looped, deck, zoom);
    drawLocalWaveform(t, *o, cache, looped, deck, zoom);
    EXPECT_EQ(cache.stripRedraws, 4);
    EXPECT_EQ(cache.stripBlits, frames - 3 + 1);
}

TEST(WaveformStrip, AnalysisCatchingUpRedrawsTheVisiblePart) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 200, 20, kBackground));
    SkinPrimitives p;
    Target t{p, *rig.device};
    auto track = madeUpTrack(40);
    auto o = special(0, rect(0, 0, 200, 20), 0x40C0F0, 0xFFFFFF);
    SpecialState cache;
    DeckView deck;
    WaveSource src = sourceOf(*track, 5);
    src.analysisPosition = 8 * kRate;  // analysis behind the far end of the cached part
    drawLocalWaveform(t, *o, cache, src, deck, 40);
    drawLocalWaveform(t, *o, cache, src, deck, 40);
    EXPECT_EQ(cache.stripRedraws, 2);
    src.analysisPosition = src.length;
    drawLocalWaveform(t, *o, cache, src, deck, 40);
    drawLocalWaveform(t, *o, cache, src, deck, 40);
    EXPECT_EQ(cache.stripRedraws, 3);
    EXPECT_EQ(cache.stripBlits, 1);
}

// --- nothing analysed or loaded yet --------------------------------------------------------

TEST(WaveformDrawing, EmptyAnalysesAndLengthsDrawFlatOrNothing) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 120, 60, kBackground));
    SkinPrimitives p;
    Target t{p, *rig.device};
    TrackData silent(kRate, 0, nullptr);  // nothing loaded: length 0, no points, maxima 0
    WaveSource src;
    src.data = &silent;
    src.sourceRate = kRate;
    DeckView deck;  // length 0
    deck.cueStartsMs = {1000};
    deck.looping = true;
    deck.loopLengthMs = 500;
    auto bars = special(0, rect(0, 0, 120, 20), 0xFFFFFF, 0xFF0000);
    drawCompleteWaveform(t, *bars, src, &deck, 5000, 1, 0);
    auto leds = special(4, rect(0, 20, 120, 20), 0xFFFFFF, 0xFF0000);
    drawCompleteWaveform(t, *leds, src, &deck, 5000, 1, 0);
    auto ring = special(5, rect(0, 40, 20, 20), 0xFFFFFF, 0xFF0000);
    drawCompleteWaveform(t, *ring, src, &deck, 5000, 1, 0);
    const WaveSource* both[2] = {&src, nullptr};
    drawTwoDeckWaveforms(t, both, 40, 40, 120, 60, 80, 20, 0, 0xFFFFFF, 0xFF00FF, 0, 16);
    float zeros[32] = {};
    auto spectrum = special(0, rect(0, 0, 120, 60), 0x00FF00, 0);
    drawSpectrumBars(t, *spectrum, zeros, 16, 0);
    drawSpectrumBars(t, *spectrum, zeros, 32, 0);
    const std::vector<uint32_t> px = rig.pixels();
    // The overview of an undecoded silent track is the quarter-thickness band at half
    // brightness, with no marks of position, loop, cue or hyperdrive (all brighter); the
    // spectra draw no (green) bars anywhere.
    for (int y = 0; y < 20; ++y)
        for (int x = 1; x < 120; ++x) {
            const uint32_t v = px[size_t(y) * 120 + x];
            const int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            EXPECT_LE(std::max({r, g, b}), 0x80) << x << "," << y << " " << std::hex << v;
        }
    for (uint32_t v : px) EXPECT_FALSE(((v >> 8) & 0xFF) > 0xC0 && ((v >> 16) & 0xFF) < 0x40);
    // The band is a quarter of the thickness each side of the middle: rows 5..14.
    EXPECT_EQ(rig.at(60, 4), kBackground);
    EXPECT_EQ(rig.at(60, 5), 0xFF7F7F7Fu);
    EXPECT_EQ(rig.at(60, 14), 0xFF7F7F7Fu);
    EXPECT_EQ(rig.at(60, 15), kBackground);
}

TEST(WaveformDrawing, BandColoursShowLowBlueHighRedSilenceGrey) {
    struct Case {
        float bands[3];
        uint32_t colour;
    } cases[] = {{{1, 0, 0}, 0xFF0000},
                 {{0, 0, 1}, 0x0000FF},
                 {{0, 0, 0}, 0x7F7F7F},
                 {{0.5f, 0.25f, 0}, 0xFF7F00}};
    for (const Case& c : cases) EXPECT_EQ(bandColour(c.bands), c.colour) << std::hex << c.colour;
    EXPECT_EQ(mixColour(0xFFFFFF, 0x000000, 0.5), 0x7F7F7Fu);
}

TEST(WaveformDrawing, TwoDeckViewChoosesDecksByCrossfaderSide) {
    struct Case {
        const char* specifier;
        int sides[4];
        int objectDeck;
        int decks[2];
    } cases[] = {{"xfade|xfade", {0, 2, 1, 1}, 0, {2, 1}},
                 {"xfade|xfade", {0, 0, 0, 0}, 0, {0, 1}},  // nobody on a side: slot's own
                 {"auto|3", {0, 0, 0, 0}, 2, {2, 3}},
                 {"7|x", {0, 0, 0, 0}, 2, {0, 0}},  // out of range and not a number
                 {"2", {0, 0, 0, 0}, 2, {0, 1}}};   // one part: the defaults
    for (const Case& c : cases) {
        int decks[2];
        chooseBothDecks(c.specifier, c.objectDeck, c.sides, decks);
        EXPECT_EQ(decks[0], c.decks[0]) << c.specifier;
        EXPECT_EQ(decks[1], c.decks[1]) << c.specifier;
    }
}

TEST(CurveDrawing, ResponseIsComputedOnlyWhenItsKeyChanges) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 100, 60, kBackground));
    SkinPrimitives p;
    Target t{p, *rig.device};
    auto o = special(0, rect(0, 0, 100, 60), 0x40FF40, 0);
    SpecialState state;
    int computed = 0;
    auto compute = [&](float* v) {
        ++computed;
        std::fill(v, v + 512, 0.0f);
        v[1] = 2;
        v[2] = 1;
    };
    drawEqResponse(t, *o, state, 5, compute, 0x40FF40, 0, 10, 17000);
    drawEqResponse(t, *o, state, 5, compute, 0x40FF40, 0, 10, 17000);
    EXPECT_EQ(computed, 1);
    // Boosts are compressed by 8, silence lifted to 0.0475, unity kept.
    EXPECT_FLOAT_EQ(state.response[1], 1.125f);
    EXPECT_FLOAT_EQ(state.response[2], 1.0f);
    EXPECT_FLOAT_EQ(state.response[3], 0.0475f);
    drawEqResponse(t, *o, state, 6, compute, 0x40FF40, 0, 10, 17000);
    EXPECT_EQ(computed, 2);
}

TEST(CurveDrawing, SpectrumBarsOfA160PixelObjectAre9PixelsApart) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 200, 20, 0xFF000000u));
    SkinPrimitives p;
    Target t{p, *rig.device};
    float full[16];
    std::fill(full, full + 16, 1.0f);
    auto o = special(0, rect(0, 0, 160, 20), 0xFFFFFF, 0);
    drawSpectrumBars(t, *o, full, 16, 1);
    // trunc(160 x 0.0625 - 0.5) = 9: bar i covers [9i + 1, 9i + 9).
    for (int x = 0; x < 150; ++x)  // 16 bars end at 144
        if (x > 144) EXPECT_EQ(rig.at(x, 10) & 0xFFFFFF, 0u) << x; else
        EXPECT_EQ(rig.at(x, 10) & 0xFFFFFF, x % 9 == 0 ? 0u : 0xFFFFFFu) << x;
}

}  // namespace
