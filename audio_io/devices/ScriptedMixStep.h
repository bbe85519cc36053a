#pragma once
// A scripted stand-in for the engine's mixer step, with its call shape: tones on the
// buses, the cue and the decks, inputs looped back onto a bus or collected, the cue
// handed to the linked device, inputs forwarded to their devices, and optional extra
// work per deck for benchmarks. Used by the device tests and the virtual device until
// the engine's step is installed.
#include <atomic>
#include <mutex>
#include <cstdint>

class CorvaneAudioDevice;

class ScriptedMixStep {
public:
    // amplitude on the 16-bit scale; frequency 0 gives a constant (DC) of amplitude.
    struct Tone {
        double frequency = 0;
        double amplitude = 0;
    };
    static constexpr int kMaxDevices = 8;
    static constexpr int kScratchFrames = 32768;

    ScriptedMixStep();
    ~ScriptedMixStep();
    ScriptedMixStep(const ScriptedMixStep&) = delete;
    ScriptedMixStep& operator=(const ScriptedMixStep&) = delete;

    // Makes mixDeviceBuffer run this step (null: back to silence). Main thread.
    static void install(ScriptedMixStep* step);

    // Configure before the devices run.
    void setBusTone(int bus, Tone t) { busTones_[bus] = t; }
    void setCueTone(Tone t) { cueTone_ = t; }
    void setDeckTone(int deck, Tone t) { deckTones_[deck] = t; }
    // Frames of input `input` (captured or received) are added onto bus `bus`.
    void setInputLoopback(int input, int bus) { loopbackBus_[input] = bus; }
    // Frames of input `input` are appended here until capacity frames are collected.
    void setCaptureSink(int input, float* left, float* right, int capacity);
    // Extra filtering rounds per deck and frame, a stand-in for engine work.
    void setDeckWork(int rounds) { deckWork_ = rounds; }

    int64_t framesMixed() const { return frames_.load(); }
    int64_t capturedFrames(int input) const { return sinkCount_[input].load(); }
    // Waits (bounded) until at least `frames` frames were mixed in all.
    bool waitForFrames(int64_t frames, double timeoutMs);
    bool waitForCaptured(int input, int64_t frames, double timeoutMs);

    void run(CorvaneAudioDevice* d);

private:
    struct DeviceState {
        std::atomic<CorvaneAudioDevice*> device{nullptr};
        int64_t sampleIndex = 0;
        float* scratchLeft = nullptr;
        float* scratchRight = nullptr;
        float filterState[4] = {};
    };
    DeviceState* stateFor(CorvaneAudioDevice* d);
    void signalIfReached();

    Tone busTones_[3];
    Tone cueTone_;
    Tone deckTones_[4];
    int loopbackBus_[4] = {-1, -1, -1, -1};
    // Guards the sinks a test swaps while a device runs; the audio thread only tries it
    // and skips a block's copy when the test holds it.
    std::mutex sinkMutex_;
    float* sinkLeft_[4] = {};
    float* sinkRight_[4] = {};
    int sinkCapacity_[4] = {};
    std::atomic<int64_t> sinkCount_[4] = {};
    int deckWork_ = 0;
    DeviceState states_[kMaxDevices];
    std::atomic<int64_t> frames_{0};
    // Bumped after every block; waiters sleep on it with a futex, so the audio
    // thread wakes them without taking any lock.
    std::atomic<int32_t> progress_{0};
};
