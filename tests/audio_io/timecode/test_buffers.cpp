// Hann windows, the stereo delay line and the spectrum frame buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "audio_io/timecode/Fft256.h"
#include "audio_io/timecode/SharedHannWindow.h"
#include "audio_io/timecode/SpectrumFrameBuffer.h"
#include "audio_io/timecode/StereoDelayLine.h"
#include "common/Lock.h"

namespace {

// Each value is one more than the one before, so a sample taken from the wrong place shows by its
// value.
std::vector<float> ramp(int n, float start) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(TimecodeHannWindow, ValuesAndSharedLifetime) {
    {
        const SharedHannWindow<256> w;
        const float* t = w.table();
        // The window is periodic, (1 - cos(2 * pi * i / 256)) / 2, so its peak of 1 is exactly at
        // 128 and the last entry is not 0 but about 0.00015.
        EXPECT_EQ(t[0], 0.0f);
        EXPECT_EQ(t[64], 0.5f);
        EXPECT_EQ(t[128], 1.0f);
        EXPECT_NEAR(t[255], (1.0 - std::cos(2.0 * M_PI * 255 / 256)) / 2, 1e-7);
        const SharedHannWindow<256> second;
        EXPECT_EQ(second.table(), t);
    }
    // Both windows of this size shared one table, and leaving the scope destroyed both; the table
    // must go with its last user.
    EXPECT_FALSE(SharedHannWindow<256>::tableBuilt());

    {
        const SharedHannWindow<128> w;
        EXPECT_EQ(w.size(), 128);
        EXPECT_EQ(w.table()[32], 0.5f);
        EXPECT_EQ(w.table()[64], 1.0f);
    }
    EXPECT_FALSE(SharedHannWindow<128>::tableBuilt());
    const SharedHannWindow<128> rebuilt;
    ASSERT_TRUE(SharedHannWindow<128>::tableBuilt());
    EXPECT_EQ(rebuilt.table()[64], 1.0f);
}

TEST(TimecodeStereoDelayLine, DelaysByItsLengthInPlace) {
    StereoDelayLine line(128);
    std::vector<float> left = ramp(300, 1.0f), right = ramp(300, -1000.0f);
    const std::vector<float> inLeft = left, inRight = right;
    // In place, in two uneven blocks.
    line.process(left.data(), right.data(), left.data(), right.data(), 100);
    // This block of 200 is longer than the ring of 128 and is written over its own input, so an
    // input sample must be stored before its place is overwritten: the output at 228 still needs
    // the input at 100.
    line.process(left.data() + 100, right.data() + 100, left.data() + 100, right.data() + 100, 200);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(left[i], i < 128 ? 0.0f : inLeft[i - 128]) << i;
        EXPECT_EQ(right[i], i < 128 ? 0.0f : inRight[i - 128]) << i;
    }
    EXPECT_EQ(line.getPosition(), 300 % 128);
}

