#pragma once
// Ogg Vorbis files, stereo, variable bit rate at a quality of -0.1 .. 1.0, one comment
// ENCODER=Corvane, stream serial number 999. Frames are staged 1024 at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "audio_io/recorder/RecorderFile.h"
#include "audio_io/recorder/RecorderWriter.h"

class OggWriter : public RecorderWriter {
public:
    OggWriter(int sampleRate, float quality);
    ~OggWriter() override;

    bool open(const std::string& path);
    // Samples at 16-bit scale (full scale 32768), kept as floats.
    bool writeFloatFrame(float left, float right) override;
    bool writeFrame(int16_t left, int16_t right) override {
        return writeFloatFrame(static_cast<float>(left), static_cast<float>(right));
    }
    bool close() override;
    uint64_t bytesWritten() const override { return file_.size(); }

private:
    struct State;
    bool submitStaged();
    bool encodeBlocks();
    bool writePage(const void* header, long headerBytes, const void* body, long bodyBytes);

    int sampleRate_;
    float quality_;
    std::unique_ptr<State> state_;
    RecorderFile file_;
    bool failed_ = false;
};
