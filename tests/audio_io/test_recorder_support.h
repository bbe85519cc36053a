#pragma once
// Helpers shared by the recorder, writer and stream tests: a private folder per test,
// running outside tools, a known stereo signal and waiting on conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Files.h"

namespace recorder_test {

// A folder of the test's own, removed when the test ends.
class TempFolder {
public:
    TempFolder() : path_(makePrivateTempFolder("recorder-test")) {}
    ~TempFolder() {
        if (!path_.empty()) removeTree(path_);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ToolResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs a shell command line (arguments quoted by the caller with quote()).
inline ToolResult runTool(const std::string& command) {
    ToolResult r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// One ffprobe field of the first audio stream ("codec_name", "sample_rate",
// "channels", "duration", "duration_ts"...).
inline std::string probeStream(const std::string& path, const std::string& field) {
    ToolResult r = runTool("ffprobe -v error -select_streams a:0 -show_entries stream=" + field +
                           " -of default=nw=1:nk=1 " + quote(path));
    std::string v = r.output;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// The file decoded by ffmpeg to interleaved 16-bit stereo (channels as stored).
inline std::vector<int16_t> decodeWithFfmpeg(const std::string& path) {
    std::vector<int16_t> samples;
    FILE* pipe = popen(("ffmpeg -v error -i " + quote(path) + " -f s16le -").c_str(), "r");
    if (pipe == nullptr) return samples;
    int16_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, sizeof(int16_t), 4096, pipe)) > 0) {
        samples.insert(samples.end(), buffer, buffer + n);
    }
    pclose(pipe);
    return samples;
}

// A known stereo signal at 16-bit scale, exactly representable as int16: a 441 Hz
// sine on the left, a 660 Hz one at another level on the right, so a swapped or
// shifted channel shows.
inline void knownFrame(int64_t i, int rate, float& left, float& right) {
    left = std::round(12000.0 * std::sin(2 * M_PI * 441.0 * double(i) / rate));
    right = std::round(-7000.0 * std::sin(2 * M_PI * 660.0 * double(i) / rate));
}

// Waits until the condition holds or timeoutMs passes; false on time-out.
inline bool waitFor(const std::function<bool()>& condition, double timeoutMs = 20000) {
    double end = getTimeMs() + timeoutMs;
    while (!condition()) {
        if (getTimeMs() > end) return false;
        sleepMs(5);
    }
    return true;
}

inline bool toolExists(const char* name) {
    return runTool(std::string("command -v ") + name).exitCode == 0;
}

}  // namespace recorder_test

#include "audio_io/recorder/Recorder.h"

namespace recorder_test {

// Pushes frames of the known signal through the ring like the mixer step would,
// never more than half the ring ahead of the drain, and waits until every one has
// been handed to the writer (expectedWritten output frames).
inline bool pushKnownSignal(Recorder& recorder, int64_t frames, int rate,
                            uint64_t expectedWritten) {
    const int64_t block = 4410;
    for (int64_t start = 0; start < frames; start += block) {
        uint64_t before = recorder.getFramesWritten();
        for (int64_t i = start; i < std::min(frames, start + block); ++i) {
            float l, r;
            knownFrame(i, rate, l, r);
            recorder.pushFrame(l, r);
        }
        // Keep well inside the ring: wait while more than 200000 frames are unread.
        if (start - int64_t(before) > 200000 &&
            !waitFor([&] { return int64_t(recorder.getFramesWritten()) > start - 100000; })) {
            return false;
        }
    }
    return waitFor([&] { return recorder.getFramesWritten() >= expectedWritten; });
}

inline std::vector<int16_t> knownSignal16(int64_t frames, int rate) {
    std::vector<int16_t> out;
    out.reserve(size_t(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        float l, r;
        knownFrame(i, rate, l, r);
        out.push_back(int16_t(l));
        out.push_back(int16_t(r));
    }
    return out;
}

}  // namespace recorder_test
