// Player: one step of the loading thread's work on a whole-track engine: decode ahead of
// the play position, feed the spectrum, BPM and loudness analysis, build the waveform.
#include <algorithm>
#include <cmath>

#include "common/Clock.h"
#include "dsp/GainAnalysis.h"
#include "dsp/bpm_detection.h"
#include "dsp/fft.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"

namespace {
// Urgency results of fillBuffer (the thread passes the largest seen so far to the next).
constexpr int kNothing = 0;
constexpr int kAnalysed = 1;
constexpr int kAheadEnough = 2;
constexpr int kBehindStopped = 3;
constexpr int kBehindPlaying = 4;
// The scratch path is used when fewer frames than one scratch block still fit.
constexpr int kScratchBytes = Player::kScratchSamples;
constexpr int kDirectMargin = 9216;
// The analyser is fed this many frames per step (more when the engine is idle or the
// play position has passed the analysis).
constexpr int kAnalysisFrames = 16;
constexpr int kWaveformFrames = 32;
// The overview follows the decoder with at most this many frames per decoding step, so a
// waveform left behind (its lock was busy) catches up within a few steps without one long
// step holding up the other decks.
constexpr uint32_t kOverviewCatchUpFrames = 16384;
// The play position is this far ahead of the waveform: build it faster.
constexpr double kWaveformLead = 900000;
// A weak BPM (confidence below this) gets a second pass with the other detector options.
constexpr int kWeakBpmConfidence = 12;
}  // namespace

void Player::storeSpectrumBands(uint32_t at) {
    float bands[16];
    if (analyser->getSpectrum(bands, 16, 0) >= 0) trackData->accumulateSpectrum(at, bands);
}

void Player::finishGainAnalysis() {
    titleGain = gainAnalysis ? gainAnalysis->getTitleGain() : 0;
    titleGainValid.store(true);
    gainAnalysisDone = true;
}

void Player::retryWeakBpm() {
    if (analysisPosition >= lengthFrames && analyserOn &&
        analyser->getBpmConfidence() < kWeakBpmConfidence &&
        (getBpmDetectionValue(5) < 0.5 || getBpmDetectionValue(6) < 0.5)) {
        bpm_detection* d = analyser->getBpmDetection();
        d->setParameter(5, 1);
        d->setParameter(6, 1);
        analysisPosition = 0;
    }
}

int Player::addWaveformRun(uint32_t first, uint32_t run) {
    const SampleView view = sampleView();
    if (!view.samples || first + static_cast<uint64_t>(run) > view.limit) return kRunOutsideBuffer;
    if (!trackData->accumulateWaveformFrames(
            first, view.samples + static_cast<size_t>(first) * view.stride, view.stride, run))
        return kRunBusy;
    waveformPosition = first + run;
    return kRunAdded;
}

bool Player::decoderAtEnd() const {
    return sourceEnded || emptyReads >= kMaxEmptyReads;
}

void Player::closeDecoder() {
    decoder->close();
    decoderOpen = false;
}

int Player::fillBuffer(int urgency) {
    const double pos = position;
    bool hasBuffer = false;
    const int result = fillStep(urgency, pos, hasBuffer);
    if (result < 0) return kNothing;

    // What the loading thread should do next for this engine.
    const uint32_t decoded = decodedFrames.load(std::memory_order_acquire);
    if (!hasBuffer || !decoderOpen) return result;
    if (decoded < lengthFrames) {
        if (decoded - pos > kAheadFrames) return kAheadEnough;
        return mode != 0 ? kBehindPlaying : kBehindStopped;
    }
    if (decoded > lengthFrames) {
        // The decoder gave more than it announced: the track is what was decoded.
        ScopedLock lock(decoderLock);
        closeDecoder();
        lengthFrames = decodedFrames.load(std::memory_order_relaxed);
        bindResamplers();
    }
    return result;
}

