// The plug-in host against the in-tree test plug-ins: shells and programs, the block-size
// restart, tempo and musical position, host parameters, MIDI hand-over across threads,
// wet/dry, the class-object kind and the broken plug-ins.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/VstPlugin.h"
#include "tests/support/VstTestPlugins.h"

namespace {

using vsttest::pluginPath;
using vsttest::RecorderAccess;

// A stereo block of full-scale samples that the scaling to ±1 and back leaves exact.
struct Block {
    explicit Block(int n, float left = 1000, float right = -2000) : l(n, left), r(n, right) {}
    float* const* pair() {
        ptrs[0] = l.data();
        ptrs[1] = r.data();
        return ptrs;
    }
    std::vector<float> l, r;
    float* ptrs[2];
};

void process(VstPlugin& p, int frames, double tempo = 120, double confidence = 100) {
    Block b(frames);
    p.processChain(frames, tempo, confidence, b.pair());
}

std::vector<std::string> programNames(const VstPlugin& p) {
    std::vector<std::string> names;
    for (int i = 0; !p.getProgramName(i).empty(); ++i) names.push_back(p.getProgramName(i));
    return names;
}

std::vector<RecordedCall> processCalls(const std::vector<RecordedCall>& log) {
    std::vector<RecordedCall> out;
    for (const auto& c : log)
        if (c.opcode == kRecordedProcess) out.push_back(c);
    return out;
}

// The recording plug-in loaded in one instance, its log reachable.
class VstRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rec.ok());
        p.load(pluginPath("recorder"));
        ASSERT_TRUE(p.isLoaded());
    }
    RecorderAccess rec;
    VstPlugin p{44100};
};

TEST(VstPlugin, ShellListsItsSubPluginsThenTheFirstOnesPrograms) {
    VstPlugin p(44100);
    p.load(pluginPath("shell"));
    ASSERT_TRUE(p.isLoaded());
    const std::vector<std::string> expected = {"Sub Effect : Alpha", "Sub Effect : Beta",
                                               "Sub Effect : Gamma", "Alpha One", "Alpha Two"};
    EXPECT_EQ(programNames(p), expected);
    EXPECT_EQ(p.getEffectName(), "Alpha");
    EXPECT_EQ(p.getProgram(), 3);  // the sub-plug-in's program 0, after three shell entries
    p.setProgram(4);
    EXPECT_EQ(p.getProgram(), 4);

    // Choosing a shell entry recreates that sub-plug-in, with its own programs.
    p.setProgram(1);
    EXPECT_EQ(p.getEffectName(), "Beta");
    EXPECT_EQ(p.getProgramName(3), "Beta One");
    EXPECT_EQ(p.getProgramName(5), "");
    EXPECT_EQ(p.getProgram(), 3);
    EXPECT_TRUE(p.isEnabled());
    Block b(64, 100, 100);
    p.processChain(64, 120, 100, b.pair());
    EXPECT_EQ(b.l[10], 200);  // Beta doubles

    // Loaded again, the shell lists itself again rather than the sub-plug-in last chosen.
    p.load(pluginPath("shell"));
    EXPECT_EQ(programNames(p), expected);
}

TEST(VstPlugin, ProgramsOfAPluginAndDefaultWithoutAny) {
    VstPlugin gain(44100), recorder(44100);
    gain.load(pluginPath("gain"));
    recorder.load(pluginPath("recorder"));
    EXPECT_EQ(programNames(gain), (std::vector<std::string>{"Unity", "Quiet", "Loud"}));
    EXPECT_EQ(gain.getEffectName(), "Test Gain");
    EXPECT_EQ(gain.getProgram(), 0);  // program 0 chosen again after the names are read
    gain.setProgram(2);
    EXPECT_EQ(gain.getProgram(), 2);
    EXPECT_FLOAT_EQ(gain.getParameter(0), 1.0f);
    EXPECT_EQ(programNames(recorder), std::vector<std::string>{"Default"});
    // It writes a 130-byte name; the host keeps 63 bytes of it.
    EXPECT_EQ(recorder.getEffectName(),
              "Recorder with a name that runs far past the room a host gives f");
    EXPECT_EQ(recorder.getProgram(), 0);
}

