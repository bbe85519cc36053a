#pragma once
// The application's own drawing of special skin objects: waveforms (strip, platter ring,
// overview bars, LED blocks and ring, the two-deck view), crossfader curves, equaliser
// responses and spectra. The drawing functions read plain snapshots of an engine and a deck
// (WaveSource, DeckView) so that they draw the same from a live deck and from made-up data.
// UI thread only.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/SkinObject.h"

namespace gfx {
class Device;
}
class EffectGroup;
class Picture;
class Player;
class SkinPrimitives;
class TrackData;

namespace corvane::drawing {

// What the special objects keep per object and window instance.
// One column of the waveform strip: the waveform's span [from, to) drawn over the glow's
// [glowFrom, glowTo), both as pixels of the strip's picture; transparent elsewhere.
struct StripSpan {
    int from = 0, to = 0, glowFrom = 0, glowTo = 0;
    uint32_t colour = 0, glow = 0;
    uint32_t at(int y) const {
        return y >= from && y < to ? colour : y >= glowFrom && y < glowTo ? glow : 0u;
    }
};

// A colour 0xRRGGBB as an opaque pixel of a picture (the byte order Picture::fillRect writes).
inline uint32_t stripPixel(uint32_t colour) {
    return ((colour >> 16) & 0xFFu) | (colour & 0xFF00u) | ((colour & 0xFFu) << 16) | 0xFF000000u;
}

struct SpecialState : SkinObjectExtra {
    SpecialState();
    ~SpecialState() override;
    void releaseDeviceResources() override;

    // When the object was last marked dirty.
    double lastPosition = 0;
    int lastKey = 0;
    double lastRefresh = 0;
    // The disc's smoothed turning speed.
    double discSpeed = 0;
    bool discChanging = false;
    // The song picture: the cover (not owned), the path, width and the tag's cover
    // generation it was looked up for (a tag that freed its covers has a new generation).
    Picture* cover = nullptr;
    std::string coverPath;
    float coverWidth = -1;
    int coverGeneration = -1;
    // The touch pad's last values.
    float lastX = 0, lastY = 0;
    // The plug-in editor was opened in this instance's window (kept in the deck's state).
    bool editorOpen = false;
    // The crossfader curve: the type and curve + fade it was drawn for, and the frame fade.
    int lastCurveType = -1000;
    double lastCurveSum = -1;
    double frameFade = 0;
    // The equaliser response: its key and its 512 magnitudes.
    double responseKey = 0;
    std::vector<float> response;
    // The strip cache of the local waveform, three object lengths of waveform.
    std::unique_ptr<Picture> strip;
    bool stripNew = true;
    float stripKey = -1;
    float analysedUpTo = 0;
    double cachedStart = 0;
    double runningPeak = 0;
    double smoothedSpeed = 0;
    // The columns of the last computation, kept so that no computation allocates, and the
    // columns listed by the rows where their pixel changes (see the strip's row fill).
    std::vector<StripSpan> stripSpans;
    std::vector<int> stripRowStarts;
    std::vector<int> stripRowColumns;
    // How often the strip was computed anew and how often the cached one was shown.
    int stripRedraws = 0;
    int stripBlits = 0;
};

// The instance's special state, made on first use; null for an instance out of range.
SpecialState* specialState(SkinObject& object, int instance);

// An engine's properties and analysis as the waveforms read them.
struct WaveSource {
    TrackData* data = nullptr;
    double position = 0;  // frames
    double length = 0;    // frames
    double sourceRate = 44100;
    double pitch = 1;
    double decoded = 0;  // frames
    double repeat = 0;
    double loopIn = 0, loopOut = 0;  // frames
    double loopOn = 0;
    bool streaming = false;
    double analysisPosition = 0;  // frames analysed
    bool overviewBands = false;   // band colours in the overview
    bool waveformBands = false;   // band colours in the strip and the platter
    bool playing = false;

