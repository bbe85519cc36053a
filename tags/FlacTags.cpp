// FLAC tags through libFLAC's metadata chain: the VORBIS_COMMENT block carries the tag,
// STREAMINFO the length and PICTURE blocks the cover.
//
// A write never changes the file in place: the new file is made whole beside the old
// one and renamed over it. When the new metadata fits the old metadata and its padding,
// the file is copied and libFLAC rewrites only the metadata of the copy, so the audio
// keeps its offset; otherwise libFLAC writes the new file with a new layout.
#include <FLAC/metadata.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"
#include "tags/Id3v2Format.h"
#include "tags/TagFileIo.h"
#include "tags/VorbisComments.h"

namespace {

size_t readCallback(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    return fread(ptr, size, count, static_cast<FILE*>(handle));
}

int eofCallback(FLAC__IOHandle handle) {
    return feof(static_cast<FILE*>(handle));
}

// 64-bit seek and tell, so files over 2 GB work.
int flacSeekCallback(FLAC__IOHandle handle, FLAC__int64 offset, int origin) {
    return fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), origin);
}

FLAC__int64 flacTellCallback(FLAC__IOHandle handle) {
    const off_t at = ftello(static_cast<FILE*>(handle));
    return at < 0 ? -1 : static_cast<FLAC__int64>(at);
}

const FLAC__IOCallbacks kReadCallbacks = {readCallback,     nullptr,     flacSeekCallback,
                                          flacTellCallback, eofCallback, nullptr};

// The new file as libFLAC writes it: sequentially for a new layout, or by seeking to
// the metadata of a copy of the old file.
struct OutputHandle {
    SafeFileWriter* writer;
    off_t position = 0;
    bool positioned = false;  // writes go to position (pwrite) instead of appending
};

size_t outputWrite(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
    auto* out = static_cast<OutputHandle*>(handle);
    const size_t bytes = size * count;
    if (!out->positioned) return out->writer->write(ptr, bytes) ? count : 0;
    const auto* p = static_cast<const char*>(ptr);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = pwrite(out->writer->fd(), p + done, bytes - done, out->position);
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
        out->position += n;
    }
    return size == 0 ? 0 : count;
}

int outputSeek(FLAC__IOHandle handle, FLAC__int64 offset, int origin) {
    auto* out = static_cast<OutputHandle*>(handle);
    if (origin != SEEK_SET || offset < 0) return -1;
    out->position = static_cast<off_t>(offset);
    out->positioned = true;
    return 0;
}

VorbisCommentList toList(const FLAC__StreamMetadata_VorbisComment& vc) {
    VorbisCommentList list;
    if (vc.vendor_string.entry) {
        list.vendor.assign(reinterpret_cast<const char*>(vc.vendor_string.entry),
                           vc.vendor_string.length);
    }
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
        const auto& e = vc.comments[i];
        list.entries.emplace_back(e.entry ? reinterpret_cast<const char*>(e.entry) : "",
                                  e.entry ? e.length : 0);
    }
    return list;
}

// Replaces the block's entries by the list's, allocated with the C heap so that
// libFLAC frees them with the chain; entries are kept byte for byte, even ones libFLAC's
// own setters would call illegal.
bool storeList(FLAC__StreamMetadata* block, const VorbisCommentList& list) {
    auto& vc = block->data.vorbis_comment;
    const size_t count = list.entries.size();
    auto* entries = static_cast<FLAC__StreamMetadata_VorbisComment_Entry*>(
        calloc(count == 0 ? 1 : count, sizeof(FLAC__StreamMetadata_VorbisComment_Entry)));
    if (!entries) return false;
    for (size_t i = 0; i < count; ++i) {
        const std::string& e = list.entries[i];
        auto* bytes = static_cast<FLAC__byte*>(malloc(e.size() + 1));
        if (!bytes) {
            for (size_t k = 0; k < i; ++k) free(entries[k].entry);
            free(entries);
            return false;
        }
        memcpy(bytes, e.data(), e.size());
        bytes[e.size()] = 0;
        entries[i].entry = bytes;
        entries[i].length = static_cast<FLAC__uint32>(e.size());
    }
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) free(vc.comments[i].entry);
    free(vc.comments);
    vc.comments = entries;
    vc.num_comments = static_cast<FLAC__uint32>(count);
    return true;
}

void updateCommentBlockLength(FLAC__StreamMetadata* block) {
    const auto& vc = block->data.vorbis_comment;
    uint64_t length = 8 + uint64_t(vc.vendor_string.length);
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i)
        length += 4 + uint64_t(vc.comments[i].length);
    block->length = static_cast<uint32_t>(length);
}

