#pragma once
// The 65-byte HID output reports of controller screens: a cover picture in JPEG chunks,
// the track's overview waveform and its cue-point list. The application decides when
// to send them; these build and write the reports.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

class HIDDevice;

constexpr size_t kScreenReportLength = 65;
constexpr size_t kPictureChunkData = 58;
constexpr size_t kWaveformChunkData = 60;
// Chunk numbers and counts are single bytes.
constexpr size_t kMaxPictureChunks = 255;
constexpr size_t kMaxPictureBytes = kMaxPictureChunks * kPictureChunkData - 2;

// The JPEG as picture chunks (its length first, low byte first). An empty JPEG, or one
// too long for 255 chunks, sends the one empty chunk that clears the picture.
void sendPictureReports(HIDDevice* device, const std::string& jpeg);

// The waveform bytes of N bars: 0x80, then per bar (level x 8 + base) mod 256 with the
// level from 1 to levels. A silent or unanalysed track (largest 0, or no points) gives
// level 1 everywhere.
std::vector<uint8_t> buildWaveformData(const std::vector<float>& points, double largest, int bars,
                                       int levels, int base);
void sendWaveformReports(HIDDevice* device, const std::vector<uint8_t>& data);

// One cue-list report: the first eight cue starts (ms) and the track length.
void sendCueListReport(HIDDevice* device, const std::vector<double>& cueStartsMs, int minutes,
                       int seconds, int frames);

}  // namespace corvane
