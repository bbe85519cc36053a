// The MIDI input handler on JACK's real-time thread, on a private JACK dummy server (48 kHz,
// 256-frame periods). A JACK client sends bursts of controller changes to our input; the
// port layer's callback (what the server's process thread runs for each message) is timed
// one call at a time, and its allocations and blocking locks on that thread are counted.
// Meanwhile another thread opens and closes a second controller's output again and again,
// which used to hold the lock the callback took across a JACK client's start.
//
// Counters: worst_us and p99_us of one callback call, allocs and locks over all calls (both
// must be 0), lost messages. The thread is marked as the audio thread, so a checked build
// aborts on a blocking lock of ours.
#include <benchmark/benchmark.h>
#include <rtmidi/RtMidi.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/Lock.h"
#include "controllers/MidiPorts.h"
#include "platform/midi/RtMidiSystem.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

using namespace corvane;

namespace {

constexpr int kBurst = 64;
constexpr int kBursts = 200;
constexpr double kArrivalBoundMs = 5000;

// What the callback wrapper measures, written from the server's thread only.
struct CallStats {
    std::vector<double> callUs = std::vector<double>(size_t(kBurst) * (kBursts + 50));
    std::atomic<size_t> calls{0};
    std::atomic<long> allocations{0}, locks{0};
};

// The machine's back end, with each input's callback timed and counted on its thread.
class TimedSystem : public platform_midi::MidiSystem {
public:
    TimedSystem(std::unique_ptr<platform_midi::RtMidiSystem> inner, CallStats* stats)
        : inner_(std::move(inner)), stats_(stats) {}
    std::vector<std::string> inputNames() override { return inner_->inputNames(); }
    std::vector<std::string> outputNames() override { return inner_->outputNames(); }
    std::unique_ptr<platform_midi::MidiOutputPort> openOutput(int index) override {
        return inner_->openOutput(index);
    }
    std::unique_ptr<platform_midi::MidiInputPort> openInput(
        int index, platform_midi::InputCallback callback) override {
        CallStats* stats = stats_;
        return inner_->openInput(index, [callback = std::move(callback), stats](
                                            const uint8_t* bytes, size_t size, double timeMs) {
            markAudioThread();
            allocationcount::tAllocations = lockcount::tLocks = 0;
            allocationcount::tCounting = lockcount::tCounting = true;
            const auto start = std::chrono::steady_clock::now();
            callback(bytes, size, timeMs);
            const auto end = std::chrono::steady_clock::now();
            allocationcount::tCounting = lockcount::tCounting = false;
            stats->allocations.fetch_add(allocationcount::tAllocations, std::memory_order_relaxed);
            stats->locks.fetch_add(lockcount::tLocks, std::memory_order_relaxed);
            const size_t n = stats->calls.fetch_add(1, std::memory_order_relaxed);
            if (n < stats->callUs.size())
                stats->callUs[n] = std::chrono::duration<double, std::micro>(end - start).count();
        });
    }

private:
    std::unique_ptr<platform_midi::RtMidiSystem> inner_;
    CallStats* stats_;
};

std::atomic<int> gArrived{0};
void countArrival(void*, uint32_t, double) {
    gArrived.fetch_add(1, std::memory_order_release);
}

bool waitArrived(int count) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(kArrivalBoundMs);
    while (gArrived.load(std::memory_order_acquire) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int indexOf(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return int(i);
    return -1;
}

void BM_MidiInputHandler(benchmark::State& state) {
    jacktest::JackServer server("midiin");
    if (!server.ok()) {
        state.SkipWithError(server.why().c_str());
        return;
    }
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    CallStats stats;
    setMidiSystem(std::make_unique<TimedSystem>(
        std::make_unique<platform_midi::RtMidiSystem>("cvnbench"), &stats));
    setMidiInputHandler(countArrival);
    gArrived = 0;

    RtMidiOut sender(RtMidi::UNIX_JACK, "cvnbench-send");
    sender.openVirtualPort("send");
    // A second device's input for the output that opens and closes meanwhile.
    RtMidiIn lights(RtMidi::UNIX_JACK, "cvnbench-lights");
    lights.openVirtualPort("lights");
    const int source = indexOf(midiSystem()->inputNames(), "cvnbench-send:send");
    const int sink = indexOf(midiSystem()->outputNames(), "cvnbench-lights:lights");
    int owner = 0;
    MidiHandle in = 0;
    if (source < 0 || sink < 0 || openMidiIn(&in, source, &owner) != 0) {
        state.SkipWithError("the sender's or the lights' port is not listed or did not open");
        setMidiSystem(nullptr);
        return;
    }
    // RtMidi connects its port as it opens; a first message that arrives shows it is up.
    std::vector<unsigned char> message = {0xB0, 0x07, 0};
    bool up = false;
    for (int attempt = 0; attempt < 20 && !up; ++attempt) {
        sender.sendMessage(&message);
        up = waitArrived(attempt + 1);
    }
    if (!up) state.SkipWithError("no message arrived");

    std::atomic<bool> opening{true};
    std::atomic<int> opened{0};
    std::thread opener([&] {
        while (opening.load()) {
            MidiHandle out = 0;
            if (openMidiOut(0, &out, sink) == 0) {
                ++opened;
                closeMidiOut(out);
            }
        }
    });
    stats.calls = 0;
    stats.allocations = stats.locks = 0;
    int sent = gArrived.load();
    for (auto _ : state) {
        if (!up) break;
        for (int i = 0; i < kBurst; ++i) {
            message[1] = uint8_t(i);
            message[2] = uint8_t(sent % 128);
            sender.sendMessage(&message);
            ++sent;
        }
        if (!waitArrived(sent)) {
            state.SkipWithError("a message was lost");
            break;
        }
    }
    opening = false;
    opener.join();
    state.counters["lost"] = double(midiInputLostCount());
    // Once the input is closed no callback runs: its numbers are all in.
    closeMidiIn(in);
    const size_t calls = std::min(stats.calls.load(), stats.callUs.size());
    std::vector<double> times(stats.callUs.begin(), stats.callUs.begin() + long(calls));
    std::sort(times.begin(), times.end());
    state.counters["calls"] = double(calls);
    state.counters["worst_us"] = times.empty() ? 0 : times.back();
    state.counters["p99_us"] =
        times.empty() ? 0 : times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    state.counters["allocs"] = double(stats.allocations.load());
    state.counters["locks"] = double(stats.locks.load());
    state.counters["outputs_opened"] = double(opened.load());
    // The JACK clients close while their server still runs.
    setMidiSystem(nullptr);
}
BENCHMARK(BM_MidiInputHandler)->Iterations(kBursts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
