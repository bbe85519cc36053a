#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "audio_io/recorder/Recorder.h"
#include "dsp/EffectGroup.h"
#include "dsp/bpm_detection.h"
#include "dsp/fft.h"
#include "tests/audio_io/test_mix_support.h"
#include "tests/support/DeckTestDoubles.h"
#include "tests/support/TestSupport.h"

using namespace mixtest;

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;
// -6 dBFS on the 16-bit scale.
const double kMinus6dB = 32768 * std::pow(10.0, -6.0 / 20);
// Compared with source samples, the engine's interpolation filter (passband gain about
// 1.0014) is allowed for: 0.2 % of full scale.
constexpr double kFilterTolerance = 2e-3 * 32768;

void mixBlocks(CorvaneAudioDevice& dev, int count, std::vector<float>* left = nullptr,
               std::vector<float>* right = nullptr, const StereoBlock* tap = nullptr) {
    onAudioThread([&] {
        for (int b = 0; b < count; ++b) {
            mixDeviceBlock(&dev);
            const StereoBlock& src = tap ? *tap : dev.busBuffers[0];
            if (left) left->insert(left->end(), src.left, src.left + dev.blockSize);
            if (right) right->insert(right->end(), src.right, src.right + dev.blockSize);
        }
    });
}

std::vector<int16_t> constantPcm(uint32_t frames, int16_t value) {
    return std::vector<int16_t>(size_t(frames) * 2, value);
}

}  // namespace

TEST(MixStep, TwoSinesAtCentreCrossfaderSumOnTheMaster) {
    MixRig rig;
    rig.plainMaster();
    rig.load(0, stereoSine(44100, 440, kMinus6dB));
    rig.load(1, stereoSine(44100, 1000, kMinus6dB));
    rig.decks[0]->crossfaderSide = 1;
    rig.decks[1]->crossfaderSide = 2;
    rig.core.setCrossfader(false, 0.5);
    rig.play(0);
    rig.play(1);
    CorvaneAudioDevice dev("test", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);

    std::vector<float> left, right, deck0, deck1;
    onAudioThread([&] {
        for (int b = 0; b < 16; ++b) {
            mixDeviceBlock(&dev);
            left.insert(left.end(), dev.busBuffers[0].left, dev.busBuffers[0].left + kBlock);
            right.insert(right.end(), dev.busBuffers[0].right, dev.busBuffers[0].right + kBlock);
            deck0.insert(deck0.end(), dev.deckBuffers[0].left, dev.deckBuffers[0].left + kBlock);
            deck1.insert(deck1.end(), dev.deckBuffers[1].left, dev.deckBuffers[1].left + kBlock);
        }
    });
    // From the fifth block on, the start fades and the gain ramps have settled. The master
    // is the sum of what the decks rendered; against the source samples the engine's
    // interpolation filter (a passband gain of about 0.14 %) is allowed for.
    double worstMix = 0, worstSource = 0;
    for (size_t k = 4 * kBlock; k < left.size(); ++k) {
        const double rendered = double(deck0[k]) + deck1[k];
        const double source = double(rig.pcm[0][2 * k]) + rig.pcm[1][2 * k];
        worstMix = std::max({worstMix, std::fabs(left[k] - rendered) / 32768,
                             std::fabs(right[k] - rendered) / 32768});
        worstSource = std::max(worstSource, std::fabs(left[k] - source) / 32768);
    }
    EXPECT_LT(worstMix, 1e-3);
    EXPECT_LT(worstSource, 2e-3);
}

