// TrackData: sizing, the waveform overview, the energy and band curves and their readers.
// Beat markers, the bar grid and the repeat sections are in TrackDataBeats.cpp.
#include "engine/track/TrackData.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "common/Clock.h"
#include "dsp/filter.h"
#include "engine/player/Player.h"

namespace {
// The smoothed-energy maximum of a streamed track decays by this per completed point, so
// the display re-scales to the part of the track that is actually held.
constexpr float kStreamMaxDecay = 0.9999899864196777f;

float fabsf3(float v) {
    return v < 0 ? -v : v;
}

// The 6-point, 5th-order polynomial interpolator (z-form, 32x oversampled design) in
// single precision: y[0..5] are the points -2..3, z the phase minus one half.
float polynomial6(const float y[6], float z) {
    const float even1 = y[3] + y[2], odd1 = y[3] - y[2];
    const float even2 = y[4] + y[1], odd2 = y[4] - y[1];
    const float even3 = y[5] + y[0], odd3 = y[5] - y[0];
    const float c0 =
        0.4268598340937938f * even1 + 0.0723812351117003f * even2 + 0.00075893079450573f * even3;
    const float c1 =
        0.3583177234889326f * odd1 + 0.20451644554758297f * odd2 + 0.00562658797241955f * odd3;
    const float c2 =
        -0.21700917722129243f * even1 + 0.20051376594086157f * even2 + 0.01649541128040211f * even3;
    const float c3 =
        -0.2511271534374099f * odd1 + 0.04223025992200458f * odd2 + 0.02488727472995134f * odd3;
    const float c4 =
        0.04166946673533273f * even1 - 0.06250420114356986f * even2 + 0.02083473440841799f * even3;
    const float c5 =
        0.08349799235675044f * odd1 - 0.04174912841630993f * odd2 + 0.00834987866042734f * odd3;
    return ((((c5 * z + c4) * z + c3) * z + c2) * z + c1) * z + c0;
}

void raise(Shared<float>& max, float v) {
    if (v > max) max = v;
}

// The first frame after `a` (at most `limit`) whose point, the frame times `perFrame`
// truncated as the curves compute it, is not `point`, the point of frame a. Points never
// fall as frames rise, so a point's frames are one row: guessed, then checked frame by
// frame at its ends.
template <class Point>
uint32_t nextPointStart(uint32_t a, Point point, double perFrame, uint32_t limit) {
    if (!(perFrame > 0)) return limit;
    const double guess = std::ceil((static_cast<double>(point) + 1) / perFrame);
    uint32_t b = guess >= limit ? limit : std::max(a + 1, static_cast<uint32_t>(guess));
    while (b > a + 1 && static_cast<Point>((b - 1) * perFrame) != point) --b;
    while (b < limit && static_cast<Point>(b * perFrame) == point) ++b;
    return b;
}
}  // namespace

TrackData::TrackData(double rate, double length, Player* ownerEngine) : owner(ownerEngine) {
    if (owner) {
        // The owner makes its TrackData before it knows a track: its rate is the one given.
        const double sourceRate = rate;
        onsetLowPass = std::make_unique<filter>(sourceRate);
        onsetLowPass->setType(filter::kLowPass);
        onsetLowPass->setFrequency(250);
        onsetLowPass->setGain(-1);
        onsetHighPass = std::make_unique<filter>(sourceRate);
        onsetHighPass->setType(filter::kHighPass);
        onsetHighPass->setFrequency(50);
        onsetHighPass->setGain(-1);
    }
    reset(rate, length);
}

TrackData::~TrackData() = default;

