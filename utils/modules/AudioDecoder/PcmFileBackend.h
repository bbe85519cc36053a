#pragma once
// WAV and AIFF: uncompressed samples read straight from the file and converted to
// 16-bit. The open of each format finds the data and fills the layout; reading,
// seeking and the float reads are shared.

#include <cstdio>
#include <vector>

#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"
#include "utils/modules/AudioDecoder/PcmConvert.h"

class PcmFileBackend : public AudioDecoderBackend {
public:
    ~PcmFileBackend() override;
    int read(uint8_t* buffer, int n) override;
    void seek(uint32_t frame) override;
    int readFloat(float* buffer) override;
    int readRoom(int n) const override;

protected:
    // Reads of 16-bit sources take 1024 frames, all others 1024 samples (whole frames).
    static constexpr int kReadSamples = 1024;

    void release();
    // Checks the layout against what the file holds and fills format; false refuses.
    bool finishOpen(AudioDecoder::Format& format, uint64_t frames);
    int samplesPerRead() const;
    // The integer layout for a bit depth; 8-bit samples are unsigned in WAV and signed
    // in AIFF. False for a depth we cannot play.
    bool setIntegerLayout(PcmLayout eightBit);

    FILE* file_ = nullptr;
    int64_t fileSize_ = 0;
    int64_t dataStart_ = 0;
    int64_t dataEnd_ = 0;  // behind the last whole frame
    int64_t position_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    int sampleRate_ = 0;
    PcmLayout layout_ = PcmLayout::Int16;
    bool bigEndian_ = false;
    std::vector<uint8_t> scratch_;
};

// Channel counts above this are refused: no player can route them and a read of one
// block would grow without bound.
constexpr int kMaxPcmChannels = 64;
