#pragma once
// MPEG audio frame headers: the 4 bytes in front of every frame, read big-endian.

#include <cstdint>

struct MpegFrameHeader {
    int lsf = 0;  // 0 for MPEG-1, 1 for MPEG-2 and MPEG 2.5
    bool mpeg25 = false;
    int layer = 0;     // 1, 2 or 3
    bool crc = false;  // a 2-byte CRC follows the header
    int bitrateIndex = 0;
    int rateIndex = 0;
    int padding = 0;
    int mode = 0;     // 3 is mono
    int bitrate = 0;  // kbit/s; 0 for free format
    int sampleRate = 0;
    int samplesPerFrame = 0;
};

// Sync, layer bits 1 (Layer III), a sample-rate index other than 3 and a bitrate
// index other than 15 (which no table holds).
bool isLayer3Header(uint32_t h);
// Decodes any header with a sync word; false when a field is out of range.
bool parseMpegHeader(uint32_t h, MpegFrameHeader& out);
// Bytes of side information of a Layer III frame.
int layer3SideInfoBytes(int lsf, bool mono);
// Frame length in bytes; Layer III frames are raised to header + CRC + side
// information (of a mono or stereo stream as `mono` says). Free format gives 0.
int mpegFrameLength(const MpegFrameHeader& header, bool mono);
// Free format: the distance from `pos` to the next header of the same layer, version,
// sample-rate index and mono/stereo mode, searched from minLength on; 0 when none.
int freeFormatFrameLength(const uint8_t* data, int size, int pos, int minLength);
inline uint32_t readMpegWord(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
