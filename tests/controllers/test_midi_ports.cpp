// The MIDI port layer on the in-process back end: choosing among ports named alike,
// input delivery, the bounded output queue with its per-port pause, and closing an
// output while other threads queue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/LogHook.h"

#include "controllers/MidiPorts.h"
#include "platform/midi/MemoryMidiSystem.h"
#include "tests/support/PeerProgram.h"

using namespace corvane;
using Bytes = std::vector<uint8_t>;

namespace {

struct Received {
    void* data;
    uint32_t message;
    double timeMs;
};
std::mutex gReceivedMutex;
std::vector<Received> gReceived;

void recordInput(void* data, uint32_t message, double timeMs) {
    std::lock_guard<std::mutex> lock(gReceivedMutex);
    gReceived.push_back({data, message, timeMs});
}

// The layer is process-wide: each test gives it a fresh back end of its own ports.
platform_midi::MemoryMidiSystem* useMemory() {
    auto system = std::make_unique<platform_midi::MemoryMidiSystem>();
    auto* raw = system.get();
    setMidiSystem(std::move(system));
    setMidiInputHandler(recordInput);
    return raw;
}

// Opens each case's name and checks which ports opened (indexes 0 to 3), then closes them.
struct OpenCase {
    const char* name;
    int count;
    int result;
    int input, output;  // indexes opened (-1 none)
    const char* why;
};
void expectOpenings(platform_midi::MemoryMidiSystem* midi, const std::vector<OpenCase>& cases) {
    for (const OpenCase& c : cases) {
        MidiHandle in = 0, out = 0;
        int tag = 0;
        EXPECT_EQ(openMidiPorts(&out, &tag, c.name, 0, &in, c.count), c.result) << c.why;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(midi->openInputCount(i), i == c.input ? 1 : 0) << c.why << " input " << i;
            EXPECT_EQ(midi->openOutputCount(i), i == c.output ? 1 : 0) << c.why << " output " << i;
        }
        closeMidiIn(in);
        closeMidiOut(out);
    }
}

}  // namespace

TEST(MidiPorts, ChoosesAmongPortsNamedAlike) {
    auto* midi = useMemory();
    for (const char* n : {"Other", "Twin", "Twin", "Solo"}) midi->addInput(n);
    for (const char* n : {"Twin", "Other", "Solo", "Twin"}) midi->addOutput(n);
    expectOpenings(midi, {
        {"Twin", -10, 0, 1, 0, "the first of the alike pair"},
        {"Twin", -11, 0, 2, 3, "the second of the pair, its output at the same position"},
        {"Solo", -11, 0, 3, 2, "fewer ports than asked for: the first"},
        {"Twin", 2, 0, 2, 3, "a device number among the alike"},
        {"Missing", -10, -1, -1, -1, "no port of the name"},
        {"Missing", 0, 0, 0, 0, "no port of the name: the count is the device number"},
        {"Missing", -3, -1, -1, -1, "a negative device number"},
    });
    EXPECT_EQ(openMidiInputCount(), 0);
    EXPECT_EQ(openMidiOutputCount(), 0);
}

TEST(MidiPorts, InputOnlyWhenTheOutputFails) {
    auto* midi = useMemory();
    midi->addInput("Pads");  // no output of the name, and none at the fallback position
    MidiHandle in = 0, out = 0;
    int tag = 0;
    EXPECT_EQ(openMidiPorts(&out, &tag, "Pads", 0, &in, 0), 1);
    EXPECT_NE(in, 0);
    EXPECT_EQ(out, 0);
    closeMidiIn(in);
}

