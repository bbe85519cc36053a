/*
 * Packs a cover picture, a waveform or a cue list into fixed-size reports and passes each to the
 * device's writeOutputReport callback. Bytes that a sender leaves unset go out as zero. What
 * buildWaveformData returns is what sendWaveformReports cuts into chunks. No state is kept between
 * calls, and a null device or unset callback drops the report silently.
 */
#include "controllers/ControllerScreens.h"

#include <algorithm>
#include <cmath>

#include "controllers/HIDDevice.h"

namespace corvane {

namespace {

void writeReport(HIDDevice* device, const std::vector<uint8_t>& report) {
    if (device && device->writeOutputReport) device->writeOutputReport(report);
}

}  // namespace

void sendPictureReports(HIDDevice* device, const std::string& jpeg) {
    std::vector<uint8_t> report(kScreenReportLength, 0);
    report[1] = 0x12;
    report[2] = 0x30;
    if (jpeg.empty() || jpeg.size() > kMaxPictureBytes) {
        report[5] = 1;
        report[6] = 1;
        writeReport(device, report);
        return;
    }
    // The two length bytes count as chunk data, hence the 2 taken off in kMaxPictureBytes: 14788
    // bytes just fill 255 chunks.
    std::string data;
    data += char(jpeg.size() & 0xFF);
    data += char((jpeg.size() >> 8) & 0xFF);
    data += jpeg;
    const size_t count = (data.size() + kPictureChunkData - 1) / kPictureChunkData;
    for (size_t j = 0; j < count; ++j) {
        // The buffer is reused: without this, a short last chunk would carry the tail of the one
        // before. A 100-byte JPEG makes 102 bytes, sent as 58 and 44.
        std::fill(report.begin() + 3, report.end(), 0);
        report[5] = uint8_t(j + 1);
        report[6] = uint8_t(count);
        const size_t from = j * kPictureChunkData;
        const size_t length = std::min(kPictureChunkData, data.size() - from);
        std::copy(data.begin() + long(from), data.begin() + long(from + length), report.begin() + 7);
        writeReport(device, report);
    }
}

std::vector<uint8_t> buildWaveformData(const std::vector<float>& points, double largest, int bars,
                                       int levels, int base) {
    std::vector<uint8_t> data{0x80};
    for (int i = 0; i < bars; ++i) {
        int v = 1;
        if (largest > 0 && !points.empty()) {
            const size_t at = size_t(std::trunc(double(points.size()) * i / bars));
            const double p = points[std::min(at, points.size() - 1)];
            // With 8 levels and largest 2, a point of 2 gives 8.5, cut to 8, and a point of 1
            // gives 4.75, cut to 4. Negative points clamp to 1.
            v = std::clamp(int(std::trunc(p * (levels - 0.5) / largest + 1)), 1, levels);
        }
        data.push_back(uint8_t((v * 8 + base) % 256));
    }
    return data;
}

void sendWaveformReports(HIDDevice* device, const std::vector<uint8_t>& data) {
    const size_t count = (data.size() + kWaveformChunkData - 1) / kWaveformChunkData;
    for (size_t k = 0; k < count; ++k) {
        std::vector<uint8_t> report(kScreenReportLength, 0);
        report[1] = 0x13;
        report[2] = 0x20;
        // Chunk number times 16 plus the count: chunk 2 of 3 gives 35 (0x23). The two stay apart
        // only up to 15 chunks, 900 bytes of data.
        report[3] = uint8_t(((k + 1) * 16 + count) & 0xFF);
        const size_t from = k * kWaveformChunkData;
        const size_t length = std::min(kWaveformChunkData, data.size() - from);
        std::copy(data.begin() + long(from), data.begin() + long(from + length), report.begin() + 5);
        writeReport(device, report);
    }
}

void sendCueListReport(HIDDevice* device, const std::vector<double>& cueStartsMs, int minutes,
                       int seconds, int frames) {
    std::vector<uint8_t> report(kScreenReportLength, 0);
    const size_t listed = std::min<size_t>(cueStartsMs.size(), 8);
    report[1] = 0x14;
    report[3] = 0x11;
    report[5] = uint8_t(0x80 + listed);
    report[6] = uint8_t(minutes & 0xFF);
    report[7] = uint8_t(seconds & 0xFF);
    report[8] = uint8_t(frames & 0xFF);
    for (size_t i = 0; i < listed; ++i) {
        const double start = cueStartsMs[i];
        // Minutes, seconds, hundredths: 83456 ms becomes 1, 23, 45.
        report[9 + 3 * i] = uint8_t(int64_t(std::trunc(start / 60000)) & 0xFF);
        report[10 + 3 * i] = uint8_t((int64_t(std::trunc(start / 1000)) % 60) & 0xFF);
        report[11 + 3 * i] = uint8_t((int64_t(std::trunc(start / 10)) % 100) & 0xFF);
    }
    writeReport(device, report);
}

}  // namespace corvane
