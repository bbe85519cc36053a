// The table-driven decoder's sample path runs on the audio thread: once the decoder is built
// it allocates nothing, whatever the record does. A program of its own (replaces operator
// new to count).
#include <gtest/gtest.h>

#include "audio_io/timecode/TableDecoder.h"
#include "tests/fixtures/TimecodeSignal.h"
#include "tests/support/AllocationCounter.h"

TEST(TableDecoderAllocations, SamplePathAllocatesNothing) {
    using timecodesignal::Player;
    using timecodesignal::Record;
    const Record record = Record::coded(4, 60000);
    Player forward(record, 44100, 1000), backward(record, 44100, 30000);
    TableDecoder d(44100);
    d.setParameter(kVinylKind, 4);
    d.setParameter(kVinylCalibrate, 1);
    std::vector<float> left, right;
    left.reserve(88200);
    right.reserve(88200);
    const auto keep = [&](float l, float r) {
        left.push_back(l);
        right.push_back(r);
    };
    forward.play(1.0, 44100, keep);
    backward.play(-1.2, 44100, keep);

    tCounting = true;
    for (size_t i = 0; i < left.size(); ++i) {
        d.processSample(left[i], right[i]);
        d.hasNewCycle();
        d.getPositionMs();
        d.getParameter(kVinylBlockSize, 0);
    }
    tCounting = false;
    EXPECT_EQ(tAllocations, 0);
    EXPECT_GT(d.getParameter(kVinylAccepted, 0), 100);
}
