#pragma once
// Comparing recorded audio with its source: a file's left channel as ffmpeg decodes it,
// and the best normalised correlation of a stretch against a track over a range of lags;
// and the largest step between neighbouring samples, what a click leaves.
#include <algorithm>
#include <cmath>
#include <cstdio>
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

}  // namespace testsupport
