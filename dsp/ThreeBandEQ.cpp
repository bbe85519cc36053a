#include "dsp/ThreeBandEQ.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLowFrequencyId = 4;
constexpr int kModeId = 8;
constexpr float kBandFrequencies[4] = {200, 2000, 3000, 6000};
// A boost of 1 is 12 dB; a shelving kill is -32 dB, reached along x^2 so the top of the
// knob's cut travel stays gentle.
constexpr double kBoostDb = 12;
constexpr double kShelvingKillDb = -32;
// In "fullspectrum" mode the mid cut crossfades to the two outer bands: a low-pass at half
// the low frequency and a high-pass at 1.6 times the high frequency.
constexpr double kMidCutLowRatio = 0.5;
constexpr double kMidCutHighRatio = 1.6;
// With every band cut below -0.6, the whole output fades: full level at -0.6, silence at -1.
constexpr float kFadeFrom = -0.6f;
constexpr float kFadeSpan = 0.4000000059604645f;

struct Section {
    int type;         // -1 leaves the type
    float bandwidth;  // 0 leaves the bandwidth
};

// Filter types per mode, for A and B of each band (modes 0 "shelving", 1 "passing",
// 2 "fullspectrum").
constexpr Section kSections[3][2][4] = {
    {{{filter::kLowShelf, 0}, {filter::kPeaking, 5}, {-1, 0}, {filter::kHighShelf, 0}},
     {{filter::kLowShelf, 0}, {filter::kPeaking, 4.5f}, {-1, 0}, {filter::kHighShelf, 0}}},
    {{{filter::kHighPass, 2}, {filter::kPeaking, 5}, {-1, 0}, {filter::kLowPass, 2}},
     {{filter::kLowShelf, 0}, {filter::kPeaking, 4.5f}, {-1, 0}, {filter::kHighShelf, 0}}},
    {{{filter::kHighPass, 1.5f},
      {filter::kLowPass, 1.5f},
      {filter::kHighPass, 1.5f},
      {filter::kLowPass, 1.5f}},
     {{filter::kLowShelf, 0}, {filter::kPeaking, 4.5f}, {-1, 0}, {filter::kHighShelf, 0}}},
};

}  // namespace

ThreeBandEQ::ThreeBandEQ(double rate) {
    for (int i = 0; i < 4; ++i) {
        a[i] = std::make_unique<filter>(rate, filter::kLowShelf);
        b[i] = std::make_unique<filter>(rate, filter::kLowShelf);
    }
    configure(0);
    for (int band = 0; band < 4; ++band)
        setParameter(kLowFrequencyId + band, kBandFrequencies[band]);
    for (int band = 0; band < 4; ++band) setParameter(band, 0);
}

void ThreeBandEQ::configure(int m) {
    if (m < 0 || m > 2) return;
    for (int band = 0; band < 4; ++band) {
        for (int which = 0; which < 2; ++which) {
            const Section& s = kSections[m][which][band];
            filter& f = which == 0 ? *a[band] : *b[band];
            if (s.type >= 0) f.setType(s.type);
            if (s.bandwidth > 0) f.setBandwidth(s.bandwidth);
        }
    }
    if (m == 2) {
        a[kMid]->setGain(-1);
        a[kMid]->setFrequency(static_cast<float>(b[kLow]->getParameter(0) * kMidCutLowRatio));
        a[kSecondMid]->setGain(-1);
        a[kSecondMid]->setFrequency(
            static_cast<float>(b[kHigh]->getParameter(0) * kMidCutHighRatio));
    } else {
        a[kSecondMid]->setGain(0);
    }
}

// The value is kept as given, but the sound hears it within the knob's range: a slot
// descriptor or a script may hold anything, and 150 would ask for an 1800 dB shelf.
double ThreeBandEQ::applied(double stored) {
    return std::isnan(stored) ? 0.0 : std::clamp(stored, -1.0, 1.0);
}

void ThreeBandEQ::setGain(int band, double stored, int m) {
    const double x = applied(stored);
    const float cut = static_cast<float>(x);
    const float boost = static_cast<float>(kBoostDb * x);
    const float shelvingCut = static_cast<float>(kShelvingKillDb * x * x);
    switch (band) {
        case kLow:
            a[kLow]->setGain(x < 0 ? (m == 0 ? shelvingCut : cut) : 0.0f);
            b[kLow]->setGain(x < 0 ? 0.0f : boost);
            break;
        case kMid:
        case kSecondMid:
            if (m != 2) {
                a[band]->setGain(x < 0 ? cut : 0.0f);
                b[band]->setGain(x < 0 ? 0.0f : boost);
            } else if (band == kMid && x > 0) {
                b[kMid]->setGain(boost);
            }
            break;
        case kHigh:
            // A high cut also lowers B's high shelf by x dB; a boost goes to A, which in the
            // passing modes is the low-pass turned high shelf by its positive gain.
            a[kHigh]->setGain(x < 0 ? (m == 0 ? shelvingCut : cut) : boost);
            b[kHigh]->setGain(x < 0 ? cut : 0.0f);
            break;
        default:
            return;
    }
    gains[band].store(stored, std::memory_order_relaxed);
}

