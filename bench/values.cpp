// The application's value readings as a skin asks them each frame: 300 objects in two
// instances read their value, their 0 to 1 position and their lit state, beside reading
// the same deck and main-object fields directly. Microseconds and heap allocations per
// frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bench/AllocationCount.h"
#include "bench/SkinInterfaceRig.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"

namespace {

using namespace corvane::appvalues;

constexpr int kObjects = 300;
constexpr int kInstances = 2;

struct ObjectValue {
    int32_t id;
    std::string spec;
};

// What a four-deck skin shows: faders, pitch, times, meters, effect knobs, buttons.
const std::vector<ObjectValue>& skinObjects() {
    static const std::vector<ObjectValue> objects = [] {
        const ObjectValue kinds[] = {
            {kVolumePlayer, ""},      {kVolumeCue, ""},          {kCrossfader, ""},
            {kPitch, ""},             {kPitchRange, "8"},        {kTimeElapsed, "ss"},
            {kTimeRemaining, "mm"},   {kVuPlayer, "1"},          {kVuMaster, ""},
            {kEffect, "eq_low"},      {kEffect, "eq_lowfreq"},   {kEffect, "amp_set"},
            {kEffect, "filter_position"}, {kPlay, ""},           {kCue, ""},
            {kLoop, "4"},             {kCuePointActive, "1"},    {kCrossfaderSelection, "left"},
            {kBpm, ""},               {kMusicalKey, ""},         {kLimiterCurrent, "pl"},
            {kPanLeftRight, ""},      {kEffectOnOff, "flanger"}, {kBeatLeds, "1"},
            {kDisc, ""},
        };
        return repeatedObjects(kinds, kObjects);
    }();
    return objects;
}

struct Rig : SkinInterfaceRig {
    Rig() : SkinInterfaceRig("cvn-bench-values", 1.02) {}
};

void BM_SkinValuesPerFrame(benchmark::State& state) {
    Rig rig;
    const auto& objects = skinObjects();
    double sink = 0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = gAllocations.load();
        for (int instance = 0; instance < kInstances; ++instance)
            for (const ObjectValue& o : objects) {
                sink += rig.ui->getValue(o.id, o.spec, instance);
                sink += rig.ui->getValuePercent(o.id, o.spec, instance);
                sink += rig.ui->isActive(o.id, o.spec, instance, nullptr) ? 1 : 0;
            }
        allocations += gAllocations.load() - before;
    }
    benchmark::DoNotOptimize(sink);
    reportAllocations(state, allocations);
}

// The peer: the same number of reads of the fields those values come from.
void BM_DeckFieldsPerFrame(benchmark::State& state) {
    Rig rig;
    const auto& objects = skinObjects();
    double sink = 0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = gAllocations.load();
        for (int instance = 0; instance < kInstances; ++instance) {
            CorvanePlayer& d = *rig.app->players[size_t(instance)];
            for (size_t i = 0; i < objects.size(); ++i) {
                sink += d.volume + d.cueLevel + rig.app->crossfader;
                sink += (d.pitch.get() - 1) * 100 / d.pitchRange;
                sink += d.getEngineValue(0, 0) > 0.5 ? 1 : 0;
            }
        }
        allocations += gAllocations.load() - before;
    }
    benchmark::DoNotOptimize(sink);
    reportAllocations(state, allocations);
}

}  // namespace

BENCHMARK(BM_SkinValuesPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeckFieldsPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
