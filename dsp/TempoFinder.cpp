#include "dsp/TempoFinder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

namespace {
// The bands the onset signal weighs alike: kick and bass, snare bodies and chords, hats
// and cymbals. Above the last edge a spectrum holds little but noise and hiss.
constexpr double kBandEdgesHz[] = {200, 2500, 11000};
// The spectrum is read in sixths of an octave, about what the ear tells apart: finer bins
// add work, not onsets.
constexpr double kSubbandRatio = 1.1225;  // 2^(1/6)
// The onset signal's baseline follows the signal over half a second, long enough to leave
// a beat's peak standing and short enough to follow a break or a build-up.
constexpr double kBaselineMs = 500;
// Beat periods considered: tempos from 50 to 220 BPM, beyond the 60 to 200 of dance music
// by a margin; slower and faster pulses are bars and subdivisions.
constexpr double kSlowestBpm = 50;
constexpr double kFastestBpm = 220;
// Tapped tempos gather around 120 BPM, an octave either way: of two pulses that score
// alike, the one nearer is the beat, the other a bar or a subdivision of it.
constexpr double kCentreBpm = 120;
constexpr double kSpreadOctaves = 1;
// The step between tempos scored: half a percent, a quarter of what a mis-read could be.
constexpr double kTempoStep = 1.005;
// Repeats one to four periods later are scored; four beats are a bar of 4/4 and more than
// a bar of 3/4 or 6/8, so no meter's bar alone decides.
constexpr int kRepeats = 4;
// A played tempo moves: a repeat counts where it lies within 2 % of the period's multiple.
constexpr double kRepeatTolerance = 0.02;
// Harmonics of a period weighed when choosing it: the period, its halves and its thirds,
// so that neither a binary nor a ternary subdivision of the beat is favoured.
constexpr int kChoiceHarmonics = 3;
// Harmonics of the beat in the exact fit: the beat, its eighths, triplets and sixteenths,
// each narrower than the one before.
constexpr int kHarmonics = 4;
// Before six seconds are heard, four repeats of the slowest beat (4.8 s) hardly fit in them.
constexpr double kFirstEstimateMs = 6000;
// Once estimated, again after the signal has grown by a tenth (and at least two seconds):
// the work stays within ten times that of one estimate over the whole track, and the last
// estimate misses at most a tenth of it.
constexpr double kGrowth = 0.1;
constexpr double kLeastGrowthMs = 2000;
// A tempo this share outside the DJ's range is in it (80 read as 79.99 stays).
constexpr double kRangeMargin = 0.02;
// Below this strength there is no steady pulse: the generated grooves, played or not,
// reach 0.6 and more, noise of twenty seconds a few hundredths.
constexpr double kLeastPulse = 0.2;
// Noise correlates with itself by chance, about one over the square root of the frames
// heard in each band: a pulse stands four times that above it, summed over the bands.
constexpr double kChanceMargin = 4;
// A band holds notes when its level changes seldom but by much: notes start and stop,
// between them the level holds or dies away. The peakedness (kurtosis) of the band's
// frame-to-frame changes tells it: noise gives 3, a held tone's window ripple less, the
// drums of the generated grooves and a tone burst of 60 ms on every beat 8 and more. A
// track where no band holds notes has no beat, whatever repeats in it.
constexpr double kLeastPeakedness = 6;
// A change counts up to this much (about 9 dB a frame), and the largest few changes of a
// band (kSetAside) not at all: a sound starting or stopping, or a held tone giving way to
// another, spreads over a frame or two and is no pattern of notes.
constexpr double kLargestChange = 1;
// The metre: of the pulses a track holds (its fastest notes, its beat, its bar), binary
// meters group the fastest notes in twos and 6/8 in threes, and a bar of 3/4 is three
// beats. A best pulse two or three of another apart can be the wrong level of the metre,
// so the beat is taken from its fastest notes: the level below a pulse is its half or its
// third, whichever repeats better, while that stands above chance (kChanceMargin); the
// beat then groups the fastest notes in twos or in threes, whichever the signal repeats on
// more clearly. Notes closer than this are flams and rolls, not a level of the metre, and
// an onset's own rise spans a few frames.
constexpr double kShortestNoteMs = 80;
// The metre moves the beat only to a pulse the music holds about as strongly: one scoring
// under half the best is not what a listener taps.
constexpr double kLeastMetreShare = 0.5;
// The exact fit searches this far around the scored period, in share of the period
// (the coarse step and a repeat's tolerance leave it within this).
constexpr double kFitRange = 0.012;
// A fit made before lies within a few steps of the new one: the signal grew by a tenth.
constexpr double kTrackingSteps = 4;
// A frame spacing that changes by more than this share (the analyser was reconfigured)
// starts the signal over.
constexpr double kHopTolerance = 0.01;
}  // namespace

