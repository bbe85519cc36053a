#pragma once
// Shared by the device tests: an injected clock, a host that records rate reports,
// and a scripted mixer step installed for the test's duration.
#include <atomic>
#include <vector>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/devices/ScriptedMixStep.h"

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

}  // namespace devtest