TEST(MixStep, CueOffsetHearsTheDeckAhead) {
    MixRig rig;
    // A sawtooth: every frame has its own value, so an offset shows exactly.
    rig.load(0, enginetest::makePcm(
                    44100, 2, [](uint32_t i, int) { return int16_t(int(i % 20000) - 10000); }));
    rig.decks[0]->cueLevel = 1;
    rig.core.cueOffsetMs = 100;
    rig.core.updateAllGains();
    rig.play(0);
    CorvaneAudioDevice dev("test", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);

    std::vector<float> cue, deck;
    onAudioThread([&] {
        for (int b = 0; b < 40; ++b) {
            mixDeviceBlock(&dev);
            cue.insert(cue.end(), dev.cueBuffer.left, dev.cueBuffer.left + kBlock);
            deck.insert(deck.end(), dev.deckBuffers[0].left, dev.deckBuffers[0].left + kBlock);
        }
    });
    // 100 ms at pitch 1 and 44100 Hz: the cue plays now what the deck plays 4410 frames later.
    for (size_t k = 4 * kBlock; k + 4410 < deck.size(); ++k)
        ASSERT_NEAR(cue[k], deck[k + 4410], 0.5) << "frame " << k;
}

TEST(MixStep, MasterAndCueOnTheSameChannelsStayWithin16Bits) {
    struct Case {
        int16_t master, cue;
        float expected;
    };
    // Each alone fits; their sum has to be held to the 16-bit range on both sides.
    for (const Case& c : {Case{30000, 5000, 32767}, Case{-30000, -5000, -32767}}) {
        MixRig rig;
        rig.plainMaster();
        rig.load(0, constantPcm(44100, c.master));
        rig.load(1, constantPcm(44100, c.cue));
        rig.decks[1]->volume = 0;
        rig.decks[1]->cueLevel = 1;
        rig.core.updateAllGains();
        rig.play(0);
        rig.play(1);
        CorvaneAudioDevice dev("test", &rig.host);
        setUpMainDevice(dev, kBlock, kRate);
        dev.cueChannels = dev.busChannels[0];
        std::vector<float> left;
        mixBlocks(dev, 6, &left);
        EXPECT_FLOAT_EQ(left.back(), c.expected) << c.master << " + " << c.cue;
    }
}

