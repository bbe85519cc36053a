#pragma once
// The skin interface of the controller benchmarks: element types and values resolve by
// the application's names, and a slider's value (setValuePercent) is kept and handed
// to an optional hook, where a benchmark notes when the controller's action arrived.
#include <functional>
#include <string>

#include "skin/interface/NullSkinInterface.h"

class ControllerBenchInterface : public NullSkinInterface {
public:
    int32_t objectTypeFromName(const std::string& name) override {
        return SkinInterface::objectTypeFromName(name);
    }
    int32_t valueIdFromName(const std::string& name) override {
        return SkinInterface::valueIdFromName(name);
    }
    void setValuePercent(int32_t, const std::string&, int, double x) override {
        last = x;
        if (onValue) onValue(x);
    }
    double last = 0;
    std::function<void(double)> onValue;
};
