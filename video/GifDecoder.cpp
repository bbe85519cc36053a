#include "video/GifDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/Files.h"
#include "common/LogHook.h"
#include "video/Picture.h"

namespace {

constexpr int kMaxCodeWidth = 12;
constexpr int kTableCapacity = 1 << kMaxCodeWidth;  // codes a 12-bit reader can address
// Wider codes than 12 bits cannot be read, so a larger minimum code size ends the image.
constexpr int kMaxMinCodeSize = 11;
// An 8-bit index bitmap holds at most this many colours.
constexpr int kMaxPaletteEntries = 256;

// The interlaced row order: first row and row step of each of the four passes.
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};

}  // namespace

// The file's bytes, in memory or read from the open file as they are needed (a file is
// never held whole); reads past the end give nothing.
class GifDecoder::Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    Reader(FILE* file, size_t size) : file_(file), size_(size) {}
    int byte() {
        if (pos_ >= size_) return -1;
        int b;
        if (file_) {
            b = getc(file_);
            if (b == EOF) {
                pos_ = size_;
                return -1;
            }
        } else {
            b = data_[pos_];
        }
        ++pos_;
        return b;
    }
    bool bytes(uint8_t* out, size_t n) {
        if (n > size_ - pos_ || (file_ && fread(out, 1, n, file_) != n)) {
            pos_ = size_;
            return false;
        }
        if (!file_) std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    void skip(size_t n) {
        n = std::min(n, size_ - pos_);
        if (file_ && n > 0 && fseeko(file_, off_t(n), SEEK_CUR) != 0) {
            pos_ = size_;
            return;
        }
        pos_ += n;
    }
    // Skips data sub-blocks up to and including the zero-length terminator.
    void skipSubBlocks() {
        for (int n = byte(); n > 0; n = byte()) skip(size_t(n));
    }
    bool atEnd() const { return pos_ >= size_; }

private:
    const uint8_t* data_ = nullptr;
    FILE* file_ = nullptr;
    size_t size_;
    size_t pos_ = 0;
};

namespace {

// Codes packed least significant bit first across the bytes of the data sub-blocks. A
// zero-length sub-block (the terminator) or the end of the data reads as the end code.
class CodeReader {
public:
    CodeReader(GifDecoder::Reader& in, int width, int endCode)
        : in_(in), width_(width), end_(endCode) {}
    void setWidth(int width) { width_ = width; }

    int read() {
        while (bitCount_ < width_) {
            if (blockLeft_ == 0) {
                if (finished_) return end_;
                const int n = in_.byte();
                if (n <= 0) {
                    finished_ = true;
                    return end_;
                }
                blockLeft_ = n;
            }
            const int b = in_.byte();
            if (b < 0) {
                finished_ = true;
                return end_;
            }
            --blockLeft_;
            bits_ |= uint32_t(b) << bitCount_;
            bitCount_ += 8;
        }
        const int code = int(bits_ & ((1u << width_) - 1));
        bits_ >>= width_;
        bitCount_ -= width_;
        return code;
    }

    // Leaves the reader after the image's data, whatever was not decoded.
    void skipRest() {
        if (finished_) return;
        in_.skip(size_t(blockLeft_));
        in_.skipSubBlocks();
        finished_ = true;
    }

private:
    GifDecoder::Reader& in_;
    int width_;
    int end_;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    int blockLeft_ = 0;
    bool finished_ = false;
};

// Where each decoded pixel goes: rows in order, or the four interlace passes.
class PixelPlacer {
public:
    PixelPlacer(GifFrame& frame, int paletteCount)
        : frame_(frame), width_(frame.width), height_(frame.height), paletteCount_(paletteCount) {}