// JACK names a device's two directions apart: naming its input opens its output too,
// the second of two alike devices takes the second output, and a device without any
// output opens its input alone.
TEST(MidiPorts, PairsAnOutputNamedApartWithItsInput) {
    auto* midi = useMemory();
    for (const char* n : {"a2j:Pad [20] (capture): Pad MIDI 1", "a2j:Pad [20] (capture): Pad MIDI 1",
                          "cvnseq:out", "lights:midi_out"})
        midi->addInput(n);
    for (const char* n : {"lights:midi_in", "a2j:Pad [20] (playback): Pad MIDI 1",
                          "a2j:Pad [20] (playback): Pad MIDI 1", "clock:midi_in"})
        midi->addOutput(n);
    expectOpenings(midi, {
        {"lights:midi_out", -10, 0, 3, 0, "the output of the same device"},
        {"a2j:Pad [20] (capture): Pad MIDI 1", -11, 0, 1, 2, "the second pair"},
        {"cvnseq:out", -10, 1, 2, -1, "a sequencer has no output: input only"},
        {"lights:midi_in", -10, -1, -1, -1, "an output's name is no input"},
    });
}

TEST(MidiPorts, DeliversShortMessagesToTheOwner) {
    auto* midi = useMemory();
    const int a = midi->addInput("A"), b = midi->addInput("B");
    int ownerA = 0, ownerB = 0;
    MidiHandle inA = 0, inB = 0;
    ASSERT_EQ(openMidiIn(&inA, a, &ownerA), 0);
    ASSERT_EQ(openMidiIn(&inB, b, &ownerB), 0);
    gReceived.clear();
    midi->deliver(b, {0x92, 0x24, 0x7F}, 12.5);
    midi->deliver(a, {0xC3, 0x05}, 13);
    midi->deliver(a, {0xF0, 0x01, 0x02, 0xF7}, 14);  // system exclusive is not passed on
    ASSERT_TRUE(waitMidiInputDelivered(10000));
    closeMidiIn(inA);
    midi->deliver(a, {0x90, 0x01, 0x02}, 15);  // closed: nobody hears it
    ASSERT_TRUE(waitMidiInputDelivered(10000));
    ASSERT_EQ(gReceived.size(), 2u);
    EXPECT_EQ(gReceived[0].data, &ownerB);
    EXPECT_EQ(gReceived[0].message, 0x7F2492u);
    EXPECT_EQ(gReceived[0].timeMs, 12.5);
    EXPECT_EQ(gReceived[1].data, &ownerA);
    EXPECT_EQ(gReceived[1].message, 0x05C3u);
    closeMidiIn(inB);
}

namespace {

// A handler that keeps the relay inside its first call until released.
struct HeldHandler {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false;
    std::vector<uint32_t> messages;
};
HeldHandler* gHeld = nullptr;

void holdingHandler(void*, uint32_t message, double) {
    std::unique_lock<std::mutex> lock(gHeld->mutex);
    gHeld->messages.push_back(message);
    gHeld->holding = true;
    gHeld->changed.notify_all();
    gHeld->changed.wait(lock, [] { return gHeld->released; });
}

}  // namespace

// The back end's thread only fills a ring: while the UI side is slow, a burst up to the
// ring's size waits there whole and in order, one more is counted as lost (and logged by
// the relay, not the back end's thread), and nothing blocks the sender.
TEST(MidiPorts, ABurstWaitsInOrderAndOverflowIsCountedNotBlocking) {
    auto* midi = useMemory();
    const int a = midi->addInput("Pad");
    HeldHandler held;
    gHeld = &held;
    setMidiInputHandler(holdingHandler);
    static std::vector<std::string> lines;
    lines.clear();
    setLogSink([](const std::string& line) { lines.push_back(line); });
    int owner = 0;
    MidiHandle in = 0;
    ASSERT_EQ(openMidiIn(&in, a, &owner), 0);
    midi->deliver(a, {0x90, 0x00, 0x01}, 0);
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(10), [&] { return held.holding; }));
    }
    // The relay is held: the whole burst goes into the ring from this thread at once.
    std::thread sender([&] {
        for (uint32_t i = 1; i <= uint32_t(kMidiInputQueueEntries) + 1; ++i)
            midi->deliver(a, {0xB0, uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)}, i);
    });
    sender.join();
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        held.released = true;
    }
    held.changed.notify_all();
    ASSERT_TRUE(waitMidiInputDelivered(20000));
    EXPECT_EQ(midiInputLostCount(), 1u) << "the one message past the ring's size";
    closeMidiIn(in);
    setLogSink(nullptr);
    setMidiInputHandler(recordInput);
    ASSERT_EQ(held.messages.size(), size_t(kMidiInputQueueEntries) + 1);
    EXPECT_EQ(held.messages[0], 0x010090u);
    for (uint32_t i = 1; i <= uint32_t(kMidiInputQueueEntries); ++i)
        ASSERT_EQ(held.messages[i], 0xB0u | ((i & 0x7F) << 8) | (((i >> 7) & 0x7F) << 16))
            << "in order " << i;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("1 messages lost"), std::string::npos) << lines[0];
}

