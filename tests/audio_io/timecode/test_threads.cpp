// The signal decoder fed on a device thread while the UI thread changes its signal
// generation and block length: no block runs against replaced objects (ThreadSanitizer
// watches in its build), the device thread never takes a blocking lock (the audio-thread
// check aborts if it does) and the decoder reads the record correctly afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_io/timecode/MsPinkyDecoder.h"
#include "common/Lock.h"
#include "tests/fixtures/timecode/PilotEncoder.h"

namespace {

TEST(TimecodeThreads, GenerationChangesWhileADeviceThreadDecodes) {
    MsPinkyDecoder decoder(44100);
    decoder.setParameter(9, 3);
    const pilot::Stereo s = pilot::encode(3, 1.0, 44100);
    std::atomic<bool> done{false}, started{false};
    int blocks = 0;

    std::thread device([&] {
        markAudioThread();
        // Decodes at least a second of signal, and on until the UI thread is done.
        for (int n = 0; n < s.frames() || !done.load(); ++n) {
            const size_t i = size_t(n % s.frames());
            decoder.processSample(32767 * s.left[i], 32767 * s.right[i]);
            if (decoder.hasNewBlock()) {
                ++blocks;
                started.store(true);
            }
            decoder.hasNewPosition();
            decoder.getSpeed();
            decoder.getPositionMs();
            decoder.getSignalLevel();
        }
        markAudioThread(false);
    });
    // The changes start once the device thread is decoding, so that the two overlap.
    for (int spins = 0; !started.load() && spins < 100000000; ++spins) std::this_thread::yield();
    for (int n = 0; n < 200; ++n) {
        decoder.setParameter(9, n % 7);
        decoder.setParameter(15, 32 + (n * 37) % 480);
        decoder.setParameter(11, -30 - n % 10);
        decoder.setParameter(12, 2);
        decoder.getSignalQuality();
        decoder.getParameter(0, 0);
        decoder.getParameter(14, n);
    }
    done.store(true);
    device.join();
    EXPECT_GT(blocks, 0);

    // Afterwards the decoder reads the record as before.
    decoder.setParameter(9, 3);
    decoder.setParameter(15, 64);
    for (int i = 0; i < 16384; ++i)
        decoder.processSample(32767 * s.left[size_t(i)], 32767 * s.right[size_t(i)]);
    EXPECT_NEAR(decoder.getSpeed(), 1.0, 1e-3);
}

}  // namespace
