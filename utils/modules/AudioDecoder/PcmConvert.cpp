/*
 * Converts raw PCM samples of several layouts and either byte order to native 16-bit values.
 * convertPcmTo16 takes its step through the input from pcmSampleBytes; integer samples keep their
 * top bits, and floating-point ones are scaled and then clamped by saturate16. Nothing is dithered
 * or rounded to nearest.
 */
#include "utils/modules/AudioDecoder/PcmConvert.h"

#include <cmath>
#include <cstring>

int16_t saturate16(double value) {
    // NaN passes both range checks below, and casting it to an integer is undefined.
    if (std::isnan(value)) return 0;
    double t = std::trunc(value);
    if (t > 32767.0) return 32767;
    if (t < -32768.0) return -32768;
    return int16_t(t);
}

int pcmSampleBytes(PcmLayout layout) {
    switch (layout) {
        case PcmLayout::Unsigned8:
        case PcmLayout::Signed8:
            return 1;
        case PcmLayout::Int16:
            return 2;
        case PcmLayout::Int24:
            return 3;
        case PcmLayout::Int32:
        case PcmLayout::Float32:
            return 4;
        case PcmLayout::Float64:
            return 8;
    }
    return 0;
}

namespace {

// The top two bytes of a sample of `size` bytes, as a 16-bit value.
inline int16_t topBytes(const uint8_t* p, int size, bool bigEndian) {
    // Little-endian samples end with their top byte: the 24-bit bytes 56 34 12 (hex) give 0x1234.
    // The lower bytes are cut off.
    uint16_t v = bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[size - 1] << 8 | p[size - 2]);
    return int16_t(v);
}

template <typename T>
inline T loadFloat(const uint8_t* p, bool bigEndian) {
    uint8_t b[sizeof(T)];
    // Puts the bytes in little-endian order, which the memcpy below takes as the host's own.
    // Copying also avoids an unaligned read from `p`.
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = bigEndian ? p[sizeof(T) - 1 - i] : p[i];
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

}  // namespace

void convertPcmTo16(const uint8_t* in, size_t count, PcmLayout layout, bool bigEndian,
                    int16_t* out) {
    int size = pcmSampleBytes(layout);
    for (size_t i = 0; i < count; ++i, in += size) {
        switch (layout) {
            case PcmLayout::Unsigned8:
                // Unsigned samples are centred on 128: 0 becomes -32768, 128 becomes 0 and 255
                // becomes 32512.
                out[i] = int16_t((int(in[0]) - 128) * 256);
                break;
            case PcmLayout::Signed8:
                out[i] = int16_t(int(int8_t(in[0])) * 256);
                break;
            case PcmLayout::Int16:
            case PcmLayout::Int24:
            case PcmLayout::Int32:
                out[i] = topBytes(in, size, bigEndian);
                break;
            case PcmLayout::Float32:
                // Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767, while 0.5 gives
                // 16383.5, cut to 16383. Louder input is clamped, not wrapped.
                out[i] = saturate16(loadFloat<float>(in, bigEndian) * 32767.0);
                break;
            case PcmLayout::Float64:
                out[i] = saturate16(loadFloat<double>(in, bigEndian) * 32767.0);
                break;
        }
    }
}