// The first VORBIS_COMMENT block as the file holds it, parsed here rather than by libFLAC:
// libFLAC gives up on a block whose comments run past the length its header declares,
// and then shows fewer comments, or none, without saying so.
struct RawCommentBlock {
    bool found = false;
    bool whole = true;       // every comment the block counts lies inside its length
    VorbisCommentList list;  // the comments that do
};

// The comments of a block body, as far as they lie inside it. False when the vendor
// string, the count or a comment the count promises runs past the end.
bool parseCommentBody(const std::string& body, VorbisCommentList& list) {
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    const uint64_t size = body.size();
    if (size < 4) return false;
    const uint64_t vendorLength = readLe32(p);
    if (vendorLength > size - 4 || size - 4 - vendorLength < 4) return false;
    list.vendor = body.substr(4, vendorLength);
    uint64_t at = 4 + vendorLength;
    const uint32_t count = readLe32(p + at);
    at += 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 4) return false;
        const uint64_t length = readLe32(p + at);
        if (length > size - at - 4) return false;
        list.entries.push_back(body.substr(at + 4, length));
        at += 4 + length;
    }
    return true;
}

// The first comment block of the file; whole only when every comment block is.
RawCommentBlock readRawCommentBlock(FILE* in, uint64_t fileSize) {
    RawCommentBlock raw;
    uint64_t pos = 0;
    unsigned char h[10];
    if (fseeko(in, 0, SEEK_SET) != 0 || !readExact(in, h, 10)) return raw;
    uint32_t id3Size = 0;
    // libFLAC passes over an ID3v2 tag in front of the stream, and so does this.
    if (memcmp(h, "ID3", 3) == 0 && readSynchsafe(h + 6, id3Size))
        pos = 10 + uint64_t(id3Size) + ((h[5] & kHeaderFooter) ? 10 : 0);
    unsigned char magic[4];
    if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) != 0 || !readExact(in, magic, 4) ||
        memcmp(magic, "fLaC", 4) != 0) {
        return raw;
    }
    pos += 4;
    for (bool last = false; !last && pos + 4 <= fileSize;) {
        unsigned char b[4];
        if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) != 0 || !readExact(in, b, 4)) break;
        last = (b[0] & 0x80) != 0;
        const uint32_t length = (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        pos += 4;
        if ((b[0] & 0x7F) == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            const uint64_t have = std::min<uint64_t>(length, fileSize - pos);
            std::string body;
            VorbisCommentList list;
            const bool parsed = readBytes(in, have, body, fileSize) && parseCommentBody(body, list);
            raw.whole = raw.whole && parsed && have == length;
            if (!raw.found) raw.list = list;
            raw.found = true;
        }
        pos += length;
    }
    return raw;
}

// The picture type as the file stores it. libFLAC keeps the file's 32 bits in an enum
// whose values end at 20; reading a larger number through the enum is undefined, so the
// bits are taken as they are. Types an ID3 picture byte cannot hold read as "other".
uint32_t pictureTypeOf(const FLAC__StreamMetadata_Picture& pic) {
    static_assert(sizeof pic.type == sizeof(uint32_t));
    uint32_t type = 0;
    memcpy(&type, &pic.type, sizeof type);
    return type <= 0xFF ? type : 0;
}

// Why libFLAC could not read or write the chain, in the words a user can act on.
std::string whyChainFailed(FLAC__Metadata_Chain* chain, const char* doing) {
    // Asking for the status resets it: it is asked once.
    const FLAC__Metadata_ChainStatus status = FLAC__metadata_chain_status(chain);
    switch (status) {
        case FLAC__METADATA_CHAIN_STATUS_NOT_A_FLAC_FILE:
            return "it is no FLAC file (no \"fLaC\" where its stream should start)";
        case FLAC__METADATA_CHAIN_STATUS_BAD_METADATA:
            return "its metadata blocks are damaged";
        case FLAC__METADATA_CHAIN_STATUS_READ_ERROR:
        case FLAC__METADATA_CHAIN_STATUS_SEEK_ERROR:
            return "it could not be read to its end";
        case FLAC__METADATA_CHAIN_STATUS_WRITE_ERROR:
            return kNewFileNotWritten;
        case FLAC__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR:
            // Also what libFLAC says of a block of the invalid type 127.
            return "its metadata blocks could not be read (one is damaged, or memory ran out)";
        default:
            return std::string("libFLAC could not ") + doing + " its metadata (" +
                   FLAC__Metadata_ChainStatusString[status] + ")";
    }
}

}  // namespace

