#pragma once
// Cursor and icon files (".cur", ".ico"): a picture as 32-bit pixels and, for a cursor,
// its hot spot, read from the file's first directory entry. An icon whose largest entry
// holds a PNG (as icon editors write them since 256-pixel icons came) gives that picture.
#include <cstdint>
#include <string>
#include <vector>

namespace win {

struct CursorImage {
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top to bottom
    int width = 0, height = 0;
    int hotX = 0, hotY = 0;  // 0, 0 for an icon
};

// False (image left empty) when the file is missing or no picture decodes.
bool readCursorFile(const std::string& path, CursorImage& image);

}  // namespace win
