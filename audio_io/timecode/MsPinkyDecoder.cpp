#include "audio_io/timecode/MsPinkyDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_io/timecode/TimecodeDecoder.h"

namespace {

// Held peaks fall by this factor per frame (about 2 s to half at 44100 Hz).
constexpr float kPeakDecay = 0.99999f;
// A held peak never falls below this: silence reads 99.999 from the second frame on, which
// the follower (no signal below 300) takes as no signal.
constexpr float kPeakFloor = 100.0f;
// Input frames arrive at 16-bit scale; the library takes +-1.0.
constexpr float kInputScale = 32767.0f;
// Positions come in symbols of 512 samples at 44100 Hz; generation 5 uses 256-sample symbols.
constexpr double kUnitsPerSecond = 44100.0 / 512;
constexpr double kUnitsPerSecondGen5 = 44100.0 / 256;
// Decoded positions wrap once at 2^16 symbols.
constexpr double kPositionWrap = 65536.0;
// The largest result count of a block: 512 frames over the 32-frame minimum hop, plus one.
constexpr int kMaxResults = MsPinkyDecoder::kMaxBlock / 32 + 1;
constexpr int kMinBlock = 32;

// Library settings the decoder starts with.
constexpr double kInitialLevelDb = -37.0;
constexpr double kInitialLevelSlope = 2.0;
constexpr int kInitialGeneration = 2;

std::int16_t toCaptureValue(float x) {
    return std::int16_t(std::clamp(std::trunc(x), -32768.0f, 32767.0f));
}

}  // namespace

MsPinkyDecoder::MsPinkyDecoder(double sampleRate)
    : decoder_(createTimecodeDecoder(kMaxBlock, sampleRate)), sampleRate_(sampleRate) {
    setTimecodeLevelDb(decoder_, kInitialLevelDb);
    setTimecodeLevelSlope(decoder_, kInitialLevelSlope);
    enableTimecodePositions(decoder_, true);
    generation_ = kInitialGeneration;
    setTimecodeSignalType(decoder_, kInitialGeneration);
}

double MsPinkyDecoder::rawPosition(double units, double multiplier) {
    if (units > kPositionWrap) units -= kPositionWrap;
    return units * multiplier;
}

double MsPinkyDecoder::positionMs(double raw, int generation, double leadIn) {
    return raw * 1000.0 / (generation == 5 ? kUnitsPerSecondGen5 : kUnitsPerSecond) - leadIn;
}

MsPinkyDecoder::~MsPinkyDecoder() {
    destroyTimecodeDecoder(decoder_);
}

double MsPinkyDecoder::getTimecodeLength() {
    return generation_.load(kOrder) == 1 ? 1080000.0 : 750000.0;
}

double MsPinkyDecoder::getPosition() {
    return positionMs_.load(kOrder) + leadIn_.load(kOrder);
}

void MsPinkyDecoder::setSampleRate(double rate) {
    sampleRate_.store(rate, kOrder);
    setTimecodeSampleRate(decoder_, rate);
}

int MsPinkyDecoder::setParameter(int id, double value) {
    switch (id) {
        case 3:
            relative_.store(value != 0.0, kOrder);  // a NaN counts as on
            return 1;
        case 4:
            speedMultiplier_.store(value, kOrder);
            return 1;
        case 7:
            inputGain_.store(float(value), kOrder);
            return 1;
        case 8:
            leadIn_.store(value, kOrder);
            return 1;
        case 9: {
            if (!(std::fabs(value) < double(std::numeric_limits<int>::max()))) return 0;
            const int generation = int(value);
            generation_.store(generation, kOrder);
            setTimecodeSignalType(decoder_, generation);
            return 1;
        }
        case 11:
            setTimecodeLevelDb(decoder_, value);
            return 1;
        case 12:
            setTimecodeLevelSlope(decoder_, value);
            return 1;
        case 14:
            captureCount_.store(0, kOrder);
            capturing_.store(true, kOrder);
            return 1;
        case 15:
            if (!(value >= kMinBlock && value <= kMaxBlock)) return 0;
            blockLength_.store(int(value), kOrder);
            return 1;
        default:
            return 0;
    }
}

