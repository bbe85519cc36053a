// The MIDI input callback that the back end runs on JACK's real-time thread: on a thread
// marked as the audio thread it takes no blocking lock and allocates nothing, while the
// messages still reach their owner in order. A program of its own: it replaces operator
// new and the C library's lock calls to count them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/Lock.h"
#include "controllers/MidiPorts.h"
#include "platform/midi/MidiSystem.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

using namespace corvane;

namespace {

// A back end of one input whose callback the test calls itself, from the thread it picks.
class CallbackSystem : public platform_midi::MidiSystem {
public:
    struct Port : platform_midi::MidiInputPort {
        explicit Port(CallbackSystem* s) : system(s) {}
        ~Port() override { system->callback = nullptr; }
        CallbackSystem* system;
    };
    std::vector<std::string> inputNames() override { return {"Pad"}; }
    std::vector<std::string> outputNames() override { return {}; }
    std::unique_ptr<platform_midi::MidiInputPort> openInput(
        int, platform_midi::InputCallback cb) override {
        callback = std::move(cb);
        return std::make_unique<Port>(this);
    }
    std::unique_ptr<platform_midi::MidiOutputPort> openOutput(int) override { return nullptr; }
    platform_midi::InputCallback callback;
};

std::mutex gMutex;
std::vector<std::pair<uint32_t, double>> gReceived;

void record(void*, uint32_t message, double timeMs) {
    std::lock_guard<std::mutex> lock(gMutex);
    gReceived.emplace_back(message, timeMs);
}

}  // namespace

TEST(MidiInputRealTime, TheCallbackNeitherLocksNorAllocatesAndKeepsOrder) {
    auto owned = std::make_unique<CallbackSystem>();
    CallbackSystem* system = owned.get();
    setMidiSystem(std::move(owned));
    setMidiInputHandler(record);
    int owner = 0;
    MidiHandle in = 0;
    ASSERT_EQ(openMidiIn(&in, 0, &owner), 0);
    ASSERT_TRUE(system->callback);

    constexpr int kMessages = 3000;  // under the ring's size: the relay may be slow
    long allocations = -1, locks = -1, probeAllocations = 0, probeLocks = 0;
    std::thread audio([&] {
        // The counters see this thread's allocations and locks.
        markAudioThread();
        allocationcount::tCounting = lockcount::tCounting = true;
        {
            int* volatile probe = new int(1);
            delete probe;
            std::mutex m;
            std::lock_guard<std::mutex> hold(m);
        }
        probeAllocations = allocationcount::tAllocations;
        probeLocks = lockcount::tLocks;
        allocationcount::tAllocations = lockcount::tLocks = 0;
        for (int i = 0; i < kMessages; ++i) {
            const uint8_t bytes[3] = {0xB0, uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)};
            system->callback(bytes, 3, i * 0.5);
        }
        allocations = allocationcount::tAllocations;
        locks = lockcount::tLocks;
        allocationcount::tCounting = lockcount::tCounting = false;
        markAudioThread(false);
    });
    audio.join();
    EXPECT_EQ(probeAllocations, 1);
    EXPECT_EQ(probeLocks, 1);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);

    ASSERT_TRUE(waitMidiInputDelivered(20000));
    closeMidiIn(in);
    setMidiSystem(nullptr);
    // Before taking the record's lock: the layer's relay takes that lock under its own.
    EXPECT_EQ(midiInputLostCount(), 0u);
    std::lock_guard<std::mutex> lock(gMutex);
    ASSERT_EQ(gReceived.size(), size_t(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(gReceived[size_t(i)].first, 0xB0u | uint32_t(i & 0x7F) << 8 |
                                                  uint32_t((i >> 7) & 0x7F) << 16)
            << "in order " << i;
        ASSERT_EQ(gReceived[size_t(i)].second, i * 0.5);
    }
}