TEST_F(VstRecorder, ANewBlockLengthRestartsProcessingOnce) {
    EXPECT_EQ(p.getBlockSize(), 16);
    rec.reset();
    process(p, 512);
    process(p, 512);
    std::vector<std::pair<int, intptr_t>> calls;
    for (const auto& c : rec.log())
        if (c.opcode != kRecordedProcess) calls.push_back({c.opcode, c.value});
    const std::vector<std::pair<int, intptr_t>> expected = {
        {72, 0}, {12, 0}, {11, 512}, {12, 1}, {71, 0}};  // stop, mains off, size, mains on, start
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(processCalls(rec.log()).size(), 2u);
    EXPECT_EQ(p.getBlockSize(), 512);
}

TEST_F(VstRecorder, TempoFallbackAndTimeInfo) {
    p.setParameter(VstPlugin::kParamMinimumConfidence, 50);
    p.setParameter(VstPlugin::kParamFallbackTempo, 128);
    struct Case {
        double tempo, confidence;
        double timeTempo;  // what get-time reports
        intptr_t tempoAt;  // what tempo-at reports: the detected tempo, always
    } cases[] = {
        {0, 20, 128, 12000000},    // unsure and no tempo: the fallback; tempo-at its default
        {125, 20, 128, 1250000},   // unsure: the fallback, though a tempo was detected
        {125, 60, 125, 1250000},   // sure enough: the detected tempo
        {5, 60, 100, 12000000},    // too slow to be a tempo at all
        {301, 60, 301, 12000000},  // a tempo, but too fast for tempo-at
    };
    for (const Case& c : cases) {
        rec.reset();
        process(p, 256, c.tempo, c.confidence);
        auto calls = processCalls(rec.log());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tempo, c.timeTempo) << c.tempo << " " << c.confidence;
        EXPECT_EQ(calls[0].tempoAt, c.tempoAt) << c.tempo << " " << c.confidence;
    }
}

TEST_F(VstRecorder, GetTimeGivesQuarterNotesAndBarStart) {
    rec.reset();
    for (int i = 0; i < 20; ++i) process(p, 4410, 120);  // 88200 frames: 2 s, 4 beats at 120
    auto calls = processCalls(rec.log());
    ASSERT_EQ(calls.size(), 20u);
    EXPECT_EQ(calls.back().samplePos, 88200);
    EXPECT_DOUBLE_EQ(calls.back().ppqPos, 4.0);
    EXPECT_DOUBLE_EQ(calls.back().barStartPos, 4.0);
    // Halfway through: 2 quarter notes, still in the first bar.
    EXPECT_DOUBLE_EQ(calls[9].ppqPos, 2.0);
    EXPECT_DOUBLE_EQ(calls[9].barStartPos, 0.0);
    // Valid from the start, plus playing and the cycle asked for.
    EXPECT_EQ(calls.back().timeFlags, 0x2f00 | 0x1000 | 2);
    EXPECT_DOUBLE_EQ(p.getTimeInfo().cycleEndPos, 8.0);
    EXPECT_DOUBLE_EQ(p.getTimeInfo().nanoSeconds, 2e9);
}

TEST_F(VstRecorder, MidiParameterSendsANoteOnBeforeTheNextBlock) {
    process(p, 128);  // the block-size restart out of the way
    rec.reset();
    p.setParameter(VstPlugin::kParamMidiEvent, 144 + 60 * 256 + 64 * 65536);
    EXPECT_EQ(rec.count(), 0);  // queued, not handed over from this thread
    process(p, 128);
    auto log = rec.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].opcode, 25);
    EXPECT_EQ(log[1].opcode, kRecordedMidi);
    EXPECT_EQ(log[1].value, 24);  // byte size
    EXPECT_EQ(log[1].midi[0], 144);
    EXPECT_EQ(log[1].midi[1], 60);
    EXPECT_EQ(log[1].midi[2], 64);
    EXPECT_EQ(log[2].opcode, kRecordedProcess);
    EXPECT_FLOAT_EQ(p.getParameter(VstPlugin::kParamMidiEvent), 1.0f);  // reads wet/dry
}

