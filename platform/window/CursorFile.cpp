#include "platform/window/CursorFile.h"

#include <SDL.h>
#include <SDL_image.h>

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

}  // namespace

bool readCursorFile(const std::string& path, CursorImage& image) {
    image = CursorImage{};
    const std::string bytes = readAll(path);
    // Header: reserved 0, type (1 icon, 2 cursor), count; then 16-byte entries.
    if (bytes.size() < 22 || littleEndian16(bytes, 0) != 0) return false;
    const int type = littleEndian16(bytes, 2);
    if ((type != 1 && type != 2) || littleEndian16(bytes, 4) < 1) return false;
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