TempoFinder::TempoFinder()
    : envelope(new float[kCapacity]),
      previous(new float[kMaximumBins]),
      summed(new double[kMaximumLag + 1]),
      windowed(new double[kMaximumLag + 1]) {
    for (int b = 0; b < kBands; ++b) {
        recent[b].reset(new float[2 * (kMaximumLag + 1)]);
        products[b].reset(new float[kMaximumLag + 1]);
    }
    reset();
}

TempoFinder::~TempoFinder() = default;

void TempoFinder::reset() {
    std::fill(envelope.get(), envelope.get() + kCapacity, 0.0f);
    std::fill(previous.get(), previous.get() + kMaximumBins, 0.0f);
    for (int b = 0; b < kBands; ++b) {
        std::fill(recent[b].get(), recent[b].get() + 2 * (kMaximumLag + 1), 0.0f);
        std::fill(products[b].get(), products[b].get() + kMaximumLag + 1, 0.0f);
        baseline[b] = bandSum[b] = changeSquares[b] = changeFourths[b] = 0;
        std::fill(std::begin(largestFourths[b]), std::end(largestFourths[b]), 0.0);
    }
    lags = 0;
    struck = 0;
    previousBins = 0;
    frames = 0;
    lastTime = 0;
    hop = 0;
    estimatedAt = 0;
    fitted = 0;
    pulse = 0;
    found = 0;
}

void TempoFinder::addFrame(const float* power, int bins, double binHz, double t) {
    bins = std::min(bins, kMaximumBins);
    if (previousBins > 0) {
        const double dt = t - lastTime;
        if (hop == 0) {
            hop = dt;
            lags = std::min<int>(
                kMaximumLag,
                int(std::ceil(kRepeats * (1 + kRepeatTolerance) * 60000 / kSlowestBpm / hop)) + 2);
        } else if (!(std::fabs(dt - hop) <= kHopTolerance * hop) || bins != previousBins) {
            reset();
        }
    }
    double rise[kBands] = {}, fall[kBands] = {};
    int count[kBands] = {};
    int sub = 0;
    for (int b = 1, band = 0; b < bins && band < kBands; ++sub) {
        // A sixth of an octave (one bin at least), not across a band's edge.
        const int edge = int(std::ceil(kBandEdgesHz[band] / binHz));
        if (edge <= b) {  // a band narrower than a bin (a very high sample rate)
            ++band;
            continue;
        }
        const int end = std::min({bins, edge, std::max(b + 1, int(b * kSubbandRatio))});
        float total = 0;
        for (int i = b; i < end; ++i) total += std::max(0.0f, power[i]);
        // log1p: quiet bands (noise) stay near linear and add little; loud ones compress,
        // so a hat's rise counts beside a kick's.
        const float level = std::log1p(std::sqrt(total / float(end - b)));
        if (previousBins > 0) {
            rise[band] += std::max(0.0f, level - previous[sub]);
            fall[band] += std::max(0.0f, previous[sub] - level);
        }
        ++count[band];
        previous[sub] = level;
        b = end;
        if (b >= edge) ++band;
    }
    const bool first = previousBins == 0;
    previousBins = bins;
    lastTime = t;
    if (first) return;

    const double keep = std::exp(-hop / kBaselineMs);
    const int64_t n = frames++;
    const int at = int(n & kMaximumLag);
    const int reach = int(std::min<int64_t>(lags, n));
    double onset = 0;
    for (int b = 0; b < kBands; ++b) {
        const double r = count[b] > 0 ? rise[b] / count[b] : 0;
        const double down = count[b] > 0 ? fall[b] / count[b] : 0;
        const double change = std::clamp(r - down, -kLargestChange, kLargestChange);
        const double fourth = std::pow(change, 4);
        changeSquares[b] += change * change;
        changeFourths[b] += fourth;
        // The largest fourth powers, in falling order.
        double* top = largestFourths[b];
        if (fourth > top[kSetAside - 1]) {
            int i = kSetAside - 1;
            for (; i > 0 && top[i - 1] < fourth; --i) top[i] = top[i - 1];
            top[i] = fourth;
        }
        const double value = std::max(0.0, r - baseline[b]);
        baseline[b] = baseline[b] * keep + r * (1 - keep);
        onset += value;
        bandSum[b] += value;
        // The history runs backwards and is kept twice over, so the frames `lag` back from
        // here lie in one forward run.
        float* history = recent[b].get();
        const int slot = kMaximumLag - at;
        history[slot] = history[slot + kMaximumLag + 1] = float(value);
        if (value == 0) continue;  // most frames lie between onsets
        const float* back = history + slot;
        float* p = products[b].get();
        const float v = float(value);
        for (int l = 0; l <= reach; ++l) p[l] += v * back[l];
    }
    envelope[n & (kCapacity - 1)] = float(onset);
}

