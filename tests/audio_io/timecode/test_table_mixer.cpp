// A timecode deck fed the generated record through the mixer step, with the table decoder
// reading it: the deck follows the record's speed and position, and the follower's
// lost-signal steps run on the decoder's own read-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_io/timecode/TableDecoder.h"
#include "tests/audio_io/test_mix_support.h"
#include "tests/fixtures/TimecodeSignal.h"

using namespace mixtest;
using timecodesignal::Record;

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;

struct TimecodeRig {
    MixRig rig;
    CorvaneAudioDevice dev{"capture", &rig.host};
    TableDecoder* decoder = new TableDecoder(kRate);
    Record record = Record::coded(4, 400000);
    // The needle 10 s into the record.
    timecodesignal::Player needle{record, kRate, 26000};

    TimecodeRig() {
        rig.load(1, std::vector<int16_t>(size_t(kRate) * 60 * 2, 0));
        setUpMainDevice(dev, kBlock, kRate);
        decoder->setParameter(kVinylKind, 4);
        decoder->setParameter(kVinylLeadIn, 0);
        rig.decks[1]->tableDecoder = decoder;  // the deck deletes it
        rig.decks[1]->timecodeKind = 4;
        rig.decks[1]->timecodeActive = true;
        dev.inputTimecodeDeck[0] = rig.decks[1].get();
    }
    ::Player& engine() { return *rig.decks[1]->getEngine(); }
    bool playing() { return engine().getProperty(kPropPlaying, 0) >= 0.5; }
    double positionMs() { return engine().getProperty(kPropPosition, 0) / (kRate / 1000); }
    // One device block of the record at `speed` through the mixer step; fn after each.
    template <typename F>
    void play(double speed, int blocks, F fn) {
        for (int b = 0; b < blocks; ++b) {
            int j = 0;
            needle.play(speed, kBlock, [&](float l, float r) {
                dev.inputRings[0].left[j] = l;
                dev.inputRings[0].right[j] = r;
                ++j;
            });
            onAudioThread([&] { mixDeviceBlock(&dev); });
            fn();
        }
    }
};

}  // namespace

TEST(TableDecoderMixer, TimecodeDeckFollowsTheRecordsSpeedAndPosition) {
    TimecodeRig t;
    // A second at nominal speed: the deck starts and stands where the needle is.
    t.play(1.0, int(kRate / kBlock), [] {});
    EXPECT_TRUE(t.playing());
    EXPECT_NEAR(t.engine().getSpeed(), 1.0, 0.01);
    EXPECT_NEAR(t.positionMs(), t.record.positionMs(t.needle.theta), 20);

    // Slowed down to 80 % the deck follows within the second.
    t.play(0.8, int(kRate / kBlock), [] {});
    EXPECT_NEAR(t.engine().getSpeed(), 0.8, 0.01);
    EXPECT_NEAR(t.positionMs(), t.record.positionMs(t.needle.theta), 20);

    // Backwards (a scratch) and forwards again.
    t.play(-1.0, int(kRate / kBlock / 2), [] {});
    EXPECT_LT(t.engine().getSpeed(), -0.9);
    t.play(1.0, int(kRate / kBlock), [] {});
    EXPECT_NEAR(t.engine().getSpeed(), 1.0, 0.01);
    EXPECT_NEAR(t.positionMs(), t.record.positionMs(t.needle.theta), 20);

    // The needle lifted: no cycles, the deck stops.
    std::vector<float> silence(kBlock, 0.0f);
    for (int b = 0; b < 40; ++b) {
        std::fill(t.dev.inputRings[0].left, t.dev.inputRings[0].left + kBlock, 0.0f);
        std::fill(t.dev.inputRings[0].right, t.dev.inputRings[0].right + kBlock, 0.0f);
        onAudioThread([&] { mixDeviceBlock(&t.dev); });
    }
    EXPECT_FALSE(t.playing());
}

TEST(TableDecoderMixer, SignalTooWeakToFollowTakesTheSpeedThenStops) {
    // A quiet turntable with the input gain raised: the decoder reads the cycles but the
    // amplitude (before the gain) stays under its minimum hysteresis, so no position counts.
    // The follower takes the decoder's speed for 99 steps, lets go, and stops the deck after
    // 150 lost steps; once the record plays louder the deck follows it again.
    TimecodeRig t;
    t.decoder->setParameter(kVinylGain, 4);
    t.needle.amplitude = 150;
    t.rig.play(1);
    ASSERT_TRUE(t.playing());
    bool tookSpeed = false, stopped = false;
    t.play(0.8, int(kRate / kBlock), [&] {
        EXPECT_EQ(t.decoder->getParameter(kVinylBlockSize, 0), 0);
        if (std::fabs(t.engine().getSpeed() - 0.8) < 0.02) tookSpeed = true;
        if (!t.playing()) stopped = true;
    });
    EXPECT_NEAR(t.decoder->getSpeed(), 0.8, 0.01);
    EXPECT_TRUE(tookSpeed);
    EXPECT_TRUE(stopped);

    t.needle.amplitude = 3000;
    t.play(0.8, int(kRate / kBlock), [] {});
    EXPECT_GT(t.decoder->getParameter(kVinylBlockSize, 0), 0);
    EXPECT_TRUE(t.playing());
    EXPECT_NEAR(t.engine().getSpeed(), 0.8, 0.01);
    EXPECT_NEAR(t.positionMs(), t.record.positionMs(t.needle.theta), 20);
}
