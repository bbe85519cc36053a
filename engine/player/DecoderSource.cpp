/*
 * Adapts AudioDecoder to the PcmSource interface, so that code reading PCM through that interface
 * needs to know nothing of the decoder behind it.
 */
#include "engine/player/PcmSource.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

namespace {
class DecoderSource final : public PcmSource {
public:
    int open(const std::string& path, bool exactLength) override {
        return decoder_.open(path, exactLength);
    }
    void seek(uint32_t frame) override { decoder_.seek(frame); }
    int read(uint8_t* buffer, int n) override { return decoder_.read(buffer, n); }
    int readFloat(float* buffer) override { return decoder_.readFloat(buffer); }
    int readRoom(int n) const override { return decoder_.readRoom(n); }
    void close() override { decoder_.close(); }
    float getSampleRate() const override { return decoder_.getSampleRate(); }
    uint32_t getLength() const override { return decoder_.getLength(); }
    int getChannels() const override { return decoder_.getChannels(); }

private:
    AudioDecoder decoder_;
};
}  // namespace

// The caller owns the new source, and the decoder inside it lives exactly as long. No path is
// taken here: open has to name the file first.
std::unique_ptr<PcmSource> makeDecoderSource() {
    return std::make_unique<DecoderSource>();
}
