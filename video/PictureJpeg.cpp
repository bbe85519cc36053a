// JPEG reading and writing through libjpeg, from and to files and memory.
//
// libjpeg reports errors by calling error_exit, whose standard form ends the process; ours
// jumps back to the load or save, which then ends alone (a load keeps the rows it has
// read). Between setjmp and the jump only C objects and plain values are touched, so no
// destructor is skipped.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "common/Files.h"
#include "common/LogHook.h"
#include "video/Picture.h"

namespace {

// The memory source hands libjpeg the block in pieces no larger than this.
constexpr size_t kMemoryPiece = 4096;
constexpr int kFileQuality = 88;
constexpr int kMemoryQuality = 85;
constexpr int kApp1 = JPEG_APP0 + 1;
// What libjpeg may hold for one decode (a progressive picture keeps all its coefficients);
// a header asking for more is refused instead of taking the machine's memory.
constexpr long kMaxDecodeMemory = 256L << 20;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void jumpBack(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    longjmp(err->jump, 1);
}

void outputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    logToSink(std::string("JPEG: ") + text);
}

void errorExit(j_common_ptr cinfo) {
    outputMessage(cinfo);
    jumpBack(cinfo);
}

void installErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = outputMessage;
}

// --- memory source -------------------------------------------------------------------------

struct MemorySource {
    jpeg_source_mgr pub;
    const uint8_t* data;
    size_t size;
    size_t position;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void sourceInit(j_decompress_ptr) {}

boolean sourceFill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    const size_t left = src->size - src->position;
    if (left == 0) {
        // A block cut short ends like a whole image; libjpeg fills the missing rows.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const size_t n = left < kMemoryPiece ? left : kMemoryPiece;
    src->pub.next_input_byte = src->data + src->position;
    src->pub.bytes_in_buffer = n;
    src->position += n;
    return TRUE;
}

void sourceSkip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (count <= 0) return;
    while (size_t(count) > src->pub.bytes_in_buffer) {
        count -= long(src->pub.bytes_in_buffer);
        sourceFill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

void sourceTerm(j_decompress_ptr) {}

// --- memory destination --------------------------------------------------------------------

struct MemoryDestination {
    jpeg_destination_mgr pub;
    uint8_t* buffer;
    size_t capacity;
    bool overflow;
};

void destinationInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->capacity;
}

// The buffer is full before the JPEG is: the save fails rather than wrap around.
boolean destinationEmpty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    d->overflow = true;
    jumpBack(reinterpret_cast<j_common_ptr>(cinfo));
    return FALSE;
}

void destinationTerm(j_compress_ptr) {}

// --- decoding ------------------------------------------------------------------------------

// Everything a decode owns, kept outside the frame that setjmp marks.
struct Decode {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    MemorySource memory;
    bool created = false;
    std::string what;  // the file, for the log
};

// libjpeg gives four-component pictures (CMYK, and YCCK turned into CMYK) as CMYK, in the
// inverted form Photoshop writes (255 = no ink). Files without its Adobe marker are taken
// the same way, as the common readers take them. Each colour is what is left of white under
// its ink and the black: red = (255 - C)(255 - K) / 255 with plain inks, which is
// c x k / 255 with the inverted ones.
void cmykToBgr(const JSAMPLE* in, uint8_t* out, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 4) {
        const unsigned k = in[3];
        out[0] = uint8_t((in[2] * k + 127) / 255);
        out[1] = uint8_t((in[1] * k + 127) / 255);
        out[2] = uint8_t((in[0] * k + 127) / 255);
    }
}

void decodeInto(Picture& p, Decode& d) {
    j_decompress_ptr cinfo = &d.cinfo;
    if (setjmp(d.err.jump)) return;
    jpeg_read_header(cinfo, TRUE);
    if (!pictureSizeAllowed(cinfo->image_width, cinfo->image_height, d.what)) return;
    jpeg_start_decompress(cinfo);
    p.create(int(cinfo->output_width), int(cinfo->output_height));
    if (!p.hasPixels()) return;
    const int components = cinfo->output_components;
    JSAMPARRAY line =
        (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                    cinfo->output_width * JDIMENSION(components), 1);
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION y = cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, line, 1) != 1) break;
        uint8_t* out = p.row(int(y));
        const JSAMPLE* in = line[0];
        if (cinfo->out_color_space == JCS_CMYK) {
            cmykToBgr(in, out, cinfo->output_width);
            continue;
        }
        for (JDIMENSION x = 0; x < cinfo->output_width; ++x, out += 4) {
            if (components == 3) {
                out[0] = in[x * 3 + 2];
                out[1] = in[x * 3 + 1];
                out[2] = in[x * 3];
            } else {
                out[0] = out[1] = out[2] = in[x];
            }
        }
    }
    jpeg_finish_decompress(cinfo);
}

