// The waveforms: the zoomed strip that scrolls under a fixed centre line (kept in a picture
// three times its length so that most frames are one blit), the same data wound around a
// platter, the whole-track overview as bars, LED blocks or a ring with its marks, and the
// two-deck view with both beat grids.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "bindings/drawing/CorvaneDrawing.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "skin/SkinRect.h"
#include "skin/interface/SkinPrimitives.h"
#include "video/Picture.h"

namespace corvane::drawing {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr uint32_t kDefaultMarkColour = 0x32C8F0;

// Flooring first matters below zero, where dropping the fraction alone would round up: -0.5 gives
// -1, not 0.
int flo(double v) { return truncated(std::floor(v)); }
// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int nearest(double v) { return truncated(std::round(v)); }

// Rectangles given along and across a strip, for either direction.
struct Axis {
    bool vertical;
    // For a vertical strip the along pair becomes y and the across pair x: along 10..11 with
    // across 0..5 fills x 0..5, y 10..11. Callers can then write one loop for both directions.
    void fill(Target t, int along1, int across1, int along2, int across2, uint32_t c) const {
        if (vertical)
            t.p.fillRect(t.device, across1, along1, across2, along2, c);
        else
            t.p.fillRect(t.device, along1, across1, along2, across2, c);
    }
};

}  // namespace

// Constructor and destructor are defined here, where Picture is a complete type, because
// destroying the owned strip needs its full definition.
SpecialState::SpecialState() = default;
SpecialState::~SpecialState() = default;

// Only the texture goes. The Picture object, its size and the cache fields stay, and stripNew is
// not set, so the next frame may still take the blit path in drawWaveformStrip.
void SpecialState::releaseDeviceResources() {
    if (strip) strip->releaseTexture();
}

// Hands out the drawing state of one window instance, or null when the index is out of range or
// that instance has no state yet. The object keeps ownership, so callers must not delete the
// result or hold it longer than the instance's state.
SpecialState* specialState(SkinObject& object, int instance) {
    if (instance < 0 || instance >= kWindowInstances || !object.states[size_t(instance)])
        return nullptr;
    SkinObjectState& s = *object.states[size_t(instance)];
    // Created on first use. The cast below is unchecked, so nothing but a SpecialState may ever be
    // stored in applicationState.
    if (!s.applicationState) s.applicationState = std::make_unique<SpecialState>();
    return static_cast<SpecialState*>(s.applicationState.get());
}

// Takes one snapshot of the player for a drawing pass, so the drawing functions work from plain
// values and never ask the player themselves. Position, length and loop ends count source frames:
// dividing them by sourceRate gives seconds.
WaveSource WaveSource::of(Player& e) {
    WaveSource s;
    s.data = e.getTrackData();
    s.position = e.getProperty(kPropPosition, 0);
    s.length = e.getProperty(kPropLength, 0);
    s.sourceRate = e.getProperty(kPropSourceRate, 0);
    s.pitch = e.getProperty(kPropPitch, 0);
    s.decoded = e.getProperty(kPropDecodedFrames, 0);
    s.repeat = e.getProperty(kPropRepeatAtEnd, 0);
    s.loopIn = e.getProperty(kPropLoopIn, 0);
    s.loopOut = e.getProperty(kPropLoopOut, 0);
    s.loopOn = e.getProperty(kPropLoopActive, 0);
    s.streaming = e.isStreaming();
    s.analysisPosition = e.getAnalysisPosition();
    // Switches arrive as numbers, and comparing with 0.5 turns them into flags. repeat and loopOn
    // stay numeric because the strip's cache key adds them in.
    s.overviewBands = e.getProperty(kPropOverviewBands, 0) > 0.5;
    s.waveformBands = e.getProperty(kPropWaveformBands, 0) > 0.5;
    s.playing = e.getProperty(kPropPlaying, 0) > 0.5;
    return s;
}

double WaveSource::bandRate() const { return data ? data->getBandRate() : 0; }

uint32_t WaveSource::pointCount() const { return data ? data->getWaveformPointCount() : 0; }

// Returns a point as a share of the track's maximum, so 50 with a maximum of 200 gives 0.25. A
// fractional index is cut down to the point below it.
double WaveSource::waveformValue(double i) const {
    // Written as !(i >= 0) so that NaN is turned away too, along with the -1 that drawOverviewBars
    // passes when there are no points.
    if (!data || !(i >= 0) || i >= pointCount()) return 0;
    const float max = data->getWaveformMax();
    if (!(max > 0)) return 0;
    return data->getWaveformPoint(static_cast<uint32_t>(i)) / max;
}

// Scales the three bands so that the strongest reaches 255: the colour shows their balance, not
// their loudness. Bands 0.25, 0.5, 0.125 give k = 510 and so 127, 255, 63, packed as 0x7FFF3F.
uint32_t bandColour(const float b[3]) {
    double low = b[0], mid = b[1], high = b[2];
    double top = std::max({low, mid, high});
    double k;
    // Three zero bands would lead to a division by zero, so they become a middle grey: 0.5 * 255
    // is cut to 127 in each channel.
    if (low == 0 && mid == 0 && high == 0) {
        low = mid = high = 0.5;
        k = 255;
    } else {
        k = top > 0 ? 255 / top : 0;
    }
    return (uint32_t(truncated(low * k)) & 0xFF) << 16 | (uint32_t(truncated(mid * k)) & 0xFF) << 8 |
           (uint32_t(truncated(high * k)) & 0xFF);
}