    void put(int value) {
        ++counter_;
        // A value beyond the palette takes entry 0.
        const auto index = uint8_t(value < paletteCount_ ? value : 0);
        if (!frame_.interlaced) {
            const size_t at = counter_ - 1;
            if (at < size_t(width_) * size_t(height_)) frame_.indexes[at] = index;
            return;
        }
        if (column_ >= width_) {
            column_ = 0;
            ++row_;
        }
        int y;
        for (;;) {
            if (pass_ >= 4) return;  // past the last pass: dropped
            y = kPassStart[pass_] + row_ * kPassStep[pass_];
            if (y < height_) break;
            ++pass_;
            row_ = 0;
        }
        frame_.indexes[size_t(y) * size_t(width_) + size_t(column_)] = index;
        ++column_;
    }
    size_t count() const { return counter_; }

private:
    GifFrame& frame_;
    int width_, height_, paletteCount_;
    size_t counter_ = 0;
    int column_ = 0, row_ = 0, pass_ = 0;
};

// The LZW string table, each string as its last colour and the code of the string before
// it, so a code is written by walking back. Strings past the 4096 that 12-bit codes can
// address are only counted.
class StringTable {
public:
    explicit StringTable(int minCodeSize) : roots_(1 << minCodeSize) { reset(); }

    void reset() {
        // The roots, then one string each for the clear and the end code.
        for (int i = 0; i < roots_ + 2; ++i) {
            prefix_[i] = -1;
            last_[i] = first_[i] = uint16_t(i);
            length_[i] = 1;
        }
        size_ = roots_ + 2;
    }
    int size() const { return size_; }
    bool has(int code) const { return code >= 0 && code < size_ && code < kTableCapacity; }
    uint16_t first(int code) const { return first_[code]; }

    void append(int previous, uint16_t colour) {
        if (size_ < kTableCapacity) {
            prefix_[size_] = int16_t(previous);
            last_[size_] = colour;
            first_[size_] = first_[previous];
            length_[size_] = uint16_t(length_[previous] + 1);
        }
        ++size_;
    }

