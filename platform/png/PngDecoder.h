#pragma once
// PNG decoding on libpng, giving blue, green, red, alpha bytes, top row first. Every colour
// type and bit depth is read; 16-bit samples give their high bytes; an alpha channel gives
// its alpha; a transparency chunk gives alpha 0 to the keyed grey sample, RGB colour or
// palette entry (a palette's own alpha values otherwise) and 255 to everything else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;     // width x height x 4
    bool hasTransparency = false;  // an alpha channel or a transparency chunk
    // Set, with width and height, when the header's size was refused (nothing decoded).
    bool tooLarge = false;
    // Set when the image data ended or broke before the last row: the rows decoded until
    // then are in bgra (for an interlaced image, the pixels of the passes decoded so far),
    // every other byte is 0. problem says what happened.
    bool cutShort = false;
    int rowsDecoded = 0;  // rows of the image data read, over all passes
    int rowsInData = 0;   // rows the image data holds, over all passes
    std::string problem;
};

// A larger side in the header is refused before the pixels are allocated.
constexpr int kMaxPngSide = 16384;

// False when the data is not a PNG, is broken or too large (a side over kMaxPngSide, or
// more than maxPixels pixels when that is above 0), uses an interlace method other than
// none and Adam7 (which prints "Unsupported interlace method." on standard output), or
// ends or breaks before its first row. The image is left untouched, except that a refused
// size sets tooLarge, width and height. Data that ends or breaks after that gives the rows
// decoded so far, with cutShort set.
bool decodePng(const uint8_t* data, size_t size, PngImage& image, int64_t maxPixels = 0);
// The same from an open file, read from its current position.
bool decodePngFile(FILE* file, PngImage& image, int64_t maxPixels = 0);
