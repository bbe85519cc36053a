/*
 * Turns a capture of interleaved stereo samples into a picture and into wiring warnings.
 * drawCalibrationPicture plots two samples per row on a canvas and, given a font, writes the
 * report's lines over them; writeCalibrationPicture supplies the font and saves the result through
 * libjpeg. calibrationWarnings stands apart from the drawing: its text reaches the picture only
 * when the caller puts it in the report.
 */
#include "engine/deck/CalibrationPicture.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include "common/Strings.h"
#include "platform/gfx/Font.h"

namespace {

constexpr int kPictureWidth = 500;
constexpr int kPictureHeight = 1024;
constexpr int kLeftCentre = 125;
constexpr int kRightCentre = 375;
// The loudest sample lands this far from its channel's centre, so the left plot spans x = 0 to 250
// and the right one starts at 250.
constexpr double kDotReach = 125;
constexpr uint32_t kGuideColour = 0x80C080;
// Rows where the left channel crosses zero; darker among the first samples.
constexpr uint32_t kEarlyCrossingColour = 0x404040;
constexpr uint32_t kCrossingColour = 0x808080;
constexpr int kEarlyCrossingSamples = 150;
// The text lines: white, each in a box this size, the first at kTextTop.
constexpr uint32_t kTextColour = 0xFFFFFF;
constexpr int kTextLeft = 10;
constexpr int kTextTop = 30;
constexpr int kTextBoxWidth = 1004;
constexpr int kTextBoxHeight = 20;
constexpr int kTextPixelHeight = 14;
constexpr int kJpegQuality = 88;
// A channel carrying under this share of the other's energy counts as broken.
constexpr double kWeakChannelShare = 0.3;

const char* const kLeftWarning =
    "Warning: There might be a problem with the left input channel! - Check the wires "
    "and/or needle";
const char* const kRightWarning =
    "Warning: There might be a problem with the right input channel! - Check the wires "
    "and/or needle";
const char* const kMonoWarning =
    "Warning: Left and right channels look very similar, input signal might be mono but "
    "should be stereo";
const char* const kSwapWarning =
    "Warning: Left and right channels appear to be swapped, do you want Corvane to swap the "
    "inputs now?";

// libjpeg reports fatal errors through error_exit, which must not return.
struct JpegError {
    // Must stay the first member: onJpegError casts the jpeg_error_mgr pointer that libjpeg holds
    // back to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Lands at the setjmp in saveJpeg, so it may run only while that call is active.
void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace

// Negative sizes become 0. The size of pixels_ comes from width_ and height_, which works because
// the class declares them before it.
CalibrationPicture::CalibrationPicture(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(size_t(width_) * size_t(height_), 0) {}

uint32_t CalibrationPicture::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[size_t(y) * size_t(width_) + size_t(x)] & 0xFFFFFF;
}

void CalibrationPicture::setPixel(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[size_t(y) * size_t(width_) + size_t(x)] = rgb & 0xFFFFFF;
}

void CalibrationPicture::fillRow(int y, uint32_t rgb) {
    if (y < 0 || y >= height_) return;
    // Widening y before the multiplication keeps the row offset from overflowing int.
    std::fill_n(pixels_.begin() + std::ptrdiff_t(y) * width_, width_, rgb & 0xFFFFFF);
}

void CalibrationPicture::drawText(gfx::Font& font, const std::string& text, int x, int y,
                                  int boxWidth, int boxHeight, uint32_t rgb) {
    // The data pointer of an empty vector may be null, so the font is not called for an empty
    // picture.
    if (width_ == 0 || height_ == 0) return;
    font.drawToPixels(pixels_.data(), width_, height_, width_, text,
                      {x, y, x + boxWidth, y + boxHeight}, rgb, gfx::TextAlign::Left, false);
}

bool CalibrationPicture::saveJpeg(const std::string& path, int quality) const {
    if (width_ == 0 || height_ == 0) return false;
    FILE* file = std::fopen(path.c_str(), "w+b");
    if (!file) return false;
    // Everything the error path touches lives outside the setjmp frame.
    std::vector<JSAMPLE> row(size_t(width_) * 3);
    // Zeroed so that jpeg_destroy_compress can run on the error path even when
    // jpeg_create_compress itself failed.
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    // Set before the first libjpeg call that can fail. After an error control comes back here with
    // 1, and both the compressor and the file are released.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(file);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(width_);
    info.image_height = JDIMENSION(height_);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    // There is no counter to advance: jpeg_write_scanlines moves next_scanline on.
    while (info.next_scanline < info.image_height) {
        const uint32_t* source = &pixels_[size_t(info.next_scanline) * size_t(width_)];
        for (int x = 0; x < width_; ++x) {
            // JCS_RGB wants the bytes in the order red, green, blue: 0x40C020 becomes 0x40, 0xC0,
            // 0x20.
            row[size_t(x) * 3] = JSAMPLE((source[x] >> 16) & 0xFF);
            row[size_t(x) * 3 + 1] = JSAMPLE((source[x] >> 8) & 0xFF);
            row[size_t(x) * 3 + 2] = JSAMPLE(source[x] & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The flush brings out write errors still hidden in the buffer. The fclose below comes first
    // in its condition, so the file is closed even when written is false.
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    return std::fclose(file) == 0 && written;
}

// Between samples 180 and 280 each colour part grows linearly from the dark colour. Sample 230
// adds 12 to red, 50 to green and 8 to blue, giving 0x3C8E18.
uint32_t calibrationDotColour(int i) {
    if (i < 180) return 0x305C10;
    if (i >= 280) return 0x40C020;
    const uint32_t red = uint32_t(0x30 + (24 * i - 4320) / 100);
    const uint32_t green = uint32_t(0x5C + (100 * i - 18000) / 100);
    const uint32_t blue = uint32_t(0x10 + (16 * i - 2880) / 100);
    return (red << 16) | (green << 8) | blue;
}

std::string calibrationWarnings(const std::vector<double>& samples, double pitch) {
    // The variable change sums the steps between neighbours in interleaved order, left to right
    // and right to the next left. Samples 100, 100, 90, 90 give a change of 10, under a quarter of
    // their total of 380, so they count as mono. That result also rules out the swap warning.
    double left = 0, right = 0, change = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        (i % 2 == 0 ? left : right) += std::fabs(samples[i]);
        if (i > 0) change += std::fabs(samples[i] - samples[i - 1]);
    }
    std::string warnings;
    // Both channels' checks can blame the same channel; it is named once.
    auto add = [&warnings](const char* message) {
        if (warnings.find(message) == std::string::npos) warnings += message;
    };
    // Seen from each channel: the other one weak, or this one silent.
    if (left > 0 && right / left < kWeakChannelShare)
        add(kRightWarning);
    else if (left == 0)
        add(kLeftWarning);
    // The same test with the channels exchanged. A silent or empty capture gets both channel
    // warnings, one from each test.
    if (right > 0 && left / right < kWeakChannelShare)
        add(kLeftWarning);
    else if (right == 0)
        add(kRightWarning);
    // Two copies of one signal barely change from one channel to the other.
    if ((left + right) * 0.25 > change)
        add(kMonoWarning);
    else if (pitch < -0.5)
        add(kSwapWarning);
    return warnings;
}

CalibrationPicture drawCalibrationPicture(const std::vector<double>& samples,
                                          const CalibrationReport& report, gfx::Font* font) {
    CalibrationPicture picture(kPictureWidth, kPictureHeight);
    // The floor of 0.1 avoids a division by zero for a silent capture and keeps a tiny signal from
    // being stretched to full width.
    double peak = 0.1;
    for (double s : samples) peak = std::max(peak, std::fabs(s));
    // Zero counts as not negative, so a negative first left sample marks row 0 as a crossing.
    double previousLeft = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        const int i = int(n);
        // Samples 0 and 1 share row 0; samples 2046 and 2047 share row 1023, the last.
        const int y = i / 2;
        const double s = samples[n];
        int centre = kRightCentre;
        if (i % 2 == 0) {
            centre = kLeftCentre;
            // The left sample prepares the row for both channels, so it must come before the right
            // one. A crossing then paints over the guides, and the dots go on top.
            picture.fillRow(y, 0);
            picture.setPixel(kLeftCentre, y, kGuideColour);
            picture.setPixel(kRightCentre, y, kGuideColour);
            if ((s < 0) != (previousLeft < 0))
                picture.fillRow(y,
                                i < kEarlyCrossingSamples ? kEarlyCrossingColour : kCrossingColour);
            previousLeft = s;
        }
        // A left sample at half the peak lands at 125 + 62.5, cut to x = 187.
        picture.setPixel(int(centre + kDotReach * s / peak), y, calibrationDotColour(i));
    }
    if (!font) return picture;

    std::vector<std::string> lines;
    lines.push_back("Signal Strength: " + doubleToTextFixed(0, report.signalStrength));
    lines.push_back("Pitch Variance: " + doubleToTextFixed(3, report.pitchVariance * 100) + "%");
    lines.push_back("Mode: " + report.modeText);
    // Without an expected rate an empty line takes this place, which avoids the division and keeps
    // the warnings at y = 110 and the deck line at y = 130.
    if (report.expectedCodeRate > 0)
        lines.push_back("Codes Detected: " + doubleToText(report.codeRate) + " (" +
                        doubleToTextFixed(0, 100.0 * report.codeRate / report.expectedCodeRate) +
                        ")");
    else
        lines.emplace_back();
    lines.push_back(report.warnings);
    lines.push_back("Deck: " + intToText(report.deckNumber));
    for (size_t k = 0; k < lines.size(); ++k)
        picture.drawText(*font, lines[k], kTextLeft, kTextTop + int(k) * kTextBoxHeight,
                         kTextBoxWidth, kTextBoxHeight, kTextColour);
    return picture;
}

void writeCalibrationPicture(const std::string& path, const std::vector<double>& samples,
                             const CalibrationReport& report) {
    // The "default" skin font: the system's plain sans face.
    std::unique_ptr<gfx::Font> font =
        gfx::Font::create("sans-serif", kTextPixelHeight, false, false, nullptr);
    const CalibrationPicture picture = drawCalibrationPicture(samples, report, font.get());
    // With the old file gone, a failed save cannot leave an earlier run's picture to be taken for
    // this one.
    std::remove(path.c_str());
    picture.saveJpeg(path, kJpegQuality);
}
