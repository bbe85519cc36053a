// Counts the allocations of every processing path of the effect units on the thread that
// processes: none, over 10,000 blocks, while settings keep changing (glides, type changes,
// mode changes) so the gliding paths run as well as the settled ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "dsp/AdvancedEcho.h"
#include "dsp/BitCrusher.h"
#include "dsp/EffectGroup.h"
#include "dsp/Flanger.h"
#include "dsp/Gapper.h"
#include "dsp/Reverb.h"
#include "dsp/Statistical.h"
#include "dsp/StereoEffects.h"
#include "dsp/ThreeBandEQ.h"
#include "dsp/VstPlugin.h"
#include "dsp/agc_limiter.h"
#include "dsp/filter.h"
#include "dsp/tempoControl.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/VstTestPlugins.h"

namespace {

using allocationcount::tAllocations;
using allocationcount::tCounting;

constexpr int kFrames = 256;

TEST(DspAllocations, TenThousandBlocksOfEveryPathAllocateNothing) {
    std::vector<std::unique_ptr<filter>> filters;
    for (int type = 0; type <= 6; ++type) {
        filters.push_back(std::make_unique<filter>(44100, type));
        filters.back()->setFrequency(1000);
    }
    std::vector<std::unique_ptr<ThreeBandEQ>> equalisers;
    for (int mode = 0; mode <= 3; ++mode) {
        equalisers.push_back(std::make_unique<ThreeBandEQ>(44100));
        equalisers.back()->setParameter(8, mode);
    }
    agc_limiter limiter(44100), frameLimiter(44100);
    limiter.setParameter(4, 12000);  // the automatic gain stage on
    limiter.setParameter(5, 1.5);
    frameLimiter.setParameter(4, 12000);
    Statistical statistics(44100);
    alignas(16) static float left[kFrames + 4], right[kFrames + 4];

    long allocations = -1;
    std::thread audio([&] {
        tCounting = true;
        int* volatile probe = new int(1);  // the counter itself sees an allocation here
        delete probe;
        tCounting = false;
        if (tAllocations != 1) return;
        tAllocations = 0;
        tCounting = true;
        float phase = 0;
        for (int block = 0; block < 10000; ++block) {
            if (block % 50 == 0) {
                // New targets from time to time: glides, and now and then a type change.
                const float g = (block / 50) % 3 == 0 ? 0.0f : ((block / 50) % 3 == 1 ? -1 : 6);
                for (auto& f : filters) {
                    f->setGain(g);
                    f->setFrequency(float(200 + (block % 700)));
                }
                if (block % 1000 == 0) filters[0]->setType((block / 1000) % 2);
                for (auto& eq : equalisers)
                    for (int band = 0; band < 4; ++band) eq->setParameter(band, g == 6 ? 0.5 : g);
            }
            for (int i = 0; i < kFrames; ++i) {
                left[i] = 40000 * std::sin(phase);
                right[i] = 20000 * std::sin(phase * 1.5f);
                phase += 0.07f;
            }
            phase = std::fmod(phase, 6.2831853f);
            float* pair[2] = {left, right};
            float* offset[2] = {left + 1, right + 1};
            for (auto& f : filters) {
                f->process(pair, kFrames);
                f->processStereo(&left[0], &right[0]);
                f->processSample(&left[1], 2);
            }
            for (auto& eq : equalisers) {
                eq->process(pair, kFrames);
                eq->processSample(&left[2], 2);
            }
            limiter.process(pair, kFrames);
            for (int i = 0; i < 16; ++i) frameLimiter.processFrame(&left[i], &right[i]);
            statistics.process(pair, kFrames);
            statistics.process(offset, kFrames - 1);
            statistics.processFrame(left[0], right[0]);
        }
        tCounting = false;
        allocations = tAllocations;
    });
    audio.join();
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(statistics.getParameter(1), 0);  // the blocks were real sound
}

// The frame effects, each frame through every one, while their settings keep changing: the
// echo forwards, backwards, frozen and ping-ponged, the flanger's sweep and feedback, the gate's
// shapes, the bit crusher's hold lengths and drive, the tempo reader splicing at 1.5 with six
// points and at 0.7 with two, and the reverb re-laid by room-size changes that another thread makes
// meanwhile.
TEST(DspAllocations, TenThousandBlocksOfEveryFrameEffectAllocateNothing) {
    // The chain calls them frame by frame, so a short block runs the same paths.
    constexpr int kEffectFrames = 64;
    constexpr int kRoomChangeBlocks = 250;
    constexpr int kFinished = -1;
    AdvancedEcho echo(44100), quietEcho(44100);  // the second at echo level 0
    Flanger flanger(44100);
    Gapper gate;
    BitCrusher crusher;
    StereoEffects stereo;
    Reverb reverb(44100);
    tempoControl plain(44100), splicing(44100, 1.5, true), falling(44100, 0.7);
    echo.setParameter(2, 0.7);
    echo.setParameter(5, 300);
    echo.setParameter(4, 5000);
    echo.setParameter(9, 0.5);
    flanger.setParameter(1, 1);
    flanger.setParameter(5, 0.7);
    flanger.setParameter(6, 200);
    flanger.setParameter(7, 0.9);
    gate.setParameter(1, 1);
    crusher.setParameter(0, 6);
    crusher.setParameter(1, 2.5);
    crusher.setParameter(2, 8);
    stereo.setParameter(0, 0.5);

    std::atomic<int> blocksDone{0};
    long allocations = -1;
    std::thread audio([&] {
        tCounting = true;
        int* volatile probe = new int(1);
        delete probe;
        tCounting = false;
        if (tAllocations != 1) {
            blocksDone.store(kFinished, std::memory_order_release);
            blocksDone.notify_all();
            return;
        }
        tAllocations = 0;
        tCounting = true;
        double phase = 0;
        for (int block = 0; block < 10000; ++block) {
            if (block % 40 == 0) {
                const int step = block / 40;
                echo.setParameter(0, step % 3 == 1 ? -0.7 : 1);
                echo.setParameter(1, 1000 + 37 * (step % 50));
                echo.setParameter(6, step % 5 == 2);
                echo.setParameter(8, step % 2);
                echo.setParameter(7, step % 7 * 10);
                echo.getParameter(0);
                flanger.setParameter(2, step % 4 != 0);
                flanger.setParameter(4, step % 9);
                gate.setParameter(0, 100 + 17 * (step % 40));
                gate.setParameter(3, step % 2);
                gate.setParameter(4, step % 11 * 30);
                crusher.setParameter(1, 1 + (step % 4) * 0.75);
                reverb.setParameter(1, 0.3 + (step % 3) * 0.2);
            }
            for (int i = 0; i < kEffectFrames; ++i) {
                float l = float(30000 * std::sin(phase)), r = float(25000 * std::cos(phase * 1.3));
                phase += 0.05;
                echo.process(&l, &r);
                quietEcho.process(&l, &r);
                flanger.process(&l, &r);
                gate.process(&l, &r);
                crusher.process(&l, &r);
                stereo.process(&l, &r);
                reverb.process(&l, &r);
                plain.process(&l, &r);
                splicing.process(&l, &r);
                falling.process(&l, &r);
            }
            blocksDone.store(block + 1, std::memory_order_release);
            if ((block + 1) % kRoomChangeBlocks == 0) blocksDone.notify_all();
        }
        tCounting = false;
        allocations = tAllocations;
        blocksDone.store(kFinished, std::memory_order_release);
        blocksDone.notify_all();
    });
    // The setting thread: a new room size (some needing longer rings) every few hundred blocks.
    int changes = 0;
    for (int next = kRoomChangeBlocks;;) {
        const int done = blocksDone.load(std::memory_order_acquire);
        if (done == kFinished) break;
        if (done < next) {
            blocksDone.wait(done);
            continue;
        }
        reverb.setParameter(0, 0.2 + 0.4 * (changes % 5));
        ++changes;
        next += kRoomChangeBlocks;
    }
    audio.join();
    EXPECT_EQ(allocations, 0);
    EXPECT_GE(changes, 20);
}

// A whole effect chain with every effect on (the analyser with its beat detection, a
// plug-in slot, the DC blocker and clamp), while another thread keeps moving its knobs and
// kills: the mixer step's share of the work allocates nothing.
TEST(DspAllocations, TenThousandBlocksOfAFullChainAllocateNothing) {
    constexpr int kChainFrames = 128;
    EffectGroup chain(44100);
    for (int id : {0, 1, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}) chain.setEnabled(id, 1);
    chain.setParameter(4, 8, 0, 0);
    chain.setParameter(8, 2, 0, 0.6);
    chain.setParameter(9, 1, 0, 0.5);
    chain.setParameter(12, 1, 0, 0.5);
    chain.loadVst(101, vsttest::pluginPath("gain"));
    chain.setEnabled(100, 1);
    chain.setEnabled(101, 1);

    std::atomic<int> blocksDone{0};
    long allocations = -1;
    std::thread audio([&] {
        tCounting = true;
        int* volatile probe = new int(1);
        delete probe;
        tCounting = false;
        if (tAllocations == 1) {
            tAllocations = 0;
            tCounting = true;
            static float left[kChainFrames], right[kChainFrames];
            double phase = 0;
            for (int block = 0; block < 10000; ++block) {
                for (int i = 0; i < kChainFrames; ++i) {
                    // Clicks every half second over a tone: the detector has beats to find.
                    const bool click = (block * kChainFrames + i) % 22050 < 300;
                    left[i] = float(12000 * std::sin(phase)) + (click ? 15000.0f : 0.0f);
                    right[i] = left[i];
                    phase = std::fmod(phase + 0.06, 6.283185307179586);
                }
                float* pair[2] = {left, right};
                chain.process(pair, kChainFrames);
                blocksDone.store(block + 1, std::memory_order_release);
            }
            tCounting = false;
            allocations = tAllocations;
        }
        blocksDone.store(-1, std::memory_order_release);
    });
    for (int step = 0, next = 0;;) {
        const int done = blocksDone.load(std::memory_order_acquire);
        if (done < 0) break;
        if (done < next) {
            std::this_thread::yield();
            continue;
        }
        next = done + 50;
        ++step;
        chain.setParameter(15, 100, 0, (step % 20) / 19.0);
        chain.setParameter(18, 2 + 3 * (step % 3), 0, step % 2);
        chain.setParameter(18, 0, 0, (step % 7) / 7.0);
        chain.setParameter(13, 0, 0, 0.3 + (step % 4) * 0.2);  // the reverb re-laid
        chain.setParameter(1000, 0, 0, 120 + step % 5);
    }
    audio.join();
    EXPECT_EQ(allocations, 0);
}

}  // namespace

