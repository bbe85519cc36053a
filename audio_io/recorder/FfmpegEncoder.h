#pragma once
// One FFmpeg audio encoder fed with interleaved 16-bit frames: collects a whole
// encoder frame, converts it with libswresample to the sample format the encoder
// takes (planar for libmp3lame and the AAC encoder) and hands every packet out.
// Shared by the MP3/MP4 file writer and the streaming source. Writer thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class FfmpegEncoder {
public:
    // Receives each encoded packet; false stops the encoding with that failure.
    using PacketSink = std::function<bool(AVPacket* packet)>;

    FfmpegEncoder() = default;
    ~FfmpegEncoder();
    FfmpegEncoder(const FfmpegEncoder&) = delete;
    FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

    // encoderName: "libmp3lame" or "aac". globalHeader: the container wants the codec
    // set-up in its header (MP4). False with errorText() when the encoder is missing
    // or refuses the settings.
    bool open(const char* encoderName, int bitRateKbps, int sampleRate, int channels,
              bool globalHeader);
    void setSink(PacketSink sink) { sink_ = std::move(sink); }
    // Appends one frame (channels samples); a full encoder frame is encoded at once.
    bool writeFrame(const int16_t* samples);
    // Encodes the frames collected so far as a short last frame, then drains the
    // encoder's delay: every input frame is in a packet afterwards.
    bool flush();
    void close();

    AVCodecContext* context() const { return context_; }
    int frameSize() const { return frameSize_; }
    int fillCount() const { return fill_; }
    const std::string& errorText() const { return error_; }

private:
    bool encode(AVFrame* frame);  // null: drain
    bool encodeCollected();
    bool fail(const std::string& reason);

    AVCodecContext* context_ = nullptr;
    SwrContext* converter_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    PacketSink sink_;
    std::vector<int16_t> samples_;  // one encoder frame, interleaved
    int channels_ = 2;
    int frameSize_ = 0;
    int fill_ = 0;
    int64_t nextPts_ = 0;
    bool flushed_ = false;
    std::string error_;
};

// FFmpeg's text for an error code.
std::string ffmpegErrorText(int code);
