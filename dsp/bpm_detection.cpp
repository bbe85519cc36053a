#include "dsp/bpm_detection.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/Files.h"
#include "dsp/BeatSink.h"
#include "dsp/TempoEvaluationAllowance.h"

namespace {
// Every decay is given for a 12 ms frame; a frame of another length raises it to dt/12.
constexpr float kFrameMs = 12;
// A frame length outside 0..200 ms (a jump, a first frame) counts as one normal frame.
constexpr float kLongestFrameMs = 200;
// Two intervals of a chain may differ by this many ms (about one and a half frames).
constexpr double kChainTolerance = 19;
constexpr double kMergeTolerance = 10;
constexpr double kEvaluationMs = 500;
// A list whose newest onset is this old has lost the track's beat.
constexpr double kStaleListMs = 30000;
constexpr float kMaximumConfidence = 299;
constexpr int kConfidenceShown = 99;
// The wave-list and comb tempos are believed only while the beat lists are this unsure.
constexpr float kWaveConfidence = 12;
constexpr float kCombConfidence = 16;
constexpr double kCombConfidenceNeeded = 2.7;
constexpr float kWaveFeedConfidence = 20;
// Ticks of the beat counter come this early, so a display shows the beat on time.
constexpr double kTickLeadMs = 160;
// Another candidate replaces a found tempo only when the envelope repeats clearly better
// on its beats: by this share of the found tempo's difference.
constexpr double kCandidateMargin = 0.85;
// The neighbours a chain or the comb settles on instead of the tempo: a dotted beat (2/3),
// three swung notes (4/3), a beat and a quarter, and the swung pair read as one beat.
constexpr double kCandidateRatios[] = {1.5, 0.75, 1.25, 2.0 / 3};
// A list's chain of this many beats puts its tempo among the candidates too.
constexpr int kCandidateChain = 6;
// A tempo within this share of the fitted one is the same tempo.
constexpr double kSameTempo = 0.02;
// An unsettled fit starts over when the tempo moves by more than this share.
constexpr double kRestartShare = 0.005;
// An onset this far (share of a beat) from the nearest beat of the line is an off-beat.
constexpr double kOnBeat = 0.1;
// The line stands once this many onsets over this many beats lie on it.
constexpr int kFitOnsets = 32;
constexpr int kFitBeats = 24;
constexpr int kLineOnsets = 8;
constexpr int kLineBeats = 8;

// Envelope lags of the comb candidates, in points: 16 and 8 beats back. They depend on
// the points per second only, not on the sample rate.
struct CombLags {
    int lag16[bpm_combfilter::kCandidates];
    int lag8[bpm_combfilter::kCandidates];
    CombLags() {
        for (int i = 0; i < bpm_combfilter::kCandidates; ++i) {
            const double tempo = bpm_combfilter::kMinimumBpm + bpm_combfilter::kStep * i;
            lag16[i] = static_cast<int>(60 / tempo * bpm_combfilter::kBeatsSpanned *
                                        bpm_combfilter::kPointsPerSecond);
            lag8[i] = lag16[i] / 2;
        }
    }
};
const CombLags kCombLags;
}  // namespace

// --- beat list ---------------------------------------------------------------------------

bpm_beatlist::bpm_beatlist(float startThreshold_)
    : threshold(startThreshold_), startThreshold(startThreshold_) {}

void bpm_beatlist::reset() {
    bpm = 0;
    lastChainedBeat = 0;
    changed = false;
    lastThresholdUpdate = 0;
    lastAboveThreshold = 0;
    hold = 0;
    meanStrength = 0;
    threshold = startThreshold;
    mix = 0.6f;
    slowAverage = 0;
    peakFollower = 0;
    score = 0;
    std::fill(std::begin(times), std::end(times), 0.0);
    candidateTime = 0;
    candidateStrength = 0;
}

void bpm_beatlist::clearBeats() {
    std::fill(std::begin(times), std::end(times), 0.0);
    score = 0;
}

void bpm_beatlist::setMinimumBpm(float value) {
    if (!(value > 0)) return;
    minimumBpm = value;
    longestInterval = 60000 / value;
}

