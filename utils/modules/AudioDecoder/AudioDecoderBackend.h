#pragma once
// One back end of AudioDecoder. Each owns its file or library handles and releases them
// in its destructor, so closing the decoder is destroying its back end. A back end that
// refuses a file at open leaves nothing open.

#include <cstdint>
#include <memory>
#include <string>

#include "utils/modules/AudioDecoder/AudioDecoder.h"

class AudioDecoderBackend {
public:
    virtual ~AudioDecoderBackend() = default;
    // 0, or a negative AudioDecoderResult. Fills format on success.
    virtual int open(const std::string& path, bool exactLength, AudioDecoder::Format& format) = 0;
    virtual int read(uint8_t* buffer, int n) = 0;
    virtual void seek(uint32_t frame) = 0;
    virtual int readFloat(float* /*buffer*/) { return kDecodeFailed; }
    // Bytes one read(buffer, n) may write.
    virtual int readRoom(int n) const = 0;
};

std::unique_ptr<AudioDecoderBackend> makeMp3Backend();
std::unique_ptr<AudioDecoderBackend> makeOggBackend();
std::unique_ptr<AudioDecoderBackend> makeWavBackend();
std::unique_ptr<AudioDecoderBackend> makeAiffBackend();
std::unique_ptr<AudioDecoderBackend> makeFlacBackend();
std::unique_ptr<AudioDecoderBackend> makeApeBackend();
std::unique_ptr<AudioDecoderBackend> makeCdAudioBackend();
std::unique_ptr<AudioDecoderBackend> makeFfmpegBackend();
