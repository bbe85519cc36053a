#include "dsp/Reverb.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <string>

#include "common/LogHook.h"
#include "dsp/SampleMath.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
// Samples driven beyond this inside the network are clamped before the levels.
constexpr float kClamp = 128000;
// The wet level a re-layout waits for: the wet path is inaudible there.
constexpr double kSilentWet = 0.01;
constexpr float kHighShelfHz = 4000;
constexpr float kLowShelfHz = 400;
// Shelf cut in dB at brightness or damping 1.
constexpr double kShelfCutAtFull = -9;

struct TapRow {
    int stage;
    int tap;
    int mode;
    double gain;  // scaled by the diffusion when diffused
    bool diffused;
    double delayMs;  // scaled by the room
    double extraRightMs;
};

// The network: three all-pass diffusers, three early reflections, three feedback taps.
constexpr TapRow kTaps[] = {
    {0, 0, Reverb::kAllPass, 0.7, false, 5.12, 0.23},
    {1, 0, Reverb::kAllPass, 0.7, false, 15.28, 0.54},
    {2, 0, Reverb::kAllPass, 0.7, false, 47.66, 1.02},
    {3, 0, Reverb::kMultiTap, 0.2, true, 21.5, 2.24},
    {3, 1, Reverb::kMultiTap, 0.2, true, 39.5, 6.21},
    {3, 2, Reverb::kMultiTap, 0.2, true, 149, 3.54},
    {4, 0, Reverb::kFeedback, 0.25, false, 31, 5.24},
    {4, 1, Reverb::kFeedback, 0.25, false, 38, 3.21},
    {4, 2, Reverb::kFeedback, 0.25, false, 27, 7.54},
};

// Delays whose doubled ring still fits an int.
constexpr double kLongestDelay = 1073741823;

// Adds each tap's delayed frame times its gain.
template <typename Stage>
void addTaps(const Stage& stage, float& l, float& r) {
    for (int t = 0; t < stage.tapCount; ++t) {
        l += stage.ring->read(0, stage.taps[t].delay[0]) * stage.taps[t].gain;
        r += stage.ring->read(1, stage.taps[t].delay[1]) * stage.taps[t].gain;
    }
}

float clampSample(float x) {
    return std::clamp(x, -kClamp, kClamp);
}
}  // namespace

Reverb::Stage::Stage(double rate)
    : ring(std::make_unique<CircularBuffer>(rate)),
      highShelf(rate, filter::kHighShelf),
      lowShelf(rate, filter::kLowShelf) {
    highShelf.setFrequency(kHighShelfHz);
    lowShelf.setFrequency(kLowShelfHz);
}

Reverb::Reverb(double rate) : sampleRate(rate), wetLevel(rate), dryLevel(rate) {
    for (auto& stage : stages) stage = std::make_unique<Stage>(rate);
    // The first layout is built directly; nothing processes yet.
    std::unique_ptr<Layout> first = planLayout(roomSize.load(), diffusion.load());
    if (first) install(*first);
    applyShelves();
    applyLevels();
}

Reverb::~Reverb() {
    delete pendingLayout.exchange(nullptr);
    freeRetired();
}

std::unique_ptr<CircularBuffer> Reverb::makeRing(int frames) {
    std::unique_ptr<CircularBuffer> ring(new (std::nothrow)
                                             CircularBuffer(sampleRate.load(kRelaxed)));
    if (!ring || !ring->resize(frames)) return nullptr;
    return ring;
}

