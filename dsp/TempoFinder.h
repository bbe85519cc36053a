#pragma once
// The tempo of a whole track from its onsets, whatever the groove.
//
// Every spectrum frame adds one value to an onset signal per band (bass, middle, top): the
// rise of the band's log spectrum less its recent mean. Each band's autocorrelation is
// kept up to date as frames come in; a band is compared with itself only, since how one
// voice sits against another (a kick half a beat from a hat) says little about the beat,
// and each band counts alike however loud it is. From time to time
// (more rarely as the track grows) the finder:
// - looks for notes: a band holds them when its level changes seldom but by much; where no
//   band does (silence, held tones, noise) there is no beat and it stops there;
// - scores every beat period between 50 and 220 BPM by how well the signal repeats one
//   to four periods later (which favours slow periods: a bar repeats best of all) times
//   the power of the signal's first three harmonics of that period (which favours fast
//   ones: eighth notes have the strongest lines) times a weight for how near the tempo
//   lies to where tapped tempos gather. Only the beat is strong on all three.
// - checks the best period against the metre: a bar of 3/4 or the eighths of a 6/8 can
//   outscore the beat, three of them or a third of it; the beat groups the fastest notes
//   in twos or in threes, as the signal repeats, and where that places it in another
//   family of octaves, the best pulse of that family is the beat;
// - takes the octave of the beat that the range of tempos allows, and
// - pins the tempo down over the whole signal kept: the period whose harmonics hold the
//   most power, so every onset of every beat counts by its phase.
//
// Threads: one feeding thread (the owner's); nothing allocates after construction.
#include <cstdint>
#include <memory>

class TempoFinder {
public:
    // Frames of onset signal kept for the exact fit: over 12 minutes at 11.6 ms a frame.
    static constexpr int kCapacity = 1 << 16;
    // The widest spectrum read (bins); the rest of a larger one is left out.
    static constexpr int kMaximumBins = 4096;

    TempoFinder();
    ~TempoFinder();
    TempoFinder(const TempoFinder&) = delete;
    TempoFinder& operator=(const TempoFinder&) = delete;

    void reset();
    // One frame: `bins` power values from 0 Hz up in steps of binHz, at frame time t (ms).
    void addFrame(const float* power, int bins, double binHz, double t);
    // Estimates again once the signal has grown enough since the last time; the tempo
    // comes out within minimumBpm..maximumBpm where one of its octaves lies there.
    void update(double minimumBpm, double maximumBpm);
    // The tempo found, 0 before enough of the track was heard or for a track without a
    // steady pulse.
    double tempo() const { return found; }
    // How well the bands repeat on the beats of the period found: the sum over the bands
    // of their correlation a beat to four beats on (0 for noise, up to 3).
    double strength() const { return pulse; }
    // True once an estimate found no band that holds notes (silence, held tones, noise):
    // such a track has no beat to find, whatever repeats in it; tempo() is 0 then.
    bool heardNoNotes() const { return estimatedAt > 0 && struck == 0; }

private:
    static constexpr int kBands = 3;
    static constexpr int kMaximumLag = 2047;  // frames; a power of two less one

    struct Candidate {
        double bpm, score;
    };
    // A score still rising at either end of the periods scored belongs to a pulse outside
    // them: a peak has a neighbour on each side.
    static bool isPeak(const Candidate* scored, int i) {
        return scored[i].score >= scored[i - 1].score && scored[i].score > scored[i + 1].score;
    }

    void estimate(double minimumBpm, double maximumBpm);
    Candidate beatOf(Candidate best, const Candidate* scored, int n) const;
    // The bands' correlations summed, at a whole lag; between whole lags linearly.
    double correlation(double lag) const;
    double repeatAt(double lag) const;
    double envelopeRepeat(double lag, double mean, double variance) const;
    double combScore(double period) const;
    double harmonicPower(double period) const;
    double fit(double period, int harmonics) const;
    double search(double centre, double range, double step, int harmonics) const;
    float envelopeAt(int64_t frame) const { return envelope[frame & (kCapacity - 1)]; }

    std::unique_ptr<float[]> envelope;  // the bands' onsets summed, for the exact fit
    std::unique_ptr<float[]> previous;  // last frame's log spectrum
    // Per band: its recent onsets and the sums of x[n] x[n - lag] for every lag kept.
    std::unique_ptr<float[]> recent[kBands];
    std::unique_ptr<float[]> products[kBands];
    std::unique_ptr<double[]> summed;    // correlation(lag) for whole lags, per estimate
    std::unique_ptr<double[]> windowed;  // the same, twice, under the lag window
    double baseline[kBands] = {}, bandSum[kBands] = {};
    // Per band, the sums of the squares and fourth powers of its level's changes, and the
    // largest fourth powers, left out of the sum's judgement (see kLeastPeakedness).
    static constexpr int kSetAside = 8;
    double changeSquares[kBands] = {}, changeFourths[kBands] = {};
    double largestFourths[kBands][kSetAside] = {};
    int struck = 0;  // the bands that held notes at the last estimate
    int lags = 0;
    int previousBins = 0;
    int64_t frames = 0;
    double lastTime = 0;
    double hop = 0;  // ms per frame
    int64_t estimatedAt = 0;
    double fitted = 0;  // the last exact period (frames)
    double pulse = 0;
    double found = 0;
};