TEST(MixStep, DeckOutputsOnASecondDeviceShareChannelsFoldAndLimit) {
    MixRig rig;
    rig.load(0, stereoSine(44100, 440, 8000));
    rig.load(1, stereoSine(44100, 660, 8000));
    rig.load(
        2, enginetest::makePcm(44100, 2, [](uint32_t, int c) { return int16_t(c ? 3000 : 1000); }));
    rig.core.updateAllGains();
    for (int d = 0; d < 3; ++d) rig.play(d);
    CorvaneAudioDevice dev("second", &rig.host);
    dev.sampleRate = kRate;
    dev.allocateBuffers(kBlock);
    dev.deckRouted[0] = dev.deckRouted[1] = dev.deckRouted[2] = true;
    dev.deckChannels[0] = {0, 1};
    dev.deckChannels[1] = {0, 1};
    dev.deckChannels[2] = {4, 4};

    std::vector<float> sum, mono;
    mixBlocks(dev, 8, &sum, nullptr, &dev.deckBuffers[0]);
    mixBlocks(dev, 1, &mono, nullptr, &dev.deckBuffers[2]);
    for (size_t k = 4 * kBlock; k < sum.size(); ++k)
        ASSERT_NEAR(sum[k], double(rig.pcm[0][2 * k]) + rig.pcm[1][2 * k], kFilterTolerance) << k;
    EXPECT_NEAR(mono.back(), 2000, 2000 * 2e-3);  // (1000 + 3000) / 2 on the one channel

    // Two loud decks on one pair pass the limiter and never leave the 16-bit range.
    MixRig loud;
    loud.load(0, stereoSine(44100, 440, 30000));
    loud.load(1, stereoSine(44100, 440, 30000));
    loud.core.updateAllGains();
    loud.play(0);
    loud.play(1);
    CorvaneAudioDevice dev2("second", &loud.host);
    dev2.sampleRate = kRate;
    dev2.allocateBuffers(kBlock);
    dev2.deckRouted[0] = dev2.deckRouted[1] = true;
    dev2.deckChannels[0] = dev2.deckChannels[1] = {0, 1};
    std::vector<float> out;
    mixBlocks(dev2, 16, &out, nullptr, &dev2.deckBuffers[0]);
    const float peak = *std::max_element(
        out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_LE(std::fabs(peak), 32767.0f);
    EXPECT_GT(std::fabs(peak), 30000.0f);  // limited, not silenced
}

TEST(MixStep, InputDeckRebuffersWithAGrowingThresholdAfterAnUnderrun) {
    MixRig rig;
    rig.decks[0]->openInputDeck(0);
    rig.core.updateAllGains();
    CorvaneAudioDevice dev("test", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);  // input ring: 4 blocks
    std::vector<float> l(kBlock * 2, 1234.0f), r(kBlock * 2, -1234.0f);
    const StereoBlock input{l.data(), r.data()};
    auto playsInput = [&] {
        std::vector<float> out;
        mixBlocks(dev, 1, &out, nullptr, &dev.deckBuffers[0]);
        return out.back() == 1234.0f;
    };

    EXPECT_FALSE(playsInput());  // empty ring: underrun
    int threshold = std::max(0 + kBlock / 16, kBlock);
    EXPECT_EQ(dev.inputPrebuffer, threshold);
    dev.receiveInputBlock(0, input, kBlock);
    EXPECT_TRUE(playsInput());   // the ring reached the threshold
    EXPECT_FALSE(playsInput());  // dry again: the threshold grows by a sixteenth of a block
    threshold = std::min(std::max(threshold + kBlock / 16, kBlock), 4 * kBlock - kBlock);
    EXPECT_EQ(dev.inputPrebuffer, threshold);
    dev.receiveInputBlock(0, input, kBlock);
    EXPECT_FALSE(playsInput());  // one block is below the grown threshold
    dev.receiveInputBlock(0, input, kBlock);
    EXPECT_TRUE(playsInput());
    EXPECT_EQ(rig.decks[0]->framesReceived, 5u * kBlock);  // the waveform saw every block

    rig.decks[0]->openInputDeck(0);  // the same channel again: off
    EXPECT_FALSE(rig.decks[0]->liveInput);
}

// Lets the test see when a deck's detector last weighed its tempo.
class BpmDetectionProbe {
public:
    static double lastEvaluation(const bpm_detection& d) { return d.lastEvaluation; }
};

// Four decks started together fall due for their tempo evaluations at the same frame time,
// so in the same block; the mixer lets them take turns, one a block, each a little late.
TEST(MixStep, DecksStartedTogetherTakeTurnsAtTheirTempoEvaluations) {
    constexpr int kSmallBlock = 128;
    MixRig rig;
    for (int d = 0; d < 4; ++d) {
        rig.load(d, stereoSine(44100 * 3, 110.0 * (d + 2), kMinus6dB));
        rig.decks[d]->getMainEffects()->setEnabled(EffectGroup::kAnalyser, 1);
        rig.play(d);
    }
    CorvaneAudioDevice dev("test", &rig.host);
    setUpMainDevice(dev, kSmallBlock, kRate);
    struct Evaluation {
        int block;
        double time;
    };
    std::vector<Evaluation> evaluations[4];
    int mostInOneBlock = 0;
    onAudioThread([&] {
        double last[4] = {};
        for (int b = 0; b < int(2.5 * kRate) / kSmallBlock; ++b) {
            mixDeviceBlock(&dev);
            int evaluated = 0;
            for (int d = 0; d < 4; ++d) {
                fft* analyser = rig.decks[d]->getMainEffects()->getFft();
                const double t = BpmDetectionProbe::lastEvaluation(*analyser->getBpmDetection());
                if (t == last[d]) continue;
                last[d] = t;
                evaluations[d].push_back({b, t});
                ++evaluated;
            }
            mostInOneBlock = std::max(mostInOneBlock, evaluated);
        }
    });
    EXPECT_EQ(mostInOneBlock, 1);
    ASSERT_GE(evaluations[0].size(), 4u);
    for (int d = 1; d < 4; ++d) {
        ASSERT_EQ(evaluations[d].size(), evaluations[0].size()) << "deck " << d + 1;
        for (size_t i = 0; i < evaluations[d].size(); ++i) {
            // Due together, a turn apart.
            EXPECT_EQ(evaluations[d][i].time, evaluations[0][i].time) << d << " " << i;
            EXPECT_EQ(evaluations[d][i].block, evaluations[0][i].block + d) << d << " " << i;
        }
    }
}

TEST(MixStep, SamplerSlotsJoinTheMasterAndTheCue) {
    MixRig rig;
    rig.plainMaster();
    SamplerBank& bank = *rig.core.sampler;
    bank.prepareSlotBuffer(4, kRate, 44100);
    for (int i = 0; i < 44100; ++i) bank.appendFrame(4, 1000, 1000);
    bank.setSlotVolume(4, 0.5);
    bank.setSlotCueVolume(4, 0.25);
    bank.setSlotProperty(4, kPropPlaying, 1);
    CorvaneAudioDevice dev("test", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);
    std::vector<float> master, cue;
    mixBlocks(dev, 8, &master);
    EXPECT_NEAR(master.back(), 500, 500 * 2e-3);
    EXPECT_NEAR(dev.cueBuffer.left[kBlock - 1], 250, 250 * 2e-3);
}

// A sampler slot's low kill in the passing mode (the default "EQTYPE", which the main object
// sets at start) takes a 50 Hz tone down by what a fully wet 200 Hz high-pass two octaves
// wide does to it: |H| of the cookbook high-pass, worked out here.
TEST(MixStep, SamplerSlotLowKillInThePassingModeIsAHighPass) {
    MixRig rig;
    rig.core.setEqType(1);
    SamplerBank& bank = *rig.core.sampler;
    const int frames = int(kRate);
    const double amplitude = 8000;
    bank.prepareSlotBuffer(4, kRate, frames);
    for (int i = 0; i < frames; ++i) {
        const auto s = int16_t(std::lround(amplitude * std::sin(2 * M_PI * 50 * i / kRate)));
        bank.appendFrame(4, s, s);
    }
    bank.setSlotVolume(4, 1);
    bank.setSlotEq(4, -1, 0);
    bank.setSlotProperty(4, kPropPlaying, 1);
    CorvaneAudioDevice dev("test", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);
    std::vector<float> master;
    mixBlocks(dev, frames / kBlock, &master);
    double sum = 0;
    const size_t from = master.size() / 2;
    for (size_t i = from; i < master.size(); ++i) sum += double(master[i]) * master[i];
    const double levelDb = 20 * std::log10(std::sqrt(sum / double(master.size() - from)) /
                                           (amplitude / std::sqrt(2.0)));

    const double w0 = 2 * M_PI * 200 / kRate, w = 2 * M_PI * 50 / kRate;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * 2 * w0 / std::sin(w0));
    const double c = std::cos(w0);
    const std::complex<double> z = std::polar(1.0, -w);
    const std::complex<double> h = ((1 + c) / 2 - (1 + c) * z + (1 + c) / 2 * z * z) /
                                   ((1 + alpha) - 2 * c * z + (1 - alpha) * z * z);
    const double expectedDb = 20 * std::log10(std::abs(h));
    ASSERT_LT(expectedDb, -15);
    EXPECT_NEAR(levelDb, expectedDb, 0.5);
}

