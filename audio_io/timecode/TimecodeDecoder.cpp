/*
 * Turns stereo blocks into per-frame speeds, levels and positions, and switches the whole chain
 * between seven rows of settings. A block passes through the speed detector first. The input is
 * then delayed, and the position decoder reads the delayed samples together with the speeds and
 * spreads just found. Results stay in the context, where the plain getters pick them up between
 * blocks. A type change and a block share one lock: the change waits for it, while a block that
 * cannot take it returns no results.
 */
#include "audio_io/timecode/TimecodeDecoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio_io/timecode/SharedHannWindow.h"

namespace {

// Block copies are this long at least, whatever block size the client announces.
constexpr int kMinWorkLength = 2048;
// Room for the position decoder's per-hop results and per-symbol phasors.
constexpr int kPositionSlots = 256;
// Eleven is the largest bin count in the type table, so one allocation at construction serves
// every type and decoding never has to grow it.
constexpr int kPhasorSlots = PositionDecoder::kPhasorSymbols * 11;
// Prefiltered samples per tick of the position decoder's symbol clock.
constexpr int kClockHop = 32;
// The type-5 quality figure is reported no higher than this.
constexpr double kType5QualityLimit = 2.49;

// What one signal type sets in the context's objects. The carrier that the speed detector
// follows sits at 1 / speedScale bins of its 256-point frames, taken at 44100 Hz halved once
// per stage: 8, 9 and 12 bins at 22050 Hz for types 0-2, 7 bins at 44100 Hz for types 3, 4
// and 6, 14 for type 5.
struct SignalType {
    int delay;
    // `hop` counts samples after the halving stages, so a frame advances by hop << stages input
    // samples. Every row gives 32: 16 << 1 for types 0-2 and 32 << 0 for the others.
    int stages, hop, trackerKind;
    bool delayed;
    double speedScale;
    double shelfCutoff;
    int kernelBin;
    int binCount;
    // Only the first binCount entries count; rows that list fewer than 11 are zero-filled by
    // aggregate initialization.
    std::int32_t bins[11];
    // What the position decoder is set to.
    bool bitReverse, invertBits;
    int decoderWindow, codeBits, bitsKind, modulationKind;
    bool parityCheck;
    int prefilterStages, symbolLength;
    double threshold0, threshold1, minSpeed, maxSpeed;
};

// clang-format off
constexpr SignalType kSignalTypes[] = {
    {256, 1, 16, 5, true, 1.0 / 8, 80, 17, 10, {17, 20, 23, 26, 29, 32, 35, 38, 41, 44},
     false, false, 3, 17, 8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5},
    {256, 1, 16, 5, true, 1.0 / 9, 80, 18, 10, {18, 21, 24, 27, 30, 33, 36, 39, 42, 45},
     false, false, 3, 17, 8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5},
    {256, 1, 16, 3, true, 1.0 / 12, 200, 16, 10, {2, 5, 8, 16, 19, 22, 25, 28, 31, 34},
     false, false, 3, 17, 8, 3, false, 1, 512, 0.2, 0.6, 0.25, 2.5},
    {128, 0, 32, 3, false, 1.0 / 7, 400, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36},
     false, false, 2, 18, 8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5},
    {128, 0, 32, 3, false, 1.0 / 7, 400, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36},
     true, false, 2, 18, 8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5},
    {128, 0, 32, 5, false, 1.0 / 14, 200, 17, 8, {2, 5, 8, 11, 17, 20, 23, 26},
     false, false, 2, 20, 16, 4, true, 0, 256, 0.2, 0.6, 0.4, 2.0},
    {128, 0, 32, 3, false, 1.0 / 7, 400, 20, 11, {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36},
     false, true, 2, 18, 8, 4, true, 1, 512, 0.35, 0.9, 0.25, 2.5},
};
// clang-format on

// Until a type is chosen the context reads the data bins of type 0.
constexpr std::int32_t kCreationBins[11] = {17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 0};

// The symbol clock's kernel: a tone at `bin` of 128 under the 128-point Hann window, so
// that one symbol fills the correlator exactly.
struct SymbolKernel {
    // Cosine and sine halves of the windowed tone. The phase starts at zero at index 0, and bin
    // 17, for example, completes 17 whole cycles over the 128 entries. Dividing by 128 keeps the
    // correlator's scale independent of the kernel's length.
    float cos[128];
    float sin[128];
    SymbolKernel(int bin, const float* hann128) {
        const long double w = 2 * std::numbers::pi_v<long double> * bin / 128;
        for (int i = 0; i < 128; ++i) {
            cos[i] = float(std::cos(i * w) * hann128[i] / 128);
            sin[i] = float(std::sin(i * w) * hann128[i] / 128);
        }
    }
};