TEST_F(VstRecorder, MidiFromAnotherThreadReachesThePluginOnTheProcessingThreadInOrder) {
    rec.reset();
    constexpr int kEvents = 200;
    std::atomic<bool> sent{false};
    unsigned long audioThread = 0;
    std::thread audio([&] {
        audioThread = static_cast<unsigned long>(pthread_self());
        Block b(64);
        // Bounded: far more blocks than the events need once they are all sent.
        for (int block = 0; block < 1000000; ++block) {
            const bool allSent = sent.load();
            p.processChain(64, 120, 100, b.pair());
            if (allSent) break;
        }
    });
    std::thread midi([&] {
        for (int i = 0; i < kEvents; ++i)
            p.sendMidiEvent(0x90, uint8_t(i % 128), uint8_t(1 + i / 128));
        sent.store(true);
    });
    midi.join();
    audio.join();
    int received = 0;
    for (const auto& c : rec.log()) {
        EXPECT_EQ(c.thread, audioThread) << "opcode " << c.opcode;
        if (c.opcode != kRecordedMidi) continue;
        EXPECT_EQ(c.midi[1], received % 128);
        EXPECT_EQ(c.midi[2], 1 + received / 128);
        ++received;
    }
    EXPECT_EQ(received, kEvents);
}

// Odd rounds switch a shell's sub-plug-ins while the audio thread processes: a sub-plug-in
// freed by its close would be a use after free (AddressSanitizer) or a race (ThreadSanitizer)
// if any processing call reached it late.
TEST(VstPlugin, UnloadAndShellSwitchWhileTheAudioThreadProcessesLeaveNoLateCall) {
    RecorderAccess rec;
    ASSERT_TRUE(rec.ok());
    VstPlugin p(44100);
    for (int round = 0; round < 20; ++round) {
        p.load(pluginPath(round % 2 ? "shell" : "recorder"));
        ASSERT_TRUE(p.isLoaded());
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            Block b(33);
            while (!stop.load()) {
                p.processChain(32 + blocks.load() % 2, 120, 100, b.pair());
                blocks.fetch_add(1);
            }
        });
        const int start = blocks.load();
        for (int spin = 0; spin < 100000000 && blocks.load() < start + 5; ++spin)
            std::this_thread::yield();
        if (round % 2)
            for (int n : {1, 2, 0, 2}) p.setProgram(n);
        p.unload();
        stop.store(true);
        audio.join();
    }
    for (const auto& c : rec.log()) EXPECT_FALSE(c.afterClose) << "opcode " << c.opcode;
}

TEST(VstPlugin, WetDryHalfGivesTheMeanOfDryAndWet) {
    VstPlugin p(44100);
    p.load(pluginPath("gain"));
    p.setParameter(0, 1.0);  // a gain of 2: wet = 2 x dry
    p.setParameter(VstPlugin::kParamWetDry, 0.5);
    EXPECT_FLOAT_EQ(p.getParameter(VstPlugin::kParamWetDry), 0.5f);
    EXPECT_EQ(p.getParameterDisplay(-1), "0.500000");
    for (int i = 0; i < 4; ++i) process(p, 512);  // the ramps settle within 300 samples
    Block b(256, 1000, -3000);
    p.processChain(256, 120, 100, b.pair());
    for (int i = 0; i < 256; ++i) {
        ASSERT_FLOAT_EQ(b.l[i], (1000 + 2000) / 2.0f);
        ASSERT_FLOAT_EQ(b.r[i], (-3000 - 6000) / 2.0f);
    }
}

TEST(VstPlugin, NonFiniteOutputLeavesAsSilenceAndLongTextsAreCut) {
    VstPlugin p(44100);
    p.load(pluginPath("gain"));
    p.setParameter(2, 1.0);  // poison: NaN first on the left, infinity last on the right
    Block b(100, 500, 500);
    p.processChain(100, 120, 100, b.pair());
    EXPECT_EQ(b.l[0], 0);
    EXPECT_EQ(b.r[99], 0);
    EXPECT_EQ(b.l[1], 500);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(std::isfinite(b.l[i]) && std::isfinite(b.r[i]));

    // The plug-in writes 150 bytes into its name and label; the host keeps 31 of them.
    const std::string name = p.getParameterName(1), label = p.getParameterLabel(1);
    EXPECT_EQ(name.size(), 31u);
    EXPECT_EQ(name, "A parameter name far longer tha");
    EXPECT_EQ(label, name);
    EXPECT_EQ(p.getParameterName(0), "Gain");
    EXPECT_EQ(p.getParameterLabel(0), "%");
    p.setParameter(0, 0.25);
    EXPECT_EQ(p.getParameterDisplay(0), "50");
    EXPECT_EQ(p.getParameterCount(), 3);
}

