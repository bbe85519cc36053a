// TrackData: beat markers, the bar grid and the repeating 16-beat sections.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "dsp/filter.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"

namespace {
// Markers live in slots of an eighth of a second, so a marker is found from its time.
constexpr double kSlotsPerSecond = 8;
// A detected marker moves to a sharper onset within 0.6 beat when the onset stands out
// this many times above the mean rise around it.
constexpr double kOnsetWindowBeats = 0.6;
constexpr double kOnsetContrast = 3;
constexpr double kStrongStrength = 10;
}  // namespace

// Maps a frame to its marker slot in proportion to the track length: with eight slots a second, 10
// s into the track is slot 80. The result is not clamped to the list: it can be negative or lie
// past the end, so callers clamp it or test it with validSlot.
int64_t TrackData::slotOf(double frame) const {
    const double length = trackLength;
    if (!(length > 0)) return 0;
    const double s = frame / length * markerSlots;
    // A NaN or hugely negative quotient becomes slot 0 and a huge positive one INT64_MAX / 2,
    // because casting such a double to int64_t would be undefined. The halved maximum leaves
    // callers room to add or subtract a few slots without overflow.
    if (!(s > -1e15 && s < 1e15)) return s > 0 ? INT64_MAX / 2 : 0;
    return static_cast<int64_t>(s);
}

BeatMarker TrackData::getMarker(uint32_t i) {
    ScopedLock guard(lock);
    return i < markers.size() ? markers[i] : BeatMarker{};
}

// The marker takes the slot of its time or, when that is taken, the next empty one, so two markers
// close together are both kept. It is dropped when the lock is busy, when there are no slots, or
// when no slot is free up to the end of the list.
void TrackData::addBeatMarker(double a, float g, int c, bool user, double bpm) {
    ScopedTryLock guard(lock);
    if (!guard.owns() || markers.empty()) return;
    int64_t slot = std::max<int64_t>(0, slotOf(a));
    while (validSlot(slot) && markers[slot].kind != BeatMarker::kEmpty) ++slot;
    if (!validSlot(slot)) return;
    BeatMarker& m = markers[slot];
    m.position = a;
    m.beatNumber = -1;
    if (user) {
        m.kind = BeatMarker::kUser;
        m.beatNumber = 1;
        ++userCount;
    } else if (g >= kStrongStrength) {
        m.kind = BeatMarker::kStrong;
        ++strongCount;
    } else {
        m.kind = BeatMarker::kWeak;
    }
    m.strength = g;
    m.bpm = bpm;
    m.quality = 0;
    realignPending = true;
    // Strictly greater, so a marker of equal confidence leaves the track BPM alone, whereas
    // offerBpm lets an equal offer replace it.
    if (c > bpmConfidence) {
        trackBpm = bpm;
        bpmConfidence = c;
    }
    // refineOnset divides by the marker's BPM and reads through owner, so both are checked here.
    // It runs with the lock still held, since m refers into the marker list.
    if (!user && owner && bpm > 1) refineOnset(m);
}

