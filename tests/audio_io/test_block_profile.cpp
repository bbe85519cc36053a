// A block that runs over its period explains itself in the log: the phase that took the
// time is named first, and time the thread was not running (a sleep, a wait) shows as
// wall time its CPU time falls short of.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio_io/devices/VirtualDevice.h"
#include "common/Lock.h"
#include "tests/audio_io/test_device_Support.h"
#include "tests/audio_io/test_mix_support.h"

namespace {

// Long enough that no preemption of a busy machine inside another phase outgrows it.
constexpr double kStallMs = 100;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// What the deck's engine does inside its block before it renders.
void (*gStall)() = nullptr;

// Runs for kStallMs of the thread's own CPU time, however busy the machine is.
void spin() {
    const double until = threadCpuMs() + kStallMs;
    while (threadCpuMs() < until) {
    }
}

void sleep() {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kStallMs));
}

void waitForEvent() {
    Event never;
    never.wait(kStallMs);
}

class StallingEngine : public Player {
public:
    using Player::Player;
    void renderBlock(float* left, float* right, int n) override {
        if (gStall) gStall();
        Player::renderBlock(left, right, n);
    }
};

// The figure in milliseconds that follows `label` in the line; -1 when there is none.
double figure(const std::string& line, const std::string& label) {
    const size_t at = line.find(label + " ");
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    const double v = std::strtod(line.c_str() + at + label.size() + 1, &end);
    return end && std::string(end).rfind(" ms", 0) == 0 ? v : -1;
}

}  // namespace

TEST(BlockProfile, ABlockOverItsPeriodLogsWhereItsTimeWent) {
    struct Case {
        const char* what;
        void (*stall)();
        bool threadRan;          // the thread's CPU time covers the stall
        const char* waitFigure;  // a figure the line gives for the stall, besides decks
    };
    const Case cases[] = {
        {"a deck's engine computing", &spin, true, "the thread ran"},
        {"a deck's engine asleep: the thread did not run", &sleep, false, "not running for"},
        {"a deck's engine waiting on an event", &waitForEvent, false, "blocking waits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devtest::CapturedLog log;
        mixtest::MixRig rig(48000);
        rig.core.makeEngine = [](std::unique_ptr<PcmSource> source) -> Player* {
            return new StallingEngine(std::move(source));
        };
        rig.load(0, mixtest::stereoSine(48000, 440, 8000, 48000), 48000);
        rig.play(0);
        VirtualDeviceConfig config;
        config.rate = 48000;
        config.blockSize = 256;
        VirtualDevice dev("Virtual - profiled", &rig.host, config);
        dev.open();
        dev.isMainDevice = true;
        dev.busChannels[0] = {0, 1};
        for (bool& r : dev.deckRouted) r = true;

        gStall = c.stall;
        mixtest::onAudioThread([&] { EXPECT_TRUE(dev.pumpOutput(256)); });
        gStall = nullptr;
        dev.checkWatchdog();

        std::string line;
        for (const std::string& l : log.taken())
            if (l.find("a block took") != std::string::npos) line = l;
        ASSERT_FALSE(line.empty()) << "no line for the long block";
        SCOPED_TRACE(line);
        std::printf("%s: %s\n", c.what, line.c_str());
        EXPECT_GE(figure(line, "a block took"), kStallMs);
        // The phases come longest first: the stalled one leads.
        EXPECT_NE(line.find("): decks "), std::string::npos);
        EXPECT_GE(figure(line, "): decks"), kStallMs * 0.95);
        const double ran = figure(line, "the thread ran");
        ASSERT_GE(ran, 0) << "the thread's CPU time is missing";
        if (c.threadRan) {
            EXPECT_GE(ran, kStallMs * 0.95);
        } else {
            // Wall much longer than CPU: the line says the thread was not running.
            EXPECT_LT(ran, kStallMs / 2);
            EXPECT_GE(figure(line, "not running for"), kStallMs / 2);
        }
        EXPECT_GE(figure(line, c.waitFigure), kStallMs * 0.95);
    }
}
