// Curves and bars computed by the audio side: the crossfader's gain curves of both sides,
// the frequency response of a deck's equaliser or filter, and the spectra.
#include <algorithm>
#include <cmath>

#include "bindings/drawing/CorvaneDrawing.h"
#include "dsp/EffectGroup.h"
#include "skin/SkinRect.h"
#include "skin/interface/SkinPrimitives.h"

namespace corvane::drawing {

namespace {

// Size of the response buffer. The frequency range up to kResponseTopHz is spread evenly over it,
// about 43 Hz to a bin.
constexpr int kResponseBins = 512;
constexpr double kResponseTopHz = 22050;
constexpr int kEqualiser = 6;
constexpr int kFilterPair = 15;
constexpr int kEqualiserBands = 18;


}  // namespace

// Draws both sides' gain curves column by column and a frame that tells whether this curve type is
// the current one. The object's rectangle is rounded down in place, so the object keeps the
// rounded values after the call.
void drawCrossfaderCurve(Target t, SkinObject& object, SpecialState& state, bool hover,
                         const GainLaw& gain, int currentType) {
    // An empty or negative specifier becomes -1, which is passed to the gain law as it is and does
    // not react to hovering.
    int type = object.valueSpecifier.empty() ? -1 : std::atoi(object.valueSpecifier.c_str());
    if (type < 0) type = -1;
    SkinRect& r = *object.position;
    r.y = std::floor(r.y);
    r.y2 = std::floor(r.y2);
    r.x2 = std::floor(r.x2);
    r.width = std::floor(r.width);
    r.height = std::floor(r.height);
    const double left = r.x, top = r.y, right = r.x2, width = r.width, height = r.height;
    const double bottom = top + height;
    auto point = [&](double x, int side) {
        // Gain 0 lies 2 pixels above the bottom and gain 1 lies 2 below the top, leaving room for
        // the frame. The clamp holds a law that goes outside 0 to 1 within the same limits.
        return std::clamp(gain(x, type, side) * (height - 4) + 2, 2.0, height - 2);
    };
    t.p.beginTriangles(t.device, true, false);
    double pA = 0, pB = 0;
    for (int i = 2; i < width - 2; ++i) {
        // The first column gives 0 and the last, width - 3, gives 1, so both ends of the fader's
        // travel are drawn. At width 105, column 52 is 50 / 100 = 0.5.
        const double x = (i - 2) / (width - 5);
        const double yA = point(x, 1), yB = point(x, 2);
        // The first column has no predecessor, so it starts from its own height and draws a single
        // pixel.
        if (i == 2) {
            pA = yA;
            pB = yB;
        }
        // Each column spans from the previous height to the present one, so a steep curve stays
        // joined instead of breaking into dots.
        t.p.fillRectAlpha(t.device, float(left + i), float(bottom - std::max(pA, yA)),
                          float(left + i + 1), float(bottom - std::min(pA, yA) + 1),
                          object.colors[1], 0);
        t.p.fillRectAlpha(t.device, float(left + i), float(bottom - std::max(pB, yB)),
                          float(left + i + 1), float(bottom - std::min(pB, yB) + 1),
                          object.colors[2], 0);
        // The fade is a see-through amount: 0 is a solid frame, 1 none. It settles at 0 for the
        // current type, at 0.0003 / 0.0005 = 0.6 under the pointer and at 1 otherwise. It moves
        // one step per column, so a wide object fades in fewer draws than a narrow one.
        double& level = state.frameFade;
        if (type == currentType)
            level = level * 0.9995;
        else if (hover && type >= 0)
            level = level * 0.9995 + 0.0003;
        else
            level = level * 0.99 + 0.01;
        if (level < 0.99) {
            const int a = truncated(level * 255);
            t.p.fillRectAlpha(t.device, float(left), float(top), float(right - 0.5),
                              float(top + 2), 0xC0C0C0, a);
            t.p.fillRectAlpha(t.device, float(left), float(top), float(left + 2),
                              float(bottom - 0.5), 0xC0C0C0, a);
            t.p.fillRectAlpha(t.device, float(left), float(bottom - 2.5), float(right - 0.5),
                              float(bottom - 0.5), 0xC0C0C0, a);
            t.p.fillRectAlpha(t.device, float(right - 2.5), float(top), float(right - 0.5),
                              float(bottom - 0.5), 0xC0C0C0, a);
        }
        pA = yA;
        pB = yB;
    }
    t.p.endTriangles(t.device);
}

// Condenses the settings that shape the response into one number, which drawEqResponse compares to
// decide whether to compute again. Other effects give a constant 5, so their response is computed
// once.
double computeResponseKey(EffectGroup& chain, int effect) {
    if (effect == kEqualiser) {
        double sum = 0;
        // The band settings are asked for under kEqualiserBands, not under the effect number that
        // was passed in.
        for (int p : {3, 0, 6, 4, 1, 7, 8, 2, 5}) sum += chain.getParameter(kEqualiserBands, p);
        return 5 + sum;
    }
    if (effect == kFilterPair)
        return 5 + chain.getParameter(kFilterPair, 101) + chain.getParameter(kFilterPair, 100);
    return 5;
}

// Draws the response as a line, or as a filled area when fill is not 0. The computed bins stay in
// state between draws, and compute runs only on the first draw or when the key changes. It must
// write no more than kResponseBins floats.
void drawEqResponse(Target t, SkinObject& object, SpecialState& state, double key,
                    const std::function<void(float*)>& compute, uint32_t colour, int fill,
                    double lowHz, double highHz) {
    const bool fresh = state.response.empty();
    if (fresh) state.response.assign(kResponseBins, 0);
    if (fresh || key != state.responseKey) {
        std::fill(state.response.begin(), state.response.end(), 0.0f);
        compute(state.response.data());
        // Bends gains for display: above 1 they are squeezed to an eighth, so 9 becomes 2, and
        // below 1 they are lifted slightly, so 0 becomes 0.0475. This happens once per
        // computation, as repeating it would distort the stored values further.
        for (float& v : state.response) {
            if (v > 1)
                v = (v - 1) * 0.125f + 1;
            else if (v < 1)
                v = (v + 0.05f) * 0.95f;
        }
        state.responseKey = key;
    }
    const SkinRect& r = *object.position;
    const double left = r.x, top = r.y, width = r.width, height = r.height, bottom = r.y2;
    const double b1 = lowHz * kResponseBins / kResponseTopHz;
    const double b2 = highHz * kResponseBins / kResponseTopHz;
    // Gain 1 lies at half height and 2 at the top; anything higher is held at the top edge.
    auto y = [&](double v) { return std::max(top, top + height - v * height * 0.5); };
    double previous = y(state.response[1]);
    t.p.beginLines(t.device, 1.4f);
    for (int i = 1; i < width; ++i) {
        const double u = i / width;
        // The cube gives low frequencies more room: halfway across, only an eighth of the range
        // has passed. From 0 to 22050 Hz that is bin 64, about 2756 Hz. The clamp keeps the index
        // inside the buffer and off bin 0.
        const double bin = std::clamp(u * u * u * (b2 - b1) + b1, 1.0, 511.0);
        const double yy = y(state.response[size_t(bin)]);
        const double x = left + i;
        if (fill == 0)
            t.p.drawLine(t.device, truncated(x - 1), truncated(previous), truncated(x), truncated(yy), 1.4f, colour, 0);
        else
            t.p.drawLine(t.device, truncated(x), truncated(yy), truncated(x + 1), truncated(bottom), 1.4f, colour, 0);
        previous = yy;
    }
    t.p.endLines(t.device);
}

void drawSpectrumBars(Target t, SkinObject& object, const float* levels, int count, float scale) {
    // Before anything was analysed the scale is 0: no bars rather than infinite ones.
    if (!(scale > 0) || !std::isfinite(scale)) return;
    const SkinRect& r = *object.position;
    auto fraction = [&](int i) {
        // Inverting turns the bar's share around, so a level at a quarter of the scale fills three
        // quarters.
        const double f = levels[i] / scale;
        return object.invert ? 1 - f : f;
    };
    t.p.beginTriangles(t.device, false, false);
    if (count == 16) {
        int x = truncated(r.x);
        const int b = truncated(r.y2);
        // Whole-pixel bars for 16 bands: a width of 160 gives 9.5, cut to 9. Each bar starts one
        // pixel into its slot, which leaves the gap.
        const int w = std::max(truncated(r.width * 0.0625 - 0.5), 1);
        for (int i = 0; i < 16; ++i) {
            const double h = std::floor(r.height) * fraction(i);
            t.p.fillRect(t.device, x + 1, truncated(b - h), x + w, b, object.colors[0]);
            x += w;
        }
    } else {
        const int b = truncated(r.y + r.height);
        // Other counts use a slot of 1/32 of the width whatever the count is. Positions are worked
        // out from i each time, so the rounding does not add up across the bars.
        const double w = std::max(r.width * 0.03125, 1.0);
        for (int i = 0; i < count; ++i) {
            const int x1 = truncated(i * w + r.x) + 1;
            const int x2 = truncated(x1 + w - 1);
            const double h = std::floor(r.height) * fraction(i);
            t.p.fillRect(t.device, x1, truncated(b - h), x2, b, object.colors[0]);
        }
    }
    t.p.endTriangles(t.device);
}

// Called as the text scrolls, with x its present left edge. A changed template waits until the
// shown text has left on the left side, so a running text is not replaced halfway.
void VideoOverlay::advanceText(double now, double x, double textWidth, std::string& templateText,
                               const std::function<std::string(const std::string&)>& expand) {
    auto takeTemplate = [&] {
        if (templateText == "xclearx") {
            templateText.clear();
            shownText.clear();
        } else {
            // The template is kept, so it is expanded afresh on each pass and its result can
            // change from one pass to the next.
            shownText = expand(templateText);
        }
        startMs = now;
    };
    if (!shownText.empty() && x < -textWidth) {
        if (templateText.empty())
            startMs = now;
        else
            takeTemplate();
    }
    // Starts a text when none is shown. After "xclearx" both strings are empty, so this does not
    // bring anything back.
    if (shownText.empty() && !templateText.empty()) takeTemplate();
}

// Returns how visible the track's title is: 0 during the delay, then a fade in, a hold and a fade
// out. Halfway through kTrackFadeMs it is 0.5.
double VideoOverlay::trackOpacity(double now, const std::string* leadingPath) {
    const double e = now - trackStartMs - kTrackDelayMs;
    if (e > 0 && e < kTrackShowMs && leadingPath) {
        double a = 1;
        if (e < kTrackFadeMs)
            a = e / kTrackFadeMs;
        else if (e > kTrackShowMs - kTrackFadeMs)
            a = (kTrackShowMs - e) / kTrackFadeMs;
        return std::clamp(a, 0.0, 1.0);
    }
    // Reached only outside the showing time, so a track change during it is picked up once it
    // ends. A change during the delay restarts the delay, and a null path leaves the remembered
    // track alone.
    if (leadingPath && *leadingPath != trackPath) {
        trackPath = *leadingPath;
        trackStartMs = now;
    }
    return 0;
}

}  // namespace corvane::drawing
