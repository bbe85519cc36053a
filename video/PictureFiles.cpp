// Reading pictures from files and memory (the reader chosen by extension or MIME type), and
// the BMP writer. JPEG is in PictureJpeg.cpp, GIF in GifDecoder.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "platform/png/PngDecoder.h"
#include "video/Picture.h"

namespace {

// Four characters cover ".jpg" with its dot but "jpeg" without one, which is why callers compare
// against both forms. A shorter path gives an empty string, which matches no known extension.
std::string lastFour(const std::string& path) {
    return path.size() < 4 ? std::string() : toLowerCase(path.substr(path.size() - 4));
}

// Closes the file on every return path. Setting f to null hands the closing over to the caller, as
// saveBmp does to see the result of fclose.
struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) fclose(f);
    }
};

// The little-endian helpers work byte by byte, so neither the alignment of the header buffer nor
// the machine's byte order matters.
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr size_t kBmpFileHeader = 14;
constexpr size_t kBmpInfoHeader = 40;
constexpr size_t kBmpHeaders = kBmpFileHeader + kBmpInfoHeader;

// Alpha bytes all 255: opaque; only 0 and 255: a colour key; anything else: straight alpha.
void classifyAlpha(Picture& p) {
    // Expects the opaque state that create leaves, since nothing here sets it back. A 0 only
    // raises the state to a colour key and the scan goes on, because a later value such as 128
    // still makes the picture straight and ends it.
    const size_t n = size_t(p.width) * size_t(p.height);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t a = p.pixels[i * 4 + 3];
        if (a == 0) {
            p.alphaState = PictureAlpha::colourKey;
        } else if (a != 255) {
            p.alphaState = PictureAlpha::straight;
            return;
        }
    }
}

// Decodes pairs of a count and a value, starting at the bottom row as BMP stores it. The pair 3, 7
// writes palette entry 7 three times; a count of 0 makes the value an escape: 0 ends the row, 1
// ends the picture, 2 moves the position, and 3 or more announces that many literal indexes. A
// file that ends early keeps the pixels written so far.
void decodeRle8(Picture& p, FILE* f, const uint8_t (&palette)[256][4]) {
    int x = 0, y = p.height - 1;
    auto put = [&](int index) {
        // Pixels outside the picture are dropped but still advance x, so a run that is too long
        // cannot write past its row.
        if (x < p.width && y >= 0 && y < p.height)
            std::memcpy(p.row(y) + size_t(x) * 4, palette[index], 4);
        ++x;
    };
    for (;;) {
        const int n = fgetc(f);
        const int value = fgetc(f);
        if (n == EOF || value == EOF) return;
        if (n > 0) {
            for (int i = 0; i < n; ++i) put(value);
        } else if (value == 0) {
            x = 0;
            --y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            const int dx = fgetc(f), dy = fgetc(f);
            if (dx == EOF || dy == EOF) return;
            // The move goes right and up; the pixels passed over keep the zeros from create.
            x += dx;
            y -= dy;
        } else {
            for (int i = 0; i < value; ++i) {
                const int index = fgetc(f);
                if (index == EOF) return;
                put(index);
            }
            // Literal runs are padded to an even length: three indexes are followed by one spare
            // byte, which must be consumed or the next pair would be read one byte off.
            if (value & 1) fgetc(f);
        }
    }
}

}  // namespace

bool isPictureFileName(const std::string& path) {
    const std::string ext = lastFour(path);
    return ext == ".jpg" || ext == "jpeg" || ext == ".bmp" || ext == ".gif" || ext == ".png";
}

// With an extension not listed here only fileName changes, and earlier pixels stay.
void Picture::loadFile(const std::string& path) {
    fileName = path;
    const std::string ext = lastFour(path);
    if (ext == ".jpg" || ext == "jpeg") {
        loadJpegFile(path);
    } else if (ext == ".bmp") {
        loadBmp(path);
    } else if (ext == ".gif") {
        loadGif(path);
    } else if (ext == ".png") {
        loadPngFile(path);
    }
}