void TrackData::reset(double rate, double length) {
    ScopedLock guard(lock);
    trackRate = rate;
    trackLength = length;
    clearFillState();
    sectionsFound = false;
    if (length > 0 && rate > 0) {
        const double points = std::min(length / rate * bandRate, 4.0e9);
        energyPoints = static_cast<uint32_t>(points);
        // One spare entry: band points round to nearest and may land one past the end.
        for (SharedFloats* a : {&energy, &smoothEnergy, &bandLow, &bandMid, &bandHigh})
            a->assign(energyPoints + 1);
        markerSlots = 1 + static_cast<uint32_t>(std::min(8 * length / rate, 1.0e9));
        markers.assign(markerSlots, BeatMarker{});
        trackBpm = kResetBpm;
        bpmConfidence = 0;
        strongCount = userCount = 0;
        barStart = 0;
        realignPending = false;
        wavePointsPerFrame = waveformPoints / length;
        energyPointsPerFrame = energyPoints / length;
        analysedLength = length;
    }
    for (SharedFloats* a : {&waveform, &storedWaveform, &colourLow, &colourMid, &colourHigh,
                            &storedLow, &storedMid, &storedHigh})
        a->assign(waveformPoints);
}

void TrackData::clearFillState() {
    peakLevel = 0;
    for (Shared<float>* m : {&waveformMax, &energyMax, &smoothEnergyMax, &bandLowMax, &bandMidMax,
                             &bandHighMax, &colourLowMax, &colourMidMax, &colourHighMax})
        *m = 0;
    waveformIndex = 0;
    energyIndex = 0;
    lastFrame = 0;
    runningSums[0] = runningSums[1] = runningSums[2] = 0;
    waveformRestart = false;
    lastBandIndex = -1;
    lastColourIndex = -1;
}

void TrackData::setBandRate(double pointsPerSecond) {
    if (pointsPerSecond == bandRate) return;
    bandRate = pointsPerSecond;
    reset(trackRate, trackLength);
}

void TrackData::setWaveformPointCount(uint32_t points) {
    if (points == waveformPoints) return;
    waveformPoints = points;
    reset(trackRate, trackLength);
}

void TrackData::rescaleWaveform(double newLength) {
    const double length = trackLength;
    if (!(length > 0)) return;
    const double r = newLength / length;
    const double points = waveformPoints;
    if (std::fabs(points - points * r) < 1.5) return;
    ScopedLock guard(lock);
    const uint32_t n = waveform.size();
    std::vector<float> old(n);
    for (uint32_t i = 0; i < n; ++i) old[i] = waveform.get(i);
    for (uint32_t i = 0; i < n; ++i) {
        const double from = std::trunc(r * i);
        if (from < n) waveform.set(i, static_cast<float>(old[static_cast<uint32_t>(from)] * r));
    }
    waveformMax = static_cast<float>(waveformMax * r);
    if (newLength < length) {
        trackLength = newLength;
        wavePointsPerFrame = newLength > 0 ? waveformPoints / newLength : 0;
    }
}

void TrackData::clearCurves() {
    ScopedLock guard(lock);
    clearFillState();
    for (SharedFloats* a : {&energy, &smoothEnergy, &bandLow, &bandMid, &bandHigh, &waveform,
                            &colourLow, &colourMid, &colourHigh})
        a->assign(a->size());
    // The library's overview still stands in for the points not yet filled again.
    for (uint32_t i = 0; i < storedWaveform.size(); ++i) raise(waveformMax, storedWaveform.get(i));
}

void TrackData::markWaveformRestart() {
    ScopedLock guard(lock);
    waveformRestart = true;
}

bool TrackData::accumulateWaveform(uint32_t a, float left, float right, bool streaming) {
    ScopedTryLock guard(lock);
    if (!guard.owns()) return false;
    addWaveformFrame(a, left, right, streaming);
    return true;
}