int Player::fillStep(int urgency, double pos, bool& hasBuffer) {
    ScopedTryLock lock(decoderLock);
    if (!lock.owns()) return -1;
    if (!trackOpen.load() || closing.load() || loaderBusy.load()) return -1;
    hasBuffer = capacityFrames > 0;
    const uint32_t restarts = restartsAsked.load();
    if (restarts != restartsDone.load()) {
        restartAnalysis();
        restartsDone.store(restarts);
    }

    uint32_t decoded = decodedFrames.load(std::memory_order_relaxed);
    if (decoderReady && decoderOpen && decoded < lengthFrames && decoded < capacityFrames &&
        (decoded - pos < kAheadFrames || urgency <= kAheadEnough)) {
        loaderBusy.store(true);
        // close() sets closing before it waits for loaderBusy: seeing it now means close
        // is waiting, so leave the decoder alone.
        if (closing.load()) {
            loaderBusy.store(false);
            return kNothing;
        }
        const int ch = channels;
        int got;
        if (decoded + kDirectMargin / (ch * 2) >= capacityFrames || monoBuffer) {
            got = decodePcm16(decodeScratch, kScratchBytes);
            if (got > 0) appendPcm(decodeScratch, static_cast<uint32_t>(got / (ch * 2)));
        } else {
            const uint64_t room = static_cast<uint64_t>(capacityFrames - decoded) * ch * 2;
            got = decodePcm16(buffer + static_cast<size_t>(decoded) * ch,
                              static_cast<int>(std::min<uint64_t>(room, INT32_MAX & ~3)));
            if (got > 0) {
                decodedFrames.store(decoded + static_cast<uint32_t>(got / (ch * 2)),
                                    std::memory_order_release);
                bindResamplers();
            }
        }
        emptyReads = got > 0 ? 0 : emptyReads + 1;
        decoded = decodedFrames.load(std::memory_order_relaxed);
        // The overview follows the decoder: the frames just decoded go into the waveform
        // while they are still in the cache, so that the overview is whole as soon as the
        // decoding is, not a long trickle of small steps later. The beat analysis keeps
        // its own pace below.
        if (got > 0 && waveformOn && !isStreaming() && waveformPosition < decoded) {
            const uint32_t first = waveformPosition;
            addWaveformRun(first, std::min(decoded - first, kOverviewCatchUpFrames));
        }
        if (got <= 0 && decoderAtEnd()) {
            // The decoder ended early (or late): the track is what was decoded.
            if (decoded != lengthFrames) {
                const uint32_t length = std::max<uint32_t>(decoded, 1);
                if (decoded == 0) decodedFrames.store(1, std::memory_order_release);
                lengthFrames = length;
                trackData->rescaleWaveform(length);
                if (gainPosition == length) finishGainAnalysis();
                bindResamplers();
            }
            loaderBusy.store(false);
            closeDecoder();
        } else if (got > 0 && decoded >= lengthFrames) {
            loaderBusy.store(false);
            closeDecoder();
        }
    }
    loaderBusy.store(false);
    int result = kNothing;

    // Analysis: spectrum and BPM, band energies, loudness.
    const uint32_t length = lengthFrames;
    decoded = decodedFrames.load(std::memory_order_relaxed);
    if (urgency <= kBehindStopped && (analyserOn || gainAnalysisOn) && analysisPosition < length &&
        analysisPosition < decoded) {
        int n = pos > analysisPosition ? 2 * kAnalysisFrames : kAnalysisFrames;
        if (urgency <= kAheadEnough) n *= 2;
        if (urgency <= kAnalysed) n *= 2;
        const SampleView view = sampleView();
        for (int k = 0; k < n; ++k) {
            const uint32_t at = analysisPosition;
            if (at >= length || at >= decoded) break;
            const float s = static_cast<float>(sampleFrom(view, at, 0));
            if (analyserOn) {
                const int frame = analyser->addSampleAt(at, s);
                if (frame < 0) break;
                if (frame > 0 && (overviewBandsOn || waveformBandsOn)) storeSpectrumBands(at);
            }
            if (gainAnalysisOn && !gainAnalysisDone) {
                gainAnalysis->analyzeSample(s, static_cast<float>(sampleFrom(view, at, 1)));
                if (at + 1 >= length) finishGainAnalysis();
            }
            analysisPosition = at + 1;
        }
        retryWeakBpm();
        result = kAnalysed;
    }

    // Waveform overview.
    if (urgency <= kAheadEnough && waveformOn && waveformPosition < decoded && !isStreaming()) {
        int n = pos + kWaveformLead > waveformPosition ? 2 * kWaveformFrames : kWaveformFrames;
        if (urgency <= kAnalysed) n *= 2;
        // The frames in the buffer go in as one run under one lock.
        const uint32_t first = waveformPosition;
        const uint32_t run = std::min<uint32_t>(static_cast<uint32_t>(n), decoded - first);
        if (addWaveformRun(first, run) != kRunOutsideBuffer) n = 0;
        for (int k = 0; k < n; ++k) {
            const uint32_t at = waveformPosition;
            if (at >= decoded) break;
            const float l = static_cast<float>(getSample(at, 0));
            const float r = static_cast<float>(getSample(at, 1));
            if (!trackData->accumulateWaveform(at, l, r, false)) break;
            waveformPosition = at + 1;
        }
        result = kAnalysed;
    }
    return result;
}
