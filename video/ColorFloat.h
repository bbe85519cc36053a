#pragma once
// A colour as four shares 0 to 1, the colour type of the audio-reactive visuals' items.
#include <cstdint>

class ColorFloat {
public:
    ColorFloat() = default;
    ColorFloat(double red, double green, double blue, double alpha = 1)
        : r(red), g(green), b(blue), a(alpha) {}
    virtual ~ColorFloat() = default;

    // The colour as 0x00BBGGRR: each of r, g, b rounded to 0..255 (out-of-range shares
    // clamped), red in the low byte; a is not packed.
    uint32_t pack() const;

    double r = 0, g = 0, b = 0, a = 1;
};
