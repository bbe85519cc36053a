// The texts of the application's values as a skin asks them each frame: 300 text objects
// in two instances (times, BPM, pitch, key, loops, options), beside formatting the same
// numbers with std::to_chars and snprintf. Microseconds and heap allocations per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bench/AllocationCount.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/CorvaneValueIds.h"
#include "platform/secret/MemorySecretStore.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "skin_ui/SkinValueIds.h"

namespace {

using namespace corvane::appvalues;

constexpr int kObjects = 300;
constexpr int kInstances = 2;

struct TextObject {
    int32_t id;
    std::string spec;
};

const std::vector<TextObject>& textObjects() {
    static const std::vector<TextObject> objects = [] {
        const TextObject kinds[] = {
            {kTimeInfo, ""},        {kTimeElapsed, ""},         {kTimeRemaining, ""},
            {kTimeRemaining, "mm:ss:ff"}, {kTrackLength, ""},   {kBpm, ""},
            {kBpm, " 00000"},       {kPitch, "+00.00"},         {kPitch, ""},
            {kPitchRange, "00"},    {kMusicalKey, ""},          {kLoopLengthMove, ""},
            {kLoopLengthMoveBeats, ""}, {kCuePoint, ""},        {kHyperdrive, ""},
            {skinvalues::kOption, "jogscratchsensitivity"}, {skinvalues::kOption, "vc_gain"},
            {skinvalues::kOption, "cuemode"},               {skinvalues::kOption, "writetags"},
            {skinvalues::kOption, "OutputChannels"},
        };
        std::vector<TextObject> list;
        for (int i = 0; i < kObjects; ++i) list.push_back(kinds[i % std::size(kinds)]);
        return list;
    }();
    return objects;
}

struct Rig {
    std::string folder = std::filesystem::temp_directory_path() / "cvn-bench-value-texts";
    win::HeadlessWindowSystem windows;
    std::unique_ptr<corvane::Corvane> app;
    std::unique_ptr<corvane::CorvaneSkinInterface> ui;
    Rig() {
        app = std::make_unique<corvane::Corvane>(folder + "/user", folder + "/program");
        app->secretStore = std::make_unique<secret::MemorySecretStore>();
        ui = std::make_unique<corvane::CorvaneSkinInterface>(*app, windows);
        for (CorvanePlayer* d : app->players) d->pitch = 1.0325;
        app->hyperdrive = 2500;
    }
    ~Rig() {
        ui.reset();
        app.reset();
        std::filesystem::remove_all(folder);
    }
};

void BM_ValueTextsPerFrame(benchmark::State& state) {
    Rig rig;
    const auto& objects = textObjects();
    size_t sink = 0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = gAllocations.load();
        for (int instance = 0; instance < kInstances; ++instance)
            for (const TextObject& o : objects) sink += rig.ui->getValueText(o.id, o.spec, instance).size();
        allocations += gAllocations.load() - before;
    }
    benchmark::DoNotOptimize(sink);
    reportAllocations(state, allocations);
}

// The peers: the same count of numbers in fixed notation into a stack buffer.
void BM_ToCharsPerFrame(benchmark::State& state) {
    const auto& objects = textObjects();
    size_t sink = 0;
    double v = 83.46;
    long allocations = 0;
    for (auto _ : state) {
        const long before = gAllocations.load();
        for (int instance = 0; instance < kInstances; ++instance)
            for (size_t i = 0; i < objects.size(); ++i) {
                char buffer[32];
                auto result = std::to_chars(buffer, buffer + sizeof buffer, v + double(i),
                                            std::chars_format::fixed, 2);
                sink += size_t(result.ptr - buffer);
            }
        allocations += gAllocations.load() - before;
    }
    benchmark::DoNotOptimize(sink);
    reportAllocations(state, allocations);
}

void BM_SnprintfPerFrame(benchmark::State& state) {
    const auto& objects = textObjects();
    size_t sink = 0;
    double v = 83.46;
    long allocations = 0;
    for (auto _ : state) {
        const long before = gAllocations.load();
        for (int instance = 0; instance < kInstances; ++instance)
            for (size_t i = 0; i < objects.size(); ++i) {
                char buffer[32];
                sink += size_t(std::snprintf(buffer, sizeof buffer, "%.2f", v + double(i)));
            }
        allocations += gAllocations.load() - before;
    }
    benchmark::DoNotOptimize(sink);
    reportAllocations(state, allocations);
}

}  // namespace

BENCHMARK(BM_ValueTextsPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToCharsPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnprintfPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
