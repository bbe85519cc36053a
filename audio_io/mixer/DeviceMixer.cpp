#include "audio_io/mixer/DeviceMixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_io/devices/BlockProfile.h"
#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/devices/MixStep.h"
#include "audio_io/recorder/Recorder.h"
#include "dsp/SampleMath.h"
#include "dsp/TempoEvaluationAllowance.h"
#include "dsp/VolumeRamp.h"
#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"
#include "engine/track/TrackData.h"

namespace {

std::atomic<CorvaneCore*> gCore{nullptr};

constexpr int kMasterBus = 0;
constexpr int kExtraBus1 = 1;
constexpr int kExtraBus2 = 2;
// The largest sample the mix hands on when the cue joins the master on the same outputs.
constexpr float kMixCeiling = 32767.0f;
// One deck's tempo evaluation costs a per cent or two of a 128-frame block's period, four at
// once made the slowest blocks: a block takes one per this many frames (at least one).
constexpr int kFramesPerTempoEvaluation = 256;

struct Pair {
    float* p[2];
    explicit Pair(const StereoBlock& b) : p{b.left, b.right} {}
    float* const* get() const { return p; }
};

void clearBlock(const StereoBlock& b, int frames) {
    std::memset(b.left, 0, sizeof(float) * frames);
    std::memset(b.right, 0, sizeof(float) * frames);
}

void clearAll(CorvaneAudioDevice* d, int frames) {
    for (const auto& b : d->busBuffers) clearBlock(b, frames);
    for (const auto& b : d->deckBuffers) clearBlock(b, frames);
    clearBlock(d->cueBuffer, frames);
}

// Silences the samples of a block that are not finite; true when there was one.
bool silenceNonFinite(const StereoBlock& b, int frames) {
    const bool left = ::silenceNonFinite(b.left, frames);
    return ::silenceNonFinite(b.right, frames) || left;
}

// What leaves the mix is always a number: a non-finite sample that got past the chains
// (a deck with no effects, the sampler, the cue) is silenced in the block it appears in.
void silenceAllNonFinite(CorvaneAudioDevice* d, int frames) {
    for (const auto& b : d->busBuffers) silenceNonFinite(b, frames);
    for (const auto& b : d->deckBuffers) silenceNonFinite(b, frames);
    silenceNonFinite(d->cueBuffer, frames);
}

void foldToMono(const StereoBlock& b, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float m = (b.left[i] + b.right[i]) * 0.5f;
        b.left[i] = m;
        b.right[i] = m;
    }
}

// A phase of the device's block, for the record of a block that runs over its period.
class Phase : public BlockProfile::Timer {
public:
    Phase(CorvaneAudioDevice* dev, BlockProfile::Phase phase)
        : BlockProfile::Timer(&dev->blockProfile, phase) {}
};

bool routed(const ChannelPair& p) {
    return p.left >= 0 && p.right >= 0;
}

