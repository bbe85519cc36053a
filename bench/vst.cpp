// The plug-in host's own cost per block: the in-tree gain plug-in run through
// VstPlugin::processChain (scaling to ±1 and back, the non-finite check, and in the other
// jobs a MIDI event handed over each block and a wet/dry mix) beside the same plug-in's
// processReplacing called directly on ±1 samples, at 64 to 512 frames. The ratio printed
// after the table is direct / ours: the share of the block the host leaves to the plug-in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "dsp/VstPlugin.h"
#include "platform/vst/VstLibrary.h"

namespace {

const std::string kGain = std::string(CVN_VST_PLUGIN_DIR) + "/gain.so";

vst::VstIntPtr quietHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr, void*,
                         float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

struct Stereo {
    explicit Stereo(int frames, float scale) : left(size_t(frames)), right(size_t(frames)) {
        for (int i = 0; i < frames; ++i) {
            left[size_t(i)] = scale * float(std::sin(0.03 * i));
            right[size_t(i)] = scale * float(std::cos(0.02 * i));
        }
        pair[0] = left.data();
        pair[1] = right.data();
    }
    std::vector<float> left, right;
    float* pair[2];
};

enum class Job { Plain, Events, WetDry };

void hosted(benchmark::State& state, Job job, int frames) {
    VstPlugin plugin(44100);
    plugin.load(kGain);
    if (!plugin.isLoaded()) return state.SkipWithError("the gain plug-in does not load");
    plugin.setParameter(0, 0.5);  // unity, so the block stays the same level over the run
    if (job == Job::WetDry) plugin.setWetDry(0.5);
    Stereo block(frames, 20000);
    for (auto _ : state) {
        if (job == Job::Events) plugin.sendMidiEvent(0x90, 60, 100);
        plugin.processChain(frames, 120, 100, block.pair);
        benchmark::DoNotOptimize(block.left.data());
    }
    if (!(std::fabs(block.left[5]) > 1)) state.SkipWithError("silent output");
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void direct(benchmark::State& state, int frames) {
    auto library = vst::Library::open(kGain);
    if (!library || !library->entry()) return state.SkipWithError("the gain plug-in does not load");
    vst::AEffect* e = library->entry()(quietHost);
    e->dispatcher(e, vst::effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, vst::effSetBlockSize, 0, frames, nullptr, 0);
    e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0);
    e->setParameter(e, 0, 0.5f);
    Stereo block(frames, 0.6f);
    for (auto _ : state) {
        e->processReplacing(e, block.pair, block.pair, frames);
        benchmark::DoNotOptimize(block.left.data());
    }
    if (!(std::fabs(block.left[5]) > 0)) state.SkipWithError("silent output");
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
    e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0);
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    for (int frames : {64, 128, 256, 512}) {
        const std::string n = std::to_string(frames);
        for (auto [name, job] : {std::pair{"plain", Job::Plain}, std::pair{"events", Job::Events},
                                 std::pair{"wetdry", Job::WetDry}}) {
            benchmark::RegisterBenchmark(
                (std::string(name) + n + "/ours").c_str(),
                [job = job, frames](benchmark::State& s) { hosted(s, job, frames); });
            benchmark::RegisterBenchmark((std::string(name) + n + "/direct").c_str(),
                                         [frames](benchmark::State& s) { direct(s, frames); });
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("direct");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
