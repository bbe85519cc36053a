// The timecode library's processing calls run on the audio thread: once its objects are
// built, none of them may allocate. This program replaces operator new to count.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio_io/timecode/FastArctangent.h"
#include "audio_io/timecode/Fft256.h"
#include "audio_io/timecode/FftKernels.h"
#include "audio_io/timecode/HalfbandDecimator.h"
#include "audio_io/timecode/LinearResampler.h"
#include "audio_io/timecode/MsPinkyDecoder.h"
#include "audio_io/timecode/RunningMedian.h"
#include "audio_io/timecode/SharedHannWindow.h"
#include "audio_io/timecode/ShelvingFilter.h"
#include "audio_io/timecode/SpectralPeakInterpolator.h"
#include "audio_io/timecode/SpectrumFrameBuffer.h"
#include "audio_io/timecode/StereoDelayLine.h"
#include "audio_io/timecode/SymbolPhaseTracker.h"
#include "audio_io/timecode/TimecodeDecoder.h"
#include "audio_io/timecode/ToneCorrelator.h"
#include "audio_io/timecode/TrellisCode.h"
#include "tests/audio_io/timecode/test_timecode_support.h"
#include "tests/fixtures/timecode/PilotEncoder.h"
#include "tests/fixtures/timecode/SignalEncoder.h"
#include "tests/support/AllocationCounter.h"

