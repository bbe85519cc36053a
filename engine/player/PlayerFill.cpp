// Player: one step of the loading thread's work on a whole-track engine: decode ahead of
// the play position, feed the spectrum, BPM and loudness analysis, build the waveform.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/Clock.h"
#include "dsp/GainAnalysis.h"
#include "dsp/bpm_detection.h"
#include "dsp/fft.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLoading.h"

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
constexpr int kAnalysisFrames = 1024;
constexpr int kWaveformFrames = 32;
// The loudness goes to the loading thread's helper in pieces of this many frames at most
// (about a second and a half of audio: a few milliseconds of work), and of this many at
// least unless the piece ends the track, so that the hand-overs cost little beside it.
constexpr uint32_t kLoudnessJobFrames = 65536;
constexpr uint32_t kLoudnessJobMinimum = 16384;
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

// The frames of a step go to the analysers a run at a time; runs are read from the buffer
// where it can be read directly and gathered here where an engine finds frames its own way.
namespace {
constexpr int kGatherFrames = 256;
}  // namespace

template <class Run>
void Player::forEachRun(const SampleView& view, uint32_t first, uint32_t last, Run run) {
    if (view.samples) {
        if (first >= last) return;
        const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(last, view.limit));
        // Frames past the buffer's limit read 0, as sampleFrom reads them.
        if (first < limit) {
            const int16_t* at = view.samples + static_cast<size_t>(first) * view.stride;
            if (!run(first, at, view.stride, view.stride - 1, limit - first)) return;
            first = limit;
        }
        if (first >= last) return;
    }
    int16_t gathered[2 * kGatherFrames];
    while (first < last) {
        const int count = static_cast<int>(std::min<uint32_t>(last - first, kGatherFrames));
        for (int i = 0; i < count; ++i) {
            gathered[2 * i] = static_cast<int16_t>(sampleFrom(view, first + i, 0));
            gathered[2 * i + 1] = static_cast<int16_t>(sampleFrom(view, first + i, 1));
        }
        if (!run(first, gathered, 2, 1, static_cast<uint32_t>(count))) return;
        first += static_cast<uint32_t>(count);
    }
}

void Player::analyseSpectrum(const SampleView& view, uint32_t last) {
    const bool bands = overviewBandsOn || waveformBandsOn;
    forEachRun(view, analysisPosition, last,
               [&](uint32_t first, const int16_t* frames, int stride, int, uint32_t count) {
                   uint32_t done = 0;
                   while (done < count) {
                       bool frameMade = false;
                       const int taken = analyser->addSamplesAt(
                           static_cast<int>(first + done),
                           frames + static_cast<size_t>(done) * stride, stride,
                           static_cast<int>(count - done), frameMade);
                       if (taken < 0) return false;  // the analyser is busy: next step
                       done += static_cast<uint32_t>(taken);
                       analysisPosition = first + done;
                       if (frameMade && bands) storeSpectrumBands(first + done - 1);
                   }
                   return true;
               });
}

void Player::analyseLoudness(const SampleView& view, uint32_t last) {
    forEachRun(view, gainPosition, last,
               [&](uint32_t first, const int16_t* frames, int stride, int right, uint32_t count) {
                   gainAnalysis->analyzeFrames(frames, stride, right, static_cast<int>(count));
                   gainPosition = first + count;
                   return true;
               });
    if (gainPosition >= lengthFrames) finishGainAnalysis();
}

// The loudness of a piece of the track, measured on the loading thread's helper: the
// frames are copied, and the analyser is held, so the engine may close or start over
// while the job runs.
struct LoudnessJob final : LoadingJob {
    std::shared_ptr<GainAnalysis> gain;
    std::vector<int16_t> frames;  // stereo
    uint32_t end = 0;             // the track frame after the last one
    bool finish = false;          // the piece ends the track: take the gain too
    float titleGain = 0;
    void run() override {
        gain->analyzeFrames(frames.data(), 2, 1, static_cast<int>(frames.size() / 2));
        if (finish) titleGain = gain->getTitleGain();
    }
};