std::unique_ptr<Reverb::Layout> Reverb::planLayout(double room, double diffused) {
    std::unique_ptr<Layout> layout(new (std::nothrow) Layout);
    if (!layout) return nullptr;
    const double rate = sampleRate.load(kRelaxed);
    const double scale = room * 0.9 * 4 + 0.1;
    int frames[kStages];
    std::copy(std::begin(plannedFrames), std::end(plannedFrames), frames);
    for (const TapRow& row : kTaps) {
        StageLayout& stage = layout->stages[row.stage];
        Tap& tap = stage.taps[row.tap];
        const double ms = row.delayMs * scale;
        const double d0 = std::trunc(rate * ms / 1000);
        const double d1 = std::trunc(rate * (ms + row.extraRightMs) / 1000);
        if (!(d0 >= 0 && d1 >= 0 && d0 <= kLongestDelay && d1 <= kLongestDelay)) return nullptr;
        tap.delay[0] = d0;
        tap.delay[1] = d1;
        tap.gain = float(row.diffused ? diffused * row.gain : row.gain);
        stage.tapCount = std::max(stage.tapCount, row.tap + 1);
        stage.mode = row.mode;
        // A tap beyond the ring's history needs a ring twice its delay (at least one frame).
        const int longest = int(std::max(d0, d1));
        if (frames[row.stage] < longest || frames[row.stage] == 0) {
            frames[row.stage] = std::max(1, 2 * longest);
            stage.ring = makeRing(frames[row.stage]);
            if (!stage.ring) return nullptr;
        }
    }
    std::copy(std::begin(frames), std::end(frames), plannedFrames);
    return layout;
}

void Reverb::install(Layout& layout) {
    for (int s = 0; s < kStages; ++s) {
        Stage& stage = *stages[s];
        StageLayout& next = layout.stages[s];
        std::copy(std::begin(next.taps), std::end(next.taps), std::begin(stage.taps));
        stage.tapCount = next.tapCount;
        stage.mode = next.mode;
        if (next.ring) stage.ring.swap(next.ring);
    }
}

void Reverb::retire(Layout* layout) {
    layout->nextRetired = retiredLayouts.load(kRelaxed);
    while (!retiredLayouts.compare_exchange_weak(layout->nextRetired, layout,
                                                 std::memory_order_release, kRelaxed)) {
    }
}

void Reverb::freeRetired() {
    Layout* layout = retiredLayouts.exchange(nullptr, std::memory_order_acquire);
    while (layout) {
        Layout* next = layout->nextRetired;
        delete layout;
        layout = next;
    }
}

bool Reverb::replan(std::atomic<double>& setting, double value) {
    std::lock_guard<std::mutex> lock(planning);
    freeRetired();
    const double previous = setting.exchange(value, kRelaxed);
    std::unique_ptr<Layout> layout = planLayout(roomSize.load(kRelaxed), diffusion.load(kRelaxed));
    if (!layout) {
        logToSink("Reverb: no room for the layout of room size " + std::to_string(roomSize.load()) +
                  ", diffusion " + std::to_string(diffusion.load()) + "; the current layout stays");
        setting.store(previous, kRelaxed);
        return false;
    }
    // A layout handed over earlier and not yet taken is withdrawn; the rings it brought are
    // part of the plan, so the new layout carries them on.
    if (Layout* withdrawn = pendingLayout.exchange(nullptr, std::memory_order_acquire)) {
        for (int s = 0; s < kStages; ++s)
            if (!layout->stages[s].ring)
                layout->stages[s].ring = std::move(withdrawn->stages[s].ring);
        delete withdrawn;
    }
    pendingLayout.store(layout.release(), std::memory_order_release);
    rebuildPending.store(true, kRelaxed);
    wetLevel.setTarget(0);
    return true;
}

void Reverb::applyShelves() {
    const float low = float(kShelfCutAtFull * brightness.load(kRelaxed));
    const float high = float(kShelfCutAtFull * damping.load(kRelaxed));
    for (auto& stage : stages) {
        stage->lowShelf.setGain(low);
        stage->highShelf.setGain(high);
    }
}

void Reverb::applyLevels() {
    wetLevel.setTarget(rebuildPending.load(kRelaxed) ? 0 : strength.load(kRelaxed));
    dryLevel.setTarget(1 - wetOnly.load(kRelaxed));
}

void Reverb::setParameter(int id, double value) {
    switch (id) {
        case 0:
            replan(roomSize, value);
            break;
        case 1:
            strength.store(value, kRelaxed);
            applyLevels();
            break;
        case 2:
            brightness.store(value, kRelaxed);
            applyShelves();
            break;
        case 3:
            damping.store(value, kRelaxed);
            applyShelves();
            break;
        case 4:
            feedback.store(value, kRelaxed);
            break;
        case 5:
            replan(diffusion, value);
            break;
        case 6:
            wetOnly.store(value, kRelaxed);
            applyLevels();
            break;
        default:
            break;
    }
}