bool CID3v2Tag::readFlac(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return false;
    fileSize = static_cast<uint64_t>(size);
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (!chain || !FLAC__metadata_chain_read_with_callbacks(chain, in, kReadCallbacks)) {
        if (chain) FLAC__metadata_chain_delete(chain);
        fclose(in);
        return false;
    }
    const RawCommentBlock raw = readRawCommentBlock(in, fileSize);
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    if (it) {
        FLAC__metadata_iterator_init(it, chain);
        bool readComments = false;
        do {
            const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
            if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
                const auto& si = block->data.stream_info;
                if (si.sample_rate != 0) {
                    const uint64_t ms = uint64_t(si.total_samples) * 1000 / si.sample_rate;
                    setFrameText("TLEN", uintToText(static_cast<uint32_t>(ms)), kEncodingUtf8, 0);
                }
            } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !readComments) {
                // The first comment block is the tag; a second one (left by a tagger) is
                // kept in the file as it stands, neither read nor written. Of a block whose
                // comments run past its length, the comments inside it are read.
                readComments = true;
                readVorbisComments(raw.whole ? toList(block->data.vorbis_comment) : raw.list, *this,
                                   false);
            } else if (block->type == FLAC__METADATA_TYPE_PICTURE) {
                const auto& pic = block->data.picture;
                const std::string data(reinterpret_cast<const char*>(pic.data), pic.data_length);
                setFrameText(
                    "APIC",
                    makeApicFromPicture(
                        pictureTypeOf(pic), pic.mime_type ? pic.mime_type : "",
                        pic.description ? reinterpret_cast<const char*>(pic.description) : "",
                        data),
                    kEncodingAnsi, 0);
            }
        } while (FLAC__metadata_iterator_next(it));
        FLAC__metadata_iterator_delete(it);
    }
    FLAC__metadata_chain_delete(chain);
    fclose(in);
    modified = false;
    return true;
}

bool CID3v2Tag::writeFlac(const std::string& filePath) {
    path = filePath;
    const std::string unwritable = whyNotRewritable(filePath);
    if (!unwritable.empty()) return refuseWrite(filePath, unwritable);
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return refuseWrite(filePath, "it could not be opened");
    // Written back from what libFLAC read of it, such a block would lose the comments it
    // did not read.
    if (!readRawCommentBlock(in, uint64_t(size)).whole) {
        fclose(in);
        return refuseWrite(filePath, "its comment block holds more than its header declares");
    }
    rewind(in);
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    bool ok = chain && it && FLAC__metadata_chain_read_with_callbacks(chain, in, kReadCallbacks);
    std::string why;
    if (!ok) why = chain && it ? whyChainFailed(chain, "read") : "there was no memory for it";
    if (ok) {
        bool hadComments = false;
        FLAC__metadata_iterator_init(it, chain);
        do {
            FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
            if (block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT || hadComments) continue;
            hadComments = true;
            VorbisCommentList list = toList(block->data.vorbis_comment);
            writeVorbisComments(*this, list);
            ok = ok && storeList(block, list);
            if (!ok) why = "its comments could not be stored (no memory)";
            updateCommentBlockLength(block);
        } while (FLAC__metadata_iterator_next(it));
        if (ok && !hadComments) {
            // The iterator stands on the last block: the new block goes after it, and
            // sorting the padding moves all padding behind it, merged into one block.
            FLAC__StreamMetadata* block =
                FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
            if (block) {
                VorbisCommentList list = toList(block->data.vorbis_comment);
                writeVorbisComments(*this, list);
                if (storeList(block, list)) updateCommentBlockLength(block);
                if (FLAC__metadata_iterator_insert_block_after(it, block)) {
                    FLAC__metadata_chain_sort_padding(chain);
                } else {
                    FLAC__metadata_object_delete(block);
                }
            }
        }
    }
    SafeFileWriter writer;
    if (ok) {
        ok = writer.open(filePath);
        if (!ok) why = kNoNewFile;
    }
    if (ok) {
        OutputHandle out{&writer};
        if (!FLAC__metadata_chain_check_if_tempfile_needed(chain, true)) {
            // Same layout: a copy of the old file with the metadata rewritten over it.
            ok = fseeko(in, 0, SEEK_SET) == 0 && copyFileBytes(in, uint64_t(size), writer);
            const FLAC__IOCallbacks callbacks = {nullptr, outputWrite, outputSeek,
                                                 nullptr, nullptr,     nullptr};
            ok = ok && FLAC__metadata_chain_write_with_callbacks(chain, true, &out, callbacks);
        } else {
            const FLAC__IOCallbacks tempCallbacks = {nullptr, outputWrite, nullptr,
                                                     nullptr, nullptr,     nullptr};
            ok = FLAC__metadata_chain_write_with_callbacks_and_tempfile(
                chain, true, in, kReadCallbacks, &out, tempCallbacks);
        }
        if (!ok) why = whyChainFailed(chain, "write");
    }
    if (it) FLAC__metadata_iterator_delete(it);
    if (chain) FLAC__metadata_chain_delete(chain);
    fclose(in);
    if (!ok) return refuseWrite(filePath, why);
    return commitTagRewrite(writer) || refuseWrite(filePath, kNewFileNotPlaced);
}
