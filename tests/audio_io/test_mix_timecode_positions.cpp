// A timecode deck on the signal decoder in absolute mode, driven through the mixer step by
// a whole generated signal: when the needle drops elsewhere on the record, the deck jumps
// to the matching place of the track and plays on from there.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_io/timecode/MsPinkyDecoder.h"
#include "tests/audio_io/test_mix_support.h"
#include "tests/fixtures/timecode/SignalEncoder.h"

using namespace mixtest;

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;
constexpr int kType = 3;
constexpr double kLeadInMs = 2000;  // the decoder's default lead-in

// The track position (ms) of a record position in symbols of 512 samples.
double trackMs(double symbols) {
    return symbols * 512 / kRate * 1000 - kLeadInMs;
}

TEST(MixTimecodePositions, AbsoluteDeckFollowsANeedleDrop) {
    MixRig rig;
    rig.load(1, std::vector<int16_t>(size_t(kRate) * 60 * 2, 1000));
    CorvanePlayer& deck = *rig.decks[1];
    auto* decoder = new MsPinkyDecoder(kRate);
    deck.signalDecoder = decoder;  // the deck deletes it
    deck.timecodeKind = kTimecodeKindSignal;
    decoder->setParameter(9, kType);
    decoder->setParameter(11, -25);
    decoder->setParameter(3, 0);  // absolute

    CorvaneAudioDevice dev("capture", &rig.host);
    setUpMainDevice(dev, kBlock, kRate);
    dev.inputTimecodeDeck[0] = &deck;
    const int blocks = int(kRate / kBlock);  // a second of record per place
    auto play = [&](double startSymbols) {
        tcsignal::Options o;
        o.startSymbols = startSymbols;
        const pilot::Stereo s = tcsignal::encode(kType, blocks * kBlock, o);
        onAudioThread([&] {
            for (int b = 0; b < blocks; ++b) {
                for (int j = 0; j < kBlock; ++j) {
                    dev.inputRings[0].left[j] = 32767 * s.left[size_t(b * kBlock + j)];
                    dev.inputRings[0].right[j] = 32767 * s.right[size_t(b * kBlock + j)];
                }
                mixDeviceBlock(&dev);
            }
        });
        return tcsignal::positionAt(kType, blocks * kBlock, o);
    };
    // The deck goes to the place of the record and plays along with it; the follower
    // jumps whenever the deck is more than 75 ms off, so it ends within that and a block.
    const double first = play(1000.5);
    Player* engine = deck.getEngine();
    EXPECT_EQ(engine->getProperty(kPropPlaying, 0), 1);
    EXPECT_NEAR(deck.getPositionMs(), trackMs(first), 100);
    // The needle drops 30 s further on.
    const double second = play(3600.25);
    EXPECT_NEAR(deck.getPositionMs(), trackMs(second), 100);
    EXPECT_EQ(engine->getProperty(kPropPlaying, 0), 1);
    // And back before the first place.
    const double third = play(1500.75);
    EXPECT_NEAR(deck.getPositionMs(), trackMs(third), 100);
}

}  // namespace