// Looks for the sharpest rise of the low-band envelope within 0.6 beat of a detected
// marker; the detector's timing is coarse, the onset is where the beat is heard.
void TrackData::refineOnset(BeatMarker& m) {
    const double rate = owner->getProperty(kPropSourceRate, 0);
    const double beat = rate * 60 / m.bpm;
    const int64_t block = static_cast<int64_t>(rate * 3 / 1000);  // 3 ms
    if (block < 1 || !(beat > 0)) return;
    const double windowStart = m.position - kOnsetWindowBeats * beat;
    // The window is 1.2 beats long, counted in whole blocks: at 44100 Hz and 120 BPM a beat is
    // 22050 frames, a block 132, and j is 26460 / 132, cut to 200.
    const int64_t j = static_cast<int64_t>(2 * kOnsetWindowBeats * beat / block);
    // The loop below looks four blocks to either side of k and runs from 4 to j - 6, so ten blocks
    // are the fewest that give it one candidate.
    if (j < 10) return;
    std::vector<double> env(static_cast<size_t>(j));
    const int64_t first = static_cast<int64_t>(std::floor(windowStart));
    for (int64_t b = 0; b < j; ++b) {
        double sum = 0;
        // Samples go through both filters one at a time and in playing order; the mean absolute
        // output of a block is its envelope value.
        for (int64_t k = 0; k < block; ++k) {
            float s = static_cast<float>(owner->getSample(first + b * block + k, 0));
            onsetLowPass->processSample(&s, 0);
            onsetHighPass->processSample(&s, 0);
            sum += std::fabs(s);
        }
        env[b] = sum / block;
    }
    double largest = 0, riseSum = 0;
    int64_t best = -1;
    const double half = j / 2.0;
    for (int64_t k = 4; k <= j - 6; ++k) {
        // Averaging four blocks (12 ms) on each side of k keeps a single noisy block from passing
        // for an onset. Falling levels count as a rise of 0.
        const double after = (env[k + 1] + env[k + 2] + env[k + 3] + env[k + 4]) / 4;
        const double before = (env[k - 4] + env[k - 3] + env[k - 2] + env[k - 1]) / 4;
        const double rise = std::max(0.0, after - before);
        // Rises near the middle of the window (the detector's guess) weigh up to twice.
        const double weighted = rise * (0.5 + 0.5 * (half - std::fabs(half - k)) / (j * 0.5));
        if (best < 0 || weighted > largest) {
            largest = weighted;
            best = k;
        }
        riseSum += rise;
    }
    // j - 9 is the number of candidates from 4 to j - 6. The mean takes the unweighted rises while
    // largest is weighted, so an onset far from the middle needs a higher contrast to pass.
    const double mean = riseSum / static_cast<double>(j - 9);
    if (best >= 0 && mean > 0 && largest / mean > kOnsetContrast) {
        // Only the position changes; the marker stays in the slot it was given. With the numbers
        // above, best = 100 lands 13200 frames into a window that starts 13230 before the detected
        // position, so the marker moves 30 frames earlier.
        m.position = windowStart + static_cast<double>(best * block);
        m.quality = static_cast<float>(largest / mean);
    }
}

// Only user markers go: detected ones stay, and so does the track BPM. Emptying the kind is enough
// to free a slot, since addBeatMarker looks at nothing else when it searches for one.
void TrackData::clearBeatMarkers() {
    ScopedLock guard(lock);
    for (BeatMarker& m : markers)
        if (m.kind == BeatMarker::kUser) m.kind = BeatMarker::kEmpty;
    userCount = 0;
}

void TrackData::offerBpm(double bpm, int confidence) {
    ScopedLock guard(lock);
    if (confidence >= bpmConfidence && bpm > 5) {
        trackBpm = bpm;
        bpmConfidence = confidence;
        realignPending = true;
    }
}

// Only notes the new start; the numbers change when realignBars next runs.
void TrackData::setBarStart(int32_t frame) {
    ScopedLock guard(lock);
    barStart = frame;
    realignPending = true;
}