int16_t toSample16(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// Scratch of a forwarded input converted to another device's rate: one per audio thread,
// grown to the largest block seen and then reused.
struct ForwardScratch {
    std::vector<float> left, right;
};
thread_local ForwardScratch tForward;
// A live deck's block as stereo 16-bit frames.
thread_local std::vector<int16_t> tLive;

void feedInputs(CorvaneAudioDevice* dev, int frames, double rate) {
    for (int i = 0; i < CorvaneAudioDevice::kInputs; ++i) {
        const StereoBlock& in = dev->inputRings[i];
        if (!in.left) continue;
        CorvanePlayer* timecodeDeck = dev->inputTimecodeDeck[i];
        CorvanePlayer* liveDeck = dev->inputRecordDeck[i];
        CorvaneAudioDevice* forward = dev->inputForwardDevice[i];
        const bool signalKind = timecodeDeck && timecodeDeck->timecodeKind == kTimecodeKindSignal;
        if (timecodeDeck && (signalKind ? timecodeDeck->signalDecoder != nullptr
                                        : timecodeDeck->tableDecoder != nullptr)) {
            Player* engine = timecodeDeck->getEngine();
            if (signalKind) {
                MsPinky& decoder = *timecodeDeck->signalDecoder;
                for (int j = 0; j < frames; ++j) {
                    decoder.processSample(in.left[j], in.right[j]);
                    if (engine) engine->followMsPinky(decoder);
                }
            } else {
                FinalScratch& decoder = *timecodeDeck->tableDecoder;
                for (int j = 0; j < frames; ++j) {
                    decoder.processSample(in.left[j], in.right[j]);
                    if (engine) engine->followFinalScratch(decoder);
                }
            }
        } else if (liveDeck && liveDeck->getEngine()) {
            // The deck set the engine's rate when it became an input deck: changing it here
            // would rebuild the engine's analysis under a blocking lock on this thread.
            Player* engine = liveDeck->getEngine();
            if (static_cast<int>(tLive.size()) < 2 * frames) tLive.resize(size_t(2) * frames);
            for (int j = 0; j < frames; ++j) {
                tLive[size_t(2) * j] = toSample16(in.left[j]);
                tLive[size_t(2) * j + 1] = toSample16(in.right[j]);
            }
            engine->appendLivePcm(tLive.data(), static_cast<uint32_t>(frames));
        } else if (forward) {
            const double otherRate = forward->sampleRate.load(std::memory_order_relaxed);
            if (otherRate == rate || !(otherRate > 0)) {
                forward->receiveInputBlock(i, in, frames);
            } else {
                const int n = static_cast<int>(frames * otherRate / rate);
                if (n > 0) {
                    if (static_cast<int>(tForward.left.size()) < n) {
                        tForward.left.resize(n);
                        tForward.right.resize(n);
                    }
                    for (int k = 0; k < n; ++k) {
                        const double x = k * rate / otherRate;
                        const int a = std::min(static_cast<int>(x), frames - 1);
                        const int b = std::min(a + 1, frames - 1);
                        const float f = static_cast<float>(x - a);
                        tForward.left[k] = (1 - f) * in.left[a] + f * in.left[b];
                        tForward.right[k] = (1 - f) * in.right[a] + f * in.right[b];
                    }
                    StereoBlock block{tForward.left.data(), tForward.right.data()};
                    forward->receiveInputBlock(i, block, n);
                }
            }
        }
        if (dev->recorder && dev->recordInput == i) {
            const Phase recording(dev, BlockProfile::kRecorder);
            for (int j = 0; j < frames; ++j) dev->recorder->pushFrame(in.left[j], in.right[j]);
        }
    }
}

// A live-input deck plays its input ring; an underrun silences it until the ring holds a
// threshold that grows by a sixteenth of a block at each underrun.
void renderInputDeck(CorvaneAudioDevice* dev, CorvanePlayer* deck, const StereoBlock& out,
                     int frames) {
    const int n = deck->inputChannel;
    const int size = dev->inputRingSize;
    int available = n < CorvaneAudioDevice::kInputs ? dev->inputFillFrames(n) : 0;
    if (dev->inputBuffering && available >= dev->inputPrebuffer) dev->inputBuffering = false;
    if (dev->inputBuffering) {
        clearBlock(out, frames);
    } else if (available >= frames && dev->readInputBlock(n, out, frames)) {
        // copied
    } else {
        int threshold = dev->inputPrebuffer + frames / 16;
        threshold = std::min(std::max(threshold, frames), std::max(size - frames, frames));
        dev->inputPrebuffer = threshold;
        dev->inputBuffering = true;
        clearBlock(out, frames);
    }
    if (TrackData* data = deck->liveTrackData.get()) {
        for (int j = 0; j < frames; ++j) {
            data->accumulateWaveform(deck->framesReceived, out.left[j], out.right[j], true);
            ++deck->framesReceived;
        }
    }
}

// Each deck's play position when its block started: the cue offset counts from there, so
// the cue hears the deck the same distance ahead whatever the block size.
struct BlockStart {
    double position[CorvaneAudioDevice::kDecks] = {};
};

void renderDecks(CorvaneAudioDevice* dev, CorvaneCore* core, int frames, BlockStart& start) {
    for (int d = 0; d < CorvaneAudioDevice::kDecks; ++d) {
        if (!dev->deckRouted[d]) continue;
        const StereoBlock& out = dev->deckBuffers[d];
        CorvanePlayer* deck = core->players[d];
        Player* engine = deck ? deck->getEngine() : nullptr;
        if (deck && deck->liveInput && deck->inputChannel >= 0) {
            renderInputDeck(dev, deck, out, frames);
        } else if (engine) {
            start.position[d] = engine->getProperty(kPropPosition, 0);
            engine->renderBlock(out.left, out.right, frames);
        } else {
            // No engine: silence rather than what the buffer held last.
            clearBlock(out, frames);
        }
    }
}

// The deck's cue: ahead of the deck by the cue offset when one is set, else the deck's
// block through its cue ramp.
void cuePass(CorvaneAudioDevice* dev, CorvaneCore* core, CorvanePlayer* deck, int d, int frames,
             const BlockStart& start) {
    const StereoBlock& cue = dev->cueBuffer;
    VolumeRamp* ramp = deck->getRamp(CorvanePlayer::kCueRamp);
    Player* engine = deck->getEngine();
    if (core->cueOffsetMs > 0 && engine) {
        const Phase reading(dev, BlockProfile::kDecks);
        PlayCursor& cursor = engine->cueCursor;
        cursor.speed = PlayCursor::kUseEngineSpeed;
        cursor.position = start.position[d] + deck->getEngineValue(kPropPitch, 0) *
                                                  core->cueOffsetMs *
                                                  engine->getProperty(kPropSourceRate, 0) / 1000.0;
        float frame[2];
        for (int j = 0; j < frames; ++j) {
            engine->renderAtCursor(cursor, frame, 2);
            ramp->applyFrame(frame[0], frame[1]);
            cue.left[j] += frame[0];
            cue.right[j] += frame[1];
        }
    } else {
        const Pair src(dev->deckBuffers[d]);
        const Pair dst(cue);
        ramp->applyBlockAdd(src.get(), dst.get(), frames);
    }
}

bool takesPart(CorvaneAudioDevice* dev, CorvaneCore* core, int d) {
    return dev->deckRouted[d] && core->players[d] != nullptr;
}

void feedRecorder(CorvaneAudioDevice* dev, CorvaneCore* core, int frames) {
    const Phase recording(dev, BlockProfile::kRecorder);
    Recorder* rec = dev->recorder;
    const int channels = static_cast<int>(rec->getStatus(6));
    const StereoBlock& master = dev->busBuffers[kMasterBus];
    if (channels == 2) {
        for (int j = 0; j < frames; ++j) rec->pushFrame(master.left[j], master.right[j]);
        return;
    }
    if (core->useExternalMixer || (channels != 4 && channels != 6)) return;
    const StereoBlock& e1 = dev->busBuffers[kExtraBus1];
    const StereoBlock& e2 = dev->busBuffers[kExtraBus2];
    float frame[6];
    for (int j = 0; j < frames; ++j) {
        frame[0] = master.left[j];
        frame[1] = master.right[j];
        frame[2] = e1.left[j];
        frame[3] = e1.right[j];
        frame[4] = e2.left[j];
        frame[5] = e2.right[j];
        rec->pushChannelFrame(frame);
    }
}

// Every device: the deck chains, and a deck routed to a single channel hears both sides.
void runDeckEffects(CorvaneAudioDevice* dev, CorvaneCore* core, int frames) {
    const Phase effects(dev, BlockProfile::kEffects);
    for (int d = 0; d < CorvaneAudioDevice::kDecks; ++d) {
        if (!takesPart(dev, core, d)) continue;
        CorvanePlayer* deck = core->players[d];
        const StereoBlock& out = dev->deckBuffers[d];
        if (deck->trackLoaded && deck->getMainEffects()) {
            const Pair p(out);
            deck->getMainEffects()->process(p.get(), frames);
        }
        const ChannelPair& ch = dev->deckChannels[d];
        if (ch.left >= 0 && ch.left == ch.right) foldToMono(out, frames);
    }
}

// The main device: the cue (before the deck chains when asked), the master, cue and extra
// buses, the sampler, the master chain, the cue limiter and the recorder.
void mixMain(CorvaneAudioDevice* dev, CorvaneCore* core, int frames, const BlockStart& start) {
    const StereoBlock& master = dev->busBuffers[kMasterBus];
    const StereoBlock& cue = dev->cueBuffer;
    const bool cuePreFx = core->cuePreFx;

    clearBlock(cue, frames);
    if (cuePreFx)
        for (int d = 0; d < CorvaneAudioDevice::kDecks; ++d)
            if (takesPart(dev, core, d) && core->players[d]->trackLoaded)
                cuePass(dev, core, core->players[d], d, frames, start);

    runDeckEffects(dev, core, frames);

    for (const auto& b : dev->busBuffers) clearBlock(b, frames);

    const bool extra1 = routed(dev->busChannels[kExtraBus1]);
    const bool extra2 = routed(dev->busChannels[kExtraBus2]);
    for (int d = 0; d < CorvaneAudioDevice::kDecks; ++d) {
        if (!takesPart(dev, core, d)) continue;
        CorvanePlayer* deck = core->players[d];
        if (!deck->trackLoaded) continue;
        const Pair src(dev->deckBuffers[d]);
        const Pair masterPair(master);
        deck->getRamp(CorvanePlayer::kMasterRamp)
            ->applyBlockAdd(src.get(), masterPair.get(), frames);
        if (!cuePreFx) cuePass(dev, core, deck, d, frames, start);
        if (extra1) {
            if (EffectGroup* second = deck->getSecondEffects()) {
                const Phase effects(dev, BlockProfile::kEffects);
                second->process(src.get(), frames);
            }
            const Pair bus(dev->busBuffers[kExtraBus1]);
            deck->getRamp(CorvanePlayer::kRearRamp)->applyBlockAdd(src.get(), bus.get(), frames);
        }
        if (extra2) {
            const Pair bus(dev->busBuffers[kExtraBus2]);
            deck->getRamp(CorvanePlayer::kSecondPairRamp)
                ->applyBlockAdd(src.get(), bus.get(), frames);
        }
    }

    const Pair masterPair(master);
    const Pair cuePair(cue);
    if (core->sampler) {
        const Phase sampler(dev, BlockProfile::kSampler);
        core->sampler->mixSlots(masterPair.get(), cuePair.get(), frames);
    }
    if (core->masterEffects) {
        const Phase effects(dev, BlockProfile::kEffects);
        core->masterEffects->process(masterPair.get(), frames);
        if (core->cueLimiter) {
            silenceNonFinite(cue, frames);
            core->cueLimiter->process(cuePair.get(), frames);
            if (silenceNonFinite(cue, frames)) core->cueLimiter->clearState();
        }
        const ChannelPair& mc = dev->busChannels[kMasterBus];
        if (mc.left == mc.right) foldToMono(master, frames);
    }

    if (dev->recorder) {
        for (const auto& b : dev->busBuffers) silenceNonFinite(b, frames);
        feedRecorder(dev, core, frames);
    }
}

void mixOther(CorvaneAudioDevice* dev, CorvaneCore* core, int frames) {
    // Only the sampler's render owner renders, before its own decks take their shares.
    if (core->sampler) {
        const Phase sampler(dev, BlockProfile::kSampler);
        core->sampler->renderOutputs(dev, frames);
    }
    for (int d = 0; d < CorvaneAudioDevice::kDecks; ++d) {
        if (!takesPart(dev, core, d)) continue;
        const StereoBlock& out = dev->deckBuffers[d];
        if (core->sampler) {
            const Phase sampler(dev, BlockProfile::kSampler);
            const Pair p(out);
            core->sampler->mixSlotsToOutput(p.get(), d, frames);
        }
        // Decks sharing a channel are summed into the earliest one; the device writes only
        // that one.
        for (int e = 0; e < d; ++e) {
            if (!dev->deckRouted[e]) continue;
            const StereoBlock& earlier = dev->deckBuffers[e];
            if (dev->deckChannels[e].left == dev->deckChannels[d].left)
                for (int j = 0; j < frames; ++j) earlier.left[j] += out.left[j];
            if (dev->deckChannels[e].right == dev->deckChannels[d].right)
                for (int j = 0; j < frames; ++j) earlier.right[j] += out.right[j];
        }
    }
    for (int d = 0; d < CorvaneAudioDevice::kDecks; ++d) {
        if (!takesPart(dev, core, d)) continue;
        agc_limiter* limiter = dev->deckLimiters[d].get();
        if (!limiter) continue;
        const Phase effects(dev, BlockProfile::kEffects);
        const Pair p(dev->deckBuffers[d]);
        limiter->process(p.get(), frames);
    }
    if (routed(dev->cueChannels) && dev->linkedRingSize > 0) {
        const Phase inputs(dev, BlockProfile::kInputs);
        dev->readLinkedBlock(dev->cueBuffer, frames);
    }
}

}  // namespace