bool TrackData::accumulateWaveformFrames(uint32_t first, const int16_t* frames, int stride,
                                         uint32_t count) {
    ScopedTryLock guard(lock);
    if (!guard.owns()) return false;
    if (count == 0) return true;
    const int right = stride > 1 ? 1 : 0;
    // addWaveformFrame frame by frame, with the overview point and the energy point being
    // filled summed in locals: in the same order, so to the same values, and stored when
    // the run leaves them. Every frame adds a value of 0 or more, so a point's largest
    // value on the way, which its maximum is raised to, is its last.
    uint32_t openPoint = UINT32_MAX, lastPoint = waveformIndex;
    int32_t openEnergy = -1, lastEnergy = energyIndex;
    float pointSum = 0, energySum = 0;
    float peak = peakLevel;
    auto closePoint = [&] {
        if (openPoint == UINT32_MAX) return;
        waveform.set(openPoint, pointSum);
        raise(waveformMax, waveform.get(openPoint));
        openPoint = UINT32_MAX;
    };
    auto closeEnergy = [&] {
        if (openEnergy < 0) return;
        energy.set(static_cast<uint32_t>(openEnergy), energySum);
        raise(energyMax, energy.get(static_cast<uint32_t>(openEnergy)));
        openEnergy = -1;
    };
    const uint32_t points = waveformPoints, energyCount = energyPoints;
    // The frames before `limit` are inside the analysed length.
    const uint64_t inside =
        analysedLength > 0
            ? static_cast<uint64_t>(std::ceil(std::min(analysedLength, 4294967296.0)))
            : 0;
    const uint32_t limit = static_cast<uint32_t>(
        std::max<uint64_t>(first, std::min<uint64_t>(uint64_t(first) + count, inside)));
    for (uint32_t a = first; a < limit;) {
        const uint32_t p = static_cast<uint32_t>(a * wavePointsPerFrame);
        const int32_t e = static_cast<int32_t>(a * energyPointsPerFrame);
        // The frames up to `to` share both points: a row whose values are summed in turn.
        const uint32_t to = std::min(nextPointStart(a, p, wavePointsPerFrame, limit),
                                     nextPointStart(a, e, energyPointsPerFrame, limit));
        lastPoint = p;
        lastEnergy = e;
        const bool pointInside = p < points;
        const bool energyInside = e >= 0 && static_cast<uint32_t>(e) < energyCount;
        if (pointInside && p != openPoint) {
            closePoint();
            openPoint = p;
            pointSum = waveform.get(p);
        }
        if (energyInside && e != openEnergy) {
            closeEnergy();
            openEnergy = e;
            energySum = energy.get(static_cast<uint32_t>(e));
        }
        // Only a row's first frame can follow a frame of another energy point.
        const int64_t c = static_cast<int64_t>(energyPointsPerFrame * (static_cast<double>(a) - 1));
        if (c != e) {
            // The smoothing reads the points before e: stored, unless e is outside.
            if (openEnergy != e) closeEnergy();
            slideSmoothWindows(c, false);
        }
        // Register copies: the closures above hold the sums by reference.
        float rowPoint = pointSum, rowEnergy = energySum;
        // The peak is taken on the integers, which a float holds exactly: the same value,
        // without a float maximum carried from frame to frame (the compiler kept that one
        // in memory, and its chain of loads and stores set the loop's pace).
        int rowPeak = INT_MIN;
        const int16_t* f = frames + static_cast<size_t>(a - first) * stride;
        for (uint32_t b = a; b < to; ++b, f += stride) {
            const int left = f[0], leftOrRight = f[right];
            // The magnitudes taken on the integers: without a branch on the sign, which
            // music makes unpredictable, and the same values.
            const float v =
                static_cast<float>(std::abs(left)) + static_cast<float>(std::abs(leftOrRight));
            rowPoint += v;
            rowEnergy += v;
            rowPeak = std::max({rowPeak, left, leftOrRight});
        }
        if (pointInside) pointSum = rowPoint;
        if (energyInside) energySum = rowEnergy;
        peak = std::max(peak, static_cast<float>(rowPeak));
        a = to;
    }
    closePoint();
    closeEnergy();
    peakLevel = peak;
    waveformIndex = lastPoint;
    energyIndex = lastEnergy;
    lastFrame = static_cast<int32_t>(std::min<uint32_t>(first + count - 1, INT32_MAX));
    return true;
}

