#pragma once
// The program's own GIF reader (GIF87a and GIF89a): the images of a file with their
// graphic-control data, the LZW data and the interlaced row order decoded here. A picture
// takes the first image, placed where it sits on the logical screen (Picture::loadGif), and
// has no other decoded.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

struct GifFrame {
    uint16_t left = 0, top = 0;  // position on the logical screen
    uint16_t width = 0, height = 0;
    uint8_t hasLocalTable = 0;
    uint8_t interlaced = 0;
    uint8_t sorted = 0;
    int32_t localTableBytes = 0;
    std::vector<uint8_t> localTable;  // red, green, blue triplets as read
    // Palette indexes, top row first, width x height; the palette as blue, green, red.
    std::vector<uint8_t> indexes;
    std::vector<uint8_t> palette;
    int paletteCount() const { return int(palette.size() / 3); }
};

struct GifControl {
    uint8_t disposal = 0;
    uint16_t delay = 0;  // hundredths of a second
    uint8_t userInput = 0;
    uint8_t transparent = 0;
    uint8_t transparentIndex = 0;
    uint8_t transparentRed = 0, transparentGreen = 0, transparentBlue = 0;
};

class GifDecoder {
public:
    static constexpr int kAllImages = std::numeric_limits<int>::max();

    // Parses the whole file at once, reading it as it goes; a file that cannot be opened
    // gives no images. Every image's extent counts for the canvas, but only the first
    // `decodedImages` images are kept, and only as many of their pixels are decoded as one
    // picture may hold (kMaxPicturePixels); later images keep their size and tables only.
    explicit GifDecoder(const std::string& path, int decodedImages = kAllImages);
    // The same for a file already in memory.
    GifDecoder(const uint8_t* data, size_t size, int decodedImages = kAllImages);

    bool hasScreen() const { return hasScreen_; }  // the file had a signature and a screen
    int canvasWidth() const { return canvasWidth_; }
    int canvasHeight() const { return canvasHeight_; }
    // The screen's background colour as red, green, blue: the global table's entry at the
    // screen's background index, when the file has a global table holding that index.
    bool hasBackground() const { return hasBackground_; }
    const uint8_t* background() const { return background_; }
    const std::vector<GifFrame>& frames() const { return frames_; }
    const std::vector<GifControl>& controls() const { return controls_; }
    // The first reason a file or an image of it was refused or left undecoded; empty when
    // there was none.
    const std::string& problem() const { return problem_; }

    class Reader;  // the file's bytes

private:
    void parse(Reader& in);
    void decodeImage(Reader& in);
    void growCanvas(int left, int top, int width, int height);
    GifControl takeControl();
    void buildPalette(GifFrame& frame, int count, GifControl& control);
    void decodePixels(Reader& in, GifFrame& frame, int minCodeSize);
    void note(const std::string& problem);

    std::vector<GifFrame> frames_;
    std::vector<GifControl> controls_;
    std::vector<GifControl> pending_;
    std::vector<uint8_t> currentTable_;  // red, green, blue per entry
    std::string problem_;
    int currentTableSize_ = 0;
    int globalCount_ = 0;
    int lastDelay_ = 0;
    int canvasWidth_ = 0, canvasHeight_ = 0;
    bool hasScreen_ = false;
    bool hasBackground_ = false;
    uint8_t background_[3] = {};
    bool anyLocalTable_ = false;
    int imageCount_ = 0;
    int decodeLimit_ = kAllImages;
    int64_t decodedPixels_ = 0;
};
