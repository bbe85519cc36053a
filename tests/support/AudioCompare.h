#pragma once
// Comparing recorded audio with its source: a file's left channel as ffmpeg decodes it,
// and the best normalised correlation of a stretch against a track over a range of lags;
// whether a recording follows a track without a break; and the largest step between
// neighbouring samples, what a click leaves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// The largest step from one sample to the next in [from, to) (cut at the end of v).
inline float largestStep(const std::vector<float>& v, size_t from, size_t to) {
    float most = 0;
    for (size_t i = from + 1; i < std::min(to, v.size()); ++i)
        most = std::max(most, std::fabs(v[i] - v[i - 1]));
    return most;
}

// The file's left channel as ffmpeg decodes it, floats at the rate given. The path is
// one the test made (no quotes inside).
inline std::vector<float> decodeLeft(const std::string& path, int rate = 44100) {
    std::vector<float> out;
    FILE* p = popen(
        ("ffmpeg -v error -i '" + path + "' -ac 2 -ar " + std::to_string(rate) + " -f f32le -")
            .c_str(),
        "r");
    if (!p) return out;
    float frame[2];
    while (fread(frame, sizeof frame, 1, p) == 1) out.push_back(frame[0]);
    pclose(p);
    return out;
}

// The best normalised correlation of `window` against `track` at lags first..last, and
// the lag where it was found.
inline double bestCorrelation(const std::vector<float>& track, const std::vector<float>& window,
                              long first, long last, long* atLag) {
    double best = 0;
    double ww = 0;
    for (float v : window) ww += double(v) * v;
    for (long lag = std::max(first, 0L);
         lag <= last && lag + long(window.size()) <= long(track.size()); ++lag) {
        double tw = 0, tt = 0;
        for (size_t i = 0; i < window.size(); ++i) {
            tw += double(track[size_t(lag) + i]) * window[i];
            tt += double(track[size_t(lag) + i]) * track[size_t(lag) + i];
        }
        if (tt > 0 && ww > 0 && tw / std::sqrt(tt * ww) > best) {
            best = tw / std::sqrt(tt * ww);
            *atLag = lag;
        }
    }
    return best;
}

// The best correlation of half a second from the middle of `source`'s stretch fromMs..toMs
// found anywhere in a recording, given at the full rate (44100) and at a twentieth of it:
// first on the coarse copies, then at the full rate around where that put it. Returns the
// lag in the recording (full-rate frames) through `at`.
inline double findInRecording(const std::string& sourcePath,
                              const std::vector<float>& recordingFull,
                              const std::vector<float>& recordingCoarse, double fromMs,
                              double toMs, long* at) {
    constexpr int kFull = 44100, kCoarse = 2205;
    const std::vector<float> sourceFull = decodeLeft(sourcePath, kFull);
    const std::vector<float> sourceCoarse = decodeLeft(sourcePath, kCoarse);
    const double middle = (fromMs + toMs) / 2;
    const auto window = [](const std::vector<float>& v, double startMs, int rate, size_t n) {
        const size_t first = size_t(std::max(0.0, startMs) * rate / 1000);
        if (first + n > v.size()) return std::vector<float>();
        return std::vector<float>(v.begin() + long(first), v.begin() + long(first + n));
    };
    const std::vector<float> coarse = window(sourceCoarse, middle - 250, kCoarse, kCoarse / 2);
    const std::vector<float> fine = window(sourceFull, middle - 250, kFull, kFull / 2);
    if (coarse.empty() || fine.empty()) return 0;
    long lag = 0;
    bestCorrelation(recordingCoarse, coarse, 0, long(recordingCoarse.size()), &lag);
    const long around = lag * (kFull / kCoarse);
    return bestCorrelation(recordingFull, fine, around - 60, around + 60, at);
}

// How a recording follows a track from where the track starts in it (followTrack).
struct TrackFollowing {
    bool found = false;               // the track was found in the recording
    long start = -1;                  // the recording's frame where the track was first matched
    long offset = 0;                  // recording frame minus track frame there
    long end = 0;                     // the recording's frame where the walk stopped
    std::vector<std::string> breaks;  // each break of half a block or more: where and what
    int shortBreaks = 0;              // breaks shorter than that, let through
    bool follows() const { return found && breaks.empty(); }
    std::string report() const {
        if (!found) return breaks.empty() ? "the track is not found" : breaks[0];
        std::string s = "the track starts at the recording's frame " + std::to_string(start) +
                        " (offset " + std::to_string(offset) + "), followed to frame " +
                        std::to_string(end) + "; " + std::to_string(shortBreaks) +
                        " breaks shorter than half a block";
        for (const std::string& b : breaks) s += "\n" + b;
        return s;
    }
};

