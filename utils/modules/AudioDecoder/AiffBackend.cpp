// AIFF and AIFC: big-endian chunks; COMM gives the layout, SSND holds the samples.
#include <cstring>

#include "common/ByteOrder.h"
#include "common/Files.h"
#include "utils/modules/AudioDecoder/PcmFileBackend.h"

namespace {

// Does the header parsing; reading samples is left to PcmFileBackend, which works from the fields
// set here. Layout, rate and data range must all be set before finishOpen.
class AiffBackend : public PcmFileBackend {
public:
    // openFile can give up at many points with the file already open, so the release is done once
    // here for all of them.
    int open(const std::string& path, bool, AudioDecoder::Format& format) override {
        int result = openFile(path, format);
        if (result != kDecodeOk) release();
        return result;
    }

private:
    // A short read counts as failure, so callers never look at half-filled buffers.
    bool readAt(int64_t offset, void* out, size_t size) {
        return fseeko(file_, offset, SEEK_SET) == 0 && fread(out, 1, size, file_) == size;
    }

    bool readCommon(int64_t body, uint32_t size, bool aifc, uint64_t& frames) {
        uint8_t c[22];
        // AIFF needs 18 bytes: channels at 0, frames at 2, bits at 6, an 80-bit float rate at 8.
        // AIFC adds the compression type at 18, which makes 22.
        if (size < (aifc ? 22u : 18u) || !readAt(body, c, aifc ? 22 : 18)) return false;
        channels_ = readBe16(c);
        frames = readBe32(c + 2);
        bits_ = readBe16(c + 6);
        // The clamp keeps a huge rate from turning negative in the int.
        sampleRate_ = int(std::min<uint32_t>(extendedToUint(c + 8), INT32_MAX));
        bigEndian_ = true;
        bool isFloat = false;
        if (aifc) {
            // Only the two forms an AIFF reader can play without a codec.
            if (std::memcmp(c + 18, "sowt", 4) == 0)
                bigEndian_ = false;
            else if (std::memcmp(c + 18, "FL32", 4) == 0 || std::memcmp(c + 18, "fl32", 4) == 0)
                isFloat = true;
            else
                return false;
        }
        if (channels_ == 0 || bits_ == 0) return false;
        if (isFloat) {
            if (bits_ != 32) return false;
            layout_ = PcmLayout::Float32;
            return true;
        }
        // 8-bit AIFF samples are signed, unlike those of WAV.
        return setIntegerLayout(PcmLayout::Signed8);
    }

    int openFile(const std::string& path, AudioDecoder::Format& format) {
        file_ = openFileUtf8(path, "rb", &fileSize_);
        if (!file_ || fileSize_ < 12) return kDecodeFailed;
        uint8_t head[12];
        if (!readAt(0, head, 12) || std::memcmp(head, "FORM", 4) != 0) return kDecodeFailed;
        bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
        if (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0) return kDecodeFailed;
        bool haveCommon = false;
        uint64_t frames = 0;
        int64_t pos = 12;
        // A chunk header must fit whole. Running out of chunks before SSND is a failure.
        while (pos + 8 <= fileSize_) {
            uint8_t chunk[8];
            if (!readAt(pos, chunk, 8)) return kDecodeFailed;
            uint32_t size = readBe32(chunk + 4);
            int64_t body = pos + 8;
            if (std::memcmp(chunk, "COMM", 4) == 0) {
                if (!readCommon(body, size, aifc, frames)) return kDecodeFailed;
                haveCommon = true;
            } else if (std::memcmp(chunk, "SSND", 4) == 0) {
                uint8_t s[8];
                // COMM has to come first, since the samples cannot be described without it.
                if (!haveCommon || size < 8 || !readAt(body, s, 8)) return kDecodeFailed;
                // The offset field says where the first sample frame starts.
                uint32_t offset = readBe32(s);
                // Two 4-byte fields, offset and block size, precede the samples. With body 54,
                // size 1008 and offset 0, the data runs from 62 to 1062.
                dataStart_ = body + 8 + int64_t(offset);
                dataEnd_ = body + int64_t(size);
                if (dataStart_ > dataEnd_) return kDecodeFailed;
                return finishOpen(format, frames) ? kDecodeOk : kDecodeFailed;
            }
            // Chunks are padded to an even length: a size of 5 moves 6 bytes past the body's
            // start. The 64-bit sum cannot wrap.
            pos = body + int64_t(size) + (size & 1);
        }
        return kDecodeFailed;
    }
};

}  // namespace

std::unique_ptr<AudioDecoderBackend> makeAiffBackend() {
    return std::make_unique<AiffBackend>();
}
