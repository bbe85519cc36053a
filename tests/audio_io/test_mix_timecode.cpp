// A timecode deck on the signal decoder, driven through the mixer step by the pilot of a
// control record: in relative mode the deck plays at the record's speed, both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_io/timecode/MsPinkyDecoder.h"
#include "tests/audio_io/test_mix_support.h"
#include "tests/fixtures/timecode/PilotEncoder.h"

using namespace mixtest;

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;

TEST(MixTimecode, RelativeSignalDeckPlaysAtTheRecordsSpeed) {
    for (const double speed : {1.0, 0.8, -1.0}) {
        MixRig rig;
        rig.load(1, std::vector<int16_t>(size_t(kRate) * 60 * 2, 1000));
        CorvanePlayer& deck = *rig.decks[1];
        auto* decoder = new MsPinkyDecoder(kRate);
        deck.signalDecoder = decoder;  // the deck deletes it
        deck.timecodeKind = kTimecodeKindSignal;
        decoder->setParameter(9, 3);
        decoder->setParameter(11, -25);
        decoder->setParameter(3, 1);  // relative
        deck.seekMs(false, 30000);
        const double start = deck.getPositionMs();

        CorvaneAudioDevice dev("capture", &rig.host);
        setUpMainDevice(dev, kBlock, kRate);
        dev.inputTimecodeDeck[0] = &deck;
        const int blocks = int(2 * kRate / kBlock);  // two seconds of record
        const pilot::Stereo s = pilot::encode(3, speed, blocks * kBlock);
        onAudioThread([&] {
            for (int b = 0; b < blocks; ++b) {
                for (int j = 0; j < kBlock; ++j) {
                    dev.inputRings[0].left[j] = 32767 * s.left[size_t(b * kBlock + j)];
                    dev.inputRings[0].right[j] = 32767 * s.right[size_t(b * kBlock + j)];
                }
                mixDeviceBlock(&dev);
            }
        });
        Player* engine = deck.getEngine();
        EXPECT_NEAR(engine->getProperty(kPropPitch, 0), speed, 0.01 * std::fabs(speed)) << speed;
        EXPECT_EQ(engine->getProperty(kPropPlaying, 0), 1) << speed;
        // Two seconds at the record's speed, less the first blocks before the lock.
        EXPECT_NEAR(deck.getPositionMs() - start, 2000 * speed, 100) << speed;

        // A bare pilot carries no position words: the decoder's errors are large, which the
        // deck's once-a-second update shows as 0 %.
        EXPECT_GT(decoder->getSignalQuality(), 1.6);
        double now = 1e6;
        rig.core.setControlClock([&now] { return now; }, [] { return int64_t(1700000000); });
        deck.timecodeActive = true;
        deck.codeRate = 55;
        deck.update();
        now += 1001;
        deck.update();
        EXPECT_EQ(deck.codeRate, 0.0f);
        EXPECT_EQ(deck.expectedCodeRate, 100.0f);
    }
}

}  // namespace
