#pragma once
// Shared by the device tests: an injected clock, a host that records rate reports,
// a scripted mixer step installed for the test's duration, a gate that holds a driver's
// call, and the log lines the devices leave.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/devices/ScriptedMixStep.h"
#include "common/LogHook.h"

namespace devtest {

// The clock the tests move by hand.
inline std::atomic<double>& fakeNow() {
    static std::atomic<double> now{1000.0};
    return now;
}
inline double fakeClock() {
    return fakeNow().load();
}

class RecordingHost : public DeviceHost {
public:
    double getOutputRate() const override { return outputRate; }
    void setSampleRate(CorvaneAudioDevice*, double rate) override { reported.push_back(rate); }
    double outputRate = 44100;
    std::vector<double> reported;
};

// Installs a scripted step for the scope of a test.
struct InstalledStep {
    ScriptedMixStep step;
    InstalledStep() { ScriptedMixStep::install(&step); }
    ~InstalledStep() { ScriptedMixStep::install(nullptr); }
};

// Holds a driver's call (a sound server that never answers) until the test opens it,
// and tells the test that a call came.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> hold(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_; });
    }
    bool waitEntered(int ms) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// The log lines the devices leave (from any thread) while it lives; one at a time.
class CapturedLog {
public:
    CapturedLog() {
        std::lock_guard<std::mutex> hold(mutex());
        lines().clear();
        setLogSink(&take);
    }
    ~CapturedLog() { setLogSink(nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    std::vector<std::string> taken() const {
        std::lock_guard<std::mutex> hold(mutex());
        return lines();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void take(const std::string& line) {
        std::lock_guard<std::mutex> hold(mutex());
        lines().push_back(line);
    }
};

}  // namespace devtest
