#pragma once
// Doubles of the background jobs' peers: a scripted analyser, a burner, and a bounded
// wait for conditions that another thread makes true.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/CorvaneBackgroundWorker.h"
#include "engine/player/FModAnalyser.h"

namespace workertest {

// Polls cond until it holds or the bound passes; false on time-out.
inline bool waitUntil(const std::function<bool()>& cond, int boundMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate a double waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> reached{false};
    void wait() {
        reached = true;
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> hold(m);
            open = true;
        }
        cv.notify_all();
    }
};

// An analyser whose results the test scripts. Each poll advances `processed` by
// `step` frames until `stopsAt` (the length unless the file "stops short").
struct ScriptedAnalyser : FModAnalyser {
    struct Script {
        int startResult = 0;
        double length = 44100;
        double rate = 44100;
        double stopsAt = -1;  // < 0: the length
        double step = 44100;
        double bpm = 128, confidence = 99;
        double gain = -6, peak = 16383;
        std::vector<double> points{0, 0.5, 1};
        std::vector<float> band{0.25f, 0.5f, 0.75f};
        double max = 1234;
        double requestedPoints = 0;  // what setWaveformPoints was given
        std::atomic<bool> stopped{false};
        std::atomic<int> polls{0};
    };
    explicit ScriptedAnalyser(Script& s) : FModAnalyser(), s(s) {}
    int start(const std::string&) override { return s.startResult; }
    void stop() override { s.stopped = true; }
    void setWaveformPoints(double count) override { s.requestedPoints = count; }
    bool isRunning() const override { return processed < end(); }
    double end() const { return s.stopsAt < 0 ? s.length : s.stopsAt; }
    double getResult(int id, unsigned n) override {
        switch (id) {
            case kResultBpm: return s.bpm;
            case kResultConfidence: return s.confidence;
            case kResultGain: return s.gain;
            case kResultPeak: return s.peak;
            case kResultLength: return s.length;
            case kResultProcessed:
                ++s.polls;
                processed = std::min(end(), processed + s.step);
                return processed;
            case kResultRate: return s.rate;
            case kResultWaveformPoint: return n < s.points.size() ? s.points[n] : 0;
            case kResultWaveformMax: return s.max;
            case kResultWaveformPoints: return static_cast<double>(s.points.size());
            default: return 0;
        }
    }
    void getBandColours(unsigned, float out[3]) override {
        for (int k = 0; k < 3; ++k) out[k] = s.band[k];
    }
    Script& s;
    double processed = 0;
};

struct ScriptedBurner : corvane::CdBurnService {
    int openResult = 0, burnResult = 0;
    std::function<void()> duringBurn;
    std::vector<std::string>* opened = nullptr;
    int openTrack(const std::string& path) override {
        if (opened) opened->push_back(path);
        return openResult;
    }
    int burn() override {
        if (duringBurn) duringBurn();
        return burnResult;
    }
};

}  // namespace workertest
