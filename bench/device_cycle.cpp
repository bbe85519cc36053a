// The full device cycle of one block: the virtual device runs the scripted mixer step
// with four decks' worth of filtering, then writes master, cue and four deck pairs
// into a 12-channel 24-bit buffer. Beside it, as the floor, the same six pairs
// interleaved by a bare loop. The counter block_share is the time per block as a share
// of the block's duration at 48 kHz (1.0 would use the whole real-time budget).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "audio_io/devices/ScriptedMixStep.h"
#include "audio_io/devices/VirtualDevice.h"
#include "common/Lock.h"

namespace {

constexpr double kRate = 48000;
constexpr int kDeckWork = 8;  // filter passes per deck and block

class NoHost : public DeviceHost {
public:
    double getOutputRate() const override { return kRate; }
    void setSampleRate(CorvaneAudioDevice*, double) override {}
};

// Wall time of the timed loop over the audio it produced.
void setShare(benchmark::State& state, int frames, std::chrono::steady_clock::duration spent) {
    const double audioSeconds = static_cast<double>(state.iterations()) * frames / kRate;
    state.counters["block_share"] = std::chrono::duration<double>(spent).count() / audioSeconds;
}

void BM_DeviceCycle(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    ScriptedMixStep step;
    step.setBusTone(0, {440, 8000});
    step.setCueTone({880, 4000});
    for (int d = 0; d < 4; ++d) step.setDeckTone(d, {220.0 * (d + 1), 6000});
    step.setDeckWork(kDeckWork);
    ScriptedMixStep::install(&step);
    NoHost host;
    VirtualDeviceConfig cfg;
    cfg.rate = kRate;
    cfg.outputChannels = 12;
    cfg.bits = 24;
    cfg.blockSize = frames;
    VirtualDevice device("Virtual - bench", &host, cfg);
    device.isMainDevice = true;
    device.busChannels[0] = {0, 1};
    device.cueChannels = {2, 3};
    for (int d = 0; d < 4; ++d) device.deckChannels[d] = {4 + 2 * d, 5 + 2 * d};
    device.open();
    markAudioThread(true);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        device.pumpOutput(frames);
        benchmark::DoNotOptimize(device.hardwareBuffer().data());
    }
    const auto spent = std::chrono::steady_clock::now() - t0;
    markAudioThread(false);
    device.close();
    ScriptedMixStep::install(nullptr);
    setShare(state, frames, spent);
}

void BM_BareInterleave(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    std::vector<float> blocks(static_cast<size_t>(frames) * 12, 1234.5f);
    std::vector<uint8_t> out(static_cast<size_t>(frames) * 12 * 3);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int c = 0; c < 12; ++c) {
            const float* s = blocks.data() + static_cast<size_t>(c) * frames;
            uint8_t* o = out.data() + c * 3;
            for (int i = 0; i < frames; ++i, o += 36) {
                const int32_t v = static_cast<int32_t>(s[i] * 256.0f);
                o[0] = static_cast<uint8_t>(v), o[1] = static_cast<uint8_t>(v >> 8),
                o[2] = static_cast<uint8_t>(v >> 16);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    setShare(state, frames, std::chrono::steady_clock::now() - t0);
}

}  // namespace

BENCHMARK(BM_DeviceCycle)->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(BM_BareInterleave)->Arg(64)->Arg(128)->Arg(256)->Arg(512);

BENCHMARK_MAIN();
