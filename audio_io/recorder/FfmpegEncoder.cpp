/*
 * Turns interleaved 16-bit frames into encoded packets. Once opened, the encoder collects frames
 * in samples_; a full buffer is converted, stamped with its position and sent to the codec, and
 * the packets that come out go to the sink. Flushing sends the incomplete rest and drains the
 * codec, after which frames are refused until the next open.
 */
#include "audio_io/recorder/FfmpegEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

FfmpegEncoder::~FfmpegEncoder() {
    close();
}

// Keeps the first reason, since later failures tend to follow from it, until open clears it. The
// constant false lets callers return the call directly.
bool FfmpegEncoder::fail(const std::string& reason) {
    if (error_.empty()) error_ = reason;
    return false;
}

bool FfmpegEncoder::open(const char* encoderName, int bitRateKbps, int sampleRate, int channels,
                         bool globalHeader) {
    close();
    error_.clear();
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (codec == nullptr) return fail(std::string("FFmpeg has no encoder ") + encoderName);
    context_ = avcodec_alloc_context3(codec);
    if (context_ == nullptr) return fail("cannot allocate the encoder");
    channels_ = channels;
    context_->bit_rate = int64_t(bitRateKbps) * 1000;
    context_->sample_rate = sampleRate;
    av_channel_layout_default(&context_->ch_layout, channels);
    // The encoder's own first format: planar float or 16/32-bit for libmp3lame, planar
    // float for AAC.
    context_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // One tick is one frame, so timestamps are plain frame counts: with 1152 frames to a buffer
    // they run 0, 1152, 2304.
    context_->time_base = AVRational{1, sampleRate};
    if (globalHeader) context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(context_, codec, nullptr);
    if (result < 0) {
        std::string reason = std::string("cannot open encoder ") + encoderName + " at " +
                             std::to_string(bitRateKbps) + " kbit/s, " +
                             std::to_string(sampleRate) + " Hz: " + ffmpegErrorText(result);
        close();
        return fail(reason);
    }
    // A frame_size of 0 means the codec takes any number of frames, so a size is chosen here for
    // the collecting buffer.
    frameSize_ = context_->frame_size > 0 ? context_->frame_size : 1152;
    // Rate and channel layout are the same on both sides, so only the sample format changes and as
    // many frames come out as go in. encodeCollected relies on that when it compares the counts.
    result =
        swr_alloc_set_opts2(&converter_, &context_->ch_layout, context_->sample_fmt, sampleRate,
                            &context_->ch_layout, AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr);
    if (result < 0 || swr_init(converter_) < 0) {
        close();
        return fail("cannot set up the sample format conversion");
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr) {
        close();
        return fail("cannot allocate the encoder frame");
    }
    frame_->format = context_->sample_fmt;
    frame_->sample_rate = sampleRate;
    av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
    frame_->nb_samples = frameSize_;
    if (av_frame_get_buffer(frame_, 0) < 0) {
        close();
        return fail("cannot allocate the encoder frame");
    }
    samples_.assign(size_t(frameSize_) * size_t(channels), 0);
    fill_ = 0;
    nextPts_ = 0;
    flushed_ = false;
    return true;
}

bool FfmpegEncoder::encode(AVFrame* frame) {
    int result = avcodec_send_frame(context_, frame);
    if (result < 0) return fail("encoding failed: " + ffmpegErrorText(result));
    // One frame may yield no packet, one or several. Reading until the codec wants input (EAGAIN)
    // or is drained (EOF) leaves it ready for the next send.
    for (;;) {
        result = avcodec_receive_packet(context_, packet_);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return fail("encoding failed: " + ffmpegErrorText(result));
        // With no sink the packet is dropped and counts as delivered. It is released before the
        // result is looked at, so a refusal leaks nothing; error_ stays untouched then, because
        // the sink's owner knows the reason.
        bool ok = !sink_ || sink_(packet_);
        av_packet_unref(packet_);
        if (!ok) return false;
    }
}

bool FfmpegEncoder::encodeCollected() {
    if (fill_ == 0) return true;
    // The codec may still hold a reference to the buffer sent last time; this gives the frame its
    // own buffer before new samples overwrite it.
    if (av_frame_make_writable(frame_) < 0) return fail("cannot reuse the encoder frame");
    frame_->nb_samples = fill_;
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples_.data())};
    int converted = swr_convert(converter_, frame_->data, fill_, in, fill_);
    if (converted != fill_) return fail("sample format conversion failed");
    frame_->pts = nextPts_;
    nextPts_ += fill_;
    fill_ = 0;
    return encode(frame_);
}

bool FfmpegEncoder::writeFrame(const int16_t* samples) {
    if (context_ == nullptr || flushed_) return false;
    for (int c = 0; c < channels_; ++c)
        samples_[size_t(fill_) * size_t(channels_) + size_t(c)] = samples[c];
    if (++fill_ < frameSize_) return true;
    return encodeCollected();
}

bool FfmpegEncoder::flush() {
    if (context_ == nullptr || flushed_) return error_.empty();
    // Set before the work, so that a repeated flush doesn't send the end-of-stream null twice.
    flushed_ = true;
    if (!encodeCollected()) return false;
    return encode(nullptr);
}

// Works after a half-finished open and when repeated, as FFmpeg's free functions accept null and
// reset the pointers. Frames not yet flushed are lost, but error_ is kept so the caller can still
// read it.
void FfmpegEncoder::close() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&converter_);
    avcodec_free_context(&context_);
    samples_.clear();
    fill_ = 0;
}