TEST(MidiPorts, TenSlots) {
    auto* midi = useMemory();
    const int port = midi->addInput("Many");
    std::vector<MidiHandle> handles(kMidiPortSlots);
    for (MidiHandle& h : handles) ASSERT_EQ(openMidiIn(&h, port, &h), 0);
    MidiHandle extra = 0;
    EXPECT_NE(openMidiIn(&extra, port, &extra), 0) << "every slot is taken";
    closeMidiIn(handles[3]);
    EXPECT_EQ(openMidiIn(&extra, port, &extra), 0) << "a closed port frees its slot";
    closeMidiIn(extra);
    for (MidiHandle h : handles) closeMidiIn(h);
}

TEST(MidiPorts, TheQueueHoldsAThousandMessages) {
    auto* midi = useMemory();
    const int port = midi->addOutput("Lights");
    MidiHandle out = 0;
    ASSERT_EQ(openMidiOut(0, &out, port), 0);
    // The drainer takes the first message and waits inside the held port with it, so
    // the queue fills while nothing leaves it.
    midi->holdOutput(port, true);
    ASSERT_EQ(queueMidiShortMessage(out, 0x000090), 0);
    ASSERT_TRUE(midi->waitHeldSender(port, 10000));
    for (uint32_t i = 1; i < kMidiQueueEntries; ++i)
        ASSERT_EQ(queueMidiShortMessage(out, 0x90 | ((i % 128) << 8)), 0) << i;
    EXPECT_EQ(queueMidiShortMessage(out, 0x7F7F90), -1) << "the 1001st is dropped";
    EXPECT_EQ(queueMidiSysex(out, {0xF0, 0xF7}), -1);
    midi->holdOutput(port, false);
    ASSERT_TRUE(midi->waitSent(port, kMidiQueueEntries, 20000));
    const auto sent = midi->sent(port);
    ASSERT_EQ(sent.size(), static_cast<size_t>(kMidiQueueEntries));
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(sent[i].bytes, (Bytes{0x90, static_cast<uint8_t>(i % 128), 0})) << "in order " << i;
    closeMidiOut(out);
}

TEST(MidiPorts, PausesAfterEachMessageForItsPort) {
    auto* midi = useMemory();
    const int port = midi->addOutput("Ring");
    MidiHandle out = 0;
    ASSERT_EQ(openMidiOut(7, &out, port), 0);
    // A 60-LED jog ring at 7 ms a message.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(queueMidiShortMessage(out, 0x7F00B0 | (i << 8)), 0);
    ASSERT_EQ(queueMidiSysex(out, {0xF0, 0x00, 0x20, 0xF7}), 0);
    ASSERT_TRUE(midi->waitSent(port, 61, 20000));
    const auto sent = midi->sent(port);
    EXPECT_GE(sent[59].timeMs - sent[0].timeMs, 59 * 7.0);
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].timeMs - sent[i - 1].timeMs, 7.0) << i;
    EXPECT_EQ(sent[60].bytes, (Bytes{0xF0, 0x00, 0x20, 0xF7})) << "one long message";
    closeMidiOut(out);
}