std::unique_ptr<PositionDecoder> makePositionDecoder() {
    const SharedHannWindow<256> window;
    const SharedHannWindow<128> kernelWindow;
    const SymbolKernel kernel(17, kernelWindow.table());
    auto decoder = std::make_unique<PositionDecoder>(512, window.table(), kernel.cos, kernel.sin,
                                                     768, 0.25, 2.5, 8, 3, 3, 17, 8, 10,
                                                     kCreationBins, TimecodeDecoder::kNominalRate);
    decoder->setThreshold(0.2, 0);
    decoder->setThreshold(0.6, 1);
    return decoder;
}

}  // namespace

// The work buffers hold at least 2048 samples even for a smaller announced block size, and their
// size later caps how much of a block is decoded. The starting delay is 128 samples and the shelf
// cutoff 60, whereas row 0 has 256 and 80, so selecting type 0 explicitly does change the state
// although signalType_ already reads 0.
TimecodeDecoder::TimecodeDecoder(int blockSize, double sampleRate)
    : speedDetector_(kNominalRate, 32, 1, true, 0.125),
      positionDecoder_(makePositionDecoder()),
      inputDelay_(std::make_unique<StereoDelayLine>(128)),
      sampleRate_(sampleRate),
      workLeft_(size_t(std::max(blockSize, kMinWorkLength)), 0.0f),
      workRight_(size_t(std::max(blockSize, kMinWorkLength)), 0.0f),
      phasorsA_(kPhasorSlots, 0.0),
      phasorsB_(kPhasorSlots, 0.0),
      codes_(kPositionSlots, 0),
      errors_(kPositionSlots, 0.0),
      positions_(kPositionSlots, -1.0) {
    std::copy(kCreationBins, kCreationBins + 11, bins_);
    speedDetector_.setShelfGain(0.0001);
    speedDetector_.setShelfCutoff(60);
    speedDetector_.setLevelThreshold(-30);
    speedDetector_.setLevelSlope(2);
    // Set last, because a block that reads 0 here returns no results.
    ready_ = 1;
}

TimecodeDecoder* createTimecodeDecoder(int blockSize, double sampleRate) {
    // The caller owns the context and must hand it back to destroyTimecodeDecoder.
    return new TimecodeDecoder(blockSize, sampleRate);
}

void destroyTimecodeDecoder(TimecodeDecoder* context) {
    delete context;
}

void setTimecodeSampleRate(TimecodeDecoder* context, double rate) {
    // Relaxed order is enough: the rate is a lone value that publishes no other data, and each
    // block loads it afresh.
    context->sampleRate_.store(rate, std::memory_order_relaxed);
}

void setTimecodeLevelDb(TimecodeDecoder* context, double db) {
    context->speedDetector_.setLevelThreshold(db);
}

void setTimecodeLevelSlope(TimecodeDecoder* context, double slope) {
    context->speedDetector_.setLevelSlope(slope);
}

void enableTimecodePositions(TimecodeDecoder* context, bool on) {
    context->positionsEnabled_.store(on, std::memory_order_relaxed);
}

double getTimecodeQuality(TimecodeDecoder* context) {
    if (!context->positionDecoder_ || !context->positionsEnabled_.load(std::memory_order_relaxed))
        return -1.0;
    const double quality = context->positionDecoder_->getQuality();
    // The negated comparison also catches NaN, which a plain `quality > limit` would let through.
    // For type 5 a figure of 3.0 or NaN becomes 2.49, while -1 passes unchanged.
    if (context->signalType_.load(std::memory_order_relaxed) == 5 &&
        !(quality <= kType5QualityLimit))
        return kType5QualityLimit;
    return quality;
}

double getTimecodeDecoderValue(TimecodeDecoder* context) {
    if (!context->positionDecoder_ || !context->positionsEnabled_.load(std::memory_order_relaxed))
        return -1.0;
    return context->positionDecoder_->getPosition();
}

double getTimecodeSpeed(TimecodeDecoder* context) {
    // Zero until a first block has been decoded, since the array starts cleared.
    return context->speeds_[0];
}

double getTimecodeLevel(TimecodeDecoder* context) {
    return context->levels_[0];
}

