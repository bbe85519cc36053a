/*
 * Puts encoded audio into an MP3 or MP4 file. Opening sets up muxer, encoder, stream and I/O
 * context and writes the header; from then on frames go into the encoder, whose packets come back
 * through the sink to the muxer. Closing flushes the encoder, writes the trailer and releases
 * everything. After a failed write failed_ refuses further frames and makes close report failure.
 */
#include "audio_io/recorder/FfmpegWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "utils/modules/AudioDecoder/UfileProtocol.h"

FfmpegWriter::FfmpegWriter(Container container, int sampleRate, int channels)
    : container_(container), sampleRate_(sampleRate), channels_(channels) {}

FfmpegWriter::~FfmpegWriter() {
    close();
}

// With an encoder frame of 1152 and 1000 frames collected, 152 are missing. An empty buffer gives
// 0, so no whole frame of silence is added.
int FfmpegWriter::framesToCompleteEncoderFrame() const {
    int fill = encoder_.fillCount();
    return fill > 0 ? encoder_.frameSize() - fill : 0;
}

void FfmpegWriter::release() {
    encoder_.close();
    if (output_ != nullptr) {
        AVIOContext* io = output_->pb;
        // The I/O context was opened separately from the muxer, so it is detached and closed on
        // its own before the muxer is freed.
        output_->pb = nullptr;
        closeUfileContext(&io);
        avformat_free_context(output_);
        output_ = nullptr;
    }
    stream_ = nullptr;
}

bool FfmpegWriter::open(const std::string& path, int bitRateKbps) {
    const char* formatName = container_ == Container::kMp3 ? "mp3" : "mp4";
    const char* encoderName = container_ == Container::kMp3 ? "libmp3lame" : "aac";
    int result = avformat_alloc_output_context2(&output_, nullptr, formatName, nullptr);
    if (result < 0 || output_ == nullptr) {
        output_ = nullptr;
        return fail(std::string("FFmpeg has no ") + formatName + " muxer");
    }
    // Must be known before the encoder opens, because the codec decides at that moment where its
    // set-up data goes.
    bool globalHeader = (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    if (!encoder_.open(encoderName, bitRateKbps, sampleRate_, channels_, globalHeader)) {
        release();
        return fail(encoder_.errorText());
    }
    stream_ = avformat_new_stream(output_, nullptr);
    if (stream_ == nullptr ||
        avcodec_parameters_from_context(stream_->codecpar, encoder_.context()) < 0) {
        release();
        return fail("cannot add the audio stream");
    }
    stream_->id = 1;
    // This is a request: writing the header may replace the stream's time base, which is why
    // writePacket rescales the timestamps.
    stream_->time_base = encoder_.context()->time_base;
    output_->pb = openUfileContext(kUfilePrefix + path, AVIO_FLAG_WRITE);
    if (output_->pb == nullptr) {
        release();
        return fail("cannot create the file (" + path + ")");
    }
    result = avformat_write_header(output_, nullptr);
    if (result < 0) {
        release();
        return fail("cannot write the file header: " + ffmpegErrorText(result));
    }
    headerWritten_ = true;
    // Installed after the header, since the muxer can't take packets before it.
    encoder_.setSink([this](AVPacket* packet) { return writePacket(packet); });
    return true;
}

bool FfmpegWriter::writePacket(AVPacket* packet) {
    packet->stream_index = stream_->index;
    av_packet_rescale_ts(packet, encoder_.context()->time_base, stream_->time_base);
    bytesEncoded_ += uint64_t(packet->size);
    int result = av_write_frame(output_, packet);
    // The I/O context keeps the first write error; a muxer may not pass it on at once.
    if (result >= 0 && output_->pb->error < 0) result = output_->pb->error;
    if (result < 0) {
        failed_ = true;
        return fail("write failed: " + ffmpegErrorText(result));
    }
    return true;
}

bool FfmpegWriter::writeFrame(int16_t left, int16_t right) {
    if (failed_ || !headerWritten_) return false;
    int16_t frame[8] = {left, right};  // channels beyond 2 never reach this writer
    if (!encoder_.writeFrame(frame)) {
        failed_ = true;
        // An empty encoder text means the sink refused the packet; writePacket has then already
        // reported the reason.
        return fail(encoder_.errorText().empty() ? error_ : encoder_.errorText());
    }
    return true;
}

bool FfmpegWriter::close() {
    if (output_ == nullptr) return !failed_;
    bool ok = !failed_;
    if (headerWritten_) {
        // Flushing still sends packets through writePacket, so it has to come before the trailer.
        if (ok && !encoder_.flush())
            ok = fail(encoder_.errorText().empty() ? error_ : encoder_.errorText());
        // Even after a failed write the trailer is tried, so what reached the disk is
        // as readable as it can be.
        int result = av_write_trailer(output_);
        if (ok && result < 0) ok = fail("cannot finish the file: " + ffmpegErrorText(result));
        // Pushes buffered bytes out now, so that a late error such as a full disk shows in
        // pb->error while the context still exists.
        avio_flush(output_->pb);
        if (ok && output_->pb->error < 0) {
            ok = fail("write failed: " + ffmpegErrorText(output_->pb->error));
        }
    }
    headerWritten_ = false;
    release();
    return ok;
}
