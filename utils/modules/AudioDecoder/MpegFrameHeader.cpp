/*
 * Turns the 4-byte word in front of an MPEG audio frame into fields and works out how far away the
 * next frame starts. parseMpegHeader fills the struct that mpegFrameLength reads. A length of 0
 * from there marks free format, where the header names no bitrate, and freeFormatFrameLength can
 * then measure the distance by scanning for a matching header. The functions keep no state between
 * calls.
 */
#include "utils/modules/AudioDecoder/MpegFrameHeader.h"

namespace {

// kbit/s by [lsf][layer - 1][bitrate index]; index 15 is not a bitrate.
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// Hz by (lsf + MPEG 2.5 bit) * 3 + sample-rate index.
constexpr int kSampleRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

}  // namespace

bool isLayer3Header(uint32_t h) {
    // The version bits are not tested, and bitrate index 0 passes, so MPEG 2.5 and free format
    // headers count as Layer III here; a caller that cannot take them must check the parsed
    // fields.
    return (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 17) & 3) == 1 && ((h >> 10) & 3) != 3 &&
           ((h >> 12) & 15) != 15;
}

bool parseMpegHeader(uint32_t h, MpegFrameHeader& out) {
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    int layerBits = (h >> 17) & 3;
    int rateIndex = (h >> 10) & 3;
    int bitrateIndex = (h >> 12) & 15;
    // These values would index outside the tables below. `out` is written only on success, so a
    // failed parse leaves the caller's header as it was.
    if (layerBits == 0 || rateIndex == 3 || bitrateIndex == 15) return false;
    MpegFrameHeader r;
    r.mpeg25 = !((h >> 20) & 1);
    r.lsf = (r.mpeg25 || !((h >> 19) & 1)) ? 1 : 0;
    r.layer = 4 - layerBits;
    r.crc = ((h >> 16) & 1) == 0;
    r.bitrateIndex = bitrateIndex;
    r.rateIndex = rateIndex;
    r.padding = (h >> 9) & 1;
    r.mode = (h >> 6) & 3;
    r.bitrate = kBitrates[r.lsf][r.layer - 1][bitrateIndex];
    // MPEG 2.5 sets lsf as well, so it lands in the third row: rate index 0 gives entry (1 + 1) *
    // 3 = 6, 11025 Hz.
    r.sampleRate = kSampleRates[(r.lsf + (r.mpeg25 ? 1 : 0)) * 3 + rateIndex];
    r.samplesPerFrame = r.layer == 1 ? 384 : r.layer == 2 ? 1152 : 1152 >> r.lsf;
    out = r;
    return true;
}

int layer3SideInfoBytes(int lsf, bool mono) {
    if (lsf == 0) return mono ? 17 : 32;
    return mono ? 9 : 17;
}

int mpegFrameLength(const MpegFrameHeader& header, bool mono) {
    if (header.bitrate == 0 || header.sampleRate == 0) return 0;
    switch (header.layer) {
        case 1:
            return (header.bitrate * 12000 / header.sampleRate + header.padding) * 4;
        case 2:
            return header.bitrate * 144000 / header.sampleRate + header.padding;
        default: {
            // The division rounds down: 128 kbit/s at 44100 Hz gives 417 bytes, 418 with padding.
            // The shift by lsf halves the length because such a frame holds 576 samples, not 1152.
            int length =
                header.bitrate * 144000 / (header.sampleRate << header.lsf) + header.padding;
            int minimum = 4 + (header.crc ? 2 : 0) + layer3SideInfoBytes(header.lsf, mono);
            return length < minimum ? minimum : length;
        }
    }
}

int freeFormatFrameLength(const uint8_t* data, int size, int pos, int minLength) {
    if (pos < 0 || pos + 4 > size) return 0;
    uint32_t h = readMpegWord(data + pos);
    // layer, version, sample-rate index, and mono versus stereo
    auto key = [](uint32_t w) { return (w & 0x001E0C00u) | (((w >> 6) & 3) == 3 ? 1u : 0u); };
    for (int p = pos + minLength; p + 4 <= size; ++p) {
        uint32_t n = readMpegWord(data + p);
        // The key leaves out bitrate and padding, which may differ between frames of one stream.
        if ((n & 0xFFE00000u) == 0xFFE00000u && key(n) == key(h)) return p - pos;
    }
    return 0;
}