// f is the share of a: 1 gives a, 0 gives b. Mixing 0 with 0x808080 at 0.5 gives 0x404040. Only
// the low 24 bits survive, and f must stay within 0..1 because a channel outside 0..255 is masked,
// not clamped.
uint32_t mixColour(uint32_t a, uint32_t b, double f) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= (uint32_t(truncated(f * ca + (1 - f) * cb)) & 0xFF) << shift;
    }
    return out;
}

// --- the strip ---------------------------------------------------------------------------

namespace {

// Writes the rows of a horizontal strip from its columns' spans. A column's pixel changes
// only at the ends of its two spans, so each row is the one above with those columns written
// anew: the columns are first listed by the rows where they change (a counting sort into
// buffers kept in the state), and a row costs a copy and its few changes instead of a test
// of every column.
void fillStripRows(SpecialState& c, Picture& pic, int rows) {
    const StripSpan* spans = c.stripSpans.data();
    const int columns = int(c.stripSpans.size());
    std::vector<int>& starts = c.stripRowStarts;
    std::vector<int>& listed = c.stripRowColumns;
    // One entry more than there are rows, so that row y's columns can be read as starts[y] up to
    // starts[y + 1], the last row included.
    starts.assign(size_t(rows) + 1, 0);
    auto eachChange = [&](auto&& f) {
        for (int i = 0; i < columns; ++i) {
            const StripSpan& s = spans[i];
            // Row 0 is written in full below and ends outside the picture never show, so both are
            // left out, which also keeps every index into starts valid. A column with two ends on
            // one row is listed twice and simply written twice with the same pixel.
            for (int y : {s.from, s.to, s.glowFrom, s.glowTo})
                if (y > 0 && y < rows) f(y, i);
        }
    };
    // Counts go one place further on, so that the running sum leaves each row's first index in its
    // own entry. With 4 rows, two changes on row 1 and one on row 3, the counts 0,0,2,0,1 become
    // 0,0,2,2,3.
    eachChange([&](int y, int) { ++starts[size_t(y) + 1]; });
    for (int y = 0; y < rows; ++y) starts[size_t(y) + 1] += starts[size_t(y)];
    listed.resize(size_t(starts[size_t(rows)]));
    // starts doubles as the write cursor of each row. This pass must visit exactly the changes
    // that were counted, or the writes would leave their row's part of the list.
    eachChange([&](int y, int i) { listed[size_t(starts[size_t(y)]++)] = i; });
    // Each row's start moved to the next row's: shift them back.
    for (int y = rows; y > 0; --y) starts[size_t(y)] = starts[size_t(y) - 1];
    starts[0] = 0;
    auto* first = reinterpret_cast<uint32_t*>(pic.row(0));
    // The first row has none above to copy, so every column is evaluated once here.
    for (int i = 0; i < columns; ++i) first[i] = spans[i].at(0);
    for (int y = 1; y < rows; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(pic.row(y));
        std::memcpy(out, pic.row(y - 1), size_t(columns) * 4);
        for (int k = starts[size_t(y)]; k < starts[size_t(y) + 1]; ++k) {
            const int i = listed[size_t(k)];
            out[i] = spans[i].at(y);
        }
    }
}

}  // namespace

