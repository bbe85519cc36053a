#pragma once
// Beat and tempo detection from the frames of a spectrum analyser (fft).
//
// Five low-frequency onset signals (the sum of the four lowest 16-band levels and the
// power of FFT bins 1 to 4) each drive two onset detectors, a peak-hold one and an
// adaptive-threshold one; their onsets go to ten beat lists, each of which looks for the
// longest chain of evenly spaced onsets. Every 500 ms of frame time the lists are
// weighed against each other into a BPM, a confidence and the time of the latest
// reliable beat. Two fallbacks can join in: a comb filter over the sample envelope and
// an average-magnitude-difference search per spectrum band. With the comb filter, a
// whole-track tempo finder hears every frame too; once it has heard enough, the tempo
// published is its own and the lists give the confidence and the beats. Where it hears no
// notes at all (silence, held tones, noise), no tempo is published, whatever the lists
// chain together.
//
// An evaluation runs when the feeding thread's allowance (TempoEvaluationAllowance) lets it:
// on the audio thread one that finds the block's allowance spent waits for the next time
// the detector is fed, sample or frame, and then weighs the tempo as at the frame it fell
// due.
//
// Threads: every input comes from the owning fft under its lock, on its feeding thread.
// The getters read single atomic words and may be called from any thread.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dsp/TempoFinder.h"

class BeatSink;

// One tempo hypothesis built from the onsets of one signal.
class bpm_beatlist {
public:
    static constexpr int kSize = 106;

    explicit bpm_beatlist(float threshold);
    virtual ~bpm_beatlist() = default;

    void reset();
    // One frame of the adaptive-threshold onset detector: value a, frame length dt (ms),
    // decays c (peak follower), d (peak release) and l (slow average), frame time t.
    void detectOnset(float a, float dt, float c, float d, double t, float l);
    void addBeat(float strength, double time);
    // Recomputes the BPM from the longest chain when beats were added since last time.
    void estimateTempo();
    void clearBeats();
    void setMinimumBpm(float bpm);
    void setMaximumBpm(float bpm);

    float bpm = 0;
    double lastChainedBeat = 0;
    float maximumBpm = 190;
    float minimumBpm = 80;
    double longestInterval = 750;
    double shortestInterval = 315;
    bool changed = false;
    double lastThresholdUpdate = 0;
    double lastAboveThreshold = 0;
    int hold = 0;
    float meanStrength = 0;
    float threshold;
    bool adaptive = true;
    float mix = 0.6f;
    float slowAverage = 0;
    float peakFollower = 0;
    int score = 0;
    double times[kSize] = {};
    double candidateTime = 0;
    float candidateStrength = 0;

private:
    float startThreshold;
};

// Fallback tempo: how well the sample envelope matches itself 8 and 16 beats back, for
// every tempo from 80 to 159.9 BPM in steps of 0.1.
class bpm_combfilter {
public:
    static constexpr int kPoints = 1801;
    static constexpr int kCandidates = 800;
    static constexpr double kMinimumBpm = 80;
    static constexpr double kStep = 0.1;
    static constexpr int kBeatsSpanned = 16;
    static constexpr int kPointsPerSecond = 150;

    explicit bpm_combfilter(double sampleRate);
    void setSampleRate(double sampleRate);
    void reset();
    void addSample(float sample);
    // addSample for `count` 16-bit samples, sample i at samples[i * stride].
    void addSamples(const int16_t* samples, int stride, int count);
    // addSample for `count` consecutive float samples.
    void addSamples(const float* samples, int count);
    // The best-scoring tempo; also updates the raw confidence from the runner-up.
    double bestTempo();
    // 0 until the envelope ring is full; then the raw confidence scaled up as more of
    // the track has been heard.
    double confidence();
    // The envelope ring in time order, oldest whole point first, into `out` (kPoints
    // values); false until the ring is full.
    bool envelopeInOrder(double* out) const;
    // How much an envelope laid out by envelopeInOrder differs from itself `lag` points
    // (fractional) back: the mean absolute difference over it; -1 for a lag it cannot hold.
    static double lagDifference(const double* inOrder, double lag);

private:
    template <typename Sample>
    void addSamplesOf(const Sample* samples, int stride, int count);
    double envelope[kPoints] = {};
    int writePosition = 0;
    int accumulated = 0;
    int samplesPerPoint = 294;
    bool ringFull = false;
    int64_t totalSamples = 0;
    double scores[kCandidates] = {};
    double rawConfidence = 0;
    double rate;
};

// Fallback tempo of one spectrum band: the lag between 105 and 222 points (12 ms each,
// four beats) over which a 30 s window differs least from itself.
class bpm_wavelist {
public:
    static constexpr int kPoints = 2501;
    static constexpr int kMinimumLag = 105;
    static constexpr int kMaximumLag = 222;
    static constexpr int kLags = kMaximumLag - kMinimumLag + 1;

