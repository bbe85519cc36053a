#pragma once
// The diagnostic picture of a timecode calibration run: the captured input samples drawn
// row by row (left channel around x = 125, right around x = 375) with the run's results
// written over the top. CalibrationPicture is the small RGB canvas it is drawn in.
#include <cstdint>
#include <string>
#include <vector>

namespace gfx {
class Font;
}

class CalibrationPicture {
public:
    // A black picture.
    CalibrationPicture(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // 0xRRGGBB; black outside the picture.
    uint32_t pixel(int x, int y) const;
    // Pixels outside the picture are ignored.
    void setPixel(int x, int y, uint32_t rgb);
    void fillRow(int y, uint32_t rgb);
    // One line of text, vertically centred in the box, clipped by the box and the picture.
    void drawText(gfx::Font& font, const std::string& text, int x, int y, int boxWidth,
                  int boxHeight, uint32_t rgb);
    // Baseline JPEG at the given quality (1..100); false when the file cannot be written.
    bool saveJpeg(const std::string& path, int quality) const;

private:
    int width_, height_;
    std::vector<uint32_t> pixels_;  // 0xAARRGGBB rows, top down; alpha is not saved
};

// What the calibration found, as the lines written on the picture.
struct CalibrationReport {
    double signalStrength = 0;
    double pitchVariance = 0;
    std::string modeText;  // the deck's timecode mode as the skin shows it
    float codeRate = 0;
    float expectedCodeRate = 0;  // 0 or less: the code line is left out
    std::string warnings;
    int deckNumber = 1;  // index + 1
};

// Colour of the dot of capture sample i (0xRRGGBB): the first samples dark, fading to
// bright green by sample 280.
uint32_t calibrationDotColour(int i);

// Warnings about the input wiring from a capture of interleaved samples (even index left,
// odd right) and the deck's pitch; empty when nothing looks wrong.
std::string calibrationWarnings(const std::vector<double>& samples, double pitch);

// The 500 × 1024 picture of a capture of 2048 interleaved samples with the report's lines;
// text is left out when no font is given.
CalibrationPicture drawCalibrationPicture(const std::vector<double>& samples,
                                          const CalibrationReport& report, gfx::Font* font);

// The picture written to path as JPEG, replacing any file there. A failure is not
// reported: the picture is only an aid.
void writeCalibrationPicture(const std::string& path, const std::vector<double>& samples,
                             const CalibrationReport& report);
