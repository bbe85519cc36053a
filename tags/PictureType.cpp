/*
 * Compares the leading bytes with fixed signatures, each behind its own size check; the first
 * match decides, and unknown or too short input gives an empty string.
 */
#include "tags/PictureType.h"

std::string sniffPictureMime(const std::string& bytes) {
    auto starts = [&bytes](const char* magic, size_t n) {
        return bytes.compare(0, n, magic, n) == 0;
    };
    if (bytes.size() >= 3 && starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (bytes.size() >= 8 && starts("\x89PNG\r\n\x1A\n", 8)) return "image/png";
    if (bytes.size() >= 6 && (starts("GIF87a", 6) || starts("GIF89a", 6))) return "image/gif";
    if (bytes.size() >= 2 && starts("BM", 2)) return "image/bmp";
    return {};
}
