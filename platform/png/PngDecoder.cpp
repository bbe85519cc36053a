#include "platform/png/PngDecoder.h"

#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

namespace {

constexpr size_t kSignatureBytes = 8;
// The IHDR chunk must come first: signature, length, "IHDR", then width, height, bit depth,
// colour type, compression, filter and interlace method.
constexpr size_t kInterlaceOffset = 8 + 8 + 12;

// The file is handed to libpng in pieces of this size.
constexpr size_t kFilePiece = 64 * 1024;
constexpr int kAdam7Passes = 7;

// Everything the decode allocates or learns lives here, outside the frames libpng may jump
// over. libpng reads progressively, as data is handed to it, so that when the data ends
// early the rows decoded until then are known and kept.
struct DecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngImage* image = nullptr;
    int64_t maxPixels = 0;
    int width = 0, height = 0;
    bool interlaced = false;
    bool hasTransparency = false;  // an alpha channel or a transparency chunk
    bool oneBitGrey = false;       // one-bit grey without a transparency chunk
    bool started = false;          // the header was accepted and the pixels allocated
    bool ended = false;            // libpng saw the end of the image
    int rowsDecoded = 0, rowsInData = 0;
    std::vector<uint8_t> pixels;
    std::string error;  // libpng's message for the failure that ended the decode
    ~DecodeState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// libpng's default handlers print to stderr and abort the process on error; a broken
// picture must only end its own decode.
void onError(png_structp png, png_const_charp message) {
    auto* s = static_cast<DecodeState*>(png_get_error_ptr(png));
    if (s->error.empty()) s->error = message;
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

// The header is in: checks the size, sets the output form and allocates the pixels.
void onHeader(png_structp png, png_infop info) {
    auto* s = static_cast<DecodeState*>(png_get_progressive_ptr(png));
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    if (w < 1 || h < 1) png_error(png, "no pixels");
    if (w > kMaxPngSide || h > kMaxPngSide || (s->maxPixels > 0 && int64_t(w) * h > s->maxPixels)) {
        s->image->tooLarge = true;
        s->image->width = int(w);
        s->image->height = int(h);
        png_error(png, "too large");
    }
    const bool hasKey = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    s->hasTransparency = hasKey || (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    s->oneBitGrey =
        colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) == 1 && !hasKey;
    png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, transparency chunk to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !hasKey)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Adam7 passes come as the passes' own rows, placed by onRow.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected row size");
    s->width = int(w);
    s->height = int(h);
    s->interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    s->rowsInData = int(h);
    if (s->interlaced) {
        s->rowsInData = 0;
        for (int pass = 0; pass < kAdam7Passes; ++pass) {
            if (PNG_PASS_COLS(w, pass) > 0) s->rowsInData += int(PNG_PASS_ROWS(h, pass));
        }
    }
    bool allocated = true;
    try {
        s->pixels.assign(size_t(w) * h * 4, 0);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) png_error(png, "no memory for the pixels");
    s->started = true;
}

void onRow(png_structp png, png_bytep row, png_uint_32 number, int pass) {
    auto* s = static_cast<DecodeState*>(png_get_progressive_ptr(png));
    if (!row) return;
    ++s->rowsDecoded;
    const size_t stride = size_t(s->width) * 4;
    if (!s->interlaced) {
        if (number < png_uint_32(s->height)) std::memcpy(&s->pixels[number * stride], row, stride);
        return;
    }
    const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(number, pass);
    if (y >= png_uint_32(s->height)) return;
    uint8_t* out = &s->pixels[y * stride];
    for (png_uint_32 i = 0, n = PNG_PASS_COLS(png_uint_32(s->width), pass); i < n; ++i)
        std::memcpy(out + size_t(PNG_COL_FROM_PASS_COL(i, pass)) * 4, row + size_t(i) * 4, 4);
}

void onEnd(png_structp png, png_infop) {
    static_cast<DecodeState*>(png_get_progressive_ptr(png))->ended = true;
}

bool start(DecodeState& s, PngImage& image, int64_t maxPixels) {
    s.image = &image;
    s.maxPixels = maxPixels;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, onError, onWarning);
    if (!s.png) return false;
    s.info = png_create_info_struct(s.png);
    if (!s.info) return false;
    png_set_progressive_read_fn(s.png, &s, onHeader, onRow, onEnd);
    // The header's size is checked in onHeader, so that a refused size can be told apart
    // from a broken file; libpng's own limit is lifted (its documented "no limit" value).
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    return true;
}

// Hands libpng the next piece of the data, the signature first; false once it failed.
bool feed(DecodeState& s, const uint8_t* data, size_t size) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    // libpng only copies from the buffer; its parameter is not const.
    png_process_data(s.png, s.info, const_cast<png_bytep>(data), size);
    return true;
}

// After the data: the whole image, or the rows decoded before the data ended or broke.
// Whatever follows the last row (later chunks, the end) does not matter.
bool finish(DecodeState& s, PngImage& image) {
    if (!s.started || s.rowsDecoded == 0) return false;
    const bool whole = s.ended || s.rowsDecoded >= s.rowsInData;
    // One-bit grey pictures without a key carry alpha byte 0; they are opaque, so it is
    // never read as transparency.
    if (s.oneBitGrey) {
        for (size_t i = 3; i < s.pixels.size(); i += 4) s.pixels[i] = 0;
    }
    image.width = s.width;
    image.height = s.height;
    image.bgra = std::move(s.pixels);
    image.hasTransparency = s.hasTransparency;
    image.cutShort = !whole;
    image.rowsDecoded = s.rowsDecoded;
    image.rowsInData = s.rowsInData;
    if (!whole) image.problem = s.error.empty() ? "the image data ends early" : s.error;
    return true;
}

}  // namespace

bool decodePng(const uint8_t* data, size_t size, PngImage& image, int64_t maxPixels) {
    if (!data || size < kSignatureBytes || png_sig_cmp(data, 0, kSignatureBytes) != 0) return false;
    if (refuseInterlace(data, size)) return false;
    DecodeState s;
    if (!start(s, image, maxPixels)) return false;
    feed(s, data, size);
    return finish(s, image);
}

bool decodePngFile(FILE* file, PngImage& image, int64_t maxPixels) {
    if (!file) return false;
    std::vector<uint8_t> piece(kFilePiece);
    const size_t got = fread(piece.data(), 1, piece.size(), file);
    if (got < kSignatureBytes || png_sig_cmp(piece.data(), 0, kSignatureBytes) != 0) return false;
    if (refuseInterlace(piece.data(), got)) return false;
    DecodeState s;
    if (!start(s, image, maxPixels)) return false;
    bool going = feed(s, piece.data(), got);
    while (going && !s.ended) {
        const size_t n = fread(piece.data(), 1, piece.size(), file);
        if (n == 0) break;
        going = feed(s, piece.data(), n);
    }
    return finish(s, image);
}