void TempoFinder::update(double minimumBpm, double maximumBpm) {
    if (hop <= 0 || frames * hop < kFirstEstimateMs) return;
    if (estimatedAt > 0 &&
        frames < estimatedAt + std::max(kLeastGrowthMs / hop, kGrowth * double(estimatedAt)))
        return;
    estimatedAt = frames;
    struck = 0;
    for (int b = 0; b < kBands; ++b) {
        const double n = double(frames);
        const double fourths =
            changeFourths[b] -
            std::accumulate(std::begin(largestFourths[b]), std::end(largestFourths[b]), 0.0);
        const double variance = changeSquares[b] / n;
        struck += variance > 0 && fourths / n > kLeastPeakedness * variance * variance;
    }
    // Each band's covariance over its variance, summed.
    std::fill(summed.get(), summed.get() + kMaximumLag + 1, 0.0);
    const int reach = int(std::min<int64_t>(lags, frames - 1));
    for (int b = 0; b < kBands; ++b) {
        const double m = bandSum[b] / double(frames);
        const double variance = products[b][0] / double(frames) - m * m;
        if (!(variance > 0)) continue;
        for (int l = 0; l <= reach; ++l)
            summed[l] += (products[b][l] / double(frames - l) - m * m) / variance;
    }
    windowed[0] = summed[0];
    for (int l = 1; l <= reach; ++l)
        windowed[l] = summed[l] * (1 + std::cos(M_PI * l / (reach + 1)));
    estimate(minimumBpm, maximumBpm);
}

// The best correlation within a repeat's tolerance of a lag.
double TempoFinder::repeatAt(double lag) const {
    const double reach = std::max(1.0, kRepeatTolerance * lag);
    double best = correlation(lag);
    for (int l = int(std::ceil(lag - reach)); l <= int(lag + reach); ++l)
        best = std::max(best, correlation(l));
    return best;
}

// The same for the bands' onsets summed: unlike each band alone it hears a kick between two
// hats as a note halfway.
double TempoFinder::envelopeRepeat(double lag, double mean, double variance) const {
    const int64_t kept = std::min<int64_t>(frames, kCapacity);
    const int64_t from = frames - kept;
    const double reach = std::max(1.0, kRepeatTolerance * lag);
    double best = -1;
    for (int l = std::max(1, int(std::ceil(lag - reach))); l <= int(lag + reach) && l < kept; ++l) {
        double sum = 0;
        for (int64_t i = l; i < kept; ++i)
            sum += double(envelopeAt(from + i)) * double(envelopeAt(from + i - l));
        best = std::max(best, (sum / double(kept - l) - mean * mean) / variance);
    }
    return best;
}