// m is the track offset in pixels of the strip's first column and zoom is pixels per second. The
// picture holds the columns from cachedStart on; as long as the view lies inside it and nothing
// relevant has changed, a frame is one blit, otherwise all three lengths are computed again from
// m.
void drawWaveformStrip(Target t, SpecialState& c, const WaveSource& src, int width, int height,
                       int left, int top, int drawType, int direction, uint32_t colour1,
                       uint32_t colour2, double m, double zoom) {
    // Zoom is a divisor further down, and the negated test refuses NaN as well as zero and
    // negative values.
    if (!src.data || width <= 0 || height <= 0 || !(zoom > 0)) return;
    TrackData& data = *src.data;
    const bool vertical = direction != 0;
    const int L = vertical ? height : width;
    const int T = vertical ? width : height;
    // Three lengths along, one thickness across.
    const int pictureWidth = vertical ? T : 3 * L, pictureHeight = vertical ? 3 * L : T;
    if (!c.strip || c.strip->width != pictureWidth || c.strip->height != pictureHeight) {
        if (!c.strip) c.strip = std::make_unique<Picture>();
        c.strip->create(pictureWidth, pictureHeight);
        c.stripNew = true;
    }
    // Folds the track length, loop ends, zoom and switches into one number to compare with the
    // last frame's. Length 10000, loop 1000 to 3000, zoom 100, repeat off and loop on give 244 + 4
    // + 100 + 1 = 349.
    const float key = float(std::fmod(std::trunc(src.length), 2439.0) +
                            (src.loopIn + src.loopOut) / 1000 + zoom + src.repeat + src.loopOn);
    if (key != c.stripKey) {
        c.stripKey = key;
        c.stripNew = true;
        // What was analysed for the old contents says nothing about the new ones, so the check
        // below has to start from zero.
        c.analysedUpTo = 0;
    }
    bool redraw = c.stripNew;
    // The frame two and a half lengths past the view's start. At 44100 Hz, L = 400, m = 0 and zoom
    // = 100 that is 10 seconds, or 441000.
    const double needed = data.getSampleRate() * (2.5 * L + m) / zoom;
    // The picture may hold columns drawn before their data was analysed. It is redone while the
    // needed frame lies beyond the analysis, now or at the last redraw. Near the track's end that
    // frame can lie past the end for good, so the inner test stops the redraws once analysedUpTo
    // has reached the length.
    if (needed > src.analysisPosition || needed > c.analysedUpTo) {
        if (src.length > c.analysedUpTo) {
            c.analysedUpTo = float(src.analysisPosition);
            redraw = true;
        }
    }
    if (!redraw) {
        const double d = m - c.cachedStart;
        // The view is L long and the picture 3L, so a start below 2L keeps it inside. With L = 400
        // and zoom = 100, forward play at normal speed gets about 8 seconds out of one picture. A
        // jump back before cachedStart gives a negative d and a redraw.
        if (d >= 0 && d < 2.0 * L) {
            ++c.stripBlits;
            if (vertical)
                t.p.drawPicture(t.device, left, top, width, height, c.strip.get(), 0, truncated(d));
            else
                t.p.drawPicture(t.device, left, top, width, height, c.strip.get(), truncated(d), 0);
            return;
        }
    }
    // Computed anew: three lengths from the start. Each column is a span of the waveform's
    // colour over an optional span of the peak glow; the spans are worked out first and then
    // written in the picture's memory order.
    ++c.stripRedraws;
    c.stripNew = false;
    Picture& pic = *c.strip;
    if (!pic.hasPixels()) return;
    pic.alphaState = PictureAlpha::straight;
    c.cachedStart = m;
    // Band points per pixel. It decides both the spacing of the samples and the interpolation
    // mode.
    const double ppp = data.getBandRate() / zoom;
    const double half = T * 0.5;
    const double max = data.getEnergyMax();
    const size_t columns = size_t(3 * L);
    // Every span is reset first, so columns of a silent track, which skip the loop below, keep
    // nothing from the previous picture.
    c.stripSpans.assign(columns, StripSpan{});
    if (max > 0.0001) {
        const double scale = half / max;
        // The denser the points lie per pixel, the higher the mode: 5 points per pixel takes mode
        // 2, 3 takes mode 1 and 2 or fewer take mode 0.
        const int mode = ppp > 4 ? 2 : ppp > 2 ? 1 : 0;
        for (size_t i = 0; i < columns; ++i) {
            StripSpan& span = c.stripSpans[i];
            // Negative for columns before the track's start: at position 0 the caller passes m =
            // -L / 2, so with L = 400 the first 200 columns lie there.
            const double p = (double(i) + m) * ppp;
            double v;
            // At one point per pixel the stored point is read directly, so the range has to be
            // checked here.
            if (ppp == 1)
                v = p >= 0 && p < data.getBandPointCount() ? data.getEnergyPoint(uint32_t(p)) : 0;
            else
                v = data.interpolateEnergy(mode, float(p));
            // At least half a pixel each way keeps a centre line through silence: with T = 100 the
            // span runs from 49.5 to 50.5, cut to rows 49 up to 50.
            const double h = std::max(0.5, v * scale);
            if (drawType == 3) {
                // The peak is raised before the division, so h never exceeds it and the glow stays
                // within half the thickness.
                c.runningPeak = std::max(c.runningPeak, h);
                // The glow measures the column against the recent peak instead of the whole
                // track's maximum, so quiet passages still get a tall one. With T = 100, a peak of
                // 40 and h = 20, e is 25: the glow covers 25..75 behind a waveform at 30..70.
                const double e = c.runningPeak > 0 ? h / c.runningPeak * half : 0;
                // A glow that would not reach past the waveform by a whole pixel is left out.
                // Vertical strips also show none before the track's start.
                if (truncated(half - e) < truncated(half - h) && (!vertical || p >= 0)) {
                    span.glowFrom = truncated(half - e);
                    span.glowTo = truncated(half + e);
                    span.glow = stripPixel(colour2);
                }
            }
            uint32_t colour = colour1;
            // Band colours exist only for real points; columns before the start or past the last
            // point keep colour1.
            if (src.waveformBands && p >= 0 && p < data.getBandPointCount()) {
                float b[3];
                data.getBandColours(uint32_t(p), b);
                colour = bandColour(b);
            }
            span.from = truncated(half - h);
            span.to = truncated(half + h);
            span.colour = stripPixel(colour);
            // Lets the peak fall by 1% per column, which halves it in about 69 columns after a
            // loud passage.
            if (drawType == 3) c.runningPeak *= 0.99;
        }
    }
    const StripSpan* spans = c.stripSpans.data();
    if (vertical) {
        // A column is a row of the picture: transparent, the glow, the waveform over it.
        for (size_t i = 0; i < columns; ++i) {
            auto* out = reinterpret_cast<uint32_t*>(pic.row(int(i)));
            const StripSpan& s = spans[i];
            std::fill_n(out, T, 0u);
            auto fill = [&](int from, int to, uint32_t colour) {
                // Span ends can lie outside 0..T, and unclamped they would write into neighbouring
                // rows or past the picture.
                from = std::max(from, 0);
                to = std::min(to, T);
                if (from < to) std::fill(out + from, out + to, colour);
            };
            fill(s.glowFrom, s.glowTo, s.glow);
            fill(s.from, s.to, s.colour);
        }
    } else {
        fillStripRows(c, pic, T);
    }
    pic.dirty = true;
    t.p.drawPicture(t.device, left, top, width, height, &pic, 0, 0);
}