void bpm_beatlist::setMaximumBpm(float value) {
    if (!(value > 0)) return;
    maximumBpm = value;
    shortestInterval = 60000 / value;
}

void bpm_beatlist::addBeat(float strength, double time) {
    meanStrength = meanStrength == 0 ? strength : 0.9f * meanStrength + 0.1f * strength;
    std::copy(times + 1, times + kSize, times);
    times[kSize - 1] = time;
    changed = true;
}

void bpm_beatlist::detectOnset(float a, float dt, float c, float d, double t, float l) {
    slowAverage = (1 - l) * a + l * slowAverage;
    if (a > peakFollower) {
        if (a > 2 * peakFollower && mix < 0.6f) mix = 0.6f;
        peakFollower = (1 - c) * a + c * peakFollower;
    }
    peakFollower *= d;
    if (adaptive && t - lastThresholdUpdate > 100) {
        threshold = (1 - mix) * slowAverage + mix * peakFollower;
        const double quiet = t - lastAboveThreshold;
        mix *= quiet > 1000 ? 0.95f : quiet < 100 ? 1.002f : 1.0006f;
        lastThresholdUpdate = t;
    }
    if (!(a > threshold) && hold <= 0) {
        if (candidateStrength > threshold) {
            addBeat(candidateStrength, candidateTime);
            candidateStrength = 0;
        }
        return;
    }
    if (a > threshold) lastAboveThreshold = t;
    if (hold > 0) --hold;
    if (a >= candidateStrength) {
        candidateStrength = a;
        candidateTime = t;
        hold = static_cast<int>(12.2f / dt);
    }
}

// Finds the longest chain of evenly spaced onsets. Intervals longer than the slowest
// tempo count as two beats (a missed onset), and an onset that falls between two beats
// of the chain is stepped over; the skip count keeps the chain's beat count right.
void bpm_beatlist::estimateTempo() {
    if (!changed) return;
    changed = false;
    const double* T = times;
    constexpr int kLast = kSize - 1;  // 105
    int best = 0;
    float result = 0;
    for (int s = 0; s < kSize - 5; ++s) {
        double I = T[s + 1] - T[s];
        int skips = 0;
        if (I > longestInterval) {
            I /= 2;
            skips = -1;
        }
        if (!(shortestInterval < I && I < longestInterval)) continue;
        int j = s + 1;
        while (j < kLast) {
            double I2 = T[j + 1] - T[j];
            int h = 0;
            if (I2 > longestInterval) {
                I2 /= 2;
                h = -1;
            }
            double D = I2 - I;
            if (D > kChainTolerance) break;
            if (D < -kChainTolerance) {
                // An extra onset in between: measure from j to the onsets after it.
                bool halving = false, ended = false;
                int merged = 0;
                double m = 0;
                for (int k = j + 2; k < kLast; ++k) {
                    m = T[k] - T[j];
                    if (halving) m /= 2;
                    if (m > longestInterval) {
                        if (halving) {
                            ended = true;
                            break;
                        }
                        halving = true;
                        m /= 2;
                        h = 0;
                    }
                    if (m - I > kMergeTolerance) {
                        ended = true;
                        break;
                    }
                    ++merged;
                    if (!(m - I < -kChainTolerance)) break;
                }
                if (ended || m - I < -kChainTolerance) break;
                j += merged;
                skips += merged - (halving ? 1 : 0);
                D = m - I;
            }
            if (D < 0) {
                int count = 0;
                for (int k = j + 2; k < kLast && T[k] - T[j] - I < 0; ++k) ++count;
                j += count;
                skips += count;
            }
            skips += h;
            ++j;
        }
        const int L = j - skips - s;
        if (L > best && L > 0 && j < kSize && T[j] - T[s] > 0) {
            const double chainBpm = L * 60000.0 / (T[j] - T[s]);
            if (minimumBpm <= chainBpm && chainBpm <= maximumBpm &&
                std::fabs(60000 / I - chainBpm) < 10) {
                result = static_cast<float>(chainBpm);
                best = L;
                lastChainedBeat = T[j];
            }
        }
    }
    score = best;
    bpm = result;
}