void decode(Picture& p, FILE* file, const uint8_t* data, size_t size, const std::string& what) {
    Decode d;
    d.what = what;
    installErrors(d.err);
    d.cinfo.err = &d.err.pub;
    if (setjmp(d.err.jump)) return;  // creating the decompressor failed
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.mem->max_memory_to_use = kMaxDecodeMemory;
    if (file) {
        jpeg_stdio_src(&d.cinfo, file);
    } else {
        d.memory.pub.init_source = sourceInit;
        d.memory.pub.fill_input_buffer = sourceFill;
        d.memory.pub.skip_input_data = sourceSkip;
        d.memory.pub.resync_to_restart = jpeg_resync_to_restart;
        d.memory.pub.term_source = sourceTerm;
        d.memory.pub.bytes_in_buffer = 0;
        d.memory.pub.next_input_byte = nullptr;
        d.memory.data = data;
        d.memory.size = size;
        d.memory.position = 0;
        d.cinfo.src = &d.memory.pub;
    }
    decodeInto(p, d);
    jpeg_destroy_decompress(&d.cinfo);
}

// --- encoding ------------------------------------------------------------------------------

struct Encode {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    MemoryDestination memory;
};

bool encodeFrom(Picture& p, Encode& e, int quality) {
    j_compress_ptr cinfo = &e.cinfo;
    if (setjmp(e.err.jump)) return false;
    cinfo->image_width = JDIMENSION(p.width);
    cinfo->image_height = JDIMENSION(p.height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->optimize_coding = TRUE;
    jpeg_start_compress(cinfo, TRUE);
    if (!p.jpegMarker.empty()) {
        jpeg_write_marker(cinfo, kApp1, reinterpret_cast<const JOCTET*>(p.jpegMarker.data()),
                          unsigned(p.jpegMarker.size()));
    }
    JSAMPARRAY line = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                  JPOOL_IMAGE, JDIMENSION(p.width) * 3, 1);
    while (cinfo->next_scanline < cinfo->image_height) {
        const uint8_t* in = p.row(int(cinfo->next_scanline));
        JSAMPLE* out = line[0];
        for (int x = 0; x < p.width; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        jpeg_write_scanlines(cinfo, line, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

bool encode(Picture& p, FILE* file, uint8_t* buffer, size_t capacity, size_t* length) {
    if (!p.hasPixels()) return false;
    Encode e;
    installErrors(e.err);
    e.cinfo.err = &e.err.pub;
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    if (file) {
        jpeg_stdio_dest(&e.cinfo, file);
    } else {
        e.memory.pub.init_destination = destinationInit;
        e.memory.pub.empty_output_buffer = destinationEmpty;
        e.memory.pub.term_destination = destinationTerm;
        e.memory.buffer = buffer;
        e.memory.capacity = capacity;
        e.memory.overflow = false;
        e.cinfo.dest = &e.memory.pub;
    }
    const bool ok = encodeFrom(p, e, file ? kFileQuality : kMemoryQuality);
    if (ok && length) *length = capacity - e.memory.pub.free_in_buffer;
    jpeg_destroy_compress(&e.cinfo);
    return ok;
}

}  // namespace

void Picture::loadJpegFile(const std::string& path) {
    freeBitmap();
    FILE* f = openFileUtf8(path, "rb");
    if (!f) return;
    decode(*this, f, nullptr, 0, "JPEG " + path);
    fclose(f);
}

void Picture::loadJpegMemory(const uint8_t* data, size_t length) {
    freeBitmap();
    if (!data || length < 2) return;
    decode(*this, nullptr, data, length, "JPEG in memory");
}

bool Picture::saveJpeg(const std::string& path) {
    FILE* f = openFileUtf8(path, "w+b");
    if (!f) return false;
    const bool ok = encode(*this, f, nullptr, 0, nullptr);
    return fclose(f) == 0 && ok;
}

bool Picture::saveJpegToMemory(JpegOutputBuffer& output, uint8_t* buffer) {
    const int32_t capacity = output.length;
    output.length = 0;
    if (!buffer || capacity <= 0) return false;
    size_t length = 0;
    if (!encode(*this, nullptr, buffer, size_t(capacity), &length)) return false;
    output.length = int32_t(length);
    return true;
}