// Draws the strip so that the deck's position lies under the centre line, then puts the loop, the
// centre line with its speed trail and the cue mark over it. All marks use the same mapping,
// seconds * zoom - m + a0, so they stay locked to the waveform.
void drawLocalWaveform(Target t, SkinObject& object, SpecialState& c, const WaveSource& src,
                       const DeckView& deck, double zoom) {
    SkinRect& r = *object.position;
    // Whole-pixel edges are written back into the object's own rectangle, even when there is no
    // track, so later users of it see the rounded values.
    r.y = float(std::floor(r.y + 0.5));
    r.y2 = float(std::floor(r.y2 + 0.5));
    r.height = r.y2 - r.y;
    if (!src.data) return;
    const bool vertical = r.vertical != 0;
    const double L = vertical ? r.height : r.width;
    // Puts the deck's position in the middle: at 10 seconds, zoom 100 and L = 400, the strip
    // begins at pixel 1000 - 200 = 800 of the track.
    const double m = deck.positionMs / 1000 * zoom - L * 0.5;
    if (object.drawType == 5) {
        drawPlatterRing(t, src, truncated(r.width), truncated(r.height), truncated(r.x), truncated(r.y), object.colors[0],
                        object.colors[2], object.valueSpecifier == "33" ? 33.333333333333336 : 45);
        return;
    }
    drawWaveformStrip(t, c, src, truncated(r.width), flo(r.height), truncated(r.x), truncated(r.y), object.drawType,
                      r.vertical, object.colors[0], object.colors[1], m, zoom);
    // A zero in the colour slot counts as unset, so pure black cannot be chosen for the marks.
    const uint32_t A = object.colors[3] ? object.colors[3] : kDefaultMarkColour;
    // Along the strip: a is the start edge, b the end edge; across: c1 .. c2.
    const double a0 = vertical ? r.y : r.x, a1 = vertical ? r.y2 : r.x2;
    const double c0 = vertical ? r.x : r.y, c1 = vertical ? r.x2 : r.y2;
    const int gradientDir = !vertical;
    auto alphaRect = [&](double s1, double x1, double s2, double x2, uint32_t col, int tr_) {
        if (vertical)
            t.p.fillRectAlpha(t.device, float(x1), float(s1), float(x2), float(s2), col, tr_);
        else
            t.p.fillRectAlpha(t.device, float(s1), float(x1), float(s2), float(x2), col, tr_);
    };
    auto gradient = [&](int s1, int x1, int s2, int x2, uint32_t from, uint32_t to) {
        if (vertical)
            t.p.fillGradientRect(t.device, x1, s1, x2, s2, from, to, false);
        else
            t.p.fillGradientRect(t.device, s1, x1, s2, x2, from, to, gradientDir);
    };
    // Opens the batch that endTriangles closes at the end, so no early return may be added in
    // between.
    t.p.beginTriangles(t.device, true, false);
    if (deck.looping) {
        const int a = truncated(deck.loopInMs / 1000 * zoom - m + a0);
        const int b = truncated((deck.loopInMs + deck.loopLengthMs) / 1000 * zoom - m + a0);
        // Both ends are clamped to the strip. A loop wholly outside the view collapses to zero
        // width on one edge.
        const int s1 = truncated(std::max(a0, std::min<double>(a, a1)));
        const int s2 = truncated(std::max(a0, std::min<double>(b, a1)));
        alphaRect(s1, c0, s2, c1, object.colors[2], 128);
        // An end gets its soft border only when it lies inside the view; a clamped end is just
        // where the view cuts the loop.
        if (s1 > truncated(a0))
            gradient(std::max(s1 - 4, truncated(a0)), truncated(c0), s1, truncated(c1), 0xFFFFFFFF, 0x37FFFFFF);
        if (s2 < truncated(a1))
            gradient(s2 - 1, truncated(c0), truncated(std::min<double>(s2 + 3, a1)), truncated(c1), 0x37FFFFFF,
                     0xFFFFFFFF);
    }
    const double factor = vertical ? 6 : 8;
    const double length = vertical ? r.height : r.width;
    // Each drawn frame keeps 80% of the old value and takes 20% of the new. From rest at pitch 1
    // on a horizontal strip it goes 1.6, 2.88, 3.904 and on towards 8; when paused it decays to
    // zero, so the trail shrinks gradually.
    c.smoothedSpeed = deck.playing ? 0.8 * c.smoothedSpeed + 0.2 * (deck.pitch * factor)
                                   : 0.8 * c.smoothedSpeed;
    const int E = truncated(c.smoothedSpeed);
    const int D = truncated(a0 + length * 0.5);
    if (vertical)
        t.p.fillRect(t.device, truncated(r.x + 1), D, truncated(r.x2), D + 1, A);
    else
        t.p.fillRect(t.device, D, truncated(r.y + 1), D + 1, truncated(r.y2), A);
    // Keeps the trail within a quarter of the strip at high speeds.
    const int limit = truncated(length * 0.25);
    // The trail lies on the side the play came from: after the line when running backwards, before
    // it when running forwards. In both cases the 0x37 end touches the line and the 0xFF end is
    // the far one.
    if (E < 0) {
        const int n = std::min(-E, limit);
        gradient(D + 1, truncated(c0), D + n, truncated(c1), A | 0x37000000u, A | 0xFF000000u);
    } else if (E > 0) {
        const int n = std::min(E, limit);
        gradient(D - n, truncated(c0), D, truncated(c1), A | 0xFF000000u, A | 0x37000000u);
    }
    const int x = truncated(deck.cuePositionMs / 1000 * zoom - m + a0);
    // Strictly inside, so a cue outside the view is not drawn on the border.
    if (a0 < x && x < a1) alphaRect(x, c0 + 1, x + 1, c1, A, 96);
    t.p.endTriangles(t.device);
}