void installDeviceMixer(CorvaneCore* core) {
    gCore.store(core, std::memory_order_release);
    setMixDeviceBuffer(core ? &mixDeviceBlock : nullptr);
}

void mixDeviceBlock(CorvaneAudioDevice* dev) {
    const int frames = dev->blockSize;
    if (frames <= 0 || frames > dev->allocatedBlockSize) return;
    // The cycle that calls us holds the lock already: this only counts once more.
    BlockProfile::Timer locking(&dev->blockProfile, BlockProfile::kDeviceLock);
    ScopedTryLock lock(dev->deviceLock);
    locking.end();
    CorvaneCore* core = gCore.load(std::memory_order_acquire);
    if (!lock.owns() || !core) {
        clearAll(dev, frames);
        return;
    }
    const double rate = dev->sampleRate.load(std::memory_order_relaxed);
    // The decks' tempo evaluations take turns, so that decks started together do not all
    // weigh their tempo in one block; a larger block has room for more of them.
    TempoEvaluationAllowance evaluations(std::max(1, frames / kFramesPerTempoEvaluation));

    {
        const Phase inputs(dev, BlockProfile::kInputs);
        feedInputs(dev, frames, rate);
    }
    BlockStart start;
    {
        const Phase decks(dev, BlockProfile::kDecks);
        renderDecks(dev, core, frames, start);
    }
    for (const auto& b : dev->deckBuffers) silenceNonFinite(b, frames);
    if (dev->isMainDevice)
        mixMain(dev, core, frames, start);
    else
        runDeckEffects(dev, core, frames);

    // A deck on its own outputs carries its fader and crossfader gain there.
    for (int d = 0; d < CorvaneAudioDevice::kDecks; ++d) {
        if (!takesPart(dev, core, d) || dev->deckChannels[d].left < 0) continue;
        const Pair p(dev->deckBuffers[d]);
        core->players[d]->getRamp(CorvanePlayer::kMasterRamp)->applyBlock(p.get(), frames);
    }

    if (!dev->isMainDevice) mixOther(dev, core, frames);
    silenceAllNonFinite(dev, frames);

    if (dev->isMainDevice) {
        const ChannelPair& mc = dev->busChannels[kMasterBus];
        const ChannelPair& cc = dev->cueChannels;
        if (mc.left == cc.left && mc.right == cc.right) {
            const StereoBlock& master = dev->busBuffers[kMasterBus];
            const StereoBlock& cue = dev->cueBuffer;
            for (int j = 0; j < frames; ++j) {
                master.left[j] =
                    std::clamp(master.left[j] + cue.left[j], -kMixCeiling, kMixCeiling);
                master.right[j] =
                    std::clamp(master.right[j] + cue.right[j], -kMixCeiling, kMixCeiling);
            }
        }
    }

    if (dev->linkedDevice) {
        const Phase output(dev, BlockProfile::kOutput);
        dev->linkedDevice->receiveLinkedBlock(dev->cueBuffer, frames, rate);
    }
}