    // A snapshot of the engine; data may be replaced (a line input's live analysis).
    static WaveSource of(Player& engine);
    double bandRate() const;
    // The normalised overview value of point i: 0 outside and before any analysis.
    double waveformValue(double i) const;
    uint32_t pointCount() const;
};

// A deck's positions in milliseconds as the overview and strip marks read them.
struct DeckView {
    double positionMs = 0, lengthMs = 0;
    double cuePositionMs = 0;
    bool looping = false;
    double loopInMs = 0, loopLengthMs = 0;
    std::vector<double> cueStartsMs;  // the set cue points
    double pitch = 1;
    bool playing = false;
};

// Toward zero; a value that is not a finite number (a division by a length or maximum of 0)
// is 0, and values are held to the int range.
inline int truncated(double v) {
    if (!std::isfinite(v)) return 0;
    if (v <= -1e9) return -1000000000;
    return v < 1e9 ? static_cast<int>(v) : 1000000000;
}

// 0x00BBGGRR of three band levels: the low band in blue, the mids green, the highs red.
uint32_t bandColour(const float bands[3]);
// Per channel trunc(f a + (1 - f) b).
uint32_t mixColour(uint32_t a, uint32_t b, double f);

struct Target {
    SkinPrimitives& p;
    gfx::Device& device;
};

// --- waveforms --------------------------------------------------------------------------
void drawLocalWaveform(Target t, SkinObject& object, SpecialState& cache, const WaveSource& src,
                       const DeckView& deck, double zoom);
void drawWaveformStrip(Target t, SpecialState& cache, const WaveSource& src, int width,
                       int height, int left, int top, int drawType, int direction,
                       uint32_t colour1, uint32_t colour2, double start, double zoom);
void drawPlatterRing(Target t, const WaveSource& src, int width, int height, int left, int top,
                     uint32_t colour1, uint32_t loopColour, double rpm);
// deck null: a sampler slot (no loop, hyperdrive or cue marks).
void drawCompleteWaveform(Target t, SkinObject& object, const WaveSource& src,
                          const DeckView* deck, double hyperdriveMs, double windowScale,
                          double nowMs);
void drawOverviewBars(Target t, int drawType, const WaveSource& src, int left, int top,
                      int width, int height, int direction, uint32_t colour1, uint32_t colour2);
void drawOverviewRing(Target t, const WaveSource& src, int width, int height, int left, int top,
                      uint32_t colour1, uint32_t loopColour);
// sources[i] null: no engine in that slot.
void drawTwoDeckWaveforms(Target t, const WaveSource* sources[2], int left, int top, int right,
                          int bottom, int width, int height, int direction, uint32_t colour1,
                          uint32_t colour2, int drawType, double zoom);
// Which decks a two-deck view shows: "a|b" parts ("xfade", "auto", a number).
void chooseBothDecks(const std::string& specifier, int objectDeck, const int crossfaderSides[4],
                     int decks[2]);

// --- the video mix's overlays ------------------------------------------------------------
// The scrolling text and the track overlay of the video output, on the drawing clock.
struct VideoOverlay {
    static constexpr double kCrossMs = 20000;      // the text crosses the picture in 20 s
    static constexpr double kTrackDelayMs = 10000;  // the track overlay waits 10 s
    static constexpr double kTrackShowMs = 14000;   // and shows for 14 s
    static constexpr double kTrackFadeMs = 2000;

    std::string shownText;
    double startMs = 0;
    std::string trackPath;
    double trackStartMs = 0;

    // Where the shown text stands at now in a picture from left over width.
    double textX(double now, double left, double width) const {
        return left + width * (1 - (now - startMs) / kCrossMs);
    }
    // After a frame: a text that has left (x below -textWidth) is followed by the next one,
    // and an empty overlay takes the template at once; "xclearx" clears both texts.
    void advanceText(double now, double x, double textWidth, std::string& templateText,
                     const std::function<std::string(const std::string&)>& expand);
    // The track overlay's opacity at now (0: not shown); a new leading track (its path)
    // starts the wait. leadingPath null: no leading track with a tag.
    double trackOpacity(double now, const std::string* leadingPath);
};

// --- curves and spectra -----------------------------------------------------------------
using GainLaw = std::function<double(double x, int type, int side)>;
void drawCrossfaderCurve(Target t, SkinObject& object, SpecialState& state, bool hover,
                         const GainLaw& gain, int currentType);
double computeResponseKey(EffectGroup& chain, int effect);
// compute fills 512 linear magnitudes, 0 to 22050 Hz.
void drawEqResponse(Target t, SkinObject& object, SpecialState& state, double key,
                    const std::function<void(float*)>& compute, uint32_t colour, int fill,
                    double lowHz, double highHz);
// levels / scale per bar; a scale of 0 (nothing analysed yet) draws no bars.
void drawSpectrumBars(Target t, SkinObject& object, const float* levels, int count, float scale);

}  // namespace corvane::drawing