// --- the platter ---------------------------------------------------------------------------

void drawPlatterRing(Target t, const WaveSource& src, int width, int height, int left, int top,
                     uint32_t colour1, uint32_t loopColour, double rpm) {
    if (!src.data || !(rpm > 0) || !(src.sourceRate > 0)) return;
    TrackData& data = *src.data;
    const double max = data.getEnergyMax();
    if (!(max > 0.0001)) return;
    const double rate = src.sourceRate;
    t.p.beginLines(t.device, 1.0f);
    // Source frames in one turn: at 44100 Hz, 45 rpm gives 58800 and 33 1/3 rpm gives 79380.
    const double turn = rate * 60 / rpm;
    const int n = 4 * std::max(width, height);
    const double step = turn / n;
    // Starts half a turn before the position, so the position itself falls in the middle of the n
    // lines.
    double C = src.position - turn / 2;
    // Adding the position's fraction of a turn to the angle cancels the shift of the data. Each
    // frame of audio thus keeps its place on the platter, and what travels round is the seam
    // between the oldest and newest data.
    const double phase = src.position / turn - std::trunc(src.position / turn);
    const bool loop = truncated(src.loopOn) == 1 && loopColour != 0;
    const double cx = left + width / 2.0, cy = top + height / 2.0, rx = width / 2.0,
                 ry = height / 2.0;
    for (int i = 0; i < n; ++i) {
        const double F = data.getBandRate() / rate * C;
        const double g = std::min(1.0, data.interpolateEnergy(0, F) / max);
        C += step;
        const bool inLoop = loop && src.loopIn < C && C < src.loopOut;
        uint32_t colour = inLoop ? loopColour : colour1;
        if (src.waveformBands && F >= 0 && F < data.getBandPointCount()) {
            float b[3];
            data.getBandColours(uint32_t(F), b);
            colour = bandColour(b);
            // One tenth band colour and nine tenths loop colour, so the loop stands out while the
            // bands still tint it.
            if (inLoop) colour = mixColour(colour, loopColour, 0.1);
        }
        const float tt = float(i) / float(n);
        double angle = (phase + tt) * kTwoPi;
        while (angle > kTwoPi) angle -= kTwoPi;
        // Lines grow both ways from 0.7 of the radius: full energy covers 0.4 to 1.0, silence
        // shrinks to a point.
        const double r1 = 0.7 - 0.3 * g, r2 = 0.7 + 0.3 * g;
        const double ca = std::cos(angle), sa = std::sin(angle);
        // The ends of the ring hold audio a whole turn apart. Fading the first and last tenth to
        // black hides the jump where they meet.
        if (tt < 0.1f)
            colour = mixColour(colour, 0, tt / 0.1);
        else if (tt > 0.9f)
            colour = mixColour(0, colour, (tt - 0.9) / 0.1);
        t.p.drawLine(t.device, truncated(cx + rx * ca * r1), truncated(cy + ry * sa * r1), truncated(cx + rx * ca * r2),
                     truncated(cy + ry * sa * r2), 1.0f, colour, 0);
    }
    t.p.endLines(t.device);
}

// --- the overview ----------------------------------------------------------------------------

void drawOverviewBars(Target t, int drawType, const WaveSource& src, int left, int top, int width,
                      int height, int direction, uint32_t colour1, uint32_t colour2) {
    const bool vertical = direction != 0;
    const int L = vertical ? height : width;
    const int T = vertical ? width : height;
    const uint32_t count = src.pointCount();
    if (L <= 0 || T <= 0) return;
    if (drawType <= 3) {
        // The decoded share of the track. A stream counts as fully decoded, and an unknown length
        // as not decoded at all.
        const double m = src.streaming ? 1 : src.length > 0 ? src.decoded / src.length : 0;
        t.p.beginTriangles(t.device, false, false);
        for (int i = 0; i < L; ++i) {
            const double u = double(i) / L;
            // No points (nothing analysed): no point is read.
            const bool havePoint = count > 0;
            // The last column stays below the last point: 1000 points and L = 400 give 999 * 0.5,
            // cut to 499, for column 200. The -1 makes waveformValue return 0.
            const double j = havePoint ? std::trunc((count - 1) * u) : -1;
            uint32_t colour = colour1;
            if (src.overviewBands && havePoint && src.data) {
                float b[3];
                src.data->getStoredBandColours(uint32_t(j), b);
                colour = bandColour(b);
            }
            const bool undecoded = u > m;
            if (undecoded) colour = mixColour(0, colour, 0.5);
            if (truncated(src.loopOn) != 0 && src.loopIn < u * src.length && u * src.length < src.loopOut)
                colour = mixColour(0xFFFFFF, colour, 0.5);
            // The normalised value is 0 while the maximum is 0 (silence, nothing analysed).
            double A = src.waveformValue(j) * T / 2;
            // Parts still to be decoded show a dimmed placeholder band half the thickness high
            // instead of looking like silence.
            if (A == 0 && undecoded) A = T * 0.25;
            A = std::max(A, 0.5);
            // The bar is centred across the strip: with width 100 and A = 30 it runs from left +
            // 20 to left + 80.
            if (vertical)
                t.p.fillRect(t.device, left - truncated(A - width / 2.0), top + i,
                             left + truncated(width / 2.0 + A), top + i + 1, colour);
            else
                t.p.fillRect(t.device, left + i, top - truncated(A - height / 2.0), left + i + 1,
                             top + truncated(height / 2.0 + A), colour);
        }
        t.p.endTriangles(t.device);
    } else if (drawType == 4) {
        // LED blocks stand on the bottom edge whatever the direction.
        const int l = T / 5;
        // The block size is also the loop's step, so a thickness under 5 pixels would never let
        // the loop advance.
        if (l < 1) return;
        t.p.beginTriangles(t.device, false, false);
        for (int i = 0; i <= L - l + 1; i += l) {
            // The level runs from 1 to 5.5: the lowest block is lit even in silence, and the fifth
            // needs a value of at least 4 / 4.5, about 0.89.
            const double level =
                (count > 0 ? src.waveformValue(std::trunc((count - 1.0) * i / L)) : 0) * 4.5 + 1;
            const uint32_t colour = src.length * i / L <= src.position ? colour2 : colour1;
            for (int k = 1; k <= 5 && level >= k; ++k) {
                // Blocks climb from the bottom edge with a one-pixel gap: for l = 10 the second
                // covers 10 to 19 pixels above it.
                const int y = top + height - (k - 1) * l;
                t.p.fillRect(t.device, left + i, y, left + i + l - 1, y + 1 - l, colour);
            }
        }
        t.p.endTriangles(t.device);
    }
}

