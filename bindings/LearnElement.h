#pragma once
// The controller mapping element that a learn press fills in: which value, object type,
// specifier and player a controller input is bound to. Stands in for the controller
// definition's element until the controllers keep their own.
#include <cstdint>
#include <string>

namespace corvane {

struct LearnElement {
    int32_t value = 0;
    int32_t type = 0;
    std::string specifier;
    int playerRule = 0;  // 0: player holds a deck number
    int player = 0;
    bool explicitPlayer = false;
    // The output half of an input/output pair; learnt together with the input.
    bool hasTwin = false;
    LearnElement* twin = nullptr;
};

}  // namespace corvane