TEST(MidiPorts, ClosingDoesNotWaitForTheBacklog) {
    auto* midi = useMemory();
    const int port = midi->addOutput("Slow");
    MidiHandle out = 0;
    ASSERT_EQ(openMidiOut(7, &out, port), 0);
    // A full queue at 7 ms a message is seven seconds of sending; closing stops the
    // drainer between two messages and drops the rest.
    for (int i = 0; i < kMidiQueueEntries; ++i) ASSERT_EQ(queueMidiShortMessage(out, 0x90), 0);
    ASSERT_TRUE(midi->waitSent(port, 3, 10000));
    closeMidiOut(out);
    EXPECT_EQ(midi->openOutputCount(port), 0);
    EXPECT_LT(midi->sent(port).size(), static_cast<size_t>(kMidiQueueEntries));
    EXPECT_EQ(queueMidiShortMessage(out, 0x90), -1) << "a closed handle";
    // A new output starts from an empty queue with a drainer of its own.
    ASSERT_EQ(openMidiOut(0, &out, port), 0);
    const size_t before = midi->sent(port).size();
    ASSERT_EQ(queueMidiShortMessage(out, 0x7F2490), 0);
    ASSERT_TRUE(midi->waitSent(port, before + 1, 10000));
    EXPECT_EQ(midi->sent(port).back().bytes, (Bytes{0x90, 0x24, 0x7F}));
    closeMidiOut(out);
}

TEST(MidiPorts, ClosingAnOutputWhileOthersQueue) {
    auto* midi = useMemory();
    const int keep = midi->addOutput("Keep"), gone = midi->addOutput("Gone");
    MidiHandle keepOut = 0, goneOut = 0;
    ASSERT_EQ(openMidiOut(1, &keepOut, keep), 0);
    ASSERT_EQ(openMidiOut(1, &goneOut, gone), 0);
    std::atomic<bool> closed{false}, run{true};
    std::atomic<int> keptQueued{0};
    std::thread keeper([&] {
        for (uint32_t i = 0; run;) {
            // A full queue refuses: the same message is tried again.
            if (queueMidiShortMessage(keepOut, 0xB0 | ((i % 128) << 8)) == 0) {
                ++i;
                ++keptQueued;
            }
            std::this_thread::yield();
        }
    });
    std::atomic<int> queuedAfterClose{0};
    std::thread closer([&] {
        for (uint32_t i = 0; run; ++i) {
            const bool wasClosed = closed;
            if (queueMidiShortMessage(goneOut, 0x90 | ((i % 128) << 8)) == 0 && wasClosed)
                ++queuedAfterClose;
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(midi->waitSent(gone, 5, 10000));
    closeMidiOut(goneOut);
    closed = true;
    const size_t sentOnGone = midi->sent(gone).size();
    EXPECT_EQ(midi->openOutputCount(gone), 0);
    // The other port goes on after the drainer's restart.
    const size_t keptBefore = midi->sent(keep).size();
    EXPECT_TRUE(midi->waitSent(keep, keptBefore + 20, 10000));
    run = false;
    keeper.join();
    closer.join();
    EXPECT_EQ(queuedAfterClose, 0) << "a closed output takes no messages";
    EXPECT_EQ(midi->sent(gone).size(), sentOnGone) << "nothing went out after closing";
    // Everything queued for the kept port goes out, in order.
    ASSERT_TRUE(midi->waitSent(keep, static_cast<size_t>(keptQueued.load()), 20000));
    const auto sent = midi->sent(keep);
    for (size_t i = 1; i < sent.size(); ++i)
        ASSERT_EQ(sent[i].bytes[1], (sent[i - 1].bytes[1] + 1) % 128) << i;
    closeMidiOut(keepOut);
}

// A program may leave with ports open: the layer's threads are stopped before the state
// they wait on is destroyed at exit (ThreadSanitizer fails the child otherwise).
[[noreturn]] static void exitWithPortsOpen() {
    auto* midi = useMemory();
    const int in = midi->addInput("Left in"), out = midi->addOutput("Left out");
    MidiHandle inHandle = 0, outHandle = 0;
    int tag = 0;
    if (openMidiIn(&inHandle, in, &tag) != 0 || openMidiOut(5, &outHandle, out) != 0) std::exit(2);
    queueMidiShortMessage(outHandle, 0x7F2490);
    midi->waitSent(out, 1, 10000);
    std::exit(0);
}

TEST(MidiPorts, PortsLeftOpenAtExitStopTheirThreadsFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithPortsOpen(), ::testing::ExitedWithCode(0), "");
}
