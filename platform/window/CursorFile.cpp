#include "platform/window/CursorFile.h"

#include <SDL.h>
#include <SDL_image.h>

#include "platform/png/PngDecoder.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace win {

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int littleEndian16(const std::string& bytes, size_t at) {
    return uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8);
}

uint32_t littleEndian32(const std::string& bytes, size_t at) {
    return uint32_t(littleEndian16(bytes, at)) | uint32_t(littleEndian16(bytes, at + 2)) << 16;
}

// An entry's side: 0 stands for 256.
int entrySide(const std::string& bytes, size_t entry) {
    const int side = uint8_t(bytes[entry]);
    return side == 0 ? 256 : side;
}

// SDL_image reads only bitmap entries. An icon's largest entry that holds a PNG (the
// signature at its offset, its bytes inside the file) is decoded here, no larger than an
// entry can say. False when it holds none, or it does not decode.
bool readPngEntry(const std::string& bytes, int count, CursorImage& image) {
    constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
    constexpr int64_t kMaxEntryPixels = 256 * 256;
    size_t largest = 0;
    for (int i = 0; i < count; ++i) {
        const size_t entry = 6 + size_t(i) * 16;
        if (entry + 16 > bytes.size()) break;
        if (largest == 0 || entrySide(bytes, entry) > entrySide(bytes, largest)) largest = entry;
    }
    if (largest == 0) return false;
    const uint64_t size = littleEndian32(bytes, largest + 8);
    const uint64_t offset = littleEndian32(bytes, largest + 12);
    if (offset + size > bytes.size() || size < 8 ||
        bytes.compare(size_t(offset), 8, kPngSignature, 8) != 0)
        return false;
    PngImage png;
    if (!decodePng(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, size_t(size), png,
                   kMaxEntryPixels) ||
        png.cutShort)
        return false;
    image.width = png.width;
    image.height = png.height;
    // Blue, green, red, alpha bytes are 0xAARRGGBB words on this little-endian machine.
    image.pixels.resize(size_t(png.width) * size_t(png.height));
    std::memcpy(image.pixels.data(), png.bgra.data(), image.pixels.size() * 4);
    return true;
}

// The entry SDL_image picks, decoded by it.
bool readBitmapEntry(const std::string& bytes, int type, CursorImage& image) {
    SDL_RWops* source = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    if (!source) return false;
    SDL_Surface* decoded = type == 2 ? IMG_LoadCUR_RW(source) : IMG_LoadICO_RW(source);
    SDL_RWclose(source);
    if (!decoded) return false;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(decoded);
    if (!argb) return false;
    image.width = argb->w;
    image.height = argb->h;
    image.pixels.resize(size_t(argb->w) * size_t(argb->h));
    SDL_LockSurface(argb);
    for (int y = 0; y < argb->h; ++y)
        std::memcpy(&image.pixels[size_t(y) * size_t(argb->w)],
                    static_cast<const uint8_t*>(argb->pixels) + size_t(y) * size_t(argb->pitch),
                    size_t(argb->w) * 4);
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
    return true;
}

}  // namespace

bool readCursorFile(const std::string& path, CursorImage& image) {
    image = CursorImage{};
    const std::string bytes = readAll(path);
    // Header: reserved 0, type (1 icon, 2 cursor), count; then 16-byte entries.
    if (bytes.size() < 22 || littleEndian16(bytes, 0) != 0) return false;
    const int type = littleEndian16(bytes, 2);
    if ((type != 1 && type != 2) || littleEndian16(bytes, 4) < 1) return false;
    if (!(type == 1 && readPngEntry(bytes, littleEndian16(bytes, 4), image)) &&
        !readBitmapEntry(bytes, type, image))
        return false;
    // A cursor's entry keeps the hot spot where an icon's keeps planes and bit count. Some
    // tools write ".cur" files with the icon type in the header; the name decides then.
    const bool cursorName = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".cur") == 0 ||
                                                 path.compare(path.size() - 4, 4, ".CUR") == 0);
    if (type == 2 || cursorName) {
        image.hotX = littleEndian16(bytes, 6 + 4);
        image.hotY = littleEndian16(bytes, 6 + 6);
    }
    return true;
}

}  // namespace win