void Picture::loadFromMemory(const std::string& mimeType, const uint8_t* data, size_t length) {
    const std::string mime = toLowerCase(mimeType);
    if (mime == "image/jpeg" || mime == "image/jpg" || mime == "jpg" || mime == "jpeg") {
        loadJpegMemory(data, length);
    } else if (mime == "image/png" || mime == "png") {
        loadPngMemory(data, length);
    }
    if (alphaState == PictureAlpha::straight) premultiply();
}

void Picture::loadBmp(const std::string& path) {
    // Dropping the old bitmap first means that a file refused below leaves the picture empty,
    // unlike a failed PNG, which leaves the old one in place.
    freeBitmap();
    FileCloser file{openFileUtf8(path, "rb")};
    FILE* f = file.f;
    if (!f) return;
    uint8_t h[kBmpHeaders];
    // 0x4D42 is the signature "BM" read as a little-endian number.
    if (fread(h, 1, kBmpFileHeader, f) != kBmpFileHeader || le16(h) != 0x4D42) return;
    if (fread(h + kBmpFileHeader, 1, kBmpInfoHeader, f) != kBmpInfoHeader) return;
    if (le32(h + 14) != kBmpInfoHeader) return;
    const uint32_t dataOffset = le32(h + 10);
    const auto w = int32_t(le32(h + 18));
    const auto ht = int32_t(le32(h + 22));
    const int bits = le16(h + 28);
    const uint32_t compression = le32(h + 30);
    const bool kind24 = bits == 24 && compression == 0;
    const bool kind32 = bits == 32 && compression == 0;
    const bool kindRle8 = bits == 8 && compression == 1;
    if (!kind24 && !kind32 && !kindRle8) return;
    // Hostile sizes are refused before anything is allocated. A height of 0 or below (a
    // top-down file) gives a picture one row high.
    if (w < 1) return;
    if (!pictureSizeAllowed(w, std::max(ht, 1), "BMP " + path)) return;

    if (kindRle8) {
        // Each entry has the four-byte layout of a pixel, so decodeRle8 copies it whole. Its
        // fourth byte lands in the alpha byte, which the opaque state ignores.
        uint8_t palette[256][4];
        if (fread(palette, 1, sizeof palette, f) != sizeof palette) return;
        create(w, ht);
        if (!hasPixels()) return;
        decodeRle8(*this, f, palette);
        return;
    }
    create(w, ht);
    if (!hasPixels()) return;
    // The 54 header bytes are already read, so the seek is relative: a data offset of 70 skips 16
    // more. If it fails, the picture keeps its size and stays blank.
    if (dataOffset > kBmpHeaders && fseek(f, long(dataOffset - kBmpHeaders), SEEK_CUR) != 0) return;
    if (kind32) {
        for (int y = height - 1; y >= 0; --y) {
            // Rows of four-byte pixels need no padding and match the bitmap's stride, so they are
            // read straight into place, bottom row first. A short read ends the loop and keeps
            // what arrived.
            if (fread(row(y), 4, size_t(width), f) != size_t(width)) break;
        }
        classifyAlpha(*this);
        return;
    }
    // File rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
    const size_t rowBytes = (size_t(width) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> line(rowBytes);
    for (int y = height - 1; y >= 0; --y) {
        if (fread(line.data(), 1, rowBytes, f) != rowBytes) break;
        uint8_t* d = row(y);
        for (int x = 0; x < width; ++x) {
            d[x * 4] = line[x * 3];
            d[x * 4 + 1] = line[x * 3 + 1];
            d[x * 4 + 2] = line[x * 3 + 2];
        }
    }
}

// Writes 24 bits per pixel for an opaque picture and 32 for the other states. A premultiplied
// picture is converted to straight in place and stays so after the save, even when a later write
// fails; the next blit from it premultiplies it again.
bool Picture::saveBmp(const std::string& path) {
    FileCloser file{openFileUtf8(path, "w+b")};
    FILE* f = file.f;
    if (!f) return false;
    const int bytesPerPixel = alphaState == PictureAlpha::opaque ? 3 : 4;
    const size_t rowBytes = (size_t(width) * bytesPerPixel + 3) & ~size_t(3);
    if (alphaState == PictureAlpha::premultiplied) {
        if (hasPixels()) {
            uint8_t* p = pixels;
            for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i, p += 4) {
                const unsigned a = 255u - p[3];
                p[3] = uint8_t(a);
                // Reverses premultiply: 100 with stored transparency 128 has alpha 127 and gives
                // 100 * 256 / 128 = 200. The cap matters for a colour too bright for its alpha,
                // such as 200 here, which would give 400 and wrap.
                for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(p[c] * 256u / (a + 1), 255u));
            }
        }
        alphaState = PictureAlpha::straight;
    }
    uint8_t h[kBmpHeaders] = {};
    h[0] = 'B';
    h[1] = 'M';
    // The size counts padded rows: an opaque 2 x 2 picture has 8-byte rows, so 54 + 16 = 70 bytes.
    putLe32(h + 2, uint32_t(kBmpHeaders + size_t(height) * rowBytes));
    putLe32(h + 10, kBmpHeaders);
    putLe32(h + 14, kBmpInfoHeader);
    putLe32(h + 18, uint32_t(width));
    putLe32(h + 22, uint32_t(height));
    putLe16(h + 26, 1);
    putLe16(h + 28, uint32_t(bytesPerPixel * 8));
    if (fwrite(h, 1, sizeof h, f) != sizeof h) return false;
    // Zeroed once so that the padding at the end of each row is written as zeros.
    std::vector<uint8_t> line(rowBytes, 0);
    for (int y = height - 1; y >= 0 && pixels; --y) {
        const uint8_t* s = row(y);
        if (bytesPerPixel == 4) {
            std::memcpy(line.data(), s, size_t(width) * 4);
        } else {
            for (int x = 0; x < width; ++x) std::memcpy(&line[size_t(x) * 3], s + size_t(x) * 4, 3);
        }
        if (fwrite(line.data(), 1, rowBytes, f) != rowBytes) return false;
    }
    // The file is closed by hand because buffered data may fail to reach the disk only at this
    // point. Clearing file.f first prevents a second close.
    file.f = nullptr;
    return fclose(f) == 0;
}