double Reverb::getParameter(int id) const {
    switch (id) {
        case 0:
            return roomSize.load(kRelaxed);
        case 1:
            return strength.load(kRelaxed);
        case 2:
            return brightness.load(kRelaxed);
        case 3:
            return damping.load(kRelaxed);
        case 4:
            return feedback.load(kRelaxed);
        case 5:
            return diffusion.load(kRelaxed);
        case 6:
            return wetOnly.load(kRelaxed);
        default:
            return 0;
    }
}

void Reverb::setSampleRate(double rate) {
    sampleRate.store(rate, kRelaxed);
}

int Reverb::tapDelay(int stage, int tap, int channel) const {
    return int(stages[stage]->taps[tap].delay[channel]);
}

int Reverb::ringFrames(int stage) const {
    return stages[stage]->ring->frames();
}

void Reverb::process(float* left, float* right) {
    if (rebuildPending.load(kRelaxed) && wetLevel.getCurrent() <= kSilentWet) {
        // Cleared before the layout is taken: a layout handed over after this point sets the
        // flag again and is taken at a later frame.
        rebuildPending.store(false, kRelaxed);
        if (Layout* next = pendingLayout.exchange(nullptr, std::memory_order_acquire)) {
            install(*next);
            retire(next);
        }
        applyShelves();
        applyLevels();
    }
    float l = *left, r = *right;
    float dryLeft = l, dryRight = r;
    for (auto& stage : stages) stageFrame(*stage, l, r);
    l = clampSample(l);
    r = clampSample(r);
    dryLevel.applyFrame(dryLeft, dryRight);
    wetLevel.applyFrame(l, r);
    *left = l + dryLeft;
    *right = r + dryRight;
}

void Reverb::stageFrame(Stage& stage, float& l, float& r) {
    CircularBuffer& ring = *stage.ring;
    switch (stage.mode) {
        case kAllPass: {
            float g = 1, delayedLeft = 0, delayedRight = 0;
            for (int t = 0; t < stage.tapCount; ++t) {
                g *= stage.taps[t].gain;
                delayedLeft += ring.read(0, stage.taps[t].delay[0]);
                delayedRight += ring.read(1, stage.taps[t].delay[1]);
            }
            ring.push(flushDenormal(g * delayedLeft + l), flushDenormal(g * delayedRight + r));
            l = delayedLeft - g * g * delayedLeft - g * l;
            r = delayedRight - g * g * delayedRight - g * r;
            break;
        }
        case kMultiTap:
            stage.highShelf.processStereo(&l, &r);
            stage.lowShelf.processStereo(&l, &r);
            ring.push(l, r);
            addTaps(stage, l, r);
            break;
        default:
            addTaps(stage, l, r);
            stage.highShelf.processStereo(&l, &r);
            stage.lowShelf.processStereo(&l, &r);
            // Channels swapped: each side's tail feeds the other.
            ring.push(r, l);
            break;
    }
}

// The frames' maths a stage at a time. A stage runs as blocks as long as no frame of a block
// reads what an earlier frame of it wrote (or, for the early reflections, what a later one
// overwrote), with its shelves settled, whose block form gives their frame form's samples
// within rounding; otherwise frame by frame.
void Reverb::stageBlock(Stage& stage, float* l, float* r, int frames) {
    CircularBuffer& ring = *stage.ring;
    int shortest = INT_MAX, longest = 0;
    for (int t = 0; t < stage.tapCount; ++t)
        for (double d : stage.taps[t].delay) {
            shortest = std::min(shortest, int(d));
            longest = std::max(longest, int(d));
        }
    const bool settled = stage.highShelf.isUpToDate() && stage.lowShelf.isUpToDate();
    int run = 0;  // the longest block the stage's taps allow
    if (ring.hasData() && longest <= ring.frames()) {
        if (stage.mode == kAllPass)
            run = shortest;
        else if (stage.mode == kMultiTap)
            run = settled && shortest >= 1 ? ring.frames() - longest + 1 : 0;
        else
            run = settled ? shortest : 0;
    }
    if (run < 1) {
        for (int i = 0; i < frames; ++i) stageFrame(stage, l[i], r[i]);
        return;
    }
    for (int i = 0; i < frames; i += run) stageRun(stage, l + i, r + i, std::min(run, frames - i));
}

