// WAV: RIFF chunks up to "data"; integer PCM of 8, 16, 24 and 32 bits and IEEE floats.
#include <cstring>

#include "common/ByteOrder.h"
#include "common/Files.h"
#include "utils/modules/AudioDecoder/PcmFileBackend.h"

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// A damaged chunk size is recovered by looking for "data" this far ahead.
constexpr int kDataSearchBytes = 128;

class WavBackend : public PcmFileBackend {
public:
    int open(const std::string& path, bool, AudioDecoder::Format& format) override {
        int result = openFile(path, format);
        if (result != kDecodeOk) release();
        return result;
    }

private:
    bool readAt(int64_t offset, void* out, size_t size) {
        return fseeko(file_, offset, SEEK_SET) == 0 && fread(out, 1, size, file_) == size;
    }

    // The format chunk's fields; false for a layout we cannot play.
    bool readFormat(int64_t body, uint32_t size) {
        uint8_t f[40] = {};
        if (size < 16 || !readAt(body, f, std::min<uint32_t>(size, sizeof f))) return false;
        uint16_t tag = readLe16(f);
        channels_ = readLe16(f + 2);
        sampleRate_ = int(std::min<uint32_t>(readLe32(f + 4), INT32_MAX));
        bits_ = readLe16(f + 14);
        // The extensible form names the real format in the first two bytes of its
        // sub-format GUID.
        if (tag == kFormatExtensible) {
            if (size < 40) return false;
            tag = readLe16(f + 24);
        }
        if (channels_ == 0 || bits_ == 0) return false;
        if (tag == kFormatPcm) return setIntegerLayout(PcmLayout::Unsigned8);
        if (tag == kFormatFloat) {
            if (bits_ == 32)
                layout_ = PcmLayout::Float32;
            else if (bits_ == 64)
                layout_ = PcmLayout::Float64;
            else
                return false;
            return true;
        }
        return false;
    }

    int openFile(const std::string& path, AudioDecoder::Format& format) {
        file_ = openFileUtf8(path, "rb", &fileSize_);
        if (!file_ || fileSize_ < 12) return kDecodeFailed;
        uint8_t head[12];
        if (!readAt(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
            std::memcmp(head + 8, "WAVE", 4) != 0)
            return kDecodeFailed;
        bigEndian_ = false;
        bool haveFormat = false;
        int64_t pos = 12;
        while (pos + 8 <= fileSize_) {
            uint8_t chunk[8];
            if (!readAt(pos, chunk, 8)) return kDecodeFailed;
            uint32_t size = readLe32(chunk + 4);
            int64_t body = pos + 8;
            if (std::memcmp(chunk, "data", 4) == 0) {
                if (!haveFormat) return kDecodeFailed;
                dataStart_ = body;
                // A size of 0 or one past the file's end is what a writer that never
                // came back to patch it leaves: the data runs to the end of the file.
                dataEnd_ =
                    (size == 0 || body + size > fileSize_) ? fileSize_ : body + int64_t(size);
                uint64_t frames = uint64_t(dataEnd_ - dataStart_) /
                                  (uint64_t(pcmSampleBytes(layout_)) * channels_);
                return finishOpen(format, frames) ? kDecodeOk : kDecodeFailed;
            }
            if (size == 0 || body + int64_t(size) > fileSize_) {
                // A damaged size: look for the data chunk just ahead.
                uint8_t ahead[kDataSearchBytes];
                size_t got = 0;
                if (fseeko(file_, body, SEEK_SET) == 0) got = fread(ahead, 1, sizeof ahead, file_);
                for (size_t k = 0; k + 8 <= got; ++k) {
                    if (std::memcmp(ahead + k, "data", 4) == 0) {
                        if (!haveFormat) return kDecodeFailed;
                        uint32_t dataSize = readLe32(ahead + k + 4);
                        dataStart_ = body + int64_t(k) + 8;
                        dataEnd_ = (dataSize == 0 || dataStart_ + dataSize > fileSize_)
                                       ? fileSize_
                                       : dataStart_ + int64_t(dataSize);
                        uint64_t frames = uint64_t(dataEnd_ - dataStart_) /
                                          (uint64_t(pcmSampleBytes(layout_)) * channels_);
                        return finishOpen(format, frames) ? kDecodeOk : kDecodeFailed;
                    }
                }
                return kDecodeFailed;
            }
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                if (!readFormat(body, size)) return kDecodeFailed;
                haveFormat = true;
            }
            // RIFF pads odd-sized chunks to an even length.
            pos = body + int64_t(size) + (size & 1);
        }
        return kDecodeFailed;
    }
};

}  // namespace

std::unique_ptr<AudioDecoderBackend> makeWavBackend() {
    return std::make_unique<WavBackend>();
}