namespace {

// Takes the decoded pixels only when the decode succeeded: a failed PNG leaves the picture
// as it was. One cut short shows the rows that arrived, as other viewers do, the rest
// blank (black, or transparent when the picture has transparency).
void takePng(Picture& p, bool decoded, PngImage& image, const std::string& what) {
    // Logged before the test of decoded, so that a refusal for size is reported even though
    // nothing is taken.
    if (image.tooLarge) {
        logToSink(what + ": a picture of " + std::to_string(image.width) + " x " +
                  std::to_string(image.height) + " pixels is larger than any picture may be; " +
                  "not loaded");
    }
    if (!decoded) return;
    if (image.cutShort) {
        logToSink(what + ": " + image.problem + " after " + std::to_string(image.rowsDecoded) +
                  " of " + std::to_string(image.rowsInData) + " rows; the rest is left blank");
    }
    p.create(image.width, image.height);
    if (!p.hasPixels()) return;
    // The length comes from the decoder's buffer, so that buffer must hold no more than width x
    // height x 4 bytes, in this bitmap's byte order.
    std::memcpy(p.pixels, image.bgra.data(), image.bgra.size());
    // Without transparency the state stays opaque from create, and the scan of the alpha bytes is
    // spared.
    if (image.hasTransparency) classifyAlpha(p);
}

}  // namespace

void Picture::loadPngFile(const std::string& path) {
    FileCloser file{openFileUtf8(path, "rb")};
    PngImage image;
    // A file that did not open counts as a failed decode, and the short circuit keeps the null
    // handle from reaching the decoder.
    takePng(*this, file.f && decodePngFile(file.f, image, kMaxPicturePixels), image, "PNG " + path);
}

void Picture::loadPngMemory(const uint8_t* data, size_t length) {
    PngImage image;
    takePng(*this, decodePng(data, length, image, kMaxPicturePixels), image, "PNG in memory");
}
