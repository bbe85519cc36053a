// Counts the allocations of every processing path of the effect units on the thread that
// processes: none, over 10,000 blocks, while settings keep changing (glides, type changes,
// mode changes) so the gliding paths run as well as the settled ones.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "dsp/Statistical.h"
#include "dsp/ThreeBandEQ.h"
#include "dsp/agc_limiter.h"
#include "dsp/filter.h"
#include "tests/support/AllocationCounter.h"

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

}  // namespace