    template <typename Put>
    void write(int code, Put put) {
        const int n = length_[code];
        for (int i = n - 1, c = code; i >= 0; --i, c = prefix_[c]) scratch_[i] = last_[c];
        for (int i = 0; i < n; ++i) put(scratch_[i]);
    }

private:
    int roots_;
    int size_ = 0;
    int16_t prefix_[kTableCapacity];
    uint16_t last_[kTableCapacity];
    uint16_t first_[kTableCapacity];
    uint16_t length_[kTableCapacity];
    uint16_t scratch_[kTableCapacity + 1];
};

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

GifDecoder::GifDecoder(const std::string& path, int decodedImages) : decodeLimit_(decodedImages) {
    int64_t size = 0;
    FILE* f = openFileUtf8(path, "rb", &size);
    if (!f) return;
    Reader in(f, size_t(std::max<int64_t>(size, 0)));
    parse(in);
    fclose(f);
}

GifDecoder::GifDecoder(const uint8_t* data, size_t size, int decodedImages)
    : decodeLimit_(decodedImages) {
    Reader in(data, data ? size : 0);
    parse(in);
}

void GifDecoder::parse(Reader& in) {
    lastDelay_ = 0;
    uint8_t head[13];
    if (!in.bytes(head, sizeof head)) return;  // signature and screen descriptor
    // Only the signature is checked, not the version after it, as other readers do.
    if (std::memcmp(head, "GIF", 3) != 0) {
        problem_ = "not a GIF (no GIF signature)";
        return;
    }
    hasScreen_ = true;
    canvasWidth_ = le16(head + 6);
    canvasHeight_ = le16(head + 8);
    const uint8_t packed = head[10];
    if (packed & 0x80) {
        const int count = 2 << (packed & 7);
        currentTable_.assign(size_t(count) * 3, 0);
        in.bytes(currentTable_.data(), currentTable_.size());
        globalCount_ = currentTableSize_ = count;
        const int index = head[11];
        if (index < count) {
            std::memcpy(background_, &currentTable_[size_t(index) * 3], 3);
            hasBackground_ = true;
        }
    }
    while (!in.atEnd()) {
        const int b = in.byte();
        if (b == 0x21) {
            const int label = in.byte();
            if (label == 0xF9) {
                uint8_t g[6];
                if (!in.bytes(g, sizeof g)) break;
                GifControl c;
                c.disposal = uint8_t((g[1] >> 2) & 7);
                c.delay = le16(g + 2);
                c.userInput = uint8_t((g[1] >> 1) & 1);
                c.transparent = uint8_t(g[1] & 1);
                c.transparentIndex = g[4];
                pending_.push_back(c);
            } else if (label >= 0) {
                // Comments, application data and any other extension: sub-blocks to their
                // terminator, so their bytes are never taken for block introducers.
                if (label == 0xFF || label == 0x01) in.skip(size_t(std::max(in.byte(), 0)));
                in.skipSubBlocks();
            }
        } else if (b == 0x2C) {
            decodeImage(in);
        }
    }
}

GifControl GifDecoder::takeControl() {
    GifControl taken;
    if (pending_.size() == 1) {
        taken = pending_.front();
    } else {
        for (const GifControl& c : pending_) {
            if (c.delay != 0) {
                taken = c;
                break;
            }
        }
    }
    pending_.clear();
    if (lastDelay_ == 0) lastDelay_ = 10;
    if (taken.delay < 2) {
        taken.delay = uint16_t(lastDelay_);
    } else {
        lastDelay_ = taken.delay;
    }
    return taken;
}

void GifDecoder::buildPalette(GifFrame& frame, int count, GifControl& control) {
    const uint8_t* colours = frame.hasLocalTable ? frame.localTable.data() : currentTable_.data();
    if (frame.hasLocalTable) {
        // Later images without a table of their own see the colours this one added.
        if (count > currentTableSize_) {
            currentTable_.resize(size_t(count) * 3);
            std::memcpy(currentTable_.data() + size_t(currentTableSize_) * 3,
                        frame.localTable.data() + size_t(currentTableSize_) * 3,
                        size_t(count - currentTableSize_) * 3);
            currentTableSize_ = count;
        }
    }
    std::vector<uint8_t> rgb(colours, colours + size_t(count) * 3);
    if (control.transparent && control.transparentIndex >= count) control.transparent = 0;
    if (control.transparent) {
        uint8_t* t = &rgb[size_t(control.transparentIndex) * 3];
        if (t[0] == 0 && t[1] == 0 && t[2] == 0) {
            // Black is the colour most often drawn; keying it would punch holes in every
            // black pixel of the picture, so the transparent entry becomes an unused dark red.
            int v = 1;
            for (; v < 255; ++v) {
                bool used = false;
                for (int i = 0; i < count && !used; ++i)
                    used = rgb[size_t(i) * 3] == v && rgb[size_t(i) * 3 + 1] == 0 &&
                           rgb[size_t(i) * 3 + 2] == 0;
                if (!used) break;
            }
            t[0] = uint8_t(v);
            if (control.transparentIndex < currentTableSize_) {
                currentTable_[size_t(control.transparentIndex) * 3] = uint8_t(v);
                currentTable_[size_t(control.transparentIndex) * 3 + 2] = 0;
            }
        }
        control.transparentRed = t[0];
        control.transparentGreen = t[1];
        control.transparentBlue = t[2];
    }
    frame.palette.resize(size_t(count) * 3);
    for (int i = 0; i < count; ++i) {
        frame.palette[size_t(i) * 3] = rgb[size_t(i) * 3 + 2];
        frame.palette[size_t(i) * 3 + 1] = rgb[size_t(i) * 3 + 1];
        frame.palette[size_t(i) * 3 + 2] = rgb[size_t(i) * 3];
    }
}

void GifDecoder::decodeImage(Reader& in) {
    ++imageCount_;
    uint8_t d[9];
    const bool described = in.bytes(d, sizeof d);
    const uint16_t width = described ? le16(d + 4) : 0, height = described ? le16(d + 6) : 0;
    // Images larger than any picture may be, or empty ones, are skipped whole.
    const bool usable = width > 0 && height > 0 && width <= kMaxPictureFileSide &&
                        height <= kMaxPictureFileSide &&
                        int64_t(width) * height <= kMaxPicturePixels;
    if (usable) {
        growCanvas(le16(d), le16(d + 2), width, height);
    } else if (described && width > 0 && height > 0) {
        note("image " + std::to_string(imageCount_) + " of " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels is larger than any picture may be; skipped");
    }
    if (imageCount_ > decodeLimit_) {
        // An image no one asked for: only its size counts (for the canvas); its tables and
        // data are read over and nothing of it is kept.
        pending_.clear();
        if (!described) return;
        if (d[8] & 0x80) in.skip(size_t(2 << (d[8] & 7)) * 3);
        in.byte();  // minimum code size
        in.skipSubBlocks();
        return;
    }
    GifControl control = takeControl();
    if (!described) {
        controls_.push_back(control);
        return;
    }
    GifFrame frame;
    frame.left = le16(d);
    frame.top = le16(d + 2);
    frame.width = width;
    frame.height = height;
    const uint8_t packed = d[8];
    frame.hasLocalTable = uint8_t(packed >> 7);
    frame.interlaced = uint8_t((packed >> 6) & 1);
    frame.sorted = uint8_t((packed >> 5) & 1);
    int count = globalCount_;
    if (frame.hasLocalTable) {
        count = 2 << (packed & 7);
        frame.localTableBytes = count * 3;
        frame.localTable.assign(size_t(frame.localTableBytes), 0);
        in.bytes(frame.localTable.data(), frame.localTable.size());
        anyLocalTable_ = true;
    }
    count = std::min(count, kMaxPaletteEntries);
    const int minCodeSize = in.byte();
    if (minCodeSize < 0) {
        controls_.push_back(control);
        return;
    }
    if (count == 0 && minCodeSize <= kMaxMinCodeSize) {
        // No colour table at all: a grey ramp over the codes' root values.
        const int n = std::min(1 << minCodeSize, kMaxPaletteEntries);
        for (int i = 0; i < n; ++i) {
            const auto g = uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
            frame.palette.insert(frame.palette.end(), {g, g, g});
        }
        if (control.transparent && control.transparentIndex >= n) control.transparent = 0;
        if (control.transparent) {
            control.transparentRed = control.transparentGreen = control.transparentBlue =
                frame.palette[size_t(control.transparentIndex) * 3];
        }
    } else if (count > 0) {
        buildPalette(frame, count, control);
    }
    controls_.push_back(control);
    const size_t pixels = size_t(width) * height;
    bool decode = usable && minCodeSize <= kMaxMinCodeSize;
    if (decode && decodedPixels_ + int64_t(pixels) > kMaxPicturePixels) {
        // All images together hold no more pixels than one picture may.
        note("image " + std::to_string(imageCount_) + " is past the pixels all images of a " +
             "file may hold; not decoded");
        decode = false;
    }
    if (decode) {
        try {
            frame.indexes.assign(pixels, 0);
        } catch (const std::bad_alloc&) {
            note("no memory to decode image " + std::to_string(imageCount_));
            decode = false;
        }
    }
    if (!decode) {
        in.skipSubBlocks();
        frames_.push_back(std::move(frame));
        return;
    }
    decodedPixels_ += int64_t(pixels);
    decodePixels(in, frame, minCodeSize);
    frames_.push_back(std::move(frame));
}

// The canvas grows to hold the first image where it sits, as other viewers show it. A later
// image (or one placed past what a picture may hold) grows it by its size only: an
// animation's frames do not move the picture's edges, and what lies past them is cut when
// the frame is drawn.
void GifDecoder::growCanvas(int left, int top, int width, int height) {
    if (imageCount_ > 1) {
        canvasWidth_ = std::max(canvasWidth_, width);
        canvasHeight_ = std::max(canvasHeight_, height);
        return;
    }
    const int w = std::max(canvasWidth_, left + width), h = std::max(canvasHeight_, top + height);
    if (w <= kMaxPictureFileSide && h <= kMaxPictureFileSide &&
        int64_t(w) * h <= kMaxPicturePixels) {
        canvasWidth_ = w;
        canvasHeight_ = h;
        return;
    }
    canvasWidth_ = std::max(canvasWidth_, width);
    canvasHeight_ = std::max(canvasHeight_, height);
    note("image " + std::to_string(imageCount_) + " at " + std::to_string(left) + ", " +
         std::to_string(top) + " lies past the largest picture; cut at the canvas edge");
}

void GifDecoder::note(const std::string& problem) {
    if (problem_.empty()) problem_ = problem;
}

void GifDecoder::decodePixels(Reader& in, GifFrame& frame, int minCodeSize) {
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    const size_t pixelCount = size_t(frame.width) * frame.height;
    int codeWidth = minCodeSize + 1;
    CodeReader codes(in, codeWidth, endCode);
    PixelPlacer out(frame, frame.paletteCount());
    auto table = std::make_unique<StringTable>(minCodeSize);
    auto put = [&](uint16_t colour) { out.put(colour); };

    codes.read();  // the image's data starts with a clear code
    int previous = codes.read();
    if (table->has(previous)) {
        out.put(table->first(previous));
        for (;;) {
            if (out.count() >= pixelCount) break;
            const int k = codes.read();
            if (k == endCode) break;
            if (k == clearCode) {
                table->reset();
                codeWidth = minCodeSize + 1;
                codes.setWidth(codeWidth);
                int c = codes.read();
                if (c == endCode) break;
                if (!table->has(c)) c = 0;
                out.put(table->first(c));
                previous = c;
                continue;
            }
            if (table->has(k)) {
                table->write(k, put);
                table->append(previous, table->first(k));
            } else if (k == table->size()) {
                table->append(previous, table->first(previous));
                table->write(k, put);
            } else {
                break;  // a code past the next free entry has no string
            }
            if (table->size() >= (1 << codeWidth) && codeWidth < kMaxCodeWidth) {
                codes.setWidth(++codeWidth);
            }
            previous = k;
        }
    }
    codes.skipRest();
}

void Picture::loadGif(const std::string& path) {
    // A picture shows the first image only; the others are not decoded.
    const GifDecoder decoder(path, 1);
    if (!decoder.problem().empty()) logToSink("GIF " + path + ": " + decoder.problem());
    if (!decoder.hasScreen()) return;
    const int cw = decoder.canvasWidth(), ch = decoder.canvasHeight();
    if (!pictureSizeAllowed(cw, ch, "GIF " + path)) return;
    create(cw, ch);
    if (!hasPixels()) return;
    const GifFrame* frame = decoder.frames().empty() ? nullptr : &decoder.frames().front();
    const GifControl control =
        decoder.controls().empty() ? GifControl() : decoder.controls().front();
    // The part of the canvas the image covers; an image whose pixels were not decoded
    // covers nothing.
    const bool decoded = frame && !frame->indexes.empty() && !frame->palette.empty();
    const int left = decoded ? std::min<int>(frame->left, width) : 0;
    const int top = decoded ? std::min<int>(frame->top, height) : 0;
    const int right = decoded ? std::min(left + frame->width, width) : 0;
    const int bottom = decoded ? std::min(top + frame->height, height) : 0;
    const bool covered = left == 0 && top == 0 && right == width && bottom == height;

    // What the image leaves uncovered: its transparent colour (keyed out below with the
    // image's own pixels of it), else the screen's background colour, else nothing at all
    // (transparent).
    const uint8_t key[3] = {control.transparentBlue, control.transparentGreen,
                            control.transparentRed};
    const uint8_t* rgb = decoder.background();
    const uint8_t background[3] = {rgb[2], rgb[1], rgb[0]};
    const bool uncoveredKeyed = !control.transparent && !decoder.hasBackground();
    if (!covered && !uncoveredKeyed) {
        const uint8_t* fill = control.transparent ? key : background;
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i)
            std::memcpy(pixels + i * 4, fill, 3);
    }
    for (int y = top; y < bottom; ++y) {
        uint8_t* d = row(y);
        const uint8_t* s = frame->indexes.data() + size_t(y - top) * frame->width;
        for (int x = left; x < right; ++x)
            std::memcpy(d + size_t(x) * 4, &frame->palette[size_t(s[x - left]) * 3], 3);
    }
    if (control.transparent) {
        // Every pixel of the transparent colour is keyed, whichever index it came from.
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) {
            uint8_t* p = pixels + i * 4;
            p[3] = std::memcmp(p, key, 3) == 0 ? 0 : 255;
        }
        alphaState = PictureAlpha::colourKey;
    } else if (uncoveredKeyed && !covered) {
        for (int y = 0; y < height; ++y) {
            uint8_t* d = row(y);
            for (int x = 0; x < width; ++x)
                d[size_t(x) * 4 + 3] = y >= top && y < bottom && x >= left && x < right ? 255 : 0;
        }
        alphaState = PictureAlpha::colourKey;
    }
}