// Winds the whole track once around an ellipse inside the rectangle. Unlike the platter, its angle
// depends only on the place in the track, so the picture does not move with playback.
void drawOverviewRing(Target t, const WaveSource& src, int width, int height, int left, int top,
                      uint32_t colour1, uint32_t loopColour) {
    const int n = 5 * std::max(width, height);
    if (n <= 0) return;
    const uint32_t count = src.pointCount();
    t.p.beginLines(t.device, 1.0f);
    const double cx = left + width / 2.0, cy = top + height / 2.0, rx = width / 2.0,
                 ry = height / 2.0;
    // The length test protects the divisions by src.length in the loop; && stops before them when
    // it fails.
    const bool loop = truncated(src.loopOn) == 1 && loopColour != 0 && src.length > 0;
    for (int i = 0; i < n; ++i) {
        const double u = double(i) / n;
        // u stays below 1, so the index stays below count.
        const double j = std::trunc(count * u);
        const double w = count > 0 ? src.waveformValue(j) : 0;
        const bool inLoop = loop && src.loopIn / src.length < u && u < src.loopOut / src.length;
        uint32_t colour = inLoop ? loopColour : colour1;
        if (src.overviewBands && count > 0 && src.data) {
            float b[3];
            src.data->getStoredBandColours(uint32_t(j), b);
            colour = bandColour(b);
            if (inLoop) colour = mixColour(colour, loopColour, 0.1);
        }
        // The quarter turn back puts the track's start at the top. With y growing downwards it
        // then runs clockwise, a quarter of the track reaching the right-hand side.
        const float angle = float(u * kTwoPi - std::numbers::pi / 2);
        const double r1 = 0.7 - 0.3 * w, r2 = 0.7 + 0.3 * w;
        const double ca = std::cos(angle), sa = std::sin(angle);
        t.p.drawLine(t.device, truncated(cx + rx * ca * r1), truncated(cy + ry * sa * r1), truncated(cx + rx * ca * r2),
                     truncated(cy + ry * sa * r2), 1.0f, colour, 0);
    }
    t.p.endLines(t.device);
}