namespace {

// tAllocations is not reset here, so the 0 expected for the processing calls and the 1 expected
// for the probe at the end are absolute counts. They hold because no counted stretch runs before
// this test in definition order.
TEST(TimecodeAllocations, ProcessingCallsAllocateNothingAfterConstruction) {
    // Everything is built and every buffer sized before counting starts.
    const int m = 12, n = 1 << m;
    std::vector<float> cosine(fftCosineTableSize(m));
    // The real transforms are passed m = 12 but use the bit-reverse table of order 11, while the
    // complex ones use that of order 12. The cosine table serves both.
    std::vector<std::uint16_t> reverse(fftBitReverseTableSize(m)),
        reverseHalf(fftBitReverseTableSize(m - 1));
    fftCosineTable(m, cosine.data());
    fftBitReverseTable(m, reverse.data());
    fftBitReverseTable(m - 1, reverseHalf.data());
    std::vector<float> big = randomSignal(2 * n, 1);

    const Fft256 fft;
    const SharedHannWindow<128> hann;
    SpectrumFrameBuffer frames;
    StereoDelayLine delay(128);
    HalfbandDecimator decimator(2);
    std::vector<float> kernel = randomSignal(128, 2);
    ToneCorrelator correlator(kernel.data(), kernel.data());
    SymbolPhaseTracker tracker(8);
    const SpectralPeakInterpolator interpolator;
    RunningMedian3i median3i;
    RunningMedian5d median5d;
    RunningMedian3d median3d;
    // psk16 has 16 states, not 16 points: type 3 gives 8 states and type 4 gives 16, both over the
    // same eight phase points.
    Psk8TrellisCode psk8(3), psk16(4);
    Qam16TrellisCode qam(4);
    const FastArctangent arctangent;
    ShelvingFilter shelf(false);
    LinearResampler resampler;

    std::vector<float> left = randomSignal(1000, 3), right = randomSignal(1000, 4);
    std::vector<float> outL(2000), outR(2000), spectrum(512), a(512), b(512);
    std::vector<double> doubles(1000), doublesOut(1000), spread(1000);
    std::vector<int> ints(1000, 3), intsOut(1000), intSpread(1000);
    // Decoding keeps one metric and one survivor per state, so psk16 needs all 16 entries of those
    // two buffers.
    std::vector<double> re(16), im(16), metrics(16);
    std::vector<std::int32_t> survivors(16);
    int peakIndex[2] = {}, state = 0;
    double peakValue[2] = {}, fraction[2] = {}, held[2] = {}, heldR[2] = {}, sink = 0.0;

    // Until the flag is cleared the test's own statements must not allocate either, so results go
    // into presized buffers and the checks wait until counting has stopped.
    tCounting = true;
    fftComplexForward(big.data(), m, 1, cosine.data(), reverse.data());
    fftComplexInverse(big.data(), m, 1, cosine.data(), reverse.data());
    fftRealForward(big.data(), m, 1, cosine.data(), reverseHalf.data());
    fftRealInverse(big.data(), m, 1, cosine.data(), reverseHalf.data());
    std::copy(left.begin(), left.begin() + 512, spectrum.begin());
    fft.forward(spectrum.data());
    fft.inverse(spectrum.data());
    fft.forwardReal(spectrum.data());
    fft.forwardTwoReal(spectrum.data(), a.data(), b.data());
    for (int used = 0; used < 1000;) {
        // Both counts are passed by pointer and set afresh each round: consumed goes in as the
        // samples left and comes back as the samples taken, which moves the loop on.
        int consumed = 1000 - used, maxOut = 256;
        frames.push(left.data() + used, right.data() + used, a.data(), b.data(), &consumed, &maxOut,
                    32, true);
        used += consumed;
    }
    frames.getState(outL.data(), outR.data());
    frames.setState(outL.data(), outR.data());
    delay.process(left.data(), right.data(), outL.data(), outR.data(), 1000);
    delay.read(outL.data(), outR.data(), 128, 5);
    delay.write(left.data(), right.data(), 100);
    int count = 0;
    decimator.process(left.data(), right.data(), outL.data(), outR.data(), 1000, &count);
    decimator.getStateA(1, held, heldR);
    decimator.setStateB(1, held, heldR);
    for (int used = 0; used < 1000;) {
        // available works the same way. The tracker reads the correlator's power after each push,
        // so the two calls must stay in this order.
        int available = 1000 - used;
        correlator.push(left.data() + used, &available, 32);
        used += available;
        tracker.push(correlator.power(), peakIndex, peakValue, fraction);
    }
    interpolator.estimateMixed(1, 0.1, 0.4, 0.2, 0.3, -0.1, &sink);
    median3i.process(ints.data(), intsOut.data(), intSpread.data(), 1000);
    // Assigning into existing elements converts the samples to double without touching the heap.
    for (int i = 0; i < 1000; ++i) doubles[i] = left[i];
    median5d.process(doubles.data(), doublesOut.data(), spread.data(), 1000);
    median3d.process(doubles.data(), doublesOut.data(), nullptr, 1000);
    // The list holds only pointers to codes built earlier, so looping over it allocates nothing.
    // The state returns to 0 for each code because the built-in encoders continue from the state
    // they are given.
    for (TrellisCode* code : std::initializer_list<TrellisCode*>{&psk8, &psk16, &qam}) {
        state = 0;
        const int points = code->encode(0x2AAAA, re.data(), im.data(), &state, 17, 2);
        code->decode(re.data(), im.data(), points, 2, metrics.data(), survivors.data());
    }
    for (int i = 0; i < 1000; ++i) sink += arctangent.atan(doubles[i] * 10);
    shelf.process(left.data(), outL.data(), 1000);
    // room states the 2000 samples that outL and outR can hold, enough even for 1000 / 0.7, about
    // 1429.
    int available = 1000, room = 2000;
    resampler.process(left.data(), right.data(), outL.data(), outR.data(), &available, &room, 0.7);
    tCounting = false;

    EXPECT_EQ(tAllocations, 0);
    // A positive count shows that the decimator really produced output while allocations were
    // being counted.
    EXPECT_GT(count, 0);

    // The counter itself sees an allocation on this thread.
    tCounting = true;
    // A compiler may drop a new and delete pair whose result is unused. Storing the pointer in a
    // volatile variable keeps the allocation, without which the count could stay 0.
    int* volatile probe = new int(1);
    delete probe;
    tCounting = false;
    EXPECT_EQ(tAllocations, 1);
}

// The decoder's sample path, for every signal generation and block length, allocates
// nothing; settings that are single values neither.
TEST(TimecodeAllocations, SignalDecoderSamplePathAllocatesNothing) {
    MsPinkyDecoder decoder(44100);
    for (int generation = 0; generation <= 6; ++generation) {
        // Encoding fills vectors, so it has to come before counting starts.
        const pilot::Stereo s = pilot::encode(generation, 0.9, 4096);
        decoder.setParameter(9, generation);  // rebuilds: allocation allowed here
        // The first test leaves the count at 1, so it must be cleared before this stretch.
        tAllocations = 0;
        tCounting = true;
        for (const int block : {64, 32, 512}) {
            // The block length changes while counting is on. Going from 32 to 512 would expose a
            // buffer that is only grown when a longer block is asked for.
            decoder.setParameter(15, block);
            decoder.setParameter(11, -30);
            decoder.setParameter(14, 1);
            for (int i = 0; i < s.frames(); ++i)
                decoder.processSample(32767 * s.left[size_t(i)], 32767 * s.right[size_t(i)]);
        }
        tCounting = false;
        EXPECT_EQ(tAllocations, 0) << generation;
        // The right speed shows that the signal was really decoded, so the zero above does not
        // come from an idle path.
        EXPECT_NEAR(decoder.getSpeed(), 0.9, 0.01) << generation;
    }
}

// The position path of every signal type, decoding whole signals both ways, and the
// speed range narrowed between blocks: nothing allocates once the type is set.
TEST(TimecodeAllocations, PositionDecodingAllocatesNothing) {
    // One context serves all seven types and both directions, and the test has to destroy it at
    // the end.
    TimecodeDecoder* context = createTimecodeDecoder(512, 44100);
    for (int type = 0; type <= 6; ++type) {
        for (const double speed : {1.0, -0.8}) {
            tcsignal::Options o;
            o.speed = speed;
            // The half symbol starts the signal off the symbol grid.
            o.startSymbols = 2000.5;
            pilot::Stereo s = tcsignal::encode(type, 16384, o);
            setTimecodeSignalType(context, type);  // rebuilds: allocation allowed here
            tAllocations = 0;
            tCounting = true;
            // Only whole blocks of 64 are fed: 16384 frames make 256 of them.
            for (int at = 0; at + 64 <= s.frames(); at += 64) {
                double speeds[4], levels[4], positions[4];
                // count goes in as the room in the three arrays, so it is set to 4 again for each
                // block.
                int count = 4;
                decodeTimecodeBlock(context, s.left.data() + at, s.right.data() + at, 64, speeds,
                                    levels, positions, &count);
            }
            // Both test speeds, 1.0 and 0.8 in magnitude, lie inside this range, so it would still
            // admit them if it stayed in force for the next run.
            context->positionDecoder().setSpeedRange(0.4, 2.0);
            tCounting = false;
            EXPECT_EQ(tAllocations, 0) << type;
            // The decoder's value lags its input, so the expected position is taken inputDelay()
            // frames before the end of the signal.
            EXPECT_NEAR(getTimecodeDecoderValue(context),
                        tcsignal::positionAt(type, s.frames() - context->inputDelay(), o), 1.0)
                << type << " " << speed;
        }
    }
    destroyTimecodeDecoder(context);
}

}  // namespace