void TrackData::addWaveformFrame(uint32_t a, float left, float right, bool streaming) {
    lastFrame = static_cast<int32_t>(std::min<uint32_t>(a, INT32_MAX));
    if (!(a < analysedLength)) return;

    const uint32_t p = static_cast<uint32_t>(a * wavePointsPerFrame);
    if (streaming) {
        if (p != waveformIndex) {
            waveform.set(p, 0);
            waveformRestart = false;
        } else if (waveformRestart) {
            return;
        }
    }
    waveformIndex = p;
    const float v = fabsf3(left) + fabsf3(right);
    if (p < waveformPoints) {
        waveform.add(p, v);
        raise(waveformMax, waveform.get(p));
    }
    peakLevel = std::max({peakLevel.get(), left, right});

    const int32_t e = static_cast<int32_t>(a * energyPointsPerFrame);
    const int32_t previousE = energyIndex;
    if (streaming && e != previousE) {
        energy.set(static_cast<uint32_t>(e), 0);
        if (std::abs(e - previousE) > 10) runningSums[0] = runningSums[1] = runningSums[2] = 0;
    }
    energyIndex = e;
    const bool valid = e >= 0 && static_cast<uint32_t>(e) < energyPoints;
    if (valid) {
        energy.add(static_cast<uint32_t>(e), v);
        raise(energyMax, energy.get(static_cast<uint32_t>(e)));
    }

    const int64_t c = static_cast<int64_t>(energyPointsPerFrame * (static_cast<double>(a) - 1));
    if (c != e) slideSmoothWindows(c, streaming);
}

// The point the previous frame belonged to is complete: slide the three windows of the
// energy curve over it and pick, for the point 100 back, the 100-point window (before or
// after it) that is closer to its local level.
void TrackData::slideSmoothWindows(int64_t c, bool streaming) {
    if (c >= 0 && c < energyPoints) {
        auto at = [&](int64_t i) { return i >= 0 ? energy.get(static_cast<uint32_t>(i)) : 0.0f; };
        runningSums[0] += at(c - 100) - at(c - 200);  // A: c-199 .. c-100
        runningSums[1] += at(c) - at(c - 100);        // B: c-99 .. c
        runningSums[2] += at(c - 90) - at(c - 110);   // C: c-109 .. c-90
        if (c - 100 >= 0) {
            const float u = 5 * runningSums[2];
            const float A = runningSums[0], B = runningSums[1];
            const float s = fabsf3(A - u) < fabsf3(B - u) ? A : B;
            smoothEnergy.set(static_cast<uint32_t>(c - 100), s);
            raise(smoothEnergyMax, fabsf3(s));
            if (streaming) smoothEnergyMax = smoothEnergyMax * kStreamMaxDecay;
        }
    }
}

bool TrackData::accumulateBands(uint32_t a, float low, float mid, float high) {
    ScopedTryLock guard(lock);
    if (!guard.owns()) return false;
    const double bandPoint = a * energyPointsPerFrame + 0.5;
    if (bandPoint < bandLow.size()) {
        const uint32_t b = static_cast<uint32_t>(bandPoint);
        if (static_cast<int32_t>(b) == lastBandIndex) {
            bandLow.set(b, (bandLow.get(b) + low) / 2);
            bandMid.set(b, (bandMid.get(b) + mid) / 2);
            bandHigh.set(b, (bandHigh.get(b) + high) / 2);
        } else {
            bandLow.set(b, low);
            bandMid.set(b, mid);
            bandHigh.set(b, high);
            lastBandIndex = static_cast<int32_t>(b);
        }
        raise(bandLowMax, bandLow.get(b));
        raise(bandMidMax, bandMid.get(b));
        raise(bandHighMax, bandHigh.get(b));
    }
    const double overviewPoint = a * wavePointsPerFrame + 0.5;
    if (overviewPoint < colourLow.size()) {
        const uint32_t o = static_cast<uint32_t>(overviewPoint);
        if (static_cast<int32_t>(o) == lastColourIndex) {
            colourLow.add(o, low);
            colourMid.add(o, mid);
            colourHigh.add(o, high);
        } else {
            colourLow.set(o, low);
            colourMid.set(o, mid);
            colourHigh.set(o, high);
            lastColourIndex = static_cast<int32_t>(o);
        }
        raise(colourLowMax, colourLow.get(o));
        raise(colourMidMax, colourMid.get(o));
        raise(colourHighMax, colourHigh.get(o));
    }
    return true;
}

