#pragma once
// The picture of a CD+G graphics stream: the interpreter of its 24-byte packs and the two
// 300 x 216 layers it draws into, the colours shown and the colour index (0-15) of every
// pixel in its red byte, which XOR tiles need. The layers keep colours, not indexes:
// loading new colour-table entries leaves pixels already drawn as they are.
//
// A pack: command (only TV graphics, 9, counts), instruction, 2 parity bytes, 16 data
// bytes of which the low 6 bits carry data, 4 parity bytes. The screen is 50 x 18 tiles
// of 6 x 12 pixels.
//
// No lock: its owner's thread uses it.
#include <cstdint>

#include "video/Picture.h"

class CdgScreen {
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 216;
    static constexpr int kPackBytes = 24;

    CdgScreen();

    // Both layers white (0xFF bytes) and both colour tables black, as a track starts.
    void reset();
    // Applies one 24-byte pack.
    void processPack(const uint8_t* pack);

    Picture& colourLayer() { return colours; }
    const Picture& colourLayer() const { return colours; }
    const Picture& indexLayer() const { return indexes; }

private:
    void tile(const uint8_t* data, bool exclusiveOr);
    void loadColours(const uint8_t* data, int first);

    Picture colours;
    Picture indexes;
    uint32_t colourTable[16] = {};   // 0x00BBGGRR, for fills
    uint8_t pixelTable[16][4] = {};  // blue, green, red, alpha bytes, for single pixels
};
