// The sample path of the table-driven timecode decoder: gain, capture, band filters, peak
// picking, direction and cycle counting, speed, the acceptance of decoded positions and
// the read-outs. The code words of each record kind are in TableDecoderWords.cpp.
#include "audio_io/timecode/TableDecoder.h"

#include <algorithm>
#include <cmath>

#include "audio_io/timecode/TimecodeTable.h"

namespace {

// Samples between two time stamps of the wrapping sample counter.
int32_t since(int32_t later, int32_t earlier) {
    // The subtraction is done unsigned because the counter wraps: from 2147483647 to -2147483648
    // is 1 sample, where a signed difference would overflow. It holds for stamps less than 2^31
    // samples apart.
    return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// The amplitude window: both channels count into it, so it spans 1440 frames.
constexpr int kWindowCount = 2880;
// The share of the window's peak-to-peak swing by which the signal must turn back before an
// extreme counts as a peak.
constexpr double kHysteresisShare = 0.12;
// Decoded positions further ahead than this (1/48 ms, 83 ms) are not believed.
constexpr int32_t kMaxStep = 4000;
constexpr int32_t kCountWrap = 1000000;

}  // namespace

TableDecoder::TableDecoder(double rate)
    : lowPass(rate, filter::kLowPass), highPass(rate, filter::kHighPass) {
    lowPass.setFrequency(7500);
    highPass.setFrequency(130);
    for (filter* f : {&lowPass, &highPass}) {
        f->setBandwidth(2.0f);
        f->setGain(-1.0f);
        f->settle();
    }
    // A rate that setSampleRate refuses leaves the scale factors at their 44100 Hz defaults.
    setSampleRate(rate);
}

TableDecoder::KindConstants TableDecoder::constants() const {
    switch (kind) {
        // 18.375 samples at 44100 Hz and 1 / 2.4 ms are the same interval: the first measures
        // speed, the second turns counted cycles into time.
        case 0: return {18.375, 1 / 2.4, 20000};
        case 1: return {21, 1 / 2.1, 0};
        case 2: return {22.05, 0.5, 3900};
        case 4: return {16.96153846153846, 1 / 2.6, 0};
        case 5: return {17.143875, 0.4231292517006803, 0};
        case 6: return {11.025, 0.25, 3900};
        default: return {18.375, 1 / 2.4, 0};
    }
}

const TimecodeTable* TableDecoder::table() const {
    return ownTable ? ownTable : timecodeTable(kind);
}

double TableDecoder::getTimecodeLength() {
    switch (kind) {
        case 0: return 885000;
        case 1: return 710000;
        // In milliseconds, like getPosition, which is compared with it. A side vote of 0 counts as
        // the longer side.
        case 2: return sideVote < 0 ? 600000 : 883000;
        case 6: return sideVote < 0 ? 703200 : 948000;
        default: return 999999;
    }
}

// The second side's positions lie kSecondSide higher in the tables of kinds 2 and 6; its
// record length (chosen by the side vote) counts from the side's start, so the raw position
// compared with it does too.
double TableDecoder::sidePosition() const {
    double raw = rawPosition;
    if ((kind == 2 || kind == 6) && raw >= kSecondSide) raw -= kSecondSide;
    return raw;
}

double TableDecoder::getPosition() { return sidePosition() / 48; }

double TableDecoder::getSamplesPerCycle() { return constants().samplesPerCycle * rateFactor; }

double TableDecoder::getPositionMs() {
    // The last accepted word gives the base and the cycles counted since carry it on between
    // words. Kind 0 with raw position 4800000, 24 cycles and the default settings: 10 + 100000 -
    // 2000 - 20000 = 78010 ms.
    const KindConstants k = constants();
    const double raw = sidePosition();
    const double units = kind == 5 ? 44.1 : 48.0;
    return (k.msPerCycle * cycleCount + raw / units) * speedMultiplier - leadInMs -
           k.leadOffsetMs;
}

bool TableDecoder::hasNewCycle() {
    // Asking consumes the flag, and getParameter's read-out goes through here too, so an event
    // goes to whichever caller asks first.
    const bool f = newCycle;
    newCycle = false;
    return f;
}

bool TableDecoder::hasNewPosition() {
    const bool f = newPosition;
    newPosition = false;
    return f;
}

bool TableDecoder::hasNewStableSpeed() {
    const bool f = newStableSpeed;
    newStableSpeed = false;
    return f;
}

void TableDecoder::setSampleRate(double rate) {
    if (rate <= 4000) return;
    sampleRate = rate;
    // At 48000 Hz the factor turns the 18.375 samples of kind 0 into 20.
    rateFactor = rate / 44100;
    msPerSample = 1000 / rate;
}

void TableDecoder::resetHistory() {
    // Only the entries are cleared. The ring indices, hysteresis, votes, speed and
    // previousPosition stay, so the next word is still judged against the position before the
    // reset.
    for (PeakBlock* b : {&raw, &filtered}) {
        for (PeakChannel& ch : b->channel) {
            ch.value.fill(0);
            ch.time.fill(0);
        }
    }
    for (auto& s : symbols) s.fill(0);
    for (auto& s : strong) s.fill(0);
    cycleCount = 0;
    rawPosition = 0;
}

int TableDecoder::setParameter(int id, double value) {
    switch (id) {
        case kVinylMode: mode = value < 0.5 ? 0 : value < 1.5 ? 1 : 2; break;
        case kVinylSpeedMultiplier: speedMultiplier = value; break;
        case kVinylGain: gain = static_cast<float>(value); break;
        case kVinylLeadIn: leadInMs = value; break;
        case kVinylMethod: method = static_cast<int>(value); break;
        case kVinylCycleThreshold: cycleThresholdMs = value; break;
        // Only a request is left here, because the rings belong to the audio thread. Several
        // requests before its next sample count as one.
        case kVinylReset: resetRequested.store(true, std::memory_order_release); break;
        case kVinylKind: {
            const int k = static_cast<int>(value);
            // Kind 7 is handled as kind 2 throughout and also reads back as 2.
            kind = k == 7 ? 2 : k;
            break;
        }
        case kVinylMinHysteresis: minHysteresis = static_cast<int>(value); break;
        case kVinylMaxHysteresis: maxHysteresis = static_cast<int>(value); break;
        case kVinylCalibrate: captureRequested.store(true, std::memory_order_release); break;
        case kVinylBandFilters: filtersOn = value > 0.5; break;
        // The decoder's own use of id 27: decode only between long runs of peaks.
        case kVinylInvert: sparse = value > 0.5; break;
        default: break;
    }
    return 0;
}

double TableDecoder::getParameter(int id, int index) {
    switch (id) {
        case kVinylSpeed: return speed;
        case kVinylPosition: return getPositionMs();
        case kVinylDirection: return direction;
        case kVinylMode: return mode;
        case kVinylSpeedMultiplier: return speedMultiplier;
        case kVinylBeyondEnd:
            // The second condition keeps a stopped record from reporting its end: a filtered peak
            // must have come within the last 10 cycles, about 184 samples for kind 0 at 44100 Hz.
            return getPosition() > getTimecodeLength() &&
                           since(sampleCounter, lastFilteredPeak) < 10 * getSamplesPerCycle()
                       ? 1
                       : 0;
        case kVinylSignalLevel: return averageAmplitude;
        case kVinylGain: return gain;
        case kVinylCodeA: return codeA;
        case kVinylCodeB: return codeB;
        case kVinylAnchor: return anchor;
        case kVinylSamples: return sampleCounter;
        case kVinylCycleCount: return cycleCount;
        // Reads 0 while the averaged amplitude is below the smallest hysteresis.
        case kVinylBlockSize: return averageAmplitude >= minHysteresis ? rawAmplitude.get() : 0;
        case kVinylNewCycle: return hasNewCycle() ? 1 : 0;
        case kVinylNewPosition: return hasNewPosition() ? 1 : 0;
        case kVinylCycleThreshold: return cycleThresholdMs;
        case kVinylAccepted: return accepted;
        case kVinylDecodes: return decodes;
        case kVinylKind: return kind;
        case kVinylMinHysteresis: return minHysteresis;
        case kVinylMaxHysteresis: return maxHysteresis;
        case kVinylCalibrate:
            // Left and right alternate, so even indices are left samples.
            return index >= 0 && index < kCaptureValues ? capture[index].get() : 0;
        // This is the polarity in use, not the sparse setting that the same id writes.
        case kVinylInvert: return inverted ? 1 : 0;
        default: return 0;
    }
}

float TableDecoder::peakValue(const PeakBlock& b, int c, int k) const {
    const PeakChannel& ch = b.channel[c];
    // Adding two ring lengths keeps the dividend positive: with index 3 and k = 5 it is 258 mod
    // 130 = 128.
    return ch.value[(ch.index - k + 2 * ringLength) % ringLength];
}

int32_t TableDecoder::peakTime(const PeakBlock& b, int c, int k) const {
    const PeakChannel& ch = b.channel[c];
    return ch.time[(ch.index - k + 2 * ringLength) % ringLength];
}

bool TableDecoder::isMaximum(const PeakBlock& b, int c, int k) const {
    // A peak is judged against the next older one, so k may be at most ringLength - 2; one more
    // would compare with the extreme still being followed. Equal values, as in a cleared ring,
    // read as no maximum.
    return peakValue(b, c, k) > peakValue(b, c, k + 1);
}

void TableDecoder::pickPeak(PeakBlock& b, int c, float x, bool isRaw) {
    b.windowCount += 1;
    if (x > b.windowMax)
        b.windowMax = x;
    else if (x < b.windowMin)
        b.windowMin = x;
    if (b.windowCount > kWindowCount) {
        // Dividing by the gain makes the reported amplitude that of the input; the hysteresis
        // multiplies it back in, since it is compared with amplified samples.
        b.amplitude = (b.windowMax - b.windowMin) / gain;
        if (isRaw) {
            averageAmplitude = static_cast<int32_t>((averageAmplitude + b.amplitude) * 0.5);
            rawAmplitude = b.amplitude;
        }
        b.windowMax = b.windowMin = 0;
        b.windowCount = 0;
        // A swing of 20000 gives 2400. A swing of 1000 gives 120, which the default minimum raises
        // to 350. The maximum is applied last and wins if the two limits cross.
        int h = static_cast<int>(gain * b.amplitude * kHysteresisShare);
        h = std::max(h, minHysteresis.get());
        h = std::min(h, maxHysteresis.get());
        b.hysteresis = h;
    }

    PeakChannel& ch = b.channel[c];
    int cur = ch.index;
    const int prev = (cur - 1 + ringLength) % ringLength;
    const float before = ch.value[prev];
    // The running extreme grows while the signal keeps going its way.
    if ((x > before && x > ch.value[cur]) || (x < before && x < ch.value[cur])) {
        ch.value[cur] = x;
        ch.time[cur] = sampleCounter;
    }
    // The extreme becomes a peak only when the signal has turned back by more than the hysteresis:
    // after a low of -3000, an extreme of 5000 with hysteresis 600 is confirmed by a sample below
    // 4400. Its time stamp stays that of the extreme, not of the confirmation, and the confirming
    // sample starts the next candidate.
    const float extreme = ch.value[cur];
    if ((extreme > before && x < extreme - b.hysteresis) ||
        (extreme < before && x > extreme + b.hysteresis)) {
        cur = cur + 1 >= ringLength ? 0 : cur + 1;
        ch.index = cur;
        ch.value[cur] = x;
        ch.time[cur] = sampleCounter;
        b.newPeak = true;
    }
}

void TableDecoder::processSample(float left, float right) {
    if (resetRequested.exchange(false, std::memory_order_acquire)) resetHistory();
    if (captureRequested.exchange(false, std::memory_order_acquire)) {
        captureIndex = 0;
        capturing = true;
    }
    // Read once, so both channels get the same gain even if the setting changes meanwhile.
    const float gain = this->gain;
    if (gain != 1.0f) {
        left *= gain;
        right *= gain;
    }
    if (capturing) {
        for (float v : {left, right}) {
            // Clamped first because converting a float outside the int16 range is undefined. Two
            // values go in per sample and the capacity is even, so the index can't run past the
            // end.
            const float clamped = std::clamp(v, -32768.0f, 32767.0f);
            capture[captureIndex++] = static_cast<int16_t>(clamped);
        }
        if (captureIndex >= kCaptureValues) capturing = false;
    }
    sampleCounter = static_cast<int32_t>(static_cast<uint32_t>(sampleCounter) + 1);
    if (filtersOn) lowPass.processStereo(&left, &right);

    const float input[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        float x = inverted ? -input[c] : input[c];
        pickPeak(raw, c, x, true);
        if (filtersOn) {
            highPass.processSample(&x, c);
            pickPeak(filtered, c, x, false);
        } else if (raw.newPeak) {
            // Without filters the raw block stands in for the filtered one. Copying at new peaks
            // is enough, since decisions read confirmed peaks only, and the copied flag starts the
            // branch below.
            filtered = raw;
        }

        if (filtered.newPeak) {
            filtered.newPeak = false;
            lastFilteredPeak = sampleCounter.get();
            // acceptPosition zeroes this count, so in sparse mode decoding pauses for 128 filtered
            // peaks of both channels after an accepted position. It starts at 320, so the first
            // decode need not wait.
            if (sparse && kind != 2) ++peaksSinceAccepted;
            if (c == 1) directionAndCycles();
            measureSpeed(c);
        }

        if (raw.newPeak) {
            raw.newPeak = false;
            if (sparse && kind != 2 && peaksSinceAccepted < 128) return;
            computeThresholds(c);
            classifyPeak(c);
            // Words are read at right-channel peaks, when the left channel of the same sample has
            // already been handled.
            if (c == 1) {
                int32_t position = 0;
                const int v = decodeWord(position);
                if (v > 0) acceptPosition(v, position);
            }
        }

        if (kind == 2) {
            // Polarity flips only on a clear majority, and the floor limits how much past
            // agreement can delay a flip: from -5000 it takes more than 6500 net votes.
            if (polarityVote > 1500) {
                inverted = !inverted;
                polarityVote = 0;
            } else if (polarityVote < -5000) {
                polarityVote = -5000;
            }
        } else {
            if (polarityVote > 150) {
                inverted = !inverted;
                polarityVote = 0;
            } else if (polarityVote < -1000) {
                // Raised to -500 rather than held at -1000, so a flip from here takes just over
                // 650 net votes.
                polarityVote = -500;
            }
        }
    }
}

void TableDecoder::directionAndCycles() {
    // Runs once per filtered right peak, which is what makes cycleCount count peak intervals.
    const PeakBlock& b = filtered;
    // The channel that leads: after each right maximum, is the next left peak a maximum?
    int h = 0;
    for (int i = 16; i >= 2; --i) {
        if (!isMaximum(b, 1, i)) continue;
        // The search runs from old to new, so it stops at the first left peak after this right
        // maximum. A left maximum there means the right channel leads, which votes for forwards.
        const int32_t t = peakTime(b, 1, i);
        for (int k = 15; k >= 2; --k) {
            if (since(peakTime(b, 0, k), t) > 0) {
                h += isMaximum(b, 0, k) ? 1 : -1;
                break;
            }
        }
    }
    // Six votes against two give 4 and set the direction; a weaker majority leaves it as it was.
    if (h >= 4)
        direction = 1;
    else if (h <= -4)
        direction = -1;

    int s;
    if (isMaximum(b, 1, 1))
        s = peakValue(b, 0, 1) < peakValue(b, 1, 2) ? 1 : -1;
    else
        s = peakValue(b, 0, 1) > peakValue(b, 0, 2) ? 1 : -1;
    // A lone contrary reading doesn't turn the count: after 1 and 1 with direction 1, a first -1
    // still adds a cycle and only a second one in a row subtracts. Counting forwards on the
    // reading alone takes three in a row.
    if (s == 1 && phaseStates[0] > 0 && phaseStates[1] > 0)
        cycleCount += 1;
    else if (s == -1 && phaseStates[0] < 0)
        cycleCount -= 1;
    else
        cycleCount += direction;
    phaseStates[1] = phaseStates[0];
    phaseStates[0] = s;
}

void TableDecoder::measureSpeed(int c) {
    // Method 2 measures the channel that has just peaked, the others both channels at once. An
    // unknown method leaves the speed as it is.
    if (method == 2)
        measureSpeedMethod2(c);
    else if (method == 0 || method == 1)
        measureSpeedSpan();
}

void TableDecoder::measureSpeedMethod2(int c) {
    const PeakBlock& b = filtered;
    const double spc = getSamplesPerCycle();
    const int oldest = ringLength - 2;
    const auto estimate = [&](int j, int k) {
        // The result is the deviation from nominal speed: 20 intervals of 18.375 samples are
        // 367.5, and a measured 350 gives 1.05 - 1 = 0.05. Equal stamps give 0 instead of a
        // division by zero.
        const int32_t dt = since(peakTime(b, c, j), peakTime(b, c, k));
        return dt == 0 ? 0.0 : spc * (k - j) / (double(dt) * direction) - 1;
    };
    for (int polarity = 0; polarity < 2; ++polarity) {
        const int p = polarity == 0 ? -1 : 1;
        // Peaks reaching past half the mid level of their side take part.
        const double half = std::fabs(p < 0 ? midMin : midMax) / 2;
        const auto reaches = [&](int k) { return p * peakValue(b, c, k) > half; };
        int j = 1;
        // The newest qualifying peak among the last seven is the near end; without one it stays at
        // peak 1.
        for (int k = 1; k <= 7; ++k) {
            if (reaches(k)) {
                j = k;
                break;
            }
        }
        int k = 0;
        // Walking from the oldest peak inwards leaves k at the shortest span still longer than the
        // threshold. For kind 0 at nominal speed with 7 ms, 16 intervals last 6.7 ms and 18 last
        // 7.5 ms, so k becomes j + 18 when every peak of this polarity qualifies.
        for (int m = oldest; m >= j + 3; --m) {
            if (!reaches(m)) continue;
            if (since(peakTime(b, c, j), peakTime(b, c, m)) * msPerSample <= cycleThresholdMs) break;
            k = m;
        }
        // No span is long enough, so this partial estimate keeps its earlier value.
        if (k == 0) continue;
        const double e = estimate(j, k);
        // The span is then lengthened while the speed stays within 0.004 of the first estimate,
        // since a one-sample timing error weighs less over a longer span. The first peak that
        // disagrees ends it.
        double kept = e;
        for (int m = k + 1; m <= oldest; ++m) {
            if (!reaches(m)) continue;
            const double longer = estimate(j, m);
            if (std::fabs(longer - e) > 0.004) break;
            if (std::fabs(longer - e) <= 0.005) kept = longer;
        }
        // Order: left minima, left maxima, right minima, right maxima.
        partial[c * 2 + polarity] = kept;
    }

    // The two partial estimates that agree best, unless all four together are closer to
    // the speed so far.
    int a = 0, z = 1;
    double closest = 1e300;
    for (int x = 0; x < 4; ++x)
        for (int y = x + 1; y < 4; ++y)
            if (std::fabs(partial[x] - partial[y]) < closest) {
                closest = std::fabs(partial[x] - partial[y]);
                a = x;
                z = y;
            }
    // With 0.02, 0.021, 0.05 and 0.021 the pair gives 1.021 and all four give 1.028; at a speed of
    // 1.02 so far the pair is chosen.
    const double t = (partial[a] + partial[z]) / 2 + 1;
    const double m = (partial[0] + partial[1] + partial[2] + partial[3]) / 4 + 1;
    const double chosen = std::fabs(m - speed) < std::fabs(t - speed) ? m : t;
    speed = speedMultiplier * chosen;
    newCycle = true;
}

void TableDecoder::measureSpeedSpan() {
    const PeakBlock& b = filtered;
    const double spc = getSamplesPerCycle();
    int n = 5;
    // Ends with n as the largest number of intervals that fits in the threshold: 16 for kind 0 at
    // nominal speed and 7 ms, because 17 last 7.08 ms. If even the whole ring is too short n stays
    // 5, and at very slow speeds it stops at 3.
    for (int count = ringLength - 2; count >= 4; --count) {
        if (since(peakTime(b, 0, 1), peakTime(b, 0, count + 1)) * msPerSample > cycleThresholdMs)
            n = count - 1;
        else
            break;
    }
    const auto estimate = [&](int c, int intervals) {
        const int32_t dt = since(peakTime(b, c, 1), peakTime(b, c, intervals + 1));
        return dt == 0 ? 0.0 : spc * intervals / (double(dt) * direction) - 1;
    };
    if (method == 1) {
        // Method 1 goes on lengthening the span while the left channel's estimate stays within
        // 0.004 of the first; the loop's bound keeps the far peak inside the ring.
        const double base = estimate(0, n);
        while (n + 2 <= ringLength - 1 && std::fabs(estimate(0, n + 1) - base) <= 0.004) ++n;
    }
    const double left = estimate(0, n);
    const double right = estimate(1, n);
    // When the channels differ by 1 or more, the old speed stays and no new cycle is reported.
    if (std::fabs(left - right) < 1.0) {
        speed = ((left + right) / 2 + 1) * speedMultiplier;
        newCycle = true;
    }
}

void TableDecoder::computeThresholds(int c) {
    // These start values lie on opposite sides of zero, so a polarity without a peak among the
    // last 20 gets a mid level of 0.
    highestMax = -80000;
    lowestMax = 80000;
    highestMin = -80000;
    lowestMin = 80000;
    for (int k = 1; k <= 20; ++k) {
        const float v = peakValue(raw, c, k);
        if (isMaximum(raw, c, k)) {
            highestMax = std::max(highestMax, v);
            lowestMax = std::min(lowestMax, v);
        } else {
            highestMin = std::max(highestMin, v);
            lowestMin = std::min(lowestMin, v);
        }
    }
    // Halfway between the strongest and the weakest peak: maxima from 6000 to 10000 give 8000.
    midMax = (highestMax + lowestMax) / 2;
    midMin = (highestMin + lowestMin) / 2;
}

void TableDecoder::acceptPosition(int v, int32_t d) {
    // The same word read again is neither counted nor judged.
    if (codeA == lastA && codeB == lastB) return;
    lastA = codeA.get();
    lastB = codeB.get();
    decodes = decodes >= kCountWrap ? 0 : decodes + 1;
    // Position 0 means the word led to none; it counts as a decode but leaves previousPosition
    // alone.
    if (d == 0) return;
    // Going forwards from 100000, only 100001 to 103999 pass; going backwards, 96001 to 99999.
    const bool ahead = direction > 0 ? previousPosition < d && d < previousPosition + kMaxStep
                                     : previousPosition - kMaxStep < d && d < previousPosition;
    if (ahead || (kind == 2 && d != previousPosition)) {
        accepted = accepted >= kCountWrap ? 0 : accepted + 1;
        peaksSinceAccepted = 0;
        rawPosition = d;
        newCycle = true;
        newPosition = true;
        // The anchor lies L - v peaks back: ahead of it going forwards, behind it going
        // backwards (where the record runs the other way under the needle).
        cycleCount = direction > 0 ? ringLength - v + 1 : 1 - (ringLength - v);
        // The speed over the 16 peaks after the anchor, from the raw time stamps.
        const int c = kind == 4 ? 0 : 1;
        // The anchor is k peaks back. With v = 100 it is peak 30, and the span runs to peak 14.
        // With fewer than 17 peaks since the anchor, the newer end would not be a confirmed peak,
        // so the stable speed stays.
        const int k = ringLength - v;
        if (k - 16 >= 1) {
            const int32_t dt = since(peakTime(raw, c, k - 16), peakTime(raw, c, k));
            if (dt != 0) {
                stableSpeed = speedMultiplier * getSamplesPerCycle() * 16 / (double(dt) * direction);
                newStableSpeed = true;
            }
        }
    }
    // Stored even when the position was refused, so playback can resume after a jump: from 100000,
    // a word at 500000 is refused, but the next at 500300 is accepted.
    previousPosition = d;
}
