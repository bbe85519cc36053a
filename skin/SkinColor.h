#pragma once
// A named colour of the skin (<colors>, <songcolors>, the genre colour file and the
// window colours): a name and a 0x00BBGGRR value.
#include <cstdint>
#include <string>

class SkinColor {
public:
    // text: the content of a colour element (<name>, <r>, <g>, <b>). Only the low eight
    // bits of each component count, with no clamping; an empty text is "empty", 0.
    explicit SkinColor(const std::string& text);
    SkinColor(std::string name, uint32_t value) : name(std::move(name)), value(value) {}

    std::string name;
    uint32_t value = 0;
};