// 2 inputs, 4 outputs: channels 2 and 3 share the scratch channel.
TEST_F(VstRecorder, ChannelArrayWithScratchAndAPluginThatGrowsIsPassedOver) {
    rec.reset();
    Block b(64, 300, -300);
    p.processChain(64, 120, 100, b.pair());
    EXPECT_EQ(b.l[5], 300);
    EXPECT_EQ(b.r[5], -300);
    EXPECT_EQ(processCalls(rec.log()).size(), 1u);
    rec.setOutputs(9);  // more than the array made at load
    p.processChain(64, 120, 100, b.pair());
    EXPECT_EQ(processCalls(rec.log()).size(), 1u);
    EXPECT_EQ(b.l[5], 300);
}

TEST(VstPlugin, EditorRectangleAndOpening) {
    VstPlugin gain(44100), recorder(44100);
    gain.load(pluginPath("gain"));
    recorder.load(pluginPath("recorder"));
    VstPlugin::EditorRect r;
    EXPECT_TRUE(gain.getEditorRect(r));  // the plug-in answers all zeros
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 800);
    EXPECT_EQ(r.bottom, 600);
    EXPECT_FALSE(recorder.getEditorRect(r));  // no editor
    EXPECT_EQ(r.right, 0);
    void* handle = dlopen(pluginPath("gain").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle);
    auto editorParent = reinterpret_cast<void* (*)()>(dlsym(handle, "gainEditorParent"));
    ASSERT_TRUE(editorParent);
    gain.openEditor(nullptr);
    EXPECT_FALSE(gain.isEditorOpen());
    void* const x11Window = reinterpret_cast<void*>(uintptr_t(0x2a00007));  // an X11 id, as passed
    gain.openEditor(x11Window);
    EXPECT_TRUE(gain.isEditorOpen());
    EXPECT_EQ(editorParent(), x11Window);
    gain.idleEditor();
    gain.unload();  // closes the editor first
    EXPECT_FALSE(gain.isEditorOpen());
    EXPECT_EQ(editorParent(), nullptr);
    dlclose(handle);
    int window = 0;
    recorder.openEditor(&window);
    EXPECT_FALSE(recorder.isEditorOpen());
}

TEST(VstPlugin, BrokenPluginsLeaveTheInstanceNotLoaded) {
    for (const char* name : {"no_entry", "wrong_magic", "null_entry", "missing"}) {
        SCOPED_TRACE(name);
        VstPlugin p(44100);
        p.load(pluginPath(name));
        EXPECT_FALSE(p.isLoaded());
        EXPECT_EQ(p.getEffectName(), " ");
        EXPECT_EQ(p.getParameterName(0), "Wet/Dry");
        EXPECT_EQ(p.getParameterLabel(0), " ");
        EXPECT_EQ(p.getParameterCount(), 0);
        EXPECT_EQ(p.getProgram(), 0);
        EXPECT_EQ(p.getProgramName(0), "");
        Block b(32, 10, 10);
        p.processChain(32, 120, 100, b.pair());
        EXPECT_EQ(b.l[0], 10);
    }
    // A broken load after a good one leaves nothing of the good one.
    VstPlugin p(44100);
    p.load(pluginPath("gain"));
    p.load(pluginPath("wrong_magic"));
    EXPECT_FALSE(p.isLoaded());
    EXPECT_EQ(p.getProgramName(0), "");
}

