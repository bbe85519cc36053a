// Matching one controller message against a definition of 50, 500 and 2000 input
// elements, with and without fastinputs, in microseconds per message. The message
// matches the middle element, as a jog wheel among many buttons would. The peer is the
// least any linear matcher does: the same message compared with every element's
// pattern once, with no deck passes, placeholders or skin calls.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/ControllerBenchInterface.h"
#include "common/Files.h"
#include "controllers/HIDDevice.h"

using namespace corvane;

namespace {

std::string hex(int v) {
    static const char* const kDigits = "0123456789ABCDEF";
    return std::string{kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

// Element i answers status B0 + i / 120 (channel) and controller i % 120.
std::string definition(int elements, bool fast) {
    std::string text = "<DEVICE><NAME>Bench</NAME><TYPE>MIDI</TYPE><tabs>";
    if (fast) text += "<fastinputs>yes</fastinputs>";
    text += "<tab><name>main</name>";
    for (int i = 0; i < elements; ++i)
        text += "<input><type>slider</type><value>variable</value><player>0</player><bytes>" +
                hex(0xB0 + i / 120) + " " + hex(i % 120) + " VV</bytes></input>";
    return text + "</tab></tabs></DEVICE>";
}

std::vector<int> middleMessage(int elements) {
    const int i = elements / 2;
    return {0xB0 + i / 120, i % 120, 0x40};
}

void BM_MatchMessage(benchmark::State& state) {
    const int elements = int(state.range(0));
    const bool fast = state.range(1) != 0;
    const std::string folder = makePrivateTempFolder("cvn-bench-match");
    const std::string path = folder + "/def.xml";
    writeFileAtomic(path, definition(elements, fast));
    ControllerBenchInterface ui;
    HIDDevice device(&ui);
    device.readDefinition(path);
    removeTree(folder);
    size_t inputs = 0;
    for (const auto& g : device.groups)
        for (const auto& t : g->tabs) inputs += t->inputs.size();
    if (inputs != size_t(elements)) state.SkipWithError("definition not read");
    const std::vector<int> message = middleMessage(elements);
    double x = 0;
    for (auto _ : state) {
        device.processInput(message, 0);
        x += ui.last;
    }
    benchmark::DoNotOptimize(x);
    state.counters["us_per_message"] =
        benchmark::Counter(double(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MatchMessage)->ArgsProduct({{50, 500, 2000}, {0, 1}})->ArgNames({"elements", "fast"});

void BM_PlainCompare(benchmark::State& state) {
    const int elements = int(state.range(0));
    std::vector<std::vector<int>> patterns;
    for (int i = 0; i < elements; ++i) patterns.push_back({0xB0 + i / 120, i % 120, -1});
    const std::vector<int> message = middleMessage(elements);
    int found = 0;
    for (auto _ : state) {
        for (const auto& p : patterns) {
            bool same = p.size() == message.size();
            for (size_t k = 0; same && k < p.size(); ++k) same = p[k] < 0 || p[k] == message[k];
            found += same;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["us_per_message"] =
        benchmark::Counter(double(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainCompare)->Arg(50)->Arg(500)->Arg(2000)->ArgName("elements");

}  // namespace

BENCHMARK_MAIN();
