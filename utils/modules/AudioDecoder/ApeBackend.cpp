// APE through the platform's decompressor, 1024 blocks per read.
#include <algorithm>

#include "platform/ape/ApeDecompress.h"
#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

namespace {

constexpr int kBlocksPerRead = 1024;

class ApeBackend : public AudioDecoderBackend {
public:
    int open(const std::string& path, bool, AudioDecoder::Format& format) override {
        ape_ = ApeDecompress::create(path);
        if (!ape_) return kDecodeFailed;
        channels_ = int(ape_->getInfo(ApeDecompress::kInfoChannels));
        int64_t rate = ape_->getInfo(ApeDecompress::kInfoSampleRate);
        int64_t total = ape_->getInfo(ApeDecompress::kInfoTotalBlocks);
        // read and readRoom multiply by channels_, so it is bounded before use. Dropping ape_ here
        // makes later reads fail and seeks do nothing.
        if (channels_ < 1 || channels_ > 8 || rate <= 0 || total <= 0) {
            ape_.reset();
            return kDecodeFailed;
        }
        format.channels = channels_;
        format.bits = int(ape_->getInfo(ApeDecompress::kInfoBitsPerSample));
        // A block count beyond 32 bits is capped, not wrapped.
        format.length = uint32_t(std::min<int64_t>(total, UINT32_MAX));
        format.sampleRate = float(rate);
        return kDecodeOk;
    }

    // The requested size is ignored because read asks for a full 1024 blocks each time: 4096 bytes
    // for stereo, 16384 for eight channels.
    int readRoom(int) const override { return kBlocksPerRead * channels_ * 2; }

    int read(uint8_t* buffer, int) override {
        if (!ape_) return kDecodeFailed;
        int got = 0;
        // Getting no blocks means the end and is reported like an error, so this back end does not
        // return 0.
        if (ape_->getData(buffer, kBlocksPerRead, &got) < 0 || got < 1) return kDecodeFailed;
        // Every block is delivered as 16-bit samples of every channel.
        return got * channels_ * 2;
    }

    void seek(uint32_t frame) override {
        if (ape_) ape_->seek(frame);
    }

private:
    std::unique_ptr<ApeDecompress> ape_;
    int channels_ = 0;
};

}  // namespace

std::unique_ptr<AudioDecoderBackend> makeApeBackend() {
    return std::make_unique<ApeBackend>();
}