// Draws the overview first and the marks over it in order: loop, played part with its position
// line, hyperdrive target, cues. deck may be null: then the position comes from src, and the loop,
// target and cue marks are left out.
void drawCompleteWaveform(Target t, SkinObject& object, const WaveSource& src,
                          const DeckView* deck, double hyperdriveMs, double scale, double nowMs) {
    if (!src.data) return;
    const SkinRect& r = *object.position;
    if (object.drawType == 5)
        drawOverviewRing(t, src, truncated(r.width), truncated(r.height), truncated(r.x), truncated(r.y), object.colors[0],
                         object.colors[2]);
    else
        drawOverviewBars(t, object.drawType, src, truncated(r.x), truncated(r.y), truncated(r.width), truncated(r.height),
                         r.vertical, object.colors[0], object.colors[1]);
    const bool vertical = r.vertical != 0;
    const double left = r.x, top = r.y, right = r.x2, bottom = r.y2, width = r.width,
                 height = r.height;
    const uint32_t c2 = object.colors[1];
    // A deck without a length (nothing loaded yet) has no marks.
    const double lengthMs = deck ? deck->lengthMs : src.length;
    // Returns before the batch is opened, so none is left open, and guards the divisions below.
    // Without a deck the value counts frames, not milliseconds, and serves only for this test.
    if (!(lengthMs > 0)) return;
    t.p.beginTriangles(t.device, true, false);
    if (deck && deck->looping) {
        if (vertical) {
            const int y1 = truncated(nearest(height) * deck->loopInMs / lengthMs + top);
            const int y2 =
                truncated(nearest(height) * (deck->loopInMs + deck->loopLengthMs) / lengthMs + top);
            t.p.fillRectAlpha(t.device, float(left), float(y1), float(nearest(right)), float(y2),
                              c2, 135);
        } else {
            // Times are scaled to the width: a loop starting at 30000 of 120000 ms begins 125
            // pixels into a width of 500.
            const int x1 = truncated(nearest(width) * deck->loopInMs / lengthMs + left);
            const int x2 =
                truncated(nearest(width) * (deck->loopInMs + deck->loopLengthMs) / lengthMs + left);
            t.p.fillRectAlpha(t.device, float(x1), float(top), float(x2), float(nearest(bottom)),
                              c2, 135);
        }
    }
    // The clamp keeps the line on the overview when the position lies before the start or past the
    // end.
    const double d = std::clamp(deck ? deck->positionMs / lengthMs : src.position / src.length,
                                0.0, 1.0);
    if (vertical) {
        const int v = truncated((height + 1) * d + top);
        t.p.fillRectAlpha(t.device, float(left), float(top), float(std::floor(right)), float(v), c2,
                          135);
        t.p.fillGradientRect(t.device, truncated(left), truncated(std::max(v - 7 * scale, top)), truncated(right), v,
                             0xFFFFFFFF, 0x4BFFFFFF, false);
        t.p.fillGradientRect(t.device, truncated(left), v + 1, truncated(right),
                             truncated(std::min(v + 10 * scale, bottom)), 0x37000000, 0xFF000000, false);
        t.p.fillRect(t.device, truncated(left), v, truncated(std::floor(right)), v + 1, 0xFFFFFF);
    } else {
        const int h = truncated(std::floor(width) * d + left);
        t.p.fillRectAlpha(t.device, float(left), float(top), float(h), float(std::floor(bottom)), c2,
                          135);
        // The shading beside the line, 7 * scale pixels before it and 10 * scale after, is cut off
        // at the rectangle's ends so it never spills out near the start or end of a track.
        t.p.fillGradientRect(t.device, truncated(std::max(h - 7 * scale, left)), truncated(top), h, truncated(bottom),
                             0xFFFFFFFF, 0x4BFFFFFF, true);
        t.p.fillGradientRect(t.device, h + 1, truncated(top), truncated(std::min(h + 10 * scale, right)),
                             truncated(bottom), 0x37000000, 0xFF000000, true);
        t.p.fillRect(t.device, h, truncated(top), h + 1, truncated(std::floor(bottom)), 0xFFFFFF);
    }
    if (deck && hyperdriveMs != 0) {
        // The place reached after hyperdriveMs of play at the present pitch: 60000 ms at pitch 1
        // with 4000 gives 64000. A negative pitch puts it behind the position.
        const double q = std::clamp((deck->positionMs + src.pitch * hyperdriveMs) / lengthMs, 0.0, 1.0);
        if (vertical) {
            const int y = truncated((height + 1) * q + top);
            t.p.fillRect(t.device, truncated(left), y, truncated(right), y + 1, 0x0000FF);
            t.p.fillRect(t.device, truncated(left), y + 1, truncated(right), y + 2, 0);
        } else {
            const int x = truncated((width + 1) * q + left);
            t.p.fillRect(t.device, x, truncated(top), x + 1, truncated(bottom), 0x0000FF);
            t.p.fillRect(t.device, x + 1, truncated(top), x + 2, truncated(bottom), 0);
        }
    }
    if (deck) {
        for (double s : deck->cueStartsMs) {
            // The cue within 10 ms of the current cue position blinks: its transparency is 0 for
            // about half of every 2048 ms and 64 otherwise. The other cues stay at 64.
            int transparency = 64;
            if (std::abs(deck->cuePositionMs - s) < 10 &&
                (int64_t(std::trunc(nowMs)) % 2048) > 1024)
                transparency = 0;
            if (vertical) {
                const int y = truncated(height * s / lengthMs + top);
                t.p.fillRectAlpha(t.device, float(left), float(y), float(right - 2), float(y + 1),
                                  0xFFFFFF, transparency);
                t.p.fillRectAlpha(t.device, float(left), float(y + 1), float(right - 2),
                                  float(y + 2), 0xFFFFFF, 64);
            } else {
                const int x = truncated(width * s / lengthMs + left);
                t.p.fillRectAlpha(t.device, float(x), float(top), float(x + 1), float(bottom - 2),
                                  0xFFFFFF, transparency);
                t.p.fillRectAlpha(t.device, float(x + 1), float(top), float(x + 2),
                                  float(bottom - 2), 0xFFFFFF, 127);
            }
        }
    }
    t.p.endTriangles(t.device);
}

// --- two decks against each other --------------------------------------------------------------

void chooseBothDecks(const std::string& specifier, int objectDeck, const int sides[4],
                     int decks[2]) {
    // These defaults stand when the specifier has no bar, and for either half whose choice falls
    // outside 0..3.
    decks[0] = 0;
    decks[1] = 1;
    const size_t bar = specifier.find('|');
    if (bar == std::string::npos) return;
    const std::string parts[2] = {specifier.substr(0, bar), specifier.substr(bar + 1)};
    for (int i = 0; i < 2; ++i) {
        int chosen = -1;
        // Takes the first deck assigned to this half's side, sides being numbered from 1. With
        // sides {0, 2, 1, 0}, "xfade|xfade" picks decks 2 and 1. If no deck is on the side, the
        // half's own index is used.
        if (parts[i] == "xfade") {
            chosen = i;
            for (int k = 0; k < 4; ++k)
                if (sides[k] == i + 1) {
                    chosen = k;
                    break;
                }
        } else if (parts[i] == "auto") {
            chosen = objectDeck;
        } else {
            // atoi gives 0 for text that is not a number, so an unknown word selects deck 0.
            chosen = std::atoi(parts[i].c_str());
        }
        if (chosen >= 0 && chosen <= 3) decks[i] = chosen;
    }
}