namespace {

// Two decks on devices of their own (external mixer), deck 0 on none: slot 4 follows
// deck 1 at half volume, slot 5 deck 2 at a quarter.
struct ExternalSamplerRig {
    MixRig rig;
    CorvaneAudioDevice a{"a", &rig.host};
    CorvaneAudioDevice b{"b", &rig.host};
    explicit ExternalSamplerRig(bool deck0OnA = false) {
        rig.core.useExternalMixer = true;
        SamplerBank& bank = *rig.core.sampler;
        const int16_t level[2] = {1000, 2000};
        for (int k = 0; k < 2; ++k) {
            const int slot = 4 + k;
            bank.prepareSlotBuffer(slot, kRate, 44100);
            for (int i = 0; i < 44100; ++i) bank.appendFrame(slot, level[k], level[k]);
            bank.setSlotProperty(slot, kPropRepeatAtEnd, 1);
            bank.setSlotProperty(slot, kPropPlaying, 1);
        }
        bank.applySlotGains(4, 1, 0.5);
        bank.applySlotGains(5, 2, 0.25);
        for (CorvaneAudioDevice* d : {&a, &b}) {
            d->sampleRate = kRate;
            d->allocateBuffers(kBlock);
            d->isOutput = true;
        }
        a.deckRouted[1] = true;
        a.deckChannels[1] = {0, 1};
        if (deck0OnA) {
            a.deckRouted[0] = true;
            a.deckChannels[0] = {2, 3};
        }
        b.deckRouted[2] = true;
        b.deckChannels[2] = {0, 1};
        // What opening the devices does: blocks sized, device a renders.
        bank.prepareOutputs(&a, kBlock);
    }
};

}  // namespace