TEST(VstPlugin, ClassObjectKindParametersAndSixteenBitRoundTrip) {
    void* handle = dlopen(pluginPath("classobject").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle);
    auto changes =
        reinterpret_cast<const std::vector<int>* (*)()>(dlsym(handle, "classObjectChanges"))();
    auto samplesPerBeat =
        reinterpret_cast<intptr_t (*)()>(dlsym(handle, "classObjectSamplesPerBeat"));
    auto released = reinterpret_cast<bool (*)()>(dlsym(handle, "classObjectReleased"));
    {
        VstPlugin p(44100);
        p.load(pluginPath("classobject"));
        ASSERT_TRUE(p.isLoaded());
        EXPECT_EQ(p.getEffectName(), "Class Object Test");
        EXPECT_EQ(programNames(p), std::vector<std::string>{"Default"});
        EXPECT_EQ(p.getProgram(), 0);
        ASSERT_EQ(p.getParameterCount(), 3);
        EXPECT_EQ(p.getParameterName(0), "Drive");
        EXPECT_EQ(p.getParameterName(2), "Reset");
        EXPECT_EQ(p.getParameterLabel(0), " ");
        EXPECT_FLOAT_EQ(p.getParameter(0), 0.5f);  // slider default 2048 / 4096
        EXPECT_FLOAT_EQ(p.getParameter(1), 1.0f);  // switch default
        EXPECT_FLOAT_EQ(p.getParameter(2), 0.0f);  // a button starts at 0
        EXPECT_EQ(p.getParameterDisplay(0), "2048.000");
        EXPECT_EQ(p.getParameterDisplay(1), " ");

        p.setParameter(0, 0.25);  // slider: 1024, then changed
        p.setParameter(1, 0.0);   // switch: nothing
        p.setParameter(2, 0.4);   // button below the half: nothing
        p.setParameter(2, 1.0);   // button: pressed and released
        EXPECT_EQ(*changes, (std::vector<int>{10, 1024, 12, 1, 12, 0}));
        EXPECT_FLOAT_EQ(p.getParameter(0), 0.25f);

        // Each float truncated toward zero and cut to its low 16 bits, then back.
        struct Case {
            float in;
            float out;
        } cases[] = {
            {0.4f, 0},          {-1.9f, -1},        {32767.9f, 32767},
            {40000.7f, -25536}, {-32769.5f, 32767}, {65536.0f, 0},
            {1e10f, -7168},     {std::nanf(""), 0}, {-32768.0f, -32768},
        };
        const int n = int(std::size(cases));
        Block b(n);
        for (int i = 0; i < n; ++i) {
            b.l[i] = cases[i].in;
            b.r[i] = -cases[i].in;
        }
        p.processChain(n, 140, 100, b.pair());
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(b.l[i], cases[i].out) << cases[i].in;
            EXPECT_EQ(b.r[i], float(int16_t(-int64_t(
                                  std::isnan(cases[i].in) ? 0 : std::trunc(double(cases[i].in))))))
                << -cases[i].in;
        }
        EXPECT_EQ(samplesPerBeat(), 18900);  // 60 / 140 x 44100
    }
    EXPECT_TRUE(released());
    dlclose(handle);
}

TEST(VstPlugin, ChainedInstancesTakeTheFallbackTempoOnwards) {
    RecorderAccess rec;
    ASSERT_TRUE(rec.ok());
    VstPlugin first(44100), second(44100);
    first.setNext(&second);
    second.load(pluginPath("recorder"));
    first.setParameter(VstPlugin::kParamMinimumConfidence, 50);
    first.setParameter(VstPlugin::kParamFallbackTempo, 90);
    rec.reset();
    process(first, 64, 125, 20);  // the first, not loaded, still decides the tempo after it
    auto calls = processCalls(rec.log());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tempo, 90);
}

// Sixteen instances fill the table; a seventeenth still loads and processes, but its
// plug-in's requests after load find no instance and get neutral answers, until a slot frees.
TEST(VstPlugin, TheInstanceTableHoldsSixteen) {
    RecorderAccess rec;
    ASSERT_TRUE(rec.ok());
    std::vector<std::unique_ptr<VstPlugin>> full;
    for (int i = 0; i < VstPlugin::kInstanceTableSize; ++i)
        full.push_back(std::make_unique<VstPlugin>(44100));
    auto lastProcess = [&](VstPlugin& p) {
        rec.reset();
        process(p, 64, 125);
        auto calls = processCalls(rec.log());
        return calls.empty() ? RecordedCall{} : calls.back();
    };
    VstPlugin outside(44100);
    outside.load(pluginPath("recorder"));
    ASSERT_TRUE(outside.isLoaded());
    RecordedCall c = lastProcess(outside);
    EXPECT_EQ(c.frames, 64);
    EXPECT_EQ(c.tempoAt, 0);
    EXPECT_EQ(c.timeFlags, 0);  // no time information at all

    full.pop_back();
    VstPlugin inside(44100);
    inside.load(pluginPath("recorder"));
    c = lastProcess(inside);
    EXPECT_EQ(c.tempoAt, 1250000);
    EXPECT_EQ(c.tempo, 125);
}

TEST(VstPlugin, FormatVstValue) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.500000"},        {-0.25f, "-0.25000"},     {100.0f, "100.0000"},
        {12345.5f, "12345.50"},    {1234567.0f, "1234567"},  {12345678.0f, "12345678"},
        {-9999999.0f, "-9999999"}, {1e8f, "Huge!"},          {-1e7f, "Huge!"},
        {std::nanf(""), "Huge!"},  {9.9999999f, "10.00000"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatVstValue(c.value), c.text) << c.value;
}

}  // namespace
