#pragma once
// Shared by the device-set, recording-control and now-playing tests: a core with four
// decks, and virtual devices standing in for every back end, each matching names by its
// back end's prefix rule.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_io/devices/SoundDevices.h"
#include "audio_io/devices/VirtualDevice.h"
#include "engine/CorvaneCore.h"
#include "tests/support/DeckTestDoubles.h"

namespace opentest {

using TestCore = testsupport::FourDeckCore;

inline const char* backEndName(DeviceBackEnd b) {
    switch (b) {
        case DeviceBackEnd::Wasapi:
            return "WASAPI";
        case DeviceBackEnd::DirectSound:
            return "DirectSound";
        case DeviceBackEnd::Asio:
            return "ASIO";
        case DeviceBackEnd::WaveIn:
            return "WaveIn";
    }
    return "";
}

class TestDevice : public VirtualDevice {
public:
    TestDevice(DeviceBackEnd b, const std::string& settingsName, DeviceHost* host, bool input,
               const VirtualDeviceConfig& c)
        : VirtualDevice("", host, c), backEnd(b) {
        // The prefixes of the real back end: the imported one and ours.
        prefixes = {std::string(backEndName(b)) + " - ", b == DeviceBackEnd::Wasapi ? "ALSA - "
                                                         : b == DeviceBackEnd::DirectSound
                                                             ? "PulseAudio - "
                                                             : "JACK - "};
        name = settingsName;
        for (const std::string& p : prefixes)
            if (settingsName.compare(0, p.size(), p) == 0) {
                name = settingsName.substr(p.size());
                break;
            }
        isOutput = !input;
        acceptsInput = input;
    }
    void close() override {
        if (closeHook && isOpen()) closeHook();
        VirtualDevice::close();
    }
    bool matchesName(const std::string& s) const override {
        if (backEnd == DeviceBackEnd::WaveIn) return true;  // as the base device
        if (s == name) return true;
        for (const std::string& p : prefixes)
            if (s == p + name || p + s == name) return true;
        return false;
    }
    DeviceBackEnd backEnd;
    std::vector<std::string> prefixes;
    // Runs as an open device starts to close (a driver that does not answer waits there).
    std::function<void()> closeHook;
};

class TestFactory : public SoundDeviceFactory {
public:
    CorvaneAudioDevice* create(DeviceBackEnd b, const std::string& name, bool input,
                               DeviceHost* host) override {
        VirtualDeviceConfig c;
        c.rate = rateFor(name);
        c.outputChannels = input ? 0 : 8;
        c.inputChannels = input ? 2 : 0;
        auto* d = new TestDevice(b, name, host, input, c);
        made.push_back(d);
        return d;
    }
    double rateFor(const std::string& name) const {
        for (const auto& r : rates)
            if (r.first == name) return r.second;
        return 48000;
    }
    std::vector<std::pair<std::string, double>> rates;  // names that open at another rate
    std::vector<TestDevice*> made;                      // not owned
};

inline TestDevice* asTest(CorvaneAudioDevice* d) {
    return static_cast<TestDevice*>(d);
}

}  // namespace opentest
