// The skin's tick with 100 scripts waiting and 200 triggers watching values that do not
// change (the usual case between two frames), beside the same number of plain value reads
// the triggers make, in microseconds per tick. What the tick adds over the reads is the
// cost of the script machinery itself.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "skin/Skin.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/script/SkinScript.h"

namespace {

constexpr int kWaitingScripts = 100;
constexpr int kTriggers = 200;

// Values are a small table, as an application's readings of its decks would be.
class BenchInterface : public NullSkinInterface {
public:
    double values[64] = {};
    int32_t valueIdFromName(const std::string& name) override {
        return static_cast<int32_t>(name.size() % 64);
    }
    double getValue(int32_t id, const std::string&, int player) override {
        return values[(id + player) % 64];
    }
    bool isActive(int32_t id, const std::string& s, int player, SkinWindow*) override {
        return getValue(id, s, player) != 0;
    }
    std::string getValueText(int32_t id, const std::string& s, int player) override {
        return getValue(id, s, player) != 0 ? "Artist - Title" : "Title - Artist";
    }
};

double gNow = 0;
double benchClock() {
    return gNow;
}

void BM_SkinTick(benchmark::State& state) {
    BenchInterface ui;
    Skin skin(&ui);
    skin.clockMs = benchClock;
    gNow = 1000;
    for (int i = 0; i < kWaitingScripts; ++i) {
        SkinScript* s = skin.addScript("s" + std::to_string(i), "setvar n" + std::to_string(i) +
                                                                    " 1\nwait 1000000 ms\n"
                                                                    "setvar n 0");
        s->execute(false, i % kScriptContexts, true, 0, 0);
    }
    static const char* const kKinds[] = {"bool", "string", "number"};
    std::string setup;
    for (int i = 0; i < kTriggers; ++i)
        setup += "addtrigger t" + std::to_string(i) + " -1 " + kKinds[i % 3] + " value" +
                 std::string(size_t(i % 7), 'x') + ",," + std::to_string(i % 4) +
                 " setvar fired 1\n";
    skin.addScript("setup", setup)->execute(false, 0, true, 0, 0);
    if (skin.triggers.size() != size_t(kTriggers)) state.SkipWithError("triggers not added");
    for (auto _ : state) {
        gNow += 16;
        skin.tick();
    }
    if (!skin.getVariable("fired").empty()) state.SkipWithError("a trigger fired");
    int waiting = 0;
    for (const auto& s : skin.scripts) waiting += s->isWaitingInAnyContext();
    if (waiting != kWaitingScripts) state.SkipWithError("scripts stopped waiting");
    state.counters["us_per_tick"] =
        benchmark::Counter(double(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SkinTick);

// The peer: the same 200 reads, straight through the interface (ids looked up once, as
// a trigger does).
void BM_PlainValueReads(benchmark::State& state) {
    BenchInterface ui;
    std::vector<int32_t> ids;
    for (int i = 0; i < kTriggers; ++i)
        ids.push_back(ui.valueIdFromName("value" + std::string(size_t(i % 7), 'x')));
    const std::string specifier;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kTriggers; ++i) sum += ui.getValue(ids[size_t(i)], specifier, i % 4);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["us_per_tick"] =
        benchmark::Counter(double(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainValueReads);

}  // namespace

BENCHMARK_MAIN();