bool Player::handOverLoudness(const SampleView& view, uint32_t last) {
    if (loudnessJob) {
        if (!loudnessJob->done.load(std::memory_order_acquire)) return true;
        std::shared_ptr<LoudnessJob> job = std::move(loudnessJob);
        // The helper is through with the job's frames: they carry the next piece.
        spareLoudnessFrames = std::move(job->frames);
        if (job->ran && job->gain == gainAnalysis) {
            gainPosition = job->end;
            if (job->finish) {
                titleGain = job->titleGain;
                titleGainValid.store(true);
                gainAnalysisDone = true;
            }
        } else if (job->gain == gainAnalysis) {
            return false;  // the helper stopped before it ran the job: measured here
        }
    }
    if (gainAnalysisDone) return true;
    if (gainPosition >= lengthFrames) {
        finishGainAnalysis();  // the track ended short of where the loudness had got
        return true;
    }
    if (!hasLoadingHelper()) return false;
    const uint32_t count = std::min(last - std::min(last, gainPosition.get()), kLoudnessJobFrames);
    const bool ending = gainPosition + count >= lengthFrames;
    if (count == 0 || (count < kLoudnessJobMinimum && !ending)) return true;
    auto job = std::make_shared<LoudnessJob>();
    job->gain = gainAnalysis;
    job->frames = std::move(spareLoudnessFrames);
    job->frames.resize(2 * static_cast<size_t>(count));
    forEachRun(view, gainPosition, gainPosition + count,
               [&](uint32_t first, const int16_t* frames, int stride, int right, uint32_t run) {
                   int16_t* to = job->frames.data() + 2 * static_cast<size_t>(first - gainPosition);
                   if (stride == 2 && right == 1) {  // the buffer's own layout
                       std::memcpy(to, frames, 2 * sizeof(int16_t) * run);
                       return true;
                   }
                   for (uint32_t i = 0; i < run; ++i, frames += stride) {
                       to[2 * i] = frames[0];
                       to[2 * i + 1] = frames[right];
                   }
                   return true;
               });
    job->end = gainPosition + count;
    job->finish = ending;
    if (!postLoadingJob(job)) return false;
    loudnessJob = std::move(job);
    return true;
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

    // Analysis: spectrum and BPM, band energies, loudness. The tempo comes first: the
    // spectrum analysis follows the decoder, and the loudness runs beside it on the
    // loading thread's helper, or (with no helper) takes its turn here once the spectrum
    // has caught up (or is off, or on its second pass), so a DJ who waits for the BPM
    // waits for the decoding and the tempo analysis alone.
    const uint32_t length = lengthFrames;
    decoded = decodedFrames.load(std::memory_order_relaxed);
    const uint32_t end = std::min(length, decoded);
    if (urgency <= kBehindStopped && (analyserOn || gainAnalysisOn)) {
        int n = pos > analysisPosition ? 2 * kAnalysisFrames : kAnalysisFrames;
        if (urgency <= kAheadEnough) n *= 2;
        if (urgency <= kAnalysed) n *= 2;
        const SampleView view = sampleView();
        if (analyserOn && analysisPosition < end) {
            analyseSpectrum(view, std::min<uint32_t>(end, analysisPosition + n));
            result = kAnalysed;
            retryWeakBpm();
        }
        if (gainAnalysisOn && !gainAnalysisDone) {
            // With a helper beside the loading thread the loudness runs there, in pieces
            // large enough to be worth the hand-over, and the tempo never waits for it.
            const bool loudnessTurn =
                !analyserOn || analysisPosition >= end || gainPosition > analysisPosition;
            // A job on the helper is no work of this thread's: the helper wakes the thread
            // when it is through.
            if (!handOverLoudness(view, end) && loudnessTurn && gainPosition < end) {
                analyseLoudness(view, std::min<uint32_t>(end, gainPosition + n));
                result = kAnalysed;
            }
        }
        if (!analyserOn && analysisPosition < end) {
            // Without the spectrum analyser the analysis is the loudness alone.
            analysisPosition =
                gainAnalysisOn ? std::max<uint32_t>(analysisPosition, gainPosition) : end;
            result = kAnalysed;
        }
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
