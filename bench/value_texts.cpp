// The texts of the application's values as a skin asks them each frame: 300 text objects
// in two instances (times, BPM, pitch, key, loops, options), beside formatting the same
// numbers with std::to_chars and snprintf. Microseconds and heap allocations per frame.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bench/AllocationCount.h"
#include "bench/SkinInterfaceRig.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "skin/interface/SkinValueIds.h"

namespace {

using namespace corvane::appvalues;

// One benchmark iteration stands for one frame: 300 objects in each of 2 instances, so 600 texts.
// A reported time is for all 600, not for one text.
constexpr int kObjects = 300;
constexpr int kInstances = 2;

// What one text object asks for. For kOption the spec carries the option's name; for the other ids
// it is empty or a pattern such as "+00.00".
struct TextObject {
    int32_t id;
    std::string spec;
};

const std::vector<TextObject>& textObjects() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid and every benchmark shares one list.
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
        return repeatedObjects(kinds, kObjects);
    }();
    return objects;
}

struct Rig : SkinInterfaceRig {
    // The base constructor runs first, which is why app can already be used in this body.
    Rig() : SkinInterfaceRig("cvn-bench-value-texts", 1.0325) { app->hyperdrive = 2500; }
};

// The rig and the object list are made before the timed loop, so their cost counts neither as time
// nor as allocations.
void BM_ValueTextsPerFrame(benchmark::State& state) {
    Rig rig;
    const auto& objects = textObjects();
    size_t sink = 0;
    long allocations = 0;
    for (auto _ : state) {
        // Only the difference across the frame is added, which keeps allocations made outside it
        // out of the total.
        const long before = gAllocations.load();
        for (int instance = 0; instance < kInstances; ++instance)
            for (const TextObject& o : objects) sink += rig.ui->getValueText(o.id, o.spec, instance).size();
        allocations += gAllocations.load() - before;
    }
    // Summing the sizes and handing the sum over here keeps the compiler from dropping the calls
    // as unused work.
    benchmark::DoNotOptimize(sink);
    reportAllocations(state, allocations);
}

// The peers: the same count of numbers in fixed notation into a stack buffer.
template <typename Format>
void formatPerFrame(benchmark::State& state, Format format) {
    // Only the list's size matters here, so that the peers format as many numbers as the skin asks
    // for texts.
    const auto& objects = textObjects();
    size_t sink = 0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = gAllocations.load();
        for (int instance = 0; instance < kInstances; ++instance)
            for (size_t i = 0; i < objects.size(); ++i) {
                char buffer[32];
                // The values run from 83.46 to 382.46, at most 6 characters with two decimals, so
                // the 32-byte buffer always suffices.
                sink += format(buffer, sizeof buffer, 83.46 + double(i));
            }
        allocations += gAllocations.load() - before;
    }
    benchmark::DoNotOptimize(sink);
    reportAllocations(state, allocations);
}

void BM_ToCharsPerFrame(benchmark::State& state) {
    formatPerFrame(state, [](char* buffer, size_t size, double v) {
        // to_chars writes no terminating zero; the length is the distance from the buffer's start
        // to the returned end pointer.
        return size_t(std::to_chars(buffer, buffer + size, v, std::chars_format::fixed, 2).ptr - buffer);
    });
}

void BM_SnprintfPerFrame(benchmark::State& state) {
    formatPerFrame(state, [](char* buffer, size_t size, double v) {
        // snprintf returns the length without the terminating zero, so both peers add the same
        // count for the same text.
        return size_t(std::snprintf(buffer, size, "%.2f", v));
    });
}

}  // namespace

BENCHMARK(BM_ValueTextsPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToCharsPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnprintfPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