// Every tap of the stage, its delay plus `extra` frames back, times its gain, added to the
// block: the taps in turn for each sample, in one pass per channel.
void Reverb::addStageTaps(const Stage& stage, int extra, float* const* pair, int frames) {
    static_assert(kMaxTaps <= CircularBuffer::kMaxTaps, "the ring adds up to its own tap count");
    float gains[kMaxTaps];
    for (int t = 0; t < stage.tapCount; ++t) gains[t] = stage.taps[t].gain;
    for (int c = 0; c < 2; ++c) {
        int from[kMaxTaps];
        for (int t = 0; t < stage.tapCount; ++t) from[t] = int(stage.taps[t].delay[c]) + extra;
        stage.ring->addTaps(c, from, gains, stage.tapCount, pair[c], frames);
    }
}

void Reverb::stageRun(Stage& stage, float* l, float* r, int frames) {
    CircularBuffer& ring = *stage.ring;
    float* pair[2] = {l, r};
    switch (stage.mode) {
        case kAllPass: {
            float g = 1;
            float delayed[2][kChunk];
            std::fill_n(delayed[0], frames, 0.0f);
            std::fill_n(delayed[1], frames, 0.0f);
            for (int t = 0; t < stage.tapCount; ++t) {
                g *= stage.taps[t].gain;
                for (int c = 0; c < 2; ++c)
                    ring.addFrames(c, int(stage.taps[t].delay[c]), 1.0f, delayed[c], frames);
            }
            float pushed[2][kChunk];
            for (int c = 0; c < 2; ++c) {
                const float* d = delayed[c];
                float* x = pair[c];
                for (int i = 0; i < frames; ++i) {
                    pushed[c][i] = flushDenormal(g * d[i] + x[i]);
                    x[i] = d[i] - g * g * d[i] - g * x[i];
                }
            }
            ring.pushFrames(pushed[0], pushed[1], frames);
            break;
        }
        case kMultiTap:
            filter::processCascade(stage.highShelf, stage.lowShelf, pair, frames);
            ring.pushFrames(l, r, frames);
            // Each frame's taps count from the writer just past it.
            addStageTaps(stage, frames - 1, pair, frames);
            break;
        default:
            addStageTaps(stage, 0, pair, frames);
            filter::processCascade(stage.highShelf, stage.lowShelf, pair, frames);
            ring.pushFrames(r, l, frames);
            break;
    }
}

void Reverb::steadyBlock(float* l, float* r, int frames) {
    float dry[2][kChunk];
    std::copy(l, l + frames, dry[0]);
    std::copy(r, r + frames, dry[1]);
    for (auto& stage : stages) stageBlock(*stage, l, r, frames);
    for (int i = 0; i < frames; ++i) {
        l[i] = clampSample(l[i]);
        r[i] = clampSample(r[i]);
    }
    float* dryPair[2] = {dry[0], dry[1]};
    float* wetPair[2] = {l, r};
    dryLevel.applyBlock(dryPair, frames);
    wetLevel.applyBlock(wetPair, frames);
    for (int i = 0; i < frames; ++i) l[i] += dry[0][i];
    for (int i = 0; i < frames; ++i) r[i] += dry[1][i];
}

void Reverb::process(float* const* pair, int frames) {
    float* left = pair[0];
    float* right = pair[1];
    for (int i = 0; i < frames;) {
        int n = std::min(kChunk, frames - i);
        if (rebuildPending.load(kRelaxed)) {
            // A waiting re-layout is taken at the first frame whose wet level has faded; the
            // frames before it run as blocks.
            n = wetLevel.stepsAbove(kSilentWet, n);
            if (n == 0) {
                process(left + i, right + i);
                ++i;
                continue;
            }
        }
        steadyBlock(left + i, right + i, n);
        i += n;
    }
}

void Reverb::clearState() {
    for (auto& stage : stages) {
        stage->ring->clear();
        stage->highShelf.clearHistory();
        stage->lowShelf.clearHistory();
    }
}
