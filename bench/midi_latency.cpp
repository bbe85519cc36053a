// MIDI in to a controller's action on a private JACK dummy server (48 kHz, 256-frame
// periods), beside the same messages' trip to a plain RtMidi input. A JACK client sends
// one controller change at a time on its port; two readers are connected to it: our
// controller (the port layer, the device's input callback, the post to the UI thread
// and the match that sets the mapped slider) and a bare RtMidiIn whose callback only
// notes the time. Each message's trip is the time from the send call to each reader's
// end; p50 and p99 in ms for both, from the same messages (the time column is our mean). With
// "frame_ms" the UI thread draws a frame of that many ms between its turns at the queue, as the
// program's main loop does while a heavy screen is drawn.
#include <benchmark/benchmark.h>
#include <rtmidi/RtMidi.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/ControllerBenchInterface.h"
#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "controllers/MidiPorts.h"
#include "platform/midi/RtMidiSystem.h"
#include "tests/audio_io/test_asio_JackServer.h"

using namespace corvane;

namespace {

constexpr double kArrivalBoundMs = 2000;
constexpr int kMessages = 400;
// The server's period: 256 frames at 48 kHz.
constexpr double kPeriodMs = 256.0 / 48.0;

// The UI thread: runs posted actions in order; with a frame time it spends that long
// "drawing" between its turns at the queue, as the main loop does.
class UiThread {
public:
    explicit UiThread(double frameMs) : frameMs_(frameMs), thread_([this] { run(); }) {}
    ~UiThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> action) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            actions_.push_back(std::move(action));
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (frameMs_ <= 0) wake_.wait(lock, [&] { return stop_ || !actions_.empty(); });
            std::deque<std::function<void()>> now;
            now.swap(actions_);
            lock.unlock();
            for (auto& action : now) action();
            if (frameMs_ > 0) {
                const double until = platform_midi::steadyMs() + frameMs_;
                while (platform_midi::steadyMs() < until) {
                }
            }
            lock.lock();
        }
    }
    double frameMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> actions_;
    bool stop_ = false;
    std::thread thread_;
};

// Arrival times of both readers, one message in flight at a time.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    int ours = 0, peer = 0;
    double oursMs = 0, peerMs = 0;

    void note(int& count, double& at) {
        const double now = platform_midi::steadyMs();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            at = now;
        }
        changed.notify_all();
    }
    bool wait(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double, std::milli>(kArrivalBoundMs),
                                [&] { return ours >= count && peer >= count; });
    }
};

void peerCallback(double, std::vector<unsigned char>* message, void* data) {
    auto* arrivals = static_cast<Arrivals*>(data);
    if (message && message->size() == 3) arrivals->note(arrivals->peer, arrivals->peerMs);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

void BM_MidiInLatency(benchmark::State& state) {
    const double frameMs = double(state.range(0));
    jacktest::JackServer server("bench");
    if (!server.ok()) {
        state.SkipWithError(server.why().c_str());
        return;
    }
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setMidiSystem(std::make_unique<platform_midi::RtMidiSystem>("cvnbench"));

    RtMidiOut sender(RtMidi::UNIX_JACK, "cvnbench-send");
    sender.openVirtualPort("send");
    const std::string portName = "cvnbench-send:send";

    // Ours: a controller whose one slider answers the sender's controller change.
    const std::string folder = makePrivateTempFolder("cvn-bench-latency");
    writeFileAtomic(folder + "/def.xml",
                    "<DEVICE><NAME>Bench</NAME><TYPE>MIDI</TYPE><tabs><tab><name>main</name>"
                    "<input><type>slider</type><value>variable</value><player>0</player>"
                    "<bytes>B0 07 VV</bytes></input></tab></tabs></DEVICE>");
    Arrivals arrivals;
    ControllerBenchInterface ui;
    ui.onValue = [&](double) { arrivals.note(arrivals.ours, arrivals.oursMs); };
    auto ui_thread = std::make_unique<UiThread>(frameMs);
    auto device = std::make_unique<HIDDevice>(&ui);
    device->postToUiThread = [&](std::function<void()> action) {
        ui_thread->post(std::move(action));
    };
    device->readDefinition(folder + "/def.xml");
    removeTree(folder);

    // The peer: a plain RtMidi input on the same port.
    RtMidiIn peer(RtMidi::UNIX_JACK, "cvnbench-peer");
    int peerPort = -1;
    for (unsigned i = 0; i < peer.getPortCount(); ++i)
        if (peer.getPortName(i) == portName) peerPort = int(i);
    if (peerPort < 0 || !device->open(portName, kControllerMidi, "0")) {
        state.SkipWithError("the sender's port is not listed or did not open");
    } else {
        peer.setCallback(peerCallback, &arrivals);
        peer.openPort(unsigned(peerPort), "in");

        // RtMidi connects its ports as they open; the first messages that reach both
        // readers show the connections are up.
        std::vector<unsigned char> message = {0xB0, 0x07, 0};
        bool up = false;
        for (int attempt = 0; attempt < 20 && !up; ++attempt) {
            message[2] = uint8_t(attempt + 1);
            sender.sendMessage(&message);
            up = arrivals.wait(1);
        }
        std::vector<double> ours, plain;
        int sent = 0;
        {
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            sent = std::max(arrivals.ours, arrivals.peer);
        }
        if (!up) state.SkipWithError("no message reached both readers");
        // Messages go out at random moments of the server's cycle and the UI thread's
        // frame, as a player's hands send them; right after the last arrival they would
        // always meet the frame's start.
        std::mt19937 random(44);
        std::uniform_real_distribution<double> gap(0, std::max(frameMs, kPeriodMs));
        for (auto _ : state) {
            if (!up) break;
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(gap(random)));
            message[2] = uint8_t(sent % 127 + 1);  // a new value each time: the slider moves
            const double at = platform_midi::steadyMs();
            sender.sendMessage(&message);
            ++sent;
            if (!arrivals.wait(sent)) {
                state.SkipWithError("a message was lost");
                break;
            }
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            ours.push_back(arrivals.oursMs - at);
            plain.push_back(arrivals.peerMs - at);
            state.SetIterationTime(ours.back() / 1000);
        }
        state.counters["ours_p50_ms"] = percentile(ours, 0.5);
        state.counters["ours_p99_ms"] = percentile(ours, 0.99);
        state.counters["rtmidi_p50_ms"] = percentile(plain, 0.5);
        state.counters["rtmidi_p99_ms"] = percentile(plain, 0.99);
        peer.closePort();
    }
    // The JACK clients close while their server still runs; the UI thread goes before
    // the device whose actions it runs.
    device->close();
    ui_thread.reset();
    device.reset();
    setMidiSystem(nullptr);
}
BENCHMARK(BM_MidiInLatency)
    ->Arg(0)
    ->Arg(30)
    ->ArgName("frame_ms")
    ->Iterations(kMessages)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