double MsPinkyDecoder::getParameter(int id, int index) {
    switch (id) {
        case 0:
            return getSpeed();
        case 1:
            return getPositionMs();
        case 3:
            return relative_.load(kOrder) ? 1.0 : 0.0;
        case 4:
            return speedMultiplier_.load(kOrder);
        case 5:
            return getPosition() > getTimecodeLength() ? 1.0 : 0.0;
        case 6:
            return getPeakLevel();
        case 7:
            return inputGain_.load(kOrder);
        case 10:
            return getSignalQuality();
        case 14:
            return index >= 0 && index < kCaptureValues ? capture_[size_t(index)].load(kOrder)
                                                        : 0.0;
        case 15:
            return blockLength_.load(kOrder);
        default:
            return 0.0;
    }
}

void MsPinkyDecoder::processSample(float left, float right) {
    leftPeak_ *= kPeakDecay;
    rightPeak_ *= kPeakDecay;
    const float gain = inputGain_.load(kOrder);
    if (gain != 1.0f) {
        left *= gain;
        right *= gain;
    }
    rightPeak_ = std::max(rightPeak_, std::fabs(right));
    leftPeak_ = std::max(leftPeak_, std::fabs(left));
    peakLevel_.store(std::max(leftPeak_, rightPeak_), kOrder);
    leftPeak_ = std::max(leftPeak_, kPeakFloor);
    rightPeak_ = std::max(rightPeak_, kPeakFloor);

    if (capturing_.load(kOrder)) {
        const int at = captureCount_.load(kOrder);
        if (at + 2 <= kCaptureValues) {
            capture_[size_t(at)].store(toCaptureValue(left), kOrder);
            capture_[size_t(at + 1)].store(toCaptureValue(right), kOrder);
        }
        captureCount_.store(at + 2, kOrder);
        if (at + 2 >= kCaptureValues) capturing_.store(false, kOrder);
    }

    rightBlock_[fillPosition_] = right / kInputScale;
    leftBlock_[fillPosition_] = left / kInputScale;
    ++fillPosition_;
    const int length = blockLength_.load(kOrder);
    // A block length lowered below the frames already gathered drops the partial block.
    if (fillPosition_ > length) fillPosition_ = 0;
    if (fillPosition_ == length) decodeBlock(length);
}

void MsPinkyDecoder::decodeBlock(int frames) {
    double speeds[kMaxResults], levels[kMaxResults], positions[kMaxResults];
    int count = frames / 32 + 1;
    decodeTimecodeBlock(decoder_, leftBlock_, rightBlock_, frames, speeds, levels, positions,
                        &count);
    fillPosition_ = 0;
    if (count >= 1) {
        const double multiplier = speedMultiplier_.load(kOrder);
        const double raw = rawPosition(positions[0], multiplier);
        rawPosition_.store(raw, kOrder);
        speed_.store(getTimecodeSpeed(decoder_) * multiplier, kOrder);
        signalLevel_.store(getTimecodeLevel(decoder_), kOrder);
        // The library's -1 (no position decoded) lands below the lead-in, which the follower
        // takes as a block without signal in absolute mode. In relative mode it would take
        // it for a needle in the lead-in and send the track back to its start on every such
        // block, so there the last decoded position stands instead.
        if (positions[0] >= 0 || !relative_.load(kOrder)) {
            const double ms = positionMs(raw, generation_.load(kOrder), leadIn_.load(kOrder));
            positionMs_.store(ms, kOrder);
            if (positions[0] >= 0) lastDecodedMs_ = ms;
        } else {
            positionMs_.store(lastDecodedMs_, kOrder);
        }
        newBlock_.store(true, kOrder);
        newPosition_.store(true, kOrder);
    }
    quality_.store(getTimecodeQuality(decoder_), kOrder);
}