// With the decks on their own devices every slot is rendered once per period by one
// device and reaches the deck it follows on any device, whether or not deck 0 has one.
TEST(MixStep, SamplerSlotsReachDeckOutputsOnEveryDevice) {
    ExternalSamplerRig x;
    float onA = 0, onB = 0;
    onAudioThread([&] {
        for (int cycle = 0; cycle < 8; ++cycle) {
            mixDeviceBlock(&x.b);  // before the owner in the first cycle: nothing yet
            onB = x.b.deckBuffers[2].left[kBlock - 1];
            mixDeviceBlock(&x.a);
            onA = x.a.deckBuffers[1].left[kBlock - 1];
        }
    });
    EXPECT_NEAR(onA, 500, 500 * 2e-3);  // 1000 x 0.5
    EXPECT_NEAR(onB, 500, 500 * 2e-3);  // 2000 x 0.25
    // Slot 4 is heard on deck 1 only.
    EXPECT_EQ(x.b.deckBuffers[2].right[0], x.b.deckBuffers[2].left[0]);
}

// The two devices' threads run at once for a while: every slot block each one hears is
// whole (TSan and ASan watch the hand-over).
TEST(MixStep, SamplerSlotsOnTwoDeviceThreadsAtOnce) {
    ExternalSamplerRig x(true);
    constexpr int kCycles = 400;
    std::atomic<int> heardOnB{0};
    std::atomic<bool> ownerDone{false};
    std::thread other([&] {
        markAudioThread();
        // Either thread may get going late: device b goes on until it has heard a block,
        // which it does at the latest in the cycle after the owner's last.
        for (int cycle = 0;; ++cycle) {
            const bool done = ownerDone.load();
            mixDeviceBlock(&x.b);
            heardOnB += x.b.deckBuffers[2].left[kBlock - 1] > 0;
            if (cycle + 1 >= kCycles && (heardOnB.load() > 0 || done)) break;
        }
        markAudioThread(false);
    });
    onAudioThread([&] {
        for (int cycle = 0; cycle < kCycles; ++cycle) mixDeviceBlock(&x.a);
    });
    ownerDone = true;
    other.join();
    EXPECT_GT(heardOnB.load(), 0);
    EXPECT_NEAR(x.a.deckBuffers[1].left[kBlock - 1], 500, 500 * 2e-3);
}

// A timecode deck's decoder hears every input frame, in order, and the deck's other input
// uses are skipped for that input.
TEST(MixStep, ATimecodeDeckDecoderHearsEveryInputFrame) {
    struct CountingDecoder : testsupport::StillTableDecoder {
        void processSample(float left, float right) override { frames.push_back({left, right}); }
        std::vector<std::pair<float, float>> frames;
    };
    MixRig rig;
    CorvaneAudioDevice dev("capture", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);
    auto* decoder = new CountingDecoder;
    decoder->frames.reserve(kBlock);
    rig.decks[1]->tableDecoder = decoder;  // the deck deletes it
    rig.decks[1]->timecodeKind = 0;
    dev.inputTimecodeDeck[0] = rig.decks[1].get();
    for (int j = 0; j < kBlock; ++j) {
        dev.inputRings[0].left[j] = float(j);
        dev.inputRings[0].right[j] = float(-j);
    }
    mixBlocks(dev, 1);
    ASSERT_EQ(decoder->frames.size(), size_t(kBlock));
    for (int j = 0; j < kBlock; ++j) {
        ASSERT_EQ(decoder->frames[j].first, float(j)) << j;
        ASSERT_EQ(decoder->frames[j].second, float(-j)) << j;
    }
}

