#pragma once
// Where an engine's PCM comes from: the audio decoder for files, or a test's synthetic
// source. The engine owns one and calls it under its decoder lock only.
#include <cstdint>
#include <memory>
#include <string>

class PcmSource {
public:
    virtual ~PcmSource() = default;
    // 0 on success, a negative code on failure.
    virtual int open(const std::string& path, bool exactLength) = 0;
    virtual void seek(uint32_t frame) = 0;
    // Interleaved 16-bit PCM: bytes written (whole frames), 0 for nothing this time,
    // negative at the end or on an error. The buffer holds readRoom(n) bytes.
    virtual int read(uint8_t* buffer, int n) = 0;
    virtual int readFloat(float* buffer) = 0;
    virtual int readRoom(int n) const = 0;
    virtual void close() = 0;
    virtual float getSampleRate() const = 0;
    virtual uint32_t getLength() const = 0;
    virtual int getChannels() const = 0;
};

// A back end may give nothing once (it needed more input); this many empty reads in a row
// count as the end, so a stuck decoder cannot keep a track "loading" for ever.
constexpr int kMaxEmptyReads = 64;

// The audio decoder behind the engine's PcmSource.
std::unique_ptr<PcmSource> makeDecoderSource();
