#pragma once
// Conversions of stored samples to signed 16-bit. Every conversion saturates: a float
// beyond full scale or a sum of folded channels gives the nearest 16-bit value instead
// of wrapping around to the opposite sign, which would be a loud click.

#include <cstddef>
#include <cstdint>

int16_t saturate16(double value);  // truncates toward zero, then clips; NaN gives 0

enum class PcmLayout {
    Unsigned8,  // WAV 8-bit: (byte - 128) * 256
    Signed8,    // AIFF 8-bit: byte * 256
    Int16,
    Int24,    // the top 16 bits
    Int32,    // the top 16 bits
    Float32,  // trunc(value * 32767), clipped
    Float64,
};

// Bytes per stored sample of a layout.
int pcmSampleBytes(PcmLayout layout);
// Converts `count` stored samples (big-endian when bigEndian) to 16-bit.
void convertPcmTo16(const uint8_t* in, size_t count, PcmLayout layout, bool bigEndian,
                    int16_t* out);