TEST(MixStep, InputsFeedARecordingDeckAndReachAForwardedDeviceAtItsRate) {
    MixRig rig(48000);
    rig.decks[0]->openRecordDeck(0);
    CorvaneAudioDevice dev("capture", &rig.host);
    setUpMainDevice(dev, kBlock, 48000);
    CorvaneAudioDevice other("other", &rig.host);
    other.sampleRate = 44100;
    other.allocateBuffers(kBlock);
    dev.inputRecordDeck[0] = rig.decks[0].get();
    dev.setInputForwardDevice(1, &other);
    for (int j = 0; j < kBlock; ++j) {
        dev.inputRings[0].left[j] = 1000.7f;
        dev.inputRings[0].right[j] = -2000.9f;
        dev.inputRings[1].left[j] = float(j);
        dev.inputRings[1].right[j] = float(2 * j);
    }
    mixBlocks(dev, 1);

    // The recording deck runs at the devices' rate and takes every frame, truncated to 16
    // bits.
    Player* engine = rig.decks[0]->getEngine();
    EXPECT_EQ(engine->getProperty(kPropSourceRate, 0), 48000);
    EXPECT_EQ(engine->getProperty(kPropDecodedFrames, 0), kBlock);
    EXPECT_EQ(engine->getSample(kBlock - 1, 0), 1000);
    EXPECT_EQ(engine->getSample(kBlock - 1, 1), -2000);

    // 256 frames at 48 kHz are 235 at 44.1 kHz, each read linearly between two inputs.
    const int n = int(kBlock * 44100.0 / 48000);
    ASSERT_EQ(other.inputFillFrames(1), n);
    std::vector<float> l(n), r(n);
    ASSERT_TRUE(other.readInputBlock(1, StereoBlock{l.data(), r.data()}, n));
    for (int k = 0; k < n; ++k) {
        const double x = k * 48000.0 / 44100;
        ASSERT_NEAR(l[k], std::min(x, double(kBlock - 1)), 1e-3) << k;
        ASSERT_NEAR(r[k], 2 * std::min(x, double(kBlock - 1)), 2e-3) << k;
    }
}