void TrackData::accumulateSpectrum(uint32_t frame, const float* b) {
    const float low = b[0] + b[1] + b[2] + b[3];
    const float mid = b[4] + b[5] + b[6] + b[7] + b[8] + b[9];
    const float high = b[10] + b[11] + b[12] + b[13] + b[14] + b[15];
    // The drawing side holds the lock only briefly.
    while (!accumulateBands(frame, low, mid, high)) sleepMs(1);
}

float TrackData::interpolateEnergy(int type, double x) {
    if (!(x > -1e9 && x < 1e9)) return 0;
    const int64_t i = static_cast<int64_t>(x);
    const double f = x - std::floor(x);
    const double phase = type == 0 ? f : type == 1 ? f / 2 : f / 4 + 0.5;
    const float z = static_cast<float>(phase - 0.5);
    if (i - 10 < 0 || i + 13 >= energyIndex || i + 13 >= energyPoints)
        return i >= 0 ? getEnergyPoint(static_cast<uint32_t>(i)) : 0.0f;
    auto e = [&](int64_t k) { return energy.get(static_cast<uint32_t>(k)); };
    float y[6];
    for (int k = 0; k < 6; ++k) {
        if (type == 0) {
            y[k] = e(i - 2 + k);
        } else if (type == 1) {
            const int64_t from = i - 4 + 2 * k;
            y[k] = (e(from) + e(from + 1)) / 2;
        } else {
            const int64_t from = i - 10 + 4 * k;
            y[k] = (e(from) + e(from + 1) + e(from + 2) + e(from + 3)) / 4;
        }
    }
    return polynomial6(y, z);
}

float TrackData::getWaveformPoint(uint32_t i) const {
    if (i >= waveformPoints) return 0;
    const float v = waveform.get(i);
    return v != 0 ? v : storedWaveform.get(i);
}

void TrackData::setWaveformPoint(uint32_t i, float v) {
    if (i >= storedWaveform.size()) return;
    storedWaveform.set(i, v);
    raise(waveformMax, v);
}

float TrackData::getEnergyPoint(uint32_t i) const {
    const int32_t filling = energyIndex;
    if (i >= energyPoints || filling < 0 || i >= static_cast<uint32_t>(filling)) return 0;
    return energy.get(i);
}

float TrackData::getSecondEnergyMax() const {
    const float m = smoothEnergyMax;
    return m > 0 ? m : 1;
}

float TrackData::getSecondEnergyPoint(uint32_t i) const {
    return smoothEnergy.get(i);
}

void TrackData::getBandColours(uint32_t i, float out[3]) const {
    const float v[3] = {bandLow.get(i), bandMid.get(i), bandHigh.get(i)};
    const float m[3] = {bandLowMax, bandMidMax, bandHighMax};
    for (int k = 0; k < 3; ++k) out[k] = m[k] != 0 ? v[k] / m[k] : v[k];
}

void TrackData::getStoredBandColours(uint32_t i, float out[3]) const {
    const float v[3] = {colourLow.get(i), colourMid.get(i), colourHigh.get(i)};
    const float m[3] = {colourLowMax, colourMidMax, colourHighMax};
    const float stored[3] = {storedLow.get(i), storedMid.get(i), storedHigh.get(i)};
    for (int k = 0; k < 3; ++k) {
        out[k] = m[k] != 0 ? v[k] / m[k] : 0;
        if (out[k] == 0) out[k] = stored[k];
    }
}

void TrackData::setStoredBandColours(uint32_t i, float low, float mid, float high) {
    storedLow.set(i, low);
    storedMid.set(i, mid);
    storedHigh.set(i, high);
}
