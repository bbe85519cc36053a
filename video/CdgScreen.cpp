#include "video/CdgScreen.h"

#include <cstring>

namespace {

// CD+G instructions (the low 6 bits of a TV-graphics pack's second byte).
constexpr int kGraphicsCommand = 9;
constexpr int kMemoryPreset = 1;
constexpr int kBorderPreset = 2;
constexpr int kTileBlock = 6;
constexpr int kScrollPreset = 20;
constexpr int kScrollCopy = 24;
constexpr int kColoursLow = 30;
constexpr int kColoursHigh = 31;
constexpr int kTileBlockXor = 38;

constexpr int kTileWidth = 6;
constexpr int kTileHeight = 12;
constexpr int kTileColumns = CdgScreen::kWidth / kTileWidth;  // 50
constexpr int kTileRows = CdgScreen::kHeight / kTileHeight;   // 18

}  // namespace

CdgScreen::CdgScreen() {
    colours.create(kWidth, kHeight);
    indexes.create(kWidth, kHeight);
    reset();
}

void CdgScreen::reset() {
    for (Picture* layer : {&colours, &indexes}) {
        if (layer->hasPixels())
            std::memset(layer->pixels, 0xFF, size_t(layer->width) * size_t(layer->height) * 4);
        layer->dirty = true;
    }
    // A track's colours are undefined until its first colour load: black.
    for (int i = 0; i < 16; ++i) {
        colourTable[i] = 0;
        pixelTable[i][0] = pixelTable[i][1] = pixelTable[i][2] = 0;
        pixelTable[i][3] = 255;
    }
}

void CdgScreen::processPack(const uint8_t* pack) {
    if ((pack[0] & 0x3F) != kGraphicsCommand) return;
    const uint8_t* data = pack + 4;
    switch (pack[1] & 0x3F) {
        case kMemoryPreset: {
            // A preset with a repeat count is the same preset sent again for robustness
            // on disc: only the first one counts.
            if ((data[1] & 0x0F) != 0) break;
            const int colour = data[0] & 0x0F;
            colours.fillRect(0, 0, kWidth, kHeight, colourTable[colour]);
            indexes.fillRect(0, 0, kWidth, kHeight, uint32_t(colour) * 0x010101u);
            colours.dirty = true;
            break;
        }
        case kBorderPreset: {
            const int colour = data[0] & 0x0F;
            const int borders[4][4] = {{0, 0, kTileWidth, kHeight},
                                       {0, 0, kWidth, kTileHeight},
                                       {kWidth - kTileWidth, 0, kWidth, kHeight},
                                       {0, kHeight - kTileHeight, kWidth, kHeight}};
            for (const auto& r : borders) {
                colours.fillRect(r[0], r[1], r[2], r[3], colourTable[colour]);
                indexes.fillRect(r[0], r[1], r[2], r[3], uint32_t(colour) * 0x010101u);
            }
            colours.dirty = true;
            break;
        }
        case kTileBlock:
            tile(data, false);
            break;
        case kTileBlockXor:
            tile(data, true);
            break;
        case kScrollPreset:
        case kScrollCopy:
            // Scrolling is not drawn; the picture only counts as changed.
            colours.dirty = true;
            break;
        case kColoursLow:
            loadColours(data, 0);
            break;
        case kColoursHigh:
            loadColours(data, 8);
            break;
        default:
            break;  // transparent colour (28) and unknown instructions
    }
}

void CdgScreen::tile(const uint8_t* data, bool exclusiveOr) {
    const int pair[2] = {data[0] & 0x0F, data[1] & 0x0F};
    const int row = data[2] & 0x1F;
    const int column = data[3] & 0x3F;
    // The fields reach rows 31 and columns 63; such tiles lie off the screen.
    if (row >= kTileRows || column >= kTileColumns) return;
    if (!colours.hasPixels() || !indexes.hasPixels()) return;
    for (int i = 0; i < kTileHeight; ++i) {
        const int y = row * kTileHeight + i;
        const int bits = data[4 + i];
        for (int k = 0; k < kTileWidth; ++k) {
            const int x = column * kTileWidth + k;
            const int colour = pair[(bits >> (5 - k)) & 1];
            uint8_t& index = indexes.row(y)[size_t(x) * 4 + 2];
            if (exclusiveOr)
                index = uint8_t(index ^ colour);
            else
                index = uint8_t(colour);
            // An XOR before any preset meets index bytes of 0xFF: only the low 4 bits
            // name a colour.
            std::memcpy(colours.row(y) + size_t(x) * 4, pixelTable[index & 0x0F], 4);
        }
    }
    colours.dirty = true;
}

void CdgScreen::loadColours(const uint8_t* data, int first) {
    for (int k = 0; k < 8; ++k) {
        // 4 bits each of red, green, blue in the low 6 bits of two bytes: rrrrgg ggbbbb.
        const int hi = data[2 * k];
        const int lo = data[2 * k + 1];
        const uint32_t red = (hi >> 2) & 0x0F;
        const uint32_t green = ((hi & 3) << 2) | ((lo >> 4) & 3);
        const uint32_t blue = lo & 0x0F;
        colourTable[first + k] = (blue * 16) << 16 | (green * 16) << 8 | (red * 16);
        uint8_t* pixel = pixelTable[first + k];
        pixel[0] = uint8_t(blue * 16);
        pixel[1] = uint8_t(green * 16);
        pixel[2] = uint8_t(red * 16);
        pixel[3] = 255;
    }
}
