#include "common/ByteOrder.h"

#include <cstring>
#include <utility>

void* swapBytes32(void* p) {
    auto* b = static_cast<uint8_t*>(p);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    return p;
}

void swapBytes16(void* p) {
    auto* b = static_cast<uint8_t*>(p);
    std::swap(b[0], b[1]);
}

uint16_t readBe16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t readBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t readLe16(const uint8_t* p) {
    return uint16_t(p[1] << 8 | p[0]);
}

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint64_t readLe64(const uint8_t* p) {
    return uint64_t(readLe32(p + 4)) << 32 | readLe32(p);
}

void writeBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void writeBe32(uint8_t* p, uint32_t v) {
    writeBe16(p, uint16_t(v >> 16));
    writeBe16(p + 2, uint16_t(v));
}

void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void writeLe32(uint8_t* p, uint32_t v) {
    writeLe16(p, uint16_t(v));
    writeLe16(p + 2, uint16_t(v >> 16));
}

void writeLe64(uint8_t* p, uint64_t v) {
    writeLe32(p, uint32_t(v));
    writeLe32(p + 4, uint32_t(v >> 32));
}

uint32_t extendedToUint(const uint8_t* bytes10) {
    // Only the low exponent byte is read: exponents 0x4000..0x401E, values 2 .. 2^32 - 1.
    // A larger exponent byte (a hostile or non-rate field) would need a negative shift;
    // it gives 0, which no caller takes for a sample rate.
    const int shift = 30 - bytes10[1];
    if (shift < 0) return 0;
    const uint32_t mantissa = readBe32(bytes10 + 2);
    if (shift == 0) return mantissa;
    const uint32_t lastOut = (mantissa >> (shift - 1)) & 1;  // rounds half up
    return (mantissa >> shift) + lastOut;
}

void uintToExtended(uint32_t value, uint8_t* bytes10) {
    std::memset(bytes10, 0, 10);
    // The exponent's low byte is floor(log2(value)) - 1, since byte 0 = 0x40 already
    // stands for 2^1. Values below 2 cannot be written under that byte 0.
    uint32_t half = value / 2;
    int exponent = 0;
    while (half > 1 && exponent < 32) {
        half /= 2;
        ++exponent;
    }
    bytes10[1] = uint8_t(exponent);
    uint32_t mantissa = value;
    for (int i = 0; i < 32 && !(mantissa & 0x80000000u); ++i) mantissa <<= 1;
    writeBe32(bytes10 + 2, mantissa);
}