void TrackData::realignBars() {
    // findNearestBeat calls this with the lock already held, so the lock has to allow the same
    // thread to enter again.
    ScopedLock guard(lock);
    const double length = trackLength, rate = trackRate, bpm = trackBpm;
    if (!(length > 0) || markers.empty() || !realignPending) return;
    realignPending = false;
    // Without a positive BPM there is no beat length to number by.
    if (!(bpm > 0)) return;
    const int64_t n = static_cast<int64_t>(markers.size());

    int64_t c = std::max<int64_t>(0, slotOf(barStart) - 1);
    while (c < n && (markers[c].kind == BeatMarker::kEmpty || markers[c].position < barStart)) ++c;
    if (c >= n) return;
    const int preferred = strongCount > 0 ? BeatMarker::kStrong : BeatMarker::kWeak;
    // A strong marker found first is kept. Otherwise the next one of the preferred kind replaces
    // it, if there is one.
    if (markers[c].kind != BeatMarker::kStrong) {
        for (int64_t k = c + 1; k < n; ++k) {
            if (markers[k].kind == preferred) {
                c = k;
                break;
            }
        }
    }
    // Within 36 beats the strongest marker of the preferred kind anchors the grid.
    const int64_t w = static_cast<int64_t>(rate * 60 * 36 / bpm / length * markerSlots);
    const int64_t anchor = c;
    for (int64_t k = std::max<int64_t>(0, anchor - w); k <= std::min(n - 1, anchor + w); ++k)
        if (markers[k].kind == preferred && markers[k].strength > markers[c].strength) c = k;

    double beat = rate * 60 / bpm;
    // Beats since the bar start, rounded and wrapped to 1 to 8: an anchor ten beats after it gets
    // 10 % 8 + 1 = 3.
    markers[c].beatNumber =
        static_cast<int32_t>(static_cast<int64_t>((markers[c].position - barStart) / beat + 0.5) %
                             8) +
        1;
    int64_t ref = c;
    for (int64_t j = c + 1; j < n; ++j) {
        BeatMarker& m = markers[j];
        if (m.kind == BeatMarker::kEmpty) continue;
        if (!(m.strength > 40 || m.kind == BeatMarker::kUser)) continue;
        beat = rate * 60 / (m.bpm > 1 ? m.bpm : bpm);
        if (m.kind != BeatMarker::kStrong && m.kind != BeatMarker::kWeak) continue;
        const BeatMarker& r = markers[ref];
        const int64_t beats = static_cast<int64_t>((m.position - r.position) / beat + 0.5);
        // Counted on from the reference: six beats after a beat 3 gives (6 + 3 - 1) % 8 + 1 = 1.
        // Weaker markers are passed over and keep the number they had.
        m.beatNumber = static_cast<int32_t>((beats + r.beatNumber - 1) % 8) + 1;
        // The reference moves on to markers at least as strong, or above 80, so rounding is done
        // over shorter distances and a small BPM error does not add up across the track.
        if (m.strength >= r.strength || m.strength > 80) ref = j;
    }
}

