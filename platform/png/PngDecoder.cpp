#include "platform/png/PngDecoder.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

namespace {

constexpr size_t kSignatureBytes = 8;
// The IHDR chunk must come first: signature, length, "IHDR", then width, height, bit depth,
// colour type, compression, filter and interlace method.
constexpr size_t kInterlaceOffset = 8 + 8 + 12;

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->position) png_error(png, "read past the end of the data");
    std::memcpy(out, r->data + r->position, length);
    r->position += length;
}

void readFromFile(png_structp png, png_bytep out, png_size_t length) {
    auto* f = static_cast<FILE*>(png_get_io_ptr(png));
    if (fread(out, 1, length, f) != length) png_error(png, "read past the end of the file");
}

// libpng's default handlers print to stderr and abort the process on error; a broken
// picture must only end its own decode.
void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

bool refuseInterlace(const uint8_t* head, size_t size) {
    if (size > kInterlaceOffset && std::memcmp(head + 12, "IHDR", 4) == 0 &&
        head[kInterlaceOffset] > 1) {
        std::fputs("Unsupported interlace method.\n", stdout);
        return true;
    }
    return false;
}

// Everything the decode allocates lives here, outside the frames libpng may jump over.
struct DecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    ~DecodeState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Reads the image after the signature has been checked; the reader is set up by the caller.
bool decode(DecodeState& s, PngImage& image, int64_t maxPixels) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_sig_bytes(s.png, int(kSignatureBytes));
    // The header's size is checked below, so that a refused size can be told apart from
    // a broken file; libpng's own limit is lifted (its documented "no limit" value).
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    png_read_info(s.png, s.info);

    const png_uint_32 w = png_get_image_width(s.png, s.info);
    const png_uint_32 h = png_get_image_height(s.png, s.info);
    const int colourType = png_get_color_type(s.png, s.info);
    const int depth = png_get_bit_depth(s.png, s.info);
    if (w < 1 || h < 1) return false;
    if (w > kMaxPngSide || h > kMaxPngSide || (maxPixels > 0 && int64_t(w) * h > maxPixels)) {
        image.tooLarge = true;
        image.width = int(w);
        image.height = int(h);
        return false;
    }
    const bool hasKey = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    const bool hasTransparency = hasKey || (colourType & PNG_COLOR_MASK_ALPHA) != 0;

    png_set_expand(s.png);  // palette to RGB, low-bit grey to 8 bits, transparency chunk to alpha
    png_set_strip_16(s.png);
    png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !hasKey)
        png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    if (png_get_rowbytes(s.png, s.info) != size_t(w) * 4) return false;

    s.pixels.resize(size_t(w) * h * 4);
    s.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) s.rows[y] = s.pixels.data() + size_t(y) * w * 4;
    png_read_image(s.png, s.rows.data());

    // One-bit grey pictures without a key carry alpha byte 0; they are opaque, so it is
    // never read as transparency.
    if (colourType == PNG_COLOR_TYPE_GRAY && depth == 1 && !hasKey) {
        for (size_t i = 3; i < s.pixels.size(); i += 4) s.pixels[i] = 0;
    }
    image.width = int(w);
    image.height = int(h);
    image.bgra = std::move(s.pixels);
    image.hasTransparency = hasTransparency;
    return true;
}

bool start(DecodeState& s) {
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!s.png) return false;
    s.info = png_create_info_struct(s.png);
    return s.info != nullptr;
}

}  // namespace

bool decodePng(const uint8_t* data, size_t size, PngImage& image, int64_t maxPixels) {
    if (!data || size < kSignatureBytes || png_sig_cmp(data, 0, kSignatureBytes) != 0) return false;
    if (refuseInterlace(data, size)) return false;
    DecodeState s;
    if (!start(s)) return false;
    MemoryReader reader{data, size, kSignatureBytes};
    png_set_read_fn(s.png, &reader, readFromMemory);
    return decode(s, image, maxPixels);
}

bool decodePngFile(FILE* file, PngImage& image, int64_t maxPixels) {
    if (!file) return false;
    uint8_t head[kInterlaceOffset + 1];
    const size_t got = fread(head, 1, sizeof head, file);
    if (got < kSignatureBytes || png_sig_cmp(head, 0, kSignatureBytes) != 0) return false;
    if (refuseInterlace(head, got)) return false;
    if (fseek(file, long(kSignatureBytes) - long(got), SEEK_CUR) != 0) return false;
    DecodeState s;
    if (!start(s)) return false;
    png_set_read_fn(s.png, file, readFromFile);
    return decode(s, image, maxPixels);
}