void ThreeBandEQ::setFrequency(int band, double hz, int m) {
    const float f = static_cast<float>(hz);
    b[band]->setFrequency(f);
    switch (band) {
        case kLow:
            a[kLow]->setFrequency(f);
            if (m == 2) a[kMid]->setFrequency(static_cast<float>(hz * kMidCutLowRatio));
            break;
        case kMid:
        case kSecondMid:
            if (m != 2) a[band]->setFrequency(f);
            break;
        case kHigh:
            a[kHigh]->setFrequency(f);
            if (m == 2) a[kSecondMid]->setFrequency(static_cast<float>(hz * kMidCutHighRatio));
            break;
        default:
            break;
    }
}

void ThreeBandEQ::setParameter(int id, double value) {
    const int m = mode.load(std::memory_order_relaxed);
    if (id >= 0 && id < 4) {
        setGain(id, value, m);
    } else if (id >= kLowFrequencyId && id < kModeId) {
        setFrequency(id - kLowFrequencyId, value, m);
    } else if (id == kModeId) {
        const int next = std::isfinite(value) ? static_cast<int>(value) : 0;
        if (next == m) return;
        mode.store(next, std::memory_order_relaxed);
        configure(next);
        // The stored gains take the new mode's meaning (a shelving kill becomes a high-pass).
        for (int band = 0; band < 4; ++band)
            setGain(band, gains[band].load(std::memory_order_relaxed), next);
    }
}

double ThreeBandEQ::getParameter(int id) const {
    if (id >= 0 && id < 4) return gains[id].load(std::memory_order_relaxed);
    if (id >= kLowFrequencyId && id < kModeId) return b[id - kLowFrequencyId]->getParameter(0);
    if (id == kModeId) return mode.load(std::memory_order_relaxed);
    return 0;
}

void ThreeBandEQ::setSampleRate(double rate) {
    for (int i = 0; i < 4; ++i) {
        a[i]->setSampleRate(rate);
        b[i]->setSampleRate(rate);
    }
}

void ThreeBandEQ::settle() {
    for (int i = 0; i < 4; ++i) {
        a[i]->settle();
        b[i]->settle();
    }
}

float ThreeBandEQ::levelScale() const {
    const float highest = static_cast<float>(applied(std::max(
        {gains[kLow].load(std::memory_order_relaxed), gains[kMid].load(std::memory_order_relaxed),
         gains[kHigh].load(std::memory_order_relaxed)})));
    return highest < kFadeFrom ? (highest + 1) / kFadeSpan : 1.0f;
}

float ThreeBandEQ::blendMid(float s, int channel, float k) {
    float low = s, high = s;
    a[kMid]->processSample(&low, channel);
    a[kSecondMid]->processSample(&high, channel);
    return (low + high) * (1 - k) + k * s;
}

void ThreeBandEQ::process(float* const* pair, int frames) {
    if (frames <= 0) return;
    if (mode.load(std::memory_order_relaxed) != 2) {
        for (int band = 0; band < 4; ++band)
            filter::processCascade(*b[band], *a[band], pair, frames);
        return;
    }
    filter::processCascade(*b[kLow], *a[kLow], pair, frames);
    filter::processCascade(*b[kHigh], *a[kHigh], pair, frames);
    const double mid = applied(gains[kMid].load(std::memory_order_relaxed));
    if (mid < 0) {
        const float k = static_cast<float>(mid + 1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) pair[c][i] = blendMid(pair[c][i], c, k);
    } else if (mid > 0) {
        b[kMid]->process(pair, frames);
    }
    const float scale = levelScale();
    if (scale != 1.0f)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) pair[c][i] *= scale;
}

void ThreeBandEQ::processSample(float* sample, int channel) {
    if (mode.load(std::memory_order_relaxed) != 2) {
        for (int band = 0; band < 4; ++band) {
            b[band]->processSample(sample, channel);
            a[band]->processSample(sample, channel);
        }
        return;
    }
    b[kLow]->processSample(sample, channel);
    a[kLow]->processSample(sample, channel);
    b[kHigh]->processSample(sample, channel);
    a[kHigh]->processSample(sample, channel);
    const double mid = applied(gains[kMid].load(std::memory_order_relaxed));
    if (mid < 0)
        *sample = blendMid(*sample, channel, static_cast<float>(mid + 1));
    else if (mid > 0)
        b[kMid]->processSample(sample, channel);
    const float scale = levelScale();
    if (scale != 1.0f) *sample *= scale;
}

void ThreeBandEQ::clearHistory() {
    for (int i = 0; i < 4; ++i) {
        a[i]->clearHistory();
        b[i]->clearHistory();
    }
}
