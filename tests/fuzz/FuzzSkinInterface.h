#pragma once
// A skin interface for the skin fuzzers: every name maps to some id, so fuzzed texts
// reach the code of many object types and values.
#include <atomic>
#include <cstdint>
#include <string>

#include "skin/interface/NullSkinInterface.h"

class FuzzSkinInterface : public NullSkinInterface {
public:
    int32_t objectTypeFromName(const std::string& name) override {
        return static_cast<int32_t>(name.size() % 20);
    }
    int32_t valueIdFromName(const std::string& name) override {
        return static_cast<int32_t>(name.size());
    }
};

// For the controller fuzzers: names map to the real ids, so matching takes every branch
// it has; one value stands for every value, and the clock is the fuzzer's. Both are read
// on a port's input thread while the fuzzer moves them on its own.
class ControllerSkinInterface : public FuzzSkinInterface {
public:
    ControllerSkinInterface() {
        clockMs = [this] { return now.load(); };
    }
    int32_t objectTypeFromName(const std::string& name) override {
        return SkinInterface::objectTypeFromName(name);
    }
    int32_t valueIdFromName(const std::string& name) override {
        const int32_t id = SkinInterface::valueIdFromName(name);
        return id ? id : 60;
    }
    double getValuePercent(int32_t, const std::string&, int) override { return percent; }
    void setValuePercent(int32_t, const std::string&, int, double x) override { percent = x; }
    bool isActive(int32_t, const std::string&, int, SkinWindow*) override { return percent > 0.5; }
    std::atomic<double> now{1000};
    std::atomic<double> percent{0.5};
};
