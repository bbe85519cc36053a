#pragma once
// A skin interface for the skin fuzzers: every name maps to some id, so fuzzed texts
// reach the code of many object types and values.
#include <cstdint>
#include <string>

#include "skin_ui/NullSkinInterface.h"

class FuzzSkinInterface : public NullSkinInterface {
public:
    int32_t objectTypeFromName(const std::string& name) override {
        return static_cast<int32_t>(name.size() % 20);
    }
    int32_t valueIdFromName(const std::string& name) override {
        return static_cast<int32_t>(name.size());
    }
};