// Draws two decks back to back along one centre line, the first towards the top or left edge and
// the second towards the opposite one. Both are placed so that their current position lies on the
// line at a quarter of the length, which makes their beat grids comparable. Either source may be
// null.
void drawTwoDeckWaveforms(Target t, const WaveSource* sources[2], int left, int top, int right,
                          int bottom, int width, int height, int direction, uint32_t colour1,
                          uint32_t colour2, int drawType, double zoom) {
    const bool vertical = direction != 0;
    const int L = vertical ? height : width;
    const int T = vertical ? width : height;
    const int a = vertical ? left : top;
    const int b = vertical ? top : left;
    const Axis axis{vertical};
    t.p.beginTriangles(t.device, false, false);
    // One point rate serves both decks, taken from the first source present, with 40 when it has
    // none.
    const WaveSource* first = sources[0] ? sources[0] : sources[1];
    double rate = first && first->data ? first->bandRate() : 40;
    if (!(rate > 0)) rate = 40;
    const int half = T / 2;
    const int c = a + half;
    if (vertical)
        t.p.fillRect(t.device, left, top + height / 4, right, top + height / 4 + 1, 0xC0C0C0);
    else
        t.p.fillRect(t.device, left + width / 4, top, left + width / 4 + 1, bottom, 0xC0C0C0);
    const uint32_t colours[2] = {colour1, colour2};
    // The zoom test sits in the loop condition because step divides by it; without a zoom only the
    // quarter line is drawn.
    for (int slot = 0; slot < 2 && zoom > 0; ++slot) {
        const WaveSource* src = sources[slot];
        if (!src || !src->data || !(src->sourceRate > 0)) continue;
        TrackData& data = *src->data;
        // The sign turns the second deck over: it flips both the bar heights and the edge that
        // bars and beat lines reach for.
        const int s = slot == 0 ? 1 : -1;
        const uint32_t light = mixColour(0xFFFFFF, colours[slot], 0.4);
        // Points per pixel, scaled by pitch, so a faster deck is squeezed to its sounding tempo.
        // Zoom 8 at pitch 1 gives 3.75, which takes mode 1.
        const double step = src->pitch * 0.75 * 40 / zoom;
        BeatInfo beat;
        double B = data.findNearestBeat(std::trunc(src->position), 1, &beat);
        bool haveBeat = B >= 0 && beat.position >= 0;
        B = std::trunc(B);
        double beatPoint = B * rate / src->sourceRate;
        // Starts L / 4 pixels before the position, which brings the position onto the quarter
        // line.
        double pos = src->position / src->sourceRate * rate - (L / 4) * step;
        double loopInPoint = -1, loopOutPoint = -1;
        if (src->loopOn > 0.5) {
            loopInPoint = std::trunc(src->loopIn * rate / src->sourceRate);
            loopOutPoint = std::trunc(src->loopOut * rate / src->sourceRate);
        }
        const double max = data.getEnergyMax();
        // The sign is already in here, so h is negative for the second deck. A silent track gets 0
        // and its bars have no height.
        const double scale = max > 0.0001 ? s * half / max : 0;
        const int mode = step > 4 ? 2 : step > 2 ? 1 : 0;
        for (int x = b; x < b + L; ++x) {
            const double v = data.interpolateEnergy(mode, pos);
            const uint32_t colour =
                loopInPoint <= pos && pos <= loopOutPoint ? light : colours[slot];
            const double h = v * scale;
            // Type 1 stands the bars on the outer edge and lets them grow towards the centre; the
            // others grow from the centre outwards.
            if (drawType == 1)
                axis.fill(t, x, truncated(c - s * half + h), x + 1, c - s * half, colour);
            else
                axis.fill(t, x, truncated(c - h), x + 1, c, colour);
            // A beat belongs to the one pixel whose range of points contains it; the half-open
            // range stops two neighbours from both drawing it.
            if (haveBeat && pos <= beatPoint && beatPoint < pos + step) {
                uint32_t lineColour;
                if (beat.strength > 500 && std::abs(beat.position - B) < 1)
                    lineColour = 0xFF8080;
                else if (beat.beatNumber == 1)
                    lineColour = 0x8080FF;
                else if (beat.beatNumber == 5)
                    lineColour = 0xC0C0FF;
                else
                    lineColour = 0xFFFFFF;
                // At zoom 8 or less only beats numbered 1 are drawn, so the lines do not crowd.
                if (zoom > 8 || beat.beatNumber == 1)
                    axis.fill(t, x, c, x + 1, c - s * half, lineColour);
                // A grid without a tempo has no further beats.
                if (beat.bpm > 0) {
                    // Looks for the next beat one beat length on: at 44100 Hz and 120 bpm that is
                    // 22050 frames after B. The call overwrites beat, so the next line's colour
                    // and tempo come from the beat found here.
                    const double next = data.findNearestBeat(
                        std::trunc(src->sourceRate * 60 / beat.bpm + B), 1, &beat);
                    // A negative result means no further beat, and the deck's remaining pixels are
                    // drawn without lines.
                    haveBeat = next >= 0;
                    B = std::trunc(next);
                    beatPoint = B * rate / src->sourceRate;
                } else {
                    haveBeat = false;
                }
            }
            pos += step;
        }
    }
    t.p.endTriangles(t.device);
}

}  // namespace corvane::drawing