void decodeTimecodeBlock(TimecodeDecoder* context, float* left, float* right, int frames,
                         double* speedsOut, double* levelsOut, double* positionsOut, int* count) {
    TimecodeDecoder& c = *context;
    // On this early return only *count is written; the three output arrays keep whatever the
    // caller had in them.
    ScopedTryLock lock(c.reconfiguration_);
    if (!lock.owns() || c.ready_.load(std::memory_order_acquire) == 0) {
        *count = 0;
        return;
    }
    // Samples beyond the work buffers are ignored, and a negative length is treated as an empty
    // block.
    const int n = std::clamp(frames, 0, c.workLength());
    std::copy(left, left + n, c.workLeft_.begin());
    std::copy(right, right + n, c.workRight_.begin());

    // In and out: the capacity goes in and the number of frames produced comes back.
    int results = TimecodeDecoder::kMaxResults;
    c.speedDetector_.process(c.workLeft_.data(), c.workRight_.data(), n, c.speeds_, c.levels_,
                             c.spreads_, &results, c.sampleRate_.load(std::memory_order_relaxed));
    // A block too short to finish a frame repeats the last frame's values.
    if (results == 0) results = 1;
    // The caller's capacity limits only what is copied out: with 5 results and room for 3, three
    // are returned, but the position decoder still gets all 5. A negative capacity counts as 0.
    const int returned = std::min(results, std::max(*count, 0));
    *count = returned;

    // Reads the caller's samples again and overwrites the work buffers, so it must come after the
    // speed detector has used the undelayed copy. It runs even with positions switched off, so the
    // delay line's history has no gap when they are switched on again.
    c.inputDelay_->process(left, right, c.workLeft_.data(), c.workRight_.data(), n);

    if (c.positionsEnabled_.load(std::memory_order_relaxed) && returned > 0) {
        // The position decoder reads one entry past the last frame.
        c.speeds_[results] = c.speeds_[results - 1];
        c.spreads_[results] = c.spreads_[results - 1];
        ++results;
        const int hop = c.speedDetector_.getHop() << c.speedDetector_.getStages();
        int symbols = 0, hops = 0;
        if (c.positionDecoder_->decode(c.workLeft_.data(), c.workRight_.data(), n, c.speeds_,
                                       c.spreads_, results, hop, kClockHop, 0, c.phasorsA_.data(),
                                       c.phasorsB_.data(), 0, 0, &symbols, c.codes_.data(),
                                       c.errors_.data(), c.positions_.data(), &hops,
                                       c.sampleRate_.load(std::memory_order_relaxed)) != 0) {
            // A nonzero return discards the block's positions, so every one reported below is -1.
            hops = 0;
        }
        // There may be fewer position hops than speed frames; the last hop's position then fills
        // the rest. With 4 frames and 2 hops the outputs take positions 0, 1, 1, 1.
        for (int i = 0; i < returned; ++i)
            positionsOut[i] = hops >= 1 ? c.positions_[size_t(std::min(i, hops - 1))] : -1.0;
    } else {
        for (int i = 0; i < returned; ++i) positionsOut[i] = -1.0;
    }
    for (int i = 0; i < returned; ++i) {
        speedsOut[i] = c.speeds_[i];
        levelsOut[i] = c.levels_[i];
    }
}

// Returns 1 once the new type is in place, or 0 with nothing touched when the type is outside
// 0..6.
int setTimecodeSignalType(TimecodeDecoder* context, int type) {
    if (type < 0 || type > 6) return 0;
    assertNotAudioThread("a timecode signal-type change");
    TimecodeDecoder& c = *context;
    const SignalType& t = kSignalTypes[type];
    // Built before the lock, so the decoding thread is kept out for as short a time as can be.
    auto delay = std::make_unique<StereoDelayLine>(t.delay);
    const SharedHannWindow<128> kernelWindow;
    const SymbolKernel kernel(t.kernelBin, kernelWindow.table());
    {
        ScopedLock lock(c.reconfiguration_);
        c.ready_.store(0, std::memory_order_release);
        c.signalType_.store(type, std::memory_order_relaxed);
        // The old delay line moves into the local pointer, which outlives the lock's scope, so its
        // memory is freed only after blocks can run again.
        delay.swap(c.inputDelay_);
        SpeedDetector& d = c.speedDetector_;
        d.configure(t.stages, t.hop, t.trackerKind, t.delayed);
        d.setSpeedScale(t.speedScale);
        d.setShelfCutoff(t.shelfCutoff);
        d.reset();
        // Cleared first because the bin count varies: going from type 3 to type 5, which has 8
        // bins, would otherwise leave 30, 33 and 36 in the last three entries.
        std::fill(c.bins_, c.bins_ + 11, 0);
        std::copy(t.bins, t.bins + t.binCount, c.bins_);
        PositionDecoder& p = *c.positionDecoder_;
        p.setSymbolKernel(kernel.cos, kernel.sin);
        p.setBitReverse(t.bitReverse);
        p.setInvertBits(t.invertBits);
        p.setBins(t.binCount, c.bins_);
        p.setDecoderWindow(t.decoderWindow);
        p.setCodeBits(t.codeBits);
        p.setModulation(t.bitsKind, t.modulationKind);
        p.setParityCheck(t.parityCheck);
        p.setPrefilterStages(t.prefilterStages);
        p.setSymbolLength(t.symbolLength);
        p.setThreshold(t.threshold0, 0);
        p.setThreshold(t.threshold1, 1);
        p.setSpeedRange(t.minSpeed, t.maxSpeed);
        c.ready_.store(1, std::memory_order_release);
    }
    return 1;
}