    virtual ~bpm_wavelist() = default;
    void reset();
    void addValue(double t, float value);

    float resultBpm = 0;
    int score = -1;

private:
    int16_t points[kPoints] = {};
    int currentPoint = -1;
    double windowStart = 0;
    int sums[kLags] = {};
    int bestSum = -1;
    double bestBpm = 0;
    double meanLevel = 0;
};

// Pins a tempo down to a hundredth of a BPM: a least-squares line through the onsets
// that fall on the beats of a tempo already found, beat number against time. Onsets
// between the beats (off-beats, swung notes, ghosts) are left out.
class bpm_beatfit {
public:
    // Starts over on a new tempo; `anchor` (ms) is a beat of it, 0 for none known.
    void restart(double bpm, double anchor);
    void addOnset(double t);
    // The tempo being fitted (what restart was given), 0 before the first restart.
    double tempo() const { return reference > 0 ? 60000 / reference : 0; }
    // The fitted tempo once enough beats over a long enough stretch agree; else 0.
    double fitted() const;

private:
    void line(double& period, double& at) const;
    double reference = 0;  // ms per beat of the tempo being fitted
    double anchor = 0;
    int n = 0, rejected = 0, firstBeat = 0, lastBeat = 0;
    double meanK = 0, meanT = 0, ckk = 0, ckt = 0;
};

class bpm_detection {
public:
    static constexpr int kSignals = 5;
    static constexpr int kLists = 10;
    static constexpr int kWaveLists = 16;

    bpm_detection(float threshold, double sampleRate);
    virtual ~bpm_detection();
    bpm_detection(const bpm_detection&) = delete;
    bpm_detection& operator=(const bpm_detection&) = delete;

    // Feeding thread, per sample.
    void addSample(float sample);
    // The same for `count` 16-bit samples, sample i at samples[i * stride].
    void addSamples(const int16_t* samples, int stride, int count);
    // The same for `count` consecutive float samples.
    void addSamples(const float* samples, int count);
    // Feeding thread, per spectrum frame: power spectrum of `bins` bins (bin 0 is
    // overwritten with the low-band onset signal), the 16-band frame and its time in ms.
    void analyseFrame(float* power, int bins, const float* bands, double t);
    void reset();

    // Ids: 0 BPM, 1 confidence (at most 99), 2 beat counter, 3 last tick (ms), 4 reset
    // (set only), 5 comb filter and whole-track finder on, 6 wave lists on, 7 and 8 minimum and
    // maximum BPM of the beat lists (set only), 9 sample rate (set only), 10 debug file open (set
    // only).
    void setParameter(int id, double value);
    double getParameter(int id) const;

    float getBpm() const { return bpm.load(std::memory_order_relaxed); }
    // Uncapped, 0..299.
    float getConfidence() const { return confidence.load(std::memory_order_relaxed); }
    // Not owned; markers and fallback tempos go there. Null: nothing is reported.
    void setTrackData(BeatSink* sink) { trackData = sink; }
    bool isDebugFileOpen() const { return debugFile != nullptr; }

private:
    friend class BpmDetectionProbe;  // tests set a result and see the last evaluation
    // Runs the evaluation that is due, if the thread's allowance lets it.
    void evaluateWhenAllowed();
    void evaluateTempo(double t);
    void evaluate(double t);
    void storeBpm(float value, float newConfidence);
    // Publishes a tempo found by the lists or a fallback, after the candidate choice and,
    // once it is pinned down, the beat fit's value in its place.
    void adoptBpm(float value, float newConfidence);
    float chooseCandidate(float value) const;
    float refined(float value) const;

    double sampleRate;
    float fast[kSignals] = {}, slow[kSignals] = {}, peak[kSignals] = {};
    double peakTime[kSignals] = {};
    bpm_beatlist* lists[kLists];
    bpm_wavelist* waveLists[kWaveLists];
    bpm_combfilter comb;
    bpm_beatfit fit;
    TempoFinder finder;
    double beatTime = 0;
    double beatTimeReported = 0;
    float beatStrength = 0;
    double nextTick = 0;
    float listScores[kLists] = {};
    float listWeightedBpm[kLists] = {};
    std::atomic<bool> waveListsOn{false};
    std::atomic<bool> combOn{true};
    double lastFrameTime = 0;
    double lastEvaluation = 0;
    std::atomic<float> bpm{0};
    std::atomic<float> confidence{0};
    std::atomic<int> beatCounter{0};
    std::atomic<double> lastTick{0};
    FILE* debugFile = nullptr;
    BeatSink* trackData = nullptr;
};

// Where the detector's debug file goes: "bpm_test.csv" in this process's private temp
// folder (made on first use); empty when no such folder can be made.
std::string bpmDebugFilePath();