double TrackData::findNearestBeat(double x, int kind, BeatInfo* info) {
    ScopedLock guard(lock);
    // User markers carry their own numbering; the grid of detected markers is renumbered
    // only when it is used.
    if (kind == 1 && userCount == 0) realignBars();
    const double length = trackLength, rate = trackRate;
    const int64_t n = static_cast<int64_t>(markers.size());
    if (!(length > 0) || n == 0) return -1;
    const int64_t from = std::max<int64_t>(0, slotOf(x) - 1);

    if (kind == 0) {
        for (int64_t k = from; k < n; ++k)
            if (markers[k].kind != BeatMarker::kEmpty && markers[k].position >= x)
                return std::trunc(markers[k].position);
        return -1;
    }

    int64_t chosen = -1;
    double bpm = trackBpm;
    if (userCount > 0) {
        // User markers: the nearest one; the distance shrinks until it is passed.
        double bestDistance = -1;
        for (int64_t k = 0; k < n; ++k) {
            if (markers[k].kind != BeatMarker::kUser) continue;
            const double d = std::fabs(markers[k].position - x);
            if (bestDistance >= 0 && d > bestDistance) break;
            bestDistance = d;
            chosen = k;
        }
        if (chosen < 0) return -1;
        bpm = markers[chosen].bpm > 5 ? markers[chosen].bpm : trackBpm.get();
        if (userCount > 1) {
            // Between two user markers lies a whole number of beats: fit the BPM to it.
            double h = -1;
            for (int64_t k = chosen + 1; k < n; ++k)
                if (markers[k].kind == BeatMarker::kUser) {
                    h = markers[k].position - markers[chosen].position;
                    break;
                }
            for (int64_t k = chosen - 1; k >= 0; --k)
                if (markers[k].kind == BeatMarker::kUser) {
                    const double d = markers[chosen].position - markers[k].position;
                    // The shorter of the gaps to the two neighbouring user markers is used, as a
                    // tempo error has less room to miscount its beats.
                    if (d > 0 && (h <= 0 || d < h)) h = d;
                    break;
                }
            if (h > 0) {
                // Markers 66150 frames apart at 44100 Hz with a BPM of 118 measure 2.95 beats,
                // rounded to 3, which corrects the BPM to 120.
                const double beats = std::trunc(h / (rate * 60 / bpm) + 0.5);
                // Markers closer than half a beat say nothing about the tempo.
                if (beats >= 1) bpm = rate * 60 / (h / beats);
            }
        }
    } else {
        const int64_t centre = std::min(n - 1, from);
        double nearest = -1;
        for (int64_t k = centre; k < n; ++k)
            if (markers[k].kind == BeatMarker::kStrong || markers[k].kind == BeatMarker::kWeak) {
                nearest = std::fabs(markers[k].position - x);
                chosen = k;
                break;
            }
        for (int64_t k = centre - 1; k >= 0; --k)
            if (markers[k].kind == BeatMarker::kStrong || markers[k].kind == BeatMarker::kWeak) {
                if (chosen < 0 || std::fabs(markers[k].position - x) < nearest) chosen = k;
                break;
            }
        if (chosen < 0) return -1;
        // Within 164 beats, prefer a strong, sharp marker over merely the nearest one.
        const int64_t xs = slotOf(x);
        const int64_t span =
            static_cast<int64_t>(markerSlots * (rate * 60 / trackBpm) * 164 / length);
        auto score = [&](int64_t k) {
            // Eight slots of distance, about a second, cost one point. Strength 40 at 10 slots
            // scores 39, strength 60 at 80 slots scores 50, so the farther marker wins when both
            // have quality 0.
            return markers[k].strength - std::trunc(std::llabs(k - xs) / 8.0) + markers[k].quality;
        };
        double bestScore = score(chosen);
        for (int64_t k = std::max<int64_t>(0, xs - span); k <= std::min(n - 1, xs + span); ++k) {
            if (markers[k].kind != BeatMarker::kStrong && markers[k].kind != BeatMarker::kWeak)
                continue;
            const double s = score(k);
            if (s > bestScore) {
                bestScore = s;
                chosen = k;
            }
        }
        bpm = markers[chosen].strength > 50 && markers[chosen].bpm > 1 ? markers[chosen].bpm
                                                                       : trackBpm.get();
    }

    const BeatMarker& m = markers[chosen];
    if (!(bpm > 0)) return -1;
    const double f = rate * 60 / bpm;
    double h = m.position;
    int64_t beatIndex = m.beatNumber - 1;
    // Walk the grid from the marker to the beat nearest x.
    const double steps = std::trunc((h - x) / f);
    // Jumps most of the way at once so that the loops below take only a few steps. For a marker at
    // 100000, x at 10000 and a beat of 22050, steps is 4 and h becomes 11800, within half a beat
    // of x.
    if (std::fabs(steps) > 2) {
        h -= steps * f;
        beatIndex -= static_cast<int64_t>(steps);
    }
    while (h > x + f / 2) {
        h -= f;
        --beatIndex;
    }
    while (x - f / 2 > h) {
        h += f;
        ++beatIndex;
    }
    // The remainder of a negative number is negative in C++, so whole groups of eight are added
    // first. Four beats before a beat 1 the index is -4, which becomes 4 and so beat 5.
    if (beatIndex < 0) beatIndex += 8 * ((-beatIndex + 7) / 8);
    const int beatNumber = static_cast<int>(beatIndex % 8) + 1;
    if (info) {
        info->position = m.position;
        info->beat = h;
        info->strength = m.strength;
        info->quality = m.quality;
        info->bpm = bpm;
        info->beatNumber = beatNumber;
    }
    return std::trunc(h) + beatNumber / 10.0;
}

