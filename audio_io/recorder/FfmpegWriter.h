#pragma once
// MP3 (libmp3lame in an MP3 file) and AAC in MP4 through FFmpeg. The container is
// chosen by the recorder kind, never guessed from the file name, and the file is
// opened through the "ufile:" I/O context. Closing pads the last encoder frame with
// silence (the Recorder writes those frames, so they count as recorded), drains the
// encoder's delay and only then writes the trailer, so the end of the set is kept.
#include <cstdint>
#include <string>

#include "audio_io/recorder/FfmpegEncoder.h"
#include "audio_io/recorder/RecorderWriter.h"

struct AVFormatContext;
struct AVStream;

class FfmpegWriter : public RecorderWriter {
public:
    enum class Container { kMp3, kMp4 };

    FfmpegWriter(Container container, int sampleRate, int channels);
    ~FfmpegWriter() override;

    bool open(const std::string& path, int bitRateKbps);
    bool writeFrame(int16_t left, int16_t right) override;
    bool close() override;
    // Encoded bytes handed to the muxer (the file's own size includes its headers).
    uint64_t bytesWritten() const override { return bytesEncoded_; }
    // Silent frames still needed to complete the encoder frame being filled.
    int framesToCompleteEncoderFrame() const;

private:
    bool writePacket(struct AVPacket* packet);
    void release();

    Container container_;
    int sampleRate_;
    int channels_;
    FfmpegEncoder encoder_;
    AVFormatContext* output_ = nullptr;
    AVStream* stream_ = nullptr;
    uint64_t bytesEncoded_ = 0;
    bool headerWritten_ = false;
    bool failed_ = false;
};