double TempoFinder::correlation(double lag) const {
    const int reach = int(std::min<int64_t>(lags, frames - 1));
    auto at = [&](int l) { return l < 0 || l > reach ? 0.0 : summed[l]; };
    const int whole = int(lag);
    const double part = lag - whole;
    return at(whole) * (1 - part) + at(whole + 1) * part;
}

// How well the bands repeat one to four periods later: the best correlation within the
// tolerance of each multiple.
double TempoFinder::combScore(double period) const {
    double total = 0;
    for (int k = 1; k <= kRepeats; ++k) total += repeatAt(k * period);
    return total / kRepeats;
}

// The bands' power at the first harmonics of a period, from their correlation (a Hann
// lag window over the lags kept): broad lines, so a period a step off still meets its
// own.
double TempoFinder::harmonicPower(double period) const {
    const int reach = int(std::min<int64_t>(lags, frames - 1));
    double total = 0;
    for (int h = 1; h <= kChoiceHarmonics; ++h) {
        const double w = 2 * M_PI * h / period;
        // cos(w l) by the recurrence cos((l+1)w) = 2 cos(w) cos(l w) - cos((l-1)w).
        const double c1 = std::cos(w);
        double previousCos = 1, currentCos = c1;
        double p = windowed[0];
        for (int l = 1; l <= reach; ++l) {
            p += windowed[l] * currentCos;
            const double next = 2 * c1 * currentCos - previousCos;
            previousCos = currentCos;
            currentCos = next;
        }
        total += std::max(0.0, p);
    }
    return total;
}

// The power of the whole kept signal at the period's first harmonics: every onset counts
// by its phase against the beats of that period.
double TempoFinder::fit(double period, int harmonics) const {
    const int64_t kept = std::min<int64_t>(frames, kCapacity);
    const int64_t from = frames - kept;
    double total = 0;
    for (int h = 1; h <= harmonics; ++h) {
        const double w = 2 * M_PI * h / period;
        std::complex<double> acc = 0;
        // The rotation is restarted from an exact phase every block, so rounding does not
        // build up over a long track.
        constexpr int kBlock = 1024;
        for (int64_t start = 0; start < kept; start += kBlock) {
            std::complex<double> z = std::polar(1.0, -w * double(start));
            const std::complex<double> step = std::polar(1.0, -w);
            const int64_t end = std::min<int64_t>(kept, start + kBlock);
            for (int64_t i = start; i < end; ++i) {
                acc += double(envelopeAt(from + i)) * z;
                z *= step;
            }
        }
        total += std::norm(acc);
    }
    return total;
}

void TempoFinder::estimate(double minimumBpm, double maximumBpm) {
    if (struck == 0) {
        pulse = found = 0;
        return;
    }
    // Score every period: both the repeats and the harmonics must be strong.
    Candidate best{0, 0};
    constexpr int kMaxCandidates = 512;
    Candidate scored[kMaxCandidates];
    int n = 0;
    for (double bpm = kSlowestBpm; bpm <= kFastestBpm && n < kMaxCandidates; bpm *= kTempoStep) {
        const double period = 60000 / bpm / hop;
        const double octaves = std::log2(bpm / kCentreBpm);
        const double score = std::max(0.0, combScore(period)) * harmonicPower(period) *
                             std::exp(-0.5 * octaves * octaves / (kSpreadOctaves * kSpreadOctaves));
        scored[n++] = {bpm, score};
    }
    // The best peak, then the beat of its metre.
    for (int i = 1; i + 1 < n; ++i)
        if (isPeak(scored, i) && scored[i].score > best.score) best = scored[i];
    if (best.score > 0) best = beatOf(best, scored, n);
    pulse = best.score > 0 ? combScore(60000 / best.bpm / hop) : 0;
    const double chance = kChanceMargin * kBands / std::sqrt(double(frames));
    if (!(pulse >= std::max(kLeastPulse, chance))) {
        found = 0;
        return;
    }
    // The pulse found stands where the range allows it; otherwise its octave nearest the
    // range (a DJ's range decides between half and double, as for any other tempo).
    const double low = minimumBpm * (1 - kRangeMargin), high = maximumBpm * (1 + kRangeMargin);
    double chosen = best.bpm;
    while (chosen < low && chosen * 2 <= high) chosen *= 2;
    while (chosen > high && chosen / 2 >= low) chosen /= 2;
    const double scale = chosen / best.bpm;

    // The exact period. From the coarse one: first the beat's own line over the search
    // range, in steps of a quarter of its width (one period over the span of the signal),
    // then the first harmonics together, whose lines are narrower, within one step of the
    // best. From a fit of the same pulse before (the signal has grown since): the
    // harmonics alone, near it.
    const double period = 60000 / best.bpm / hop;
    const double beats = double(std::min<int64_t>(frames, kCapacity)) / period;
    const double fine = 1 / (4 * kHarmonics * beats);
    double exact;
    if (fitted > 0 && std::fabs(fitted / period - 1) < kFitRange) {
        exact = search(fitted, kTrackingSteps * fine, fine, kHarmonics);
    } else {
        const double coarse = search(period, kFitRange, 1 / (4 * beats), 1);
        exact = search(coarse, 4 * fine, fine, kHarmonics);
    }
    fitted = exact;
    found = 60000 / (exact * hop) * scale;
}