namespace follow {

// Below this a window is silence (about -80 dBFS a sample).
constexpr double kSilentEnergy = 1e-8;
// A window matches the track at an offset from this normalised correlation on. The mix
// changes the level (fader, crossfader, the master's chain), not the shape: a clean
// window correlates above 0.999, while one frame off in time pink noise correlates near
// 0.7 and a block off near 0.
constexpr double kMatch = 0.95;

// Four sums side by side: the search over a whole track runs this a few hundred million
// times, and one sum waits on each addition before the next.
inline double dot(const float* a, const float* b, long n) {
    double s[4] = {};
    const long whole = n - n % 4;
    for (long i = 0; i < whole; i += 4)
        for (int k = 0; k < 4; ++k) s[k] += double(a[i + k]) * b[i + k];
    for (long i = whole; i < n; ++i) s[0] += double(a[i]) * b[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

inline double energy(const float* x, long n) {
    return dot(x, x, n);
}

inline bool silent(const float* x, long n) {
    return energy(x, n) < kSilentEnergy * double(n);
}

// The normalised correlation of two windows; two silent windows agree.
inline double correlation(const float* a, const float* b, long n) {
    const double ab = dot(a, b, n), aa = energy(a, n), bb = energy(b, n);
    const double floor = kSilentEnergy * double(n);
    if (aa < floor && bb < floor) return 1;
    if (aa < floor || bb < floor) return 0;
    return ab / std::sqrt(aa * bb);
}

// The offset (recording frame minus track frame) in [lowest, highest] where the recording's
// window of n frames at `at` correlates best with the track, and that correlation.
inline long bestOffset(const std::vector<float>& track, const std::vector<float>& recording,
                       long at, long n, long lowest, long highest, double* best) {
    *best = 0;
    long found = lowest;
    if (at < 0 || at + n > long(recording.size())) return found;
    // The track's energy over its window slides along with it.
    long first = std::max(lowest, at + n - long(track.size()));
    const long last = std::min(highest, at);
    if (first > last) return found;
    const float* w = recording.data() + at;
    const double ww = energy(w, n);
    if (ww < kSilentEnergy * double(n)) return found;
    const float* t = track.data();
    double tt = energy(t + (at - last), n);
    for (long offset = last;; --offset) {
        const long from = at - offset;
        const double tw = dot(t + from, w, n);
        if (tt > 0 && tw / std::sqrt(tt * ww) > *best) {
            *best = tw / std::sqrt(tt * ww);
            found = offset;
        }
        if (offset == first) break;
        tt += double(t[from + n]) * t[from + n] - double(t[from]) * t[from];
    }
    return found;
}

inline std::string seconds(long frame, int rate) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3f s", double(frame) / rate);
    return s;
}

}  // namespace follow

// Whether `recording` follows `track` (both mono, at `rate`) without a break, from where
// the track starts in it. The start is found by correlation: the first stretch of two
// blocks that matches the track anywhere. It may lie anywhere (a deck whose first blocks
// were starved starts late, or further into its track); what follows it may not move.
// From there each window one block long, stepped by a sixteenth of a block, must match
// the track at the same offset, in shape (the level is free) and in time. Where one does
// not, the walk looks for where the recording takes the track up again, and says where
// it left it, for how long, and how far the track moved: a block cut out, played twice or
// silenced is a break. A break shorter than half a block in time and in its stretch of
// recording that is not the track is let through and counted: the engine renders single
// frames of silence while its render lock is busy, and windows a block long place a break
// only to within a few dozen frames. The walk ends at the end of either.
inline TrackFollowing followTrack(const std::vector<float>& track,
                                  const std::vector<float>& recording, int block, int rate) {
    using namespace follow;
    TrackFollowing f;
    const long n = block, hop = std::max(1, block / 16);
    const long trackLength = long(track.size()), length = long(recording.size());
    // Where the track starts: a few tries past windows that hold a fade-in or only part of
    // the first sound. Two blocks of pink noise are found only at their own place in a
    // track of minutes.
    const long anchor = 2 * n;
    long firstSound = -1, tries = 0;
    double closest = 0;
    for (long p = 0; p + anchor <= length && tries < 16 && !f.found; p += n) {
        if (silent(recording.data() + p, n)) continue;
        if (firstSound < 0) firstSound = p;
        ++tries;
        double c = 0;
        const long offset =
            bestOffset(track, recording, p, anchor, p + anchor - trackLength, p, &c);
        closest = std::max(closest, c);
        if (c >= kMatch) {
            f.found = true;
            f.start = p;
            f.offset = offset;
        }
    }
    if (!f.found) {
        f.breaks.push_back(
            "the track is not found in the recording of " + std::to_string(length) + " frames: " +
            (firstSound < 0 ? std::string("it is silent")
                            : "from its first sound at frame " + std::to_string(firstSound) + ", " +
                                  std::to_string(tries) + " stretches correlate " +
                                  std::to_string(closest) + " at best"));
        return f;
    }

    // The far search (the whole track) costs the most: a few tries, a block apart, once a
    // search within a block of the track's place has not found it for two blocks.
    constexpr int kFarTries = 8;
    const long giveUp = 2L * rate;
    long offset = f.offset;
    long p = f.start;
    long matchedEnd = -1;  // the end of the last window that matched, -1 before the first
    const auto inside = [&](long at, long off) {
        return at + n <= length && at - off >= 0 && at - off + n <= trackLength;
    };
    while (inside(p, offset)) {
        const float* r = recording.data() + p;
        if (correlation(r, track.data() + (p - offset), n) >= kMatch) {
            matchedEnd = p + n;
            p += hop;
            continue;
        }
        // Windows of the first stretch that hold the fade-in of the deck's start.
        if (matchedEnd < 0 && p < f.start + anchor) {
            p += hop;
            continue;
        }
        if (matchedEnd < 0) matchedEnd = f.start;
        // A break: where does the recording take the track up again?
        long resumeAt = -1, resumeOffset = offset;
        int farTries = 0;
        for (long q = p; q + n <= length && q - matchedEnd <= giveUp; q += hop) {
            if (silent(recording.data() + q, n)) continue;
            double c = 0;
            long o = bestOffset(track, recording, q, n, offset - n, offset + n, &c);
            if (c < kMatch && q - p >= 2 * n && (q - p) % n == 0 && farTries < kFarTries) {
                ++farTries;
                o = bestOffset(track, recording, q, 2 * n, q + 2 * n - trackLength, q, &c);
            }
            if (c >= kMatch) {
                resumeAt = q;
                resumeOffset = o;
                break;
            }
        }
        const std::string where = "at " + seconds(matchedEnd, rate) + " of the recording (frame " +
                                  std::to_string(matchedEnd) + ", the track's " +
                                  seconds(matchedEnd - offset, rate) + "): ";
        if (resumeAt < 0) {
            f.breaks.push_back(where + "the recording leaves the track and does not take it up " +
                               (matchedEnd + giveUp + n <= length
                                    ? "within " + seconds(giveUp, rate)
                                    : "before its end"));
            f.end = matchedEnd;
            return f;
        }
        const long away = std::max(0L, resumeAt - matchedEnd);
        const long moved = offset - resumeOffset;  // > 0: the track goes on further
        if (std::labs(moved) < n / 2 && away < n / 2) {
            ++f.shortBreaks;
        } else {
            std::string what = where;
            if (away > 0)
                what +=
                    "the recording leaves the track for " + std::to_string(away) + " frames, then ";
            what += moved > 0 ? "the track goes on " + std::to_string(moved) +
                                    " frames further (frames cut out)"
                    : moved < 0 ? "the track goes on " + std::to_string(-moved) + " frames back" +
                                      (away < -moved / 2 ? " (frames played again)"
                                                         : " (it stopped meanwhile)")
                                : "the track goes on in step (a dropout)";
            f.breaks.push_back(what);
        }
        offset = resumeOffset;
        matchedEnd = resumeAt + n;
        p = resumeAt + hop;
    }
    f.end = std::max(matchedEnd, f.start);
    return f;
}

}  // namespace testsupport