// --- comb filter -------------------------------------------------------------------------

bpm_combfilter::bpm_combfilter(double sampleRate) : rate(sampleRate) {
    setSampleRate(sampleRate);
}

void bpm_combfilter::setSampleRate(double sampleRate) {
    if (!(sampleRate >= kPointsPerSecond)) return;
    rate = sampleRate;
    samplesPerPoint = static_cast<int>(sampleRate / kPointsPerSecond);
}

void bpm_combfilter::reset() {
    std::fill(std::begin(envelope), std::end(envelope), 0.0);
    std::fill(std::begin(scores), std::end(scores), 0.0);
    writePosition = 0;
    accumulated = 0;
    ringFull = false;
    totalSamples = 0;
    rawConfidence = 0;
}

void bpm_combfilter::addSample(float sample) {
    envelope[writePosition] += std::fabs(sample);
    if (++accumulated < samplesPerPoint) return;
    totalSamples += samplesPerPoint;
    if (ringFull) {
        const double e = envelope[writePosition];
        for (int i = 0; i < kCandidates; ++i) {
            int back16 = writePosition - kCombLags.lag16[i];
            if (back16 < 0) back16 += kPoints;
            int back8 = writePosition - kCombLags.lag8[i];
            if (back8 < 0) back8 += kPoints;
            scores[i] = scores[i] * 0.999984 + std::fabs(e - envelope[back16]) +
                        std::fabs(e - envelope[back8]);
        }
    }
    if (++writePosition == kPoints) {
        ringFull = true;
        writePosition = 0;
    }
    envelope[writePosition] = 0;
    accumulated = 0;
}

void bpm_combfilter::addSamples(const int16_t* samples, int stride, int count) {
    addSamplesOf(samples, stride, count);
}

void bpm_combfilter::addSamples(const float* samples, int count) {
    addSamplesOf(samples, 1, count);
}

template <typename Sample>
void bpm_combfilter::addSamplesOf(const Sample* samples, int stride, int count) {
    while (count > 0) {
        // The samples before the one that completes the point are summed as addSample
        // sums them, in a register.
        const int within = std::min(count, samplesPerPoint - 1 - accumulated);
        if (within > 0) {
            double e = envelope[writePosition];
            for (int i = 0; i < within; ++i, samples += stride)
                e += std::fabs(static_cast<float>(*samples));
            envelope[writePosition] = e;
            accumulated += within;
            count -= within;
        }
        if (count > 0) {
            addSample(*samples);
            samples += stride;
            --count;
        }
    }
}

double bpm_combfilter::bestTempo() {
    int best = 0;
    for (int i = 1; i < kCandidates; ++i)
        if (scores[i] < scores[best]) best = i;
    const double result = kMinimumBpm + kStep * best;
    int runnerUp = -1;
    for (int i = 0; i < kCandidates; ++i) {
        const double tempo = kMinimumBpm + kStep * i;
        if (std::fabs(tempo - result) > 0.4 && std::fabs(tempo / 2 - result) > 0.4 &&
            (runnerUp < 0 || scores[i] < scores[runnerUp]))
            runnerUp = i;
    }
    if (scores[best] > 0 && runnerUp >= 0 && scores[runnerUp] > 0)
        rawConfidence = 1 - scores[best] / scores[runnerUp];
    return result;
}

double bpm_combfilter::confidence() {
    if (!ringFull) return 0;
    bestTempo();
    if (totalSamples < 32 * rate) return rawConfidence * 10;
    if (totalSamples < 120 * rate) return rawConfidence * 40;
    return rawConfidence * 100;
}

bool bpm_combfilter::envelopeInOrder(double* out) const {
    if (!ringFull) return false;
    // In time order the oldest whole point follows the one being filled.
    const int oldest = writePosition + 1;
    std::copy(envelope + oldest, envelope + kPoints, out);
    std::copy(envelope, envelope + oldest, out + (kPoints - oldest));
    return true;
}