// The beat of the metre the best pulse belongs to (see kShortestNoteMs): the best pulse
// itself, or the best scored one of the family (its octaves) the fastest notes group into.
TempoFinder::Candidate TempoFinder::beatOf(Candidate best, const Candidate* scored, int n) const {
    const int64_t kept = std::min<int64_t>(frames, kCapacity);
    double mean = 0, squares = 0;
    for (int64_t i = frames - kept; i < frames; ++i) {
        mean += envelopeAt(i);
        squares += double(envelopeAt(i)) * envelopeAt(i);
    }
    mean /= double(kept);
    const double variance = squares / double(kept) - mean * mean;
    const double chance = kChanceMargin / std::sqrt(double(frames));
    // Down to the fastest notes.
    double notes = 60000 / best.bpm / hop;
    for (;;) {
        double below = 0, strongest = chance;
        for (int d : {2, 3}) {
            const double q = notes / d;
            if (q * hop < kShortestNoteMs) continue;
            double strength = repeatAt(q);
            if (variance > 0) strength = std::max(strength, envelopeRepeat(q, mean, variance));
            if (strength >= strongest) {
                strongest = strength;
                below = q;
            }
        }
        if (below == 0) break;
        notes = below;
    }
    // Twos or threes: the group and the bar above it (two or three groups) repeat, scored
    // the same way; within chance of each other, the metre says nothing.
    const double twos = repeatAt(2 * notes) + std::max(repeatAt(4 * notes), repeatAt(6 * notes));
    const double threes = repeatAt(3 * notes) + std::max(repeatAt(6 * notes), repeatAt(9 * notes));
    if (std::fabs(twos - threes) <= kChanceMargin * kBands / std::sqrt(double(frames))) return best;
    const double group = (threes > twos ? 3 : 2) * notes;
    auto inFamily = [&](double bpm) {
        const double octaves = std::log2(60000 / bpm / hop / group);
        return std::fabs(octaves - std::round(octaves)) < std::log2(1 + kRepeatTolerance);
    };
    if (inFamily(best.bpm)) return best;
    Candidate chosen{0, 0};
    for (int i = 1; i + 1 < n; ++i)
        if (isPeak(scored, i) && inFamily(scored[i].bpm) && scored[i].score > chosen.score)
            chosen = scored[i];
    return chosen.score >= kLeastMetreShare * best.score ? chosen : best;
}

// The period of greatest power within range (share of the centre) of the centre, in steps
// (share of the centre), then a parabola through the best step and its neighbours.
double TempoFinder::search(double centre, double range, double step, int harmonics) const {
    double bestPeriod = centre, bestPower = -1;
    for (double p = centre * (1 - range); p <= centre * (1 + range); p += centre * step) {
        const double power = fit(p, harmonics);
        if (power > bestPower) {
            bestPower = power;
            bestPeriod = p;
        }
    }
    const double before = fit(bestPeriod - centre * step, harmonics);
    const double after = fit(bestPeriod + centre * step, harmonics);
    const double d = before - 2 * bestPower + after;
    if (d < 0) bestPeriod += centre * step * 0.5 * (before - after) / d;
    return bestPeriod;
}