TEST(TimecodeStereoDelayLine, ReadWriteAndState) {
    const std::vector<float> initL = ramp(8, 0.0f), initR = ramp(8, 10.0f);
    StereoDelayLine line(8, initL.data(), initR.data());
    std::vector<float> l(20, -1.0f), r(20, -1.0f);
    // A read longer than the ring copies N samples.
    EXPECT_EQ(line.read(l.data(), r.data(), 20, 0), 8);
    EXPECT_EQ(l[7], 7.0f);
    EXPECT_EQ(l[8], -1.0f);
    // The read starts at position + offset and wraps.
    line.setPosition(6);
    // Position 6 plus offset 1 starts at slot 7, then wraps to 0, 1 and 2. Reading leaves the
    // position at 6.
    EXPECT_EQ(line.read(l.data(), r.data(), 4, 1), 4);
    EXPECT_EQ((std::vector<float>(l.begin(), l.begin() + 4)), (std::vector<float>{7, 0, 1, 2}));
    EXPECT_EQ(r[1], 10.0f);
    EXPECT_EQ(line.getPosition(), 6);

    const float in[3] = {100, 101, 102};
    // Three samples from position 6 fill slots 6, 7 and 0 and move the position to 9 % 8 = 1,
    // which is now the oldest sample. A read with offset 0 therefore ends with the three new ones.
    line.write(in, in, 3);
    EXPECT_EQ(line.getPosition(), 1);
    line.read(l.data(), r.data(), 8, 0);
    EXPECT_EQ((std::vector<float>(l.begin(), l.begin() + 8)),
              (std::vector<float>{1, 2, 3, 4, 5, 100, 101, 102}));

    // A state of 7 samples does not fit the ring of 8 and is refused with -1. The next call passes
    // the channels swapped, so slot 3 reads 13 on the left and 3 on the right.
    EXPECT_EQ(line.setState(initL.data(), initR.data(), 7), -1);
    EXPECT_EQ(line.getPosition(), 1);
    EXPECT_EQ(line.setState(initR.data(), initL.data(), 8), 0);
    EXPECT_EQ(line.getPosition(), 0);
    line.read(l.data(), r.data(), 1, 3);
    EXPECT_EQ(l[0], 13.0f);
    EXPECT_EQ(r[0], 3.0f);

    EXPECT_EQ(line.clear(), 0);
    line.read(l.data(), r.data(), 8, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(l[i], 0.0f);
}

TEST(TimecodeSpectrumFrameBuffer, PushStopsAtEachFrame) {
    SpectrumFrameBuffer buffer;
    const std::vector<float> left = ramp(100, 0.0f), right = ramp(100, 0.5f);
    std::vector<float> re(256), im(256);

    // Both counts go in as limits and come back as results: 100 samples are offered and 32 taken,
    // because push stops once a hop of 32 has completed a frame. The caller has to offer the rest
    // again.
    int consumed = 100, maxOut = 256;
    EXPECT_EQ(
        buffer.push(left.data(), right.data(), re.data(), im.data(), &consumed, &maxOut, 32, true),
        256);
    EXPECT_EQ(consumed, 32);
    EXPECT_EQ(maxOut, 256);
    // The frame is the transform of the 224 zeros of the fresh ring and the 32 pushed pairs:
    // bin 0 is their sum.
    EXPECT_FLOAT_EQ(re[0], 31 * 32 / 2.0f);
    EXPECT_FLOAT_EQ(im[0], 31 * 32 / 2.0f + 16.0f);

    // A smaller capacity gets the first bins only.
    consumed = 68;
    maxOut = 10;
    EXPECT_EQ(buffer.push(left.data() + 32, right.data() + 32, re.data(), im.data(), &consumed,
                          &maxOut, 32, true),
              10);
    EXPECT_EQ(consumed, 32);
    EXPECT_EQ(maxOut, 10);

    // Without a due frame all input is taken.
    consumed = 4;
    maxOut = 256;
    EXPECT_EQ(buffer.push(left.data() + 64, right.data() + 64, re.data(), im.data(), &consumed,
                          &maxOut, 32, true),
              0);
    EXPECT_EQ(consumed, 4);
    EXPECT_EQ(maxOut, 0);
    EXPECT_EQ(buffer.getCount(), 4);

    // With the last argument false no frame is made and all 100 samples go in at once, but the hop
    // counter runs on: three hops of 32 leave 4.
    SpectrumFrameBuffer quiet;
    consumed = 100;
    maxOut = 256;
    EXPECT_EQ(
        quiet.push(left.data(), right.data(), re.data(), im.data(), &consumed, &maxOut, 32, false),
        0);
    EXPECT_EQ(consumed, 100);
    EXPECT_EQ(maxOut, 0);
    EXPECT_EQ(quiet.getCount(), 100 % 32);
}

TEST(TimecodeSpectrumFrameBuffer, FrameIsTheRingOldestFirst) {
    SpectrumFrameBuffer buffer;
    const std::vector<float> left = ramp(300, 1.0f), right = ramp(300, -7.0f);
    // 300 samples do not reach a hop of 1000, so this push only fills the ring. The ring keeps the
    // last 256, which start at index 300 - 256 = 44.
    int consumed = 300, maxOut = 0;
    std::vector<float> re(256), im(256);
    buffer.push(left.data(), right.data(), re.data(), im.data(), &consumed, &maxOut, 1000, true);

    std::vector<float> gotL(256), gotR(256);
    buffer.getState(gotL.data(), gotR.data());
    EXPECT_EQ(gotL, std::vector<float>(left.begin() + 44, left.end()));
    EXPECT_EQ(gotR, std::vector<float>(right.begin() + 44, right.end()));

    std::vector<float> want(512);
    // The transform takes interleaved pairs, left real and right imaginary. The frame has to match
    // it exactly, so analyse must start at the oldest sample and apply no window.
    for (int i = 0; i < 256; ++i) want[2 * i] = gotL[i], want[2 * i + 1] = gotR[i];
    const Fft256 fft;
    fft.forward(want.data());
    EXPECT_EQ(buffer.analyse(), 256);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(buffer.frame()[i], want[i]);

    // setState puts the oldest sample first; getState reads it back unchanged.
    SpectrumFrameBuffer copy;
    copy.setState(gotL.data(), gotR.data());
    copy.analyse();
    for (int i = 0; i < 512; ++i) EXPECT_EQ(copy.frame()[i], want[i]);

    buffer.reset();
    buffer.getState(gotL.data(), gotR.data());
    EXPECT_EQ(gotL, std::vector<float>(256, 0.0f));
    EXPECT_EQ(buffer.getCount(), 0);
    EXPECT_EQ(buffer.frame()[0], 0.0f);
}

#ifdef CVN_AUDIO_THREAD_CHECK
// The shared tables are made and freed with the decoders on the UI thread, never on the
// audio thread, where allocating could stall the sound.
TEST(TimecodeTablesDeathTest, SharedTablesAreNeverMadeOnTheAudioThread) {
    // The threadsafe style runs each death statement in a freshly started child process, so
    // markAudioThread does not mark the thread that runs the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            markAudioThread();
            const Fft256 fft;
        },
        "Fft256 construction on the audio thread");
    EXPECT_DEATH(
        {
            markAudioThread();
            const SharedHannWindow<256> window;
        },
        "SharedHannWindow construction on the audio thread");
}
#endif

}  // namespace