double bpm_combfilter::lagDifference(const double* at, double lag) {
    if (!(lag >= 1) || lag > kPoints - 3) return -1;
    const int whole = static_cast<int>(lag);
    const double part = lag - whole;
    // Four running sums side by side: a single one would make every term wait for the
    // addition before it, and the tempo evaluation asks for a few dozen lags at once on the
    // audio thread. (The total differs from one running sum only in its last bits.)
    double sums[4] = {};
    int j = whole + 1;
    for (; j + 4 <= kPoints - 1; j += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += std::fabs(at[j + k] -
                                 (at[j + k - whole] * (1 - part) + at[j + k - whole - 1] * part));
    double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    for (; j < kPoints - 1; ++j)
        sum += std::fabs(at[j] - (at[j - whole] * (1 - part) + at[j - whole - 1] * part));
    return sum / (kPoints - 2 - whole);
}

// --- beat fit ----------------------------------------------------------------------------

void bpm_beatfit::restart(double bpm, double at) {
    *this = bpm_beatfit();
    if (!(bpm > 0)) return;
    reference = 60000 / bpm;
    anchor = at;
}

void bpm_beatfit::line(double& period, double& at) const {
    if (n >= kLineOnsets && lastBeat - firstBeat >= kLineBeats && ckk > 0) {
        period = ckt / ckk;
        at = meanT - period * meanK;
    } else {
        period = reference;
        at = anchor;
    }
}

void bpm_beatfit::addOnset(double t) {
    if (!(reference > 0)) return;
    if (!(anchor > 0)) anchor = t;
    double period, at;
    line(period, at);
    const double beats = std::round((t - at) / period);
    if (std::fabs(t - at - beats * period) > kOnBeat * period) {
        // An anchor on an off-beat or a stray onset keeps every beat out: start again
        // from the newest onset.
        if (++rejected > 40 && rejected > 3 * n) restart(60000 / reference, t);
        return;
    }
    const int k = static_cast<int>(beats);
    if (n == 0) firstBeat = lastBeat = k;
    firstBeat = std::min(firstBeat, k);
    lastBeat = std::max(lastBeat, k);
    ++n;
    const double dk = k - meanK;
    meanK += dk / n;
    meanT += (t - meanT) / n;
    ckk += dk * (k - meanK);
    ckt += dk * (t - meanT);
}

double bpm_beatfit::fitted() const {
    if (n < kFitOnsets || lastBeat - firstBeat < kFitBeats || !(ckk > 0)) return 0;
    const double period = ckt / ckk;
    return std::fabs(period / reference - 1) < kSameTempo ? 60000 / period : 0;
}

// --- wave list ---------------------------------------------------------------------------

void bpm_wavelist::reset() {
    std::fill(std::begin(points), std::end(points), int16_t{0});
    std::fill(std::begin(sums), std::end(sums), 0);
    currentPoint = -1;
    windowStart = 0;
    bestSum = -1;
    bestBpm = 0;
    meanLevel = 0;
    resultBpm = 0;
    score = -1;
}

void bpm_wavelist::addValue(double t, float value) {
    constexpr int kLastPoint = kPoints - 1;
    constexpr double kPointMs = 12;
    if (currentPoint < 0) {
        windowStart = t;
        std::fill(std::begin(sums), std::end(sums), 0);
        bestSum = -1;
        meanLevel = 0;
    }
    const int target = static_cast<int>(std::min<double>(kLastPoint, (t - windowStart) / kPointMs));
    while (currentPoint < target) {
        const int p = ++currentPoint;
        const int v = std::clamp(static_cast<int>(value * 256), -32768, 32767);
        points[p] = static_cast<int16_t>(v);
        meanLevel += static_cast<double>(points[p]) / kLastPoint;
        if (p > kMaximumLag) {
            for (int L = kMinimumLag; L <= kMaximumLag; ++L)
                sums[L - kMinimumLag] += std::abs(points[p] - points[p - L]);
        }
        if (p == kLastPoint) {
            int bestLag = 0;
            for (int i = 1; i < kLags; ++i)
                if (sums[i] < sums[bestLag]) bestLag = i;
            bestSum = sums[bestLag];
            // A lag spans four beats.
            bestBpm = 60000 / ((bestLag + kMinimumLag) * kPointMs * 0.25);
            resultBpm = static_cast<float>(bestBpm);
            score = static_cast<int>(meanLevel / 256 * bestSum);
            currentPoint = -1;
            break;
        }
    }
}

// --- detector ----------------------------------------------------------------------------

bpm_detection::bpm_detection(float threshold, double rate) : sampleRate(rate), comb(rate) {
    for (auto& l : lists) l = new bpm_beatlist(threshold);
    for (auto& w : waveLists) w = new bpm_wavelist();
    reset();
}

bpm_detection::~bpm_detection() {
    for (auto* l : lists) delete l;
    for (auto* w : waveLists) delete w;
    if (debugFile) fclose(debugFile);
}

void bpm_detection::addSample(float sample) {
    evaluateWhenAllowed();
    if (combOn.load(std::memory_order_relaxed)) comb.addSample(sample);
}

void bpm_detection::addSamples(const int16_t* samples, int stride, int count) {
    evaluateWhenAllowed();
    if (combOn.load(std::memory_order_relaxed)) comb.addSamples(samples, stride, count);
}

void bpm_detection::addSamples(const float* samples, int count) {
    evaluateWhenAllowed();
    if (combOn.load(std::memory_order_relaxed)) comb.addSamples(samples, count);
}

void bpm_detection::reset() {
    for (auto* l : lists) l->reset();
    for (auto* w : waveLists) w->reset();
    comb.reset();
    fit.restart(0, 0);
    finder.reset();
    std::fill(std::begin(fast), std::end(fast), 0.0f);
    std::fill(std::begin(slow), std::end(slow), 0.0f);
    std::fill(std::begin(peak), std::end(peak), 0.0f);
    std::fill(std::begin(peakTime), std::end(peakTime), 0.0);
    std::fill(std::begin(listScores), std::end(listScores), 0.0f);
    std::fill(std::begin(listWeightedBpm), std::end(listWeightedBpm), 0.0f);
    beatTime = 0;
    beatTimeReported = 0;
    beatStrength = 0;
    nextTick = 0;
    lastFrameTime = 0;
    lastEvaluation = 0;
    bpm.store(0, std::memory_order_relaxed);
    confidence.store(0, std::memory_order_relaxed);
    beatCounter.store(0, std::memory_order_relaxed);
    lastTick.store(0, std::memory_order_relaxed);
}

void bpm_detection::storeBpm(float value, float newConfidence) {
    bpm.store(value, std::memory_order_relaxed);
    confidence.store(newConfidence, std::memory_order_relaxed);
}

namespace {
// The factor (1/2, 1 or 2) that brings b within the same-tempo share of a; 0 for none.
double octaveOf(double a, double b) {
    for (double m : {1.0, 0.5, 2.0})
        if (b > 0 && std::fabs(a / (b * m) - 1) < kSameTempo) return m;
    return 0;
}
}  // namespace

// The beat lists and the comb can settle on a near neighbour of the tempo: chains over a
// dotted rhythm give 2/3 of it, chains over swung notes 4/3, and the comb's 8- and 16-beat
// lags repeat at those neighbours as well as at the tempo. The envelope tells them apart
// one and two beats back, where only the true tempo's beats fall on beats again.
float bpm_detection::chooseCandidate(float value) const {
    if (!(value > 0)) return value;
    // Laid out once for every candidate's lags.
    double envelope[bpm_combfilter::kPoints];
    if (!comb.envelopeInOrder(envelope)) return value;
    auto difference = [&envelope](double tempo) {
        const double beat = 60.0 * bpm_combfilter::kPointsPerSecond / tempo;
        const double one = bpm_combfilter::lagDifference(envelope, beat),
                     two = bpm_combfilter::lagDifference(envelope, 2 * beat);
        return one < 0 || two < 0 ? -1.0 : one + two;
    };
    const double own = difference(value);
    if (!(own > 0)) return value;
    double best = value, bestDifference = own * kCandidateMargin;
    auto consider = [&](double tempo) {
        const double d = difference(tempo);
        if (d >= 0 && d < bestDifference) {
            best = tempo;
            bestDifference = d;
        }
    };
    for (double r : kCandidateRatios) consider(value * r);
    // The other lists' chains, where they are not the found tempo, its half or its double
    // (which tempo of an octave a DJ reads stays the lists' choice).
    for (const bpm_beatlist* l : lists)
        if (l->score >= kCandidateChain && l->bpm > 0 && octaveOf(l->bpm, value) == 0)
            consider(l->bpm);
    if (best == value) bestDifference = own;
    // A settled fit is a measured tempo too: near the chosen one it wins where the
    // envelope agrees with it better.
    if (const double exact = fit.fitted(); exact > 0) {
        double near = exact;
        while (near < best / 1.5) near *= 2;
        while (near > best * 1.5) near /= 2;
        const double d = difference(near);
        if (near != best && std::fabs(near / best - 1) < 0.1 && d >= 0 && d < bestDifference)
            best = near;
    }
    // The lists' range holds the answer, as for any other tempo they find; a tempo a hair
    // outside it (80 read as 79.99) stays.
    const bpm_beatlist& l = *lists[0];
    const double low = l.minimumBpm * (1 - kSameTempo), high = l.maximumBpm * (1 + kSameTempo);
    while (best < low && best * 2 <= high) best *= 2;
    while (best > high && best / 2 >= low) best /= 2;
    return static_cast<float>(best);
}

float bpm_detection::refined(float value) const {
    const double exact = fit.fitted();
    const double m = octaveOf(value, fit.tempo());
    return exact > 0 && m > 0 ? static_cast<float>(exact * m) : value;
}

void bpm_detection::adoptBpm(float value, float newConfidence) {
    // The whole-track finder, once it has heard enough, knows the tempo better than the
    // lists and their refinements.
    if (const double whole = finder.tempo(); whole > 0 && combOn.load(std::memory_order_relaxed)) {
        storeBpm(static_cast<float>(whole), newConfidence);
        return;
    }
    const float chosen = chooseCandidate(value);
    // A settled fit stays while the tempo is its own; an unsettled one starts over on a
    // tempo that has moved, so that its beats are counted from a close period.
    const double m = octaveOf(chosen, fit.tempo());
    const bool settled = fit.fitted() > 0 && m > 0;
    if (!settled && (m == 0 || std::fabs(chosen / (fit.tempo() * m) - 1) > kRestartShare))
        fit.restart(chosen, beatTime);
    storeBpm(refined(chosen), newConfidence);
}

void bpm_detection::analyseFrame(float* power, int bins, const float* bands, double t) {
    // A frame that is not later than the previous one belongs to another pass (a seek
    // backwards, a repeated analysis): start over.
    if (!(t > lastFrameTime)) reset();
    float dt = static_cast<float>(t - lastFrameTime);
    if (dt <= 0 || dt > kLongestFrameMs) dt = kFrameMs;
    lastFrameTime = t;
    const float f = dt / kFrameMs;

    if (combOn.load(std::memory_order_relaxed))
        finder.addFrame(power, bins, sampleRate / (2.0 * bins), t);

    float signal[kSignals];
    signal[0] = std::max(0.0f, bands[0] + bands[1] + bands[2] + bands[3]);
    power[0] = signal[0];
    for (int i = 1; i < kSignals; ++i) signal[i] = power[i];

    double newest[kLists];
    for (int i = 0; i < kLists; ++i) newest[i] = lists[i]->times[bpm_beatlist::kSize - 1];

    const float fastDecay = std::pow(0.995f, f), slowDecay = std::pow(0.999f, f);
    for (int i = 0; i < kSignals; ++i) {
        const float u = signal[i];
        fast[i] = fast[i] * fastDecay + u * (1 - fastDecay);
        slow[i] = slow[i] * slowDecay + fast[i] * (1 - slowDecay);
        if (u > peak[i]) {
            peak[i] = u;
            peakTime[i] = t;
        } else if (t - peakTime[i] > 100) {
            if (peak[i] > 0.1f * fast[i] + 0.9f * slow[i]) {
                slow[i] = 0.2f * peak[i] + 0.8f * slow[i];
                lists[kSignals + i]->addBeat(peak[i], peakTime[i]);
            }
            peak[i] = 0;
        }
    }

    const float c = std::pow(0.9f, f), d = std::pow(0.999f, f), l = std::pow(0.996f, f);
    for (int i = 0; i < kSignals; ++i) lists[i]->detectOnset(signal[i], dt, c, d, t, l);
    for (int i = 0; i < kLists; ++i)
        if (lists[i]->times[bpm_beatlist::kSize - 1] != newest[i])
            fit.addOnset(lists[i]->times[bpm_beatlist::kSize - 1]);

    evaluateWhenAllowed();

    const float current = getBpm();
    if (current > 0) {
        if (beatTime != beatTimeReported) {
            if (trackData)
                trackData->addBeatMarker(std::trunc(beatTime * sampleRate / 1000), beatStrength,
                                         static_cast<int>(getConfidence()), false, current);
            beatTimeReported = beatTime;
        }
        if (t > nextTick) {
            const double p = 60000 / current;
            double next = std::floor((t - beatTime) / p) * p + beatTime - kTickLeadMs;
            while (next < t + p / 2) next += p;
            nextTick = next;
            beatCounter.store(beatCounter.load(std::memory_order_relaxed) % 4 + 1,
                              std::memory_order_relaxed);
            lastTick.store(t, std::memory_order_relaxed);
        }
    }

    if (waveListsOn.load(std::memory_order_relaxed) && getConfidence() < kWaveFeedConfidence)
        for (int b = 0; b < 15; ++b) waveLists[b]->addValue(t, bands[b]);
}

void bpm_detection::evaluateWhenAllowed() {
    if (lastFrameTime - lastEvaluation > kEvaluationMs && takeTempoEvaluation())
        evaluateTempo(lastFrameTime);
}

// Every source of a tempo weighed at frame time t: the lists, the wave lists, the comb and
// the whole-track finder.
void bpm_detection::evaluateTempo(double t) {
    lastEvaluation = t;
    evaluate(t);
    const bool combIsOn = combOn.load(std::memory_order_relaxed);
    if (waveListsOn.load(std::memory_order_relaxed)) {
        int chosen = -1;
        for (int i = 0; i < kWaveLists; ++i)
            if (waveLists[i]->score > 0 &&
                (chosen < 0 || waveLists[i]->score < waveLists[chosen]->score))
                chosen = i;
        if (chosen >= 0 && getConfidence() <= kWaveConfidence && waveLists[chosen]->resultBpm > 0)
            adoptBpm(waveLists[chosen]->resultBpm, kWaveConfidence);
    }
    // A steady pulse the whole-track finder hears is a tempo even where the lists find
    // no chain (a kick once a bar, hats between the beats).
    if (combIsOn) finder.update(lists[0]->minimumBpm, lists[0]->maximumBpm);
    if (combIsOn && getConfidence() <= kCombConfidence &&
        (finder.tempo() > 0 || comb.confidence() >= kCombConfidenceNeeded)) {
        adoptBpm(static_cast<float>(comb.bestTempo()), kCombConfidence);
        if (trackData) trackData->offerBpm(getBpm(), static_cast<int>(kCombConfidence));
    }
    // A tempo found before the envelope could judge it is judged again, and the fit
    // keeps improving while the tempo stands.
    const float standing = getBpm();
    if (standing > 0) adoptBpm(standing, getConfidence());
    // Chains and the comb find some period in anything; where nothing is struck it is
    // not a tempo.
    if (combIsOn && finder.heardNoNotes()) storeBpm(0, 0);
}

// Weighs the ten lists: a list scores its chain length plus half the chains of lists that
// agree on its tempo, and its BPM becomes the score-weighted mean of the agreeing ones.
void bpm_detection::evaluate(double t) {
    float bar = 0.5f * lists[0]->meanStrength;
    int c = 0, chosen = 0;
    int strongestScore = 0, strongest = 0;
    for (int i = 0; i < kLists; ++i) {
        bpm_beatlist& li = *lists[i];
        li.estimateTempo();
        listScores[i] = 0;
        listWeightedBpm[i] = 0;
        if (li.minimumBpm < li.bpm && li.bpm < li.maximumBpm) {
            listScores[i] = static_cast<float>(li.score);
            float total = static_cast<float>(li.score);
            listWeightedBpm[i] = li.score * li.bpm;
            for (int j = 0; j < kLists; ++j) {
                const bpm_beatlist& lj = *lists[j];
                if (j == i || !(std::fabs(li.bpm - lj.bpm) < 0.2f) || lj.score <= 3) continue;
                listScores[i] += 0.5f * lj.score;
                if (lj.score > 25 || lj.score >= li.score) {
                    total += lj.score;
                    listWeightedBpm[i] += lj.score * lj.bpm;
                }
            }
            if (total > 0) listWeightedBpm[i] /= total;
            if (listScores[i] > c) {
                c = static_cast<int>(listScores[i]);
                chosen = i;
            }
            if ((strongestScore < 25 && listScores[i] > strongestScore) ||
                (listScores[i] >= 25 && li.meanStrength > bar)) {
                strongestScore = static_cast<int>(listScores[i]);
                bar = li.meanStrength;
                strongest = i;
            }
        }
    }
    for (auto* l : lists) {
        const double newest = l->times[bpm_beatlist::kSize - 1];
        if (newest > 0 && t - newest > kStaleListMs) l->clearBeats();
    }

    float conf = getConfidence();
    if (conf > 200)
        conf -= 1;
    else if (conf > 100)
        conf -= 0.5f;
    else if (conf > 35)
        conf -= 0.32f;
    else if (conf > 0.12f)
        conf -= 0.12f;
    confidence.store(conf, std::memory_order_relaxed);

    const bpm_beatlist& k = *lists[strongest];
    if (c > conf) {
        beatTime = k.lastChainedBeat;
        beatStrength = static_cast<float>(k.score);
        adoptBpm(listWeightedBpm[chosen], std::min<float>(c, kMaximumConfidence));
    } else if (k.lastChainedBeat > beatTime + 4000 && k.score >= 15) {
        beatTime = k.lastChainedBeat;
        beatStrength = static_cast<float>(k.score);
    }
    if (getConfidence() > kMaximumConfidence)
        confidence.store(kMaximumConfidence, std::memory_order_relaxed);
}

void bpm_detection::setParameter(int id, double value) {
    switch (id) {
        case 4:
            reset();
            break;
        case 5:
            combOn.store(value > 0.5, std::memory_order_relaxed);
            break;
        case 6:
            waveListsOn.store(value > 0.5, std::memory_order_relaxed);
            break;
        case 7:
            for (auto* l : lists) l->setMinimumBpm(static_cast<float>(value));
            break;
        case 8:
            for (auto* l : lists) l->setMaximumBpm(static_cast<float>(value));
            break;
        case 9:
            if (value > 0) {
                sampleRate = value;
                comb.setSampleRate(value);
            }
            break;
        case 10:
            if (value > 0.5 && !debugFile) {
                const std::string path = bpmDebugFilePath();
                if (!path.empty()) debugFile = fopen(path.c_str(), "w");
            } else if (value < 0.5 && debugFile) {
                fclose(debugFile);
                debugFile = nullptr;
            }
            break;
        default:
            break;
    }
}

double bpm_detection::getParameter(int id) const {
    switch (id) {
        case 0:
            return getBpm();
        case 1:
            return std::min<float>(getConfidence(), kConfidenceShown);
        case 2:
            return beatCounter.load(std::memory_order_relaxed);
        case 3:
            return lastTick.load(std::memory_order_relaxed);
        case 5:
            return combOn.load(std::memory_order_relaxed) ? 1 : 0;
        case 6:
            return waveListsOn.load(std::memory_order_relaxed) ? 1 : 0;
        default:
            return 0;
    }
}

std::string bpmDebugFilePath() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] { folder = makePrivateTempFolder("corvane-bpm"); });
    return folder.empty() ? std::string() : folder + "/bpm_test.csv";
}