void TrackData::findRepeatSections(double maxMs) {
    // Held for the whole search, so the curves' feeders are turned away and detected markers are
    // dropped until it ends.
    ScopedLock guard(lock);
    sectionStarts.clear();
    sectionEnds.clear();
    const double N = energyPoints;
    const double rate = bandRate;
    const double limit = maxMs / 1000 * rate;
    const double bpm = trackBpm;
    if (bpm > 0 && N > limit) {
        // At 120 BPM and 40 points a second, P is 320 points (8 s) and q is 80.
        const double P = 60000 / bpm / 1000 * rate * 16;  // 16 beats, in points
        const double q = P / 4;
        const float m = std::max(1.0f, energyMax.get());
        const int64_t first = static_cast<int64_t>(q);
        // The comparison reads up to 2 * P + q points past i, so later starts would run off the
        // curves. Starts below first would read before point 0; their scores stay 0 and must be
        // left out of the search.
        const double end = N - 2 * P - q;
        std::vector<double> score(end > 0 ? static_cast<size_t>(std::ceil(end)) : 0, 0.0);
        double largest = 0;
        for (int64_t i = first; i < end; ++i) {
            double s = 0;
            // Adds up how far the stretch from i, widened by q on both sides, differs from the one
            // 16 beats later in bands and energy. The lower the score, the closer the repeat.
            for (int64_t k = static_cast<int64_t>(i - q); k < static_cast<int64_t>(i + P + q);
                 ++k) {
                const int64_t k2 = static_cast<int64_t>(k + P);
                float a[3], b[3];
                getBandColours(static_cast<uint32_t>(k), a);
                getBandColours(static_cast<uint32_t>(k2), b);
                s += std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]) +
                     std::fabs(energy.get(static_cast<uint32_t>(k)) / m -
                               energy.get(static_cast<uint32_t>(k2)) / m);
            }
            score[i] = s;
            largest = std::max(largest, s);
        }
        const double excluded = largest + 1;
        std::vector<std::pair<double, double>> pairs;
        // One section is picked for each 16 beats by which the track exceeds the limit: 7200
        // points against a limit of 2400 with P = 320 allows 15 picks, best repeats first.
        for (double R = N; R > limit; R -= P) {
            int64_t s = -1;
            for (int64_t i = first; i < end; ++i)
                if (score[i] < excluded && (s < 0 || score[i] < score[s])) s = i;
            // Every start is taken or excluded: no further section can be told apart.
            if (s < 0) break;
            pairs.emplace_back(s * 1000 / rate, (s + P) * 1000 / rate);
            // Bars starts from one period before s to two after it, so picked sections cannot
            // overlap. For s = 400 and P = 320 that is 80 to 1039.
            for (int64_t k = std::max<int64_t>(0, static_cast<int64_t>(s - P));
                 k < static_cast<int64_t>(s + 2 * P) && k < static_cast<int64_t>(score.size()); ++k)
                score[k] = excluded;
        }
        // Picks come in order of score; sorting makes section numbers follow the track's time.
        std::sort(pairs.begin(), pairs.end());
        for (const auto& p : pairs) {
            sectionStarts.push_back(p.first);
            sectionEnds.push_back(p.second);
        }
    }
    // Set even when the lists are empty: it tells that the search was done, not that it found
    // something.
    sectionsFound = true;
}

double TrackData::getSection(uint32_t i, bool end) {
    ScopedLock guard(lock);
    const std::vector<double>& list = end ? sectionEnds : sectionStarts;
    return i < list.size() ? list[i] : -1;
}

// Starts and ends are filled in pairs, so this count bounds both lists.
uint32_t TrackData::getSectionCount() {
    ScopedLock guard(lock);
    return static_cast<uint32_t>(sectionStarts.size());
}