TEST(MixStep, AFourChannelRecorderGetsNothingWithTheDecksOnTheirOwnOutputs) {
    testsupport::TempDir dir("cvn-mixrec");
    for (bool external : {false, true}) {
        MixRig rig;
        rig.load(0, stereoSine(44100, 440, 8000));
        rig.core.useExternalMixer = external;
        rig.core.updateAllGains();
        rig.play(0);
        CorvaneAudioDevice dev("test", &rig.host);
        setUpMainDevice(dev, kBlock, kRate);
        dev.busChannels[1] = {4, 5};
        Recorder recorder(Recorder::kWav, 0, 44100, dir.file(external ? "b.wav" : "a.wav"), 4, 0);
        ASSERT_FALSE(recorder.failed);
        dev.recorder = &recorder;
        mixBlocks(dev, 8);
        dev.recorder = nullptr;
        // The recorder's own thread may be draining at the same moment: drain until every
        // frame pushed is written, with a generous bound.
        const uint64_t expected = external ? 0 : 8u * kBlock;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do recorder.drainRing();
        while (recorder.getFramesWritten() < expected &&
               std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(recorder.getFramesWritten(), expected) << external;
    }
}

// The deck spectrum comes from its main chain's analyser, fed by the mixer step: new bands
// while the deck plays, nothing new without new sound, and the master sums the decks.
TEST(MixStep, DeckSpectrumFollowsWhatTheChainHears) {
    MixRig rig;
    rig.load(0, stereoSine(44100, 1000, kMinus6dB));
    rig.play(0);
    CorvaneAudioDevice dev("test", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);
    CorvanePlayer& deck = *rig.decks[0];
    double now = 5000;
    deck.clockMs = [&] { return now; };
    deck.computeSpectrum();  // switches the analyser on
    EXPECT_TRUE(deck.getMainEffects()->isEnabled(EffectGroup::kAnalyser));
    EXPECT_EQ(deck.spectrumTime, 0);

    mixBlocks(dev, 40);
    const float* bands = deck.computeSpectrum();
    EXPECT_EQ(bands, deck.spectrumBands.data());
    EXPECT_EQ(deck.spectrumTime, 5000);
    float loudest = 0;
    for (int b = 0; b < 32; ++b) loudest = std::max(loudest, bands[b]);
    EXPECT_GT(loudest, 0);
    EXPECT_GE(deck.spectrumPeak, 0.00001f);

    // Polling on catches up with the newest frame; then, without new sound, nothing is new.
    now = 6000;
    for (int k = 0; k < fft::kHistory; ++k) deck.computeSpectrum();
    now = 6500;
    deck.computeSpectrum();
    EXPECT_NE(deck.spectrumTime, 6500);
    mixBlocks(dev, 20);
    now = 7000;
    deck.computeSpectrum();
    EXPECT_EQ(deck.spectrumTime, 7000);
}

// A live input deck hands the mix a block of NaN and infinities, with
// its echo fed back fully and its cue on, and a NaN fader move arrives: every buffer the
// step leaves is finite, and the block after the next good input is heard on the master
// and the cue (a NaN fader once left the deck's gain at NaN for good).
TEST(MixStep, ANonFiniteInputIsSilencedAndTheNextGoodBlockIsHeard) {
    MixRig rig;
    CorvanePlayer& deck = *rig.decks[0];
    deck.openInputDeck(0);
    deck.setCueLevel(1);
    deck.getMainEffects()->setEnabled(EffectGroup::kEcho, 1);
    deck.getMainEffects()->setParameter(EffectGroup::kEcho, 2, 0, 1);
    rig.core.updateAllGains();
    CorvaneAudioDevice dev("test", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);
    // A tone, not a constant: the master's DC blocker takes a constant away.
    std::vector<float> good(kBlock), badLeft(kBlock), badRight(kBlock);
    for (int i = 0; i < kBlock; ++i) good[size_t(i)] = float(1234 * std::sin(2 * M_PI * i / 32));
    const float poison[] = {NAN, INFINITY, -INFINITY, 1234.0f};
    for (int i = 0; i < kBlock; ++i) {
        badLeft[size_t(i)] = poison[i % 4];
        badRight[size_t(i)] = poison[(i + 1) % 4];
    }
    auto allFinite = [&] {
        std::vector<const StereoBlock*> blocks = {&dev.cueBuffer};
        for (const auto& b : dev.busBuffers) blocks.push_back(&b);
        for (const auto& b : dev.deckBuffers) blocks.push_back(&b);
        for (const StereoBlock* b : blocks)
            for (int i = 0; i < kBlock; ++i)
                if (!std::isfinite(b->left[i]) || !std::isfinite(b->right[i])) return false;
        return true;
    };
    auto peak = [&](const StereoBlock& b) {
        float p = 0;
        for (int i = 0; i < kBlock; ++i) p = std::max(p, std::fabs(b.left[i]));
        return p;
    };
    for (int round = 0; round < 2; ++round) {
        // One block in, one out: the ring never runs dry, so the input is never held back.
        for (int b = 0; b < 3; ++b) {
            dev.receiveInputBlock(0, StereoBlock{good.data(), good.data()}, kBlock);
            mixBlocks(dev, 1);
        }
        const StereoBlock bad{badLeft.data(), badRight.data()};
        dev.receiveInputBlock(0, bad, kBlock);
        deck.updateGains(0, NAN);
        mixBlocks(dev, 1);
        EXPECT_TRUE(allFinite()) << "the bad block, round " << round;
        dev.receiveInputBlock(0, StereoBlock{good.data(), good.data()}, kBlock);
        deck.updateGains(0, 1);
        mixBlocks(dev, 1);
        EXPECT_TRUE(allFinite()) << "the next block, round " << round;
        EXPECT_GT(peak(dev.busBuffers[0]), 500) << round;
        EXPECT_GT(peak(dev.cueBuffer), 500) << round;
    }
}
