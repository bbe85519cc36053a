#pragma once
// A reverberation of five stages in series on each stereo frame: three Schroeder all-pass
// diffusers, a filtered multi-tap delay for the early reflections and a filtered,
// cross-coupled feedback delay for the tail. Room size scales every delay; diffusion sets the
// early reflections' gain; brightness and damping cut the low and high shelves inside the
// stages; strength and wet-only set the wet and dry levels.
//
// Parameter ids: 0 room size, 1 strength (the wet level), 2 brightness, 3 damping, 4 feedback
// (stored only), 5 diffusion, 6 wet only.
//
// A room-size or diffusion change re-lays the taps. The rings of the new layout are made on the
// setting thread and handed to the audio thread, which swaps them in only once the wet level
// has faded to 0.01 or less, then lets it glide back; the rings it replaces go back to the
// setting thread to be freed. A ring is replaced (and starts empty) only when a tap needs a
// longer one; otherwise the new taps read the existing history. When a ring of the new layout
// cannot be allocated, or a delay would not fit an int, the current layout and room size stay.
//
// Threads: created on the UI thread; the setters come from the UI, MIDI and HID threads (a
// mutex of their own serialises the layout planning; the audio thread never takes it); process
// runs on the audio thread and never allocates, frees, locks or logs.
#include <atomic>
#include <memory>
#include <mutex>

#include "dsp/CircularBuffer.h"
#include "dsp/VolumeRamp.h"
#include "dsp/filter.h"

class Reverb {
public:
    static constexpr int kStages = 5;
    static constexpr int kMaxTaps = 3;
    enum Mode { kFeedback = 0, kMultiTap = 1, kAllPass = 2 };

    explicit Reverb(double sampleRate);
    virtual ~Reverb();
    Reverb(const Reverb&) = delete;
    Reverb& operator=(const Reverb&) = delete;

    // Audio thread. One stereo frame in place.
    void process(float* left, float* right);
    // Audio thread. A block in place (pair[0] left, pair[1] right): the frames' output within
    // float rounding (settled shelves run in their block form), the settings read once per
    // block: stage after stage over up to kChunk frames, each stage in runs as long as its
    // taps reach behind the run, frame by frame while its shelves glide. A waiting re-layout
    // cuts the block at the frame whose wet level has faded, which takes the new layout.
    void process(float* const* pair, int frames);
    static constexpr int kChunk = 128;
    void setParameter(int id, double value);
    // Audio thread: the running state (rings, filters, held samples) back to silence,
    // without allocating; the settings stay.
    void clearState();
    double getParameter(int id) const;
    // Takes effect at the next room-size or diffusion change.
    void setSampleRate(double rate);

    // The live layout, for tests and probes while no audio thread runs.
    int tapDelay(int stage, int tap, int channel) const;
    int ringFrames(int stage) const;
    double getWetLevel() const { return wetLevel.getCurrent(); }
    bool isRebuildPending() const { return rebuildPending.load(std::memory_order_relaxed); }

protected:
    // A zeroed ring of `frames` frames, or null when it cannot be allocated.
    virtual std::unique_ptr<CircularBuffer> makeRing(int frames);

private:
    struct Tap {
        double delay[2] = {0, 0};
        float gain = 0;
    };
    struct StageLayout {
        Tap taps[kMaxTaps];
        int tapCount = 0;
        int mode = kAllPass;
        std::unique_ptr<CircularBuffer> ring;  // null: the stage keeps its ring
    };
    struct Layout {
        StageLayout stages[kStages];
        Layout* nextRetired = nullptr;
    };
    struct Stage {
        explicit Stage(double rate);
        Tap taps[kMaxTaps];
        int tapCount = 0;
        int mode = kAllPass;
        std::unique_ptr<CircularBuffer> ring;
        filter highShelf;
        filter lowShelf;
    };

    // Setting thread, under `planning`. The layout of these settings, its new rings allocated;
    // null when a ring cannot be allocated or a delay does not fit. plannedFrames follows.
    std::unique_ptr<Layout> planLayout(double roomSize, double diffusion);
    // Sets room size or diffusion to value and hands the new layout over; false (nothing
    // changed) when it cannot be built.
    bool replan(std::atomic<double>& setting, double value);
    // Audio thread (or the constructor). Takes over the layout's taps and rings; the layout
    // then holds the rings it replaced.
    void install(Layout& layout);
    void retire(Layout* layout);
    void freeRetired();
    void applyShelves();
    void applyLevels();
    static void stageFrame(Stage& stage, float& l, float& r);
    static void stageBlock(Stage& stage, float* l, float* r, int frames);
    // A block no longer than the stage's taps allow.
    static void stageRun(Stage& stage, float* l, float* r, int frames);
    static void addStageTaps(const Stage& stage, int extra, float* const* pair, int frames);
    void steadyBlock(float* l, float* r, int frames);

    std::atomic<double> sampleRate;
    std::atomic<double> roomSize{1};
    std::atomic<double> strength{0.5};
    std::atomic<double> diffusion{0.5};
    std::atomic<double> feedback{0};
    std::atomic<double> damping{0.5};
    std::atomic<double> brightness{0.5};
    std::atomic<double> wetOnly{0};
    VolumeRamp wetLevel;
    VolumeRamp dryLevel;
    std::unique_ptr<Stage> stages[kStages];
    std::atomic<bool> rebuildPending{false};

    std::mutex planning;
    int plannedFrames[kStages] = {};  // each stage's ring once every handed-over layout is in
    std::atomic<Layout*> pendingLayout{nullptr};
    std::atomic<Layout*> retiredLayouts{nullptr};  // a stack: pushed by audio, emptied by setters
};