// A chain of hosted plug-ins (gain, recording plug-in, class object, shell sub-plug-in) with
// every per-block path of the host: block-length restarts, blocks past the largest device
// block, MIDI hand-over, time requests, the channel-pointer array, the 16-bit conversion and a
// wet/dry ramp. Everything they need was made at load.
TEST(DspAllocations, APluginChainAllocatesNothing) {
    vsttest::RecorderAccess recorderLog;
    ASSERT_TRUE(recorderLog.ok());
    VstPlugin gain(44100), recorder(44100), classObject(44100), shell(44100);
    gain.load(vsttest::pluginPath("gain"));
    recorder.load(vsttest::pluginPath("recorder"));
    classObject.load(vsttest::pluginPath("classobject"));
    shell.load(vsttest::pluginPath("shell"));
    for (VstPlugin* p : {&gain, &recorder, &classObject, &shell}) ASSERT_TRUE(p->isLoaded());
    gain.setNext(&recorder);
    recorder.setNext(&classObject);
    classObject.setNext(&shell);
    recorder.setParameter(VstPlugin::kParamMinimumConfidence, 50);
    recorderLog.reset();

    static float left[3 * VstPlugin::kMaxBlockFrames], right[3 * VstPlugin::kMaxBlockFrames];
    const int lengths[] = {64, 256, 256, 512, 1000, 2 * VstPlugin::kMaxBlockFrames + 17};
    long allocations = -1;
    std::thread audio([&] {
        tCounting = true;
        int* volatile probe = new int(1);
        delete probe;
        tCounting = false;
        if (tAllocations != 1) return;
        tAllocations = 0;
        tCounting = true;
        for (int block = 0; block < 600; ++block) {
            const int frames = lengths[block % std::size(lengths)];
            for (int i = 0; i < frames; ++i) left[i] = right[i] = float((i % 200) * 100 - 10000);
            if (block % 3 == 0) recorder.sendMidiEvent(0x90, uint8_t(block % 128), 100);
            if (block % 50 == 0) gain.setWetDry(block % 100 == 0 ? 0.3 : 1.0);
            float* pair[2] = {left, right};
            gain.processChain(frames, 100 + block % 40, block % 100, pair);
        }
        tCounting = false;
        allocations = tAllocations;
    });
    audio.join();
    EXPECT_EQ(allocations, 0);
    int midi = 0, processed = 0;
    for (const auto& c : recorderLog.log()) {
        midi += c.opcode == kRecordedMidi;
        processed += c.opcode == kRecordedProcess;
    }
    EXPECT_EQ(midi, 200);
    EXPECT_GT(processed, 600);  // the long blocks went in parts
}
