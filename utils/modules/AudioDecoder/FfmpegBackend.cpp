// The FFmpeg back end: every kind no own back end takes (AAC, WMA, Opus...) and every
// file an own back end refuses. Packets are decoded with send-packet/receive-frame and
// every frame is converted to interleaved 16-bit by libswresample.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"
#include "utils/modules/AudioDecoder/PcmConvert.h"
#include "utils/modules/AudioDecoder/UfileProtocol.h"

namespace {

// A seek starts decoding this long before its target, so that codecs whose frames
// overlap (AAC, Vorbis, Opus, WMA) or lean on earlier frames (MP3's bit reservoir)
// deliver the target's samples as a decode from the start would.
constexpr double kPrerollSeconds = 0.3;
// Opus predicts each frame's band energies from the frame before: its decoder needs
// about a second to settle on the values a decode from the start has.
constexpr double kOpusPrerollSeconds = 1.0;
// A demuxer that lands after the target is answered with silence, but never more than
// this: a damaged time stamp must not allocate without bound.
constexpr double kMaxLeadingSilenceSeconds = 2.0;

class FfmpegBackend : public AudioDecoderBackend {
public:
    ~FfmpegBackend() override { release(); }

    int open(const std::string& path, bool, AudioDecoder::Format& format) override {
        path_ = path;
        int result = openInput(path, format);
        if (result != kDecodeOk) release();
        return result;
    }

    int readRoom(int n) const override { return std::max(n, AudioDecoder::kFrameBytes); }

    int read(uint8_t* buffer, int n) override {
        if (!input_ || seekFailed_) return kDecodeFailed;
        int room = readRoom(n);
        if (pendingPos_ >= pending_.size() && !decodeBlock()) return kDecodeFailed;
        size_t count = std::min(pending_.size() - pendingPos_, size_t(room));
        count -= count % size_t(channels_ * 2);
        std::memcpy(buffer, pending_.data() + pendingPos_, count);
        pendingPos_ += count;
        return int(count);
    }

    void seek(uint32_t frame) override {
        if (!input_) return;
        seekFailed_ = false;
        if (noContainerSeek_) {
            if (!seekByDecoding(frame)) failSeek();
            return;
        }
        // The first block of the stream fixes the time stamp of sample 0.
        if (!haveBase_ && !decodeBlock()) return;
        double preroll =
            codec_->codec_id == AV_CODEC_ID_OPUS ? kOpusPrerollSeconds : kPrerollSeconds;
        double start = std::max(0.0, double(frame) - preroll * rate_);
        int64_t startTime = input_->start_time == AV_NOPTS_VALUE ? 0 : input_->start_time;
        // A target near the start seeks to well before it, so that the demuxer returns
        // the stream's first packet (an AAC priming packet sits before time 0).
        int64_t ts = start > 0 ? startTime + int64_t(start / rate_ * AV_TIME_BASE)
                               : startTime - 10 * int64_t(AV_TIME_BASE);
        if (av_seek_frame(input_, -1, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(input_, -1, startTime, AVSEEK_FLAG_BACKWARD) < 0) {
            // The container cannot seek: from now on seeks decode their way to the target.
            // The failed attempt may have moved the demuxer (a generic search reads
            // ahead), so this one starts from the file opened again.
            noContainerSeek_ = true;
            if (!restartInput() || !catchUp(frame)) failSeek();
            return;
        }
        // A fresh decoder rather than a flushed one: some keep state across a flush (the
        // AAC noise generator), and a decode from the first packet then matches a
        // decode from the open exactly.
        if (!reopenCodec()) {
            avcodec_flush_buffers(codec_);
        }
        pending_.clear();
        pendingPos_ = 0;
        draining_ = ended_ = false;
        resync_ = true;
        position_ = start;
        catchUp(frame);
    }

private:
    void release() {
        if (frame_) av_frame_free(&frame_);
        if (packet_) av_packet_free(&packet_);
        if (swr_) swr_free(&swr_);
        av_channel_layout_uninit(&swrLayout_);
        if (codec_) avcodec_free_context(&codec_);
        if (input_) closeFfmpegInput(&input_);
    }

    bool reopenCodec() {
        AVCodecContext* c = avcodec_alloc_context3(decoder_);
        if (!c) return false;
        // We drop the encoder's priming and padding ourselves, so that we know where the
        // first kept sample sits in the stream's time stamps.
        c->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        if (avcodec_parameters_to_context(c, input_->streams[stream_]->codecpar) < 0 ||
            avcodec_open2(c, decoder_, nullptr) < 0) {
            avcodec_free_context(&c);
            return false;
        }
        if (codec_) avcodec_free_context(&codec_);
        codec_ = c;
        skipPending_ = 0;
        return true;
    }

    int openInput(const std::string& path, AudioDecoder::Format& format) {
        if (openFfmpegInput(path, &input_) < 0) return kDecodeOpenInputFailed;
        if (avformat_find_stream_info(input_, nullptr) < 0) return kDecodeNoStreamInfo;
        stream_ = -1;
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream_ = int(i);
                break;
            }
        }
        if (stream_ < 0) return kDecodeNoAudioStream;
        AVStream* st = input_->streams[stream_];
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        if (!decoder) return kDecodeNoDecoder;
        decoder_ = decoder;
        if (!reopenCodec()) return kDecodeCodecOpenFailed;
        channels_ = codec_->ch_layout.nb_channels;
        rate_ = codec_->sample_rate;
        if (channels_ < 1 || channels_ > 2 || rate_ <= 0) return kDecodeFailed;
        int bits = codec_->bits_per_raw_sample > 0
                       ? codec_->bits_per_raw_sample
                       : av_get_bytes_per_sample(codec_->sample_fmt) * 8;
        timeBase_ = av_q2d(st->time_base);
        double length = 0;
        if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0)
            length = std::trunc(double(input_->duration) * rate_ / AV_TIME_BASE);
        else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            length = std::trunc(double(st->duration) * timeBase_ * rate_);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) return kDecodeFailed;
        format.channels = channels_;
        format.bits = bits;
        format.length = uint32_t(std::clamp(length, 0.0, double(UINT32_MAX)));
        format.sampleRate = float(rate_);
        return kDecodeOk;
    }

    // The next decoded frame into frame_; false at the end of the stream or on an error.
    bool receiveFrame() {
        for (;;) {
            int r = avcodec_receive_frame(codec_, frame_);
            if (r == 0) return true;
            if (r != AVERROR(EAGAIN) || ended_) return false;
            if (draining_) return false;
            r = av_read_frame(input_, packet_);
            if (r < 0) {
                // End of the file (or a read error): drain what the decoder holds.
                draining_ = true;
                if (avcodec_send_packet(codec_, nullptr) < 0) ended_ = true;
                draining_ = true;
                continue;
            }
            if (packet_->stream_index == stream_) {
                // A packet the decoder rejects is passed over; the next one may be fine.
                avcodec_send_packet(codec_, packet_);
            }
            av_packet_unref(packet_);
        }
    }

    // Converts frame_ to interleaved 16-bit at our channel count into block_, without
    // the priming (skipStart) and padding (skipEnd) frames the stream marks.
    bool convertFrame(int& skipStart) {
        skipStart = 0;
        int skipEnd = 0;
        if (AVFrameSideData* sd = av_frame_get_side_data(frame_, AV_FRAME_DATA_SKIP_SAMPLES)) {
            if (sd->size >= 8) {
                // A skip may reach over several frames (WMA drops its first two).
                uint32_t start = AV_RL32(sd->data);
                if (start > 0) skipPending_ = int64_t(start);
                skipEnd = int(std::min<uint32_t>(AV_RL32(sd->data + 4), INT32_MAX));
            }
        }
        int inChannels = frame_->ch_layout.nb_channels;
        if (inChannels < 1 || frame_->nb_samples <= 0) return false;
        if (!swr_ || frame_->format != swrFormat_ || frame_->sample_rate != swrRate_ ||
            av_channel_layout_compare(&frame_->ch_layout, &swrLayout_) != 0) {
            swr_free(&swr_);
            av_channel_layout_uninit(&swrLayout_);
            if (av_channel_layout_copy(&swrLayout_, &frame_->ch_layout) < 0) return false;
            // Same layout and rate out as in: only the sample format changes.
            if (swr_alloc_set_opts2(&swr_, &swrLayout_, AV_SAMPLE_FMT_S16, frame_->sample_rate,
                                    &swrLayout_, AVSampleFormat(frame_->format),
                                    frame_->sample_rate, 0, nullptr) < 0 ||
                swr_init(swr_) < 0) {
                swr_free(&swr_);
                return false;
            }
            swrFormat_ = frame_->format;
            swrRate_ = frame_->sample_rate;
        }
        int maxOut = swr_get_out_samples(swr_, frame_->nb_samples);
        if (maxOut <= 0) return false;
        // With our channel count the conversion writes the block itself; otherwise it
        // goes to a staging buffer that is folded into the block below.
        const bool direct = inChannels == channels_;
        int16_t* target;
        if (direct) {
            block_.resize(size_t(maxOut) * inChannels * 2);
            target = reinterpret_cast<int16_t*>(block_.data());
        } else {
            converted_.resize(size_t(maxOut) * inChannels);
            target = converted_.data();
        }
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(target)};
        int got = swr_convert(swr_, out, maxOut, const_cast<const uint8_t**>(frame_->extended_data),
                              frame_->nb_samples);
        if (got < 0) got = 0;
        skipStart = int(std::min<int64_t>(skipPending_, got));
        skipPending_ -= skipStart;
        skipEnd = std::clamp(skipEnd, 0, got - skipStart);
        int keep = got - skipStart - skipEnd;
        if (direct) {
            if (keep > 0 && skipStart > 0)
                std::memmove(block_.data(), block_.data() + size_t(skipStart) * inChannels * 2,
                             size_t(keep) * inChannels * 2);
            block_.resize(size_t(std::max(keep, 0)) * channels_ * 2);
            return true;
        }
        block_.resize(size_t(std::max(keep, 0)) * channels_ * 2);
        if (keep <= 0) return true;
        auto* dst = reinterpret_cast<int16_t*>(block_.data());
        const int16_t* src = converted_.data() + size_t(skipStart) * inChannels;
        for (int i = 0; i < keep; ++i, src += inChannels) {
            if (inChannels > 2) {
                // A decoder that turns multichannel mid-stream: centre folded in, clipped.
                double centre = 0.7 * src[2];
                int16_t left = saturate16(src[0] + centre), right = saturate16(src[1] + centre);
                if (channels_ == 2) {
                    dst[0] = left;
                    dst[1] = right;
                } else {
                    dst[0] = left;
                }
            } else if (channels_ == 2) {
                dst[0] = dst[1] = src[0];  // mono frames in a stereo stream
            } else {
                dst[0] = src[0];
            }
            dst += channels_;
        }
        return true;
    }

    // Decodes the next frame into the pending PCM; false at the end.
    bool decodeBlock() {
        for (;;) {
            if (!receiveFrame()) return false;
            // Frames the container marks as not for output (a decoder's warm-up frame).
            if (frame_->flags & AV_FRAME_FLAG_DISCARD) {
                av_frame_unref(frame_);
                continue;
            }
            int skipped = 0;
            bool ok = convertFrame(skipped);
            int64_t pts = frame_->best_effort_timestamp;
            av_frame_unref(frame_);
            if (!ok || block_.empty()) continue;
            size_t frames = block_.size() / size_t(channels_ * 2);
            if (pts != AV_NOPTS_VALUE) {
                double at = double(pts) * timeBase_ * rate_ + skipped;
                if (!haveBase_) {
                    basePosition_ = at;  // the first block of the stream is sample 0
                    haveBase_ = true;
                    grid_ = codec_->frame_size > 0 ? codec_->frame_size : int(frames);
                }
                if (resync_) {
                    position_ = std::round(at - basePosition_);
                    // Time stamps coarser than a sample (ASF counts milliseconds) are put
                    // on the grid of a fixed frame size.
                    if (grid_ > 0 && timeBase_ * rate_ > 1.0 && skipped == 0)
                        position_ = std::round(position_ / grid_) * grid_;
                    resync_ = false;
                }
            } else {
                haveBase_ = true;
                resync_ = false;
            }
            blockPosition_ = position_;
            position_ += double(frames);
            pending_.swap(block_);
            pendingPos_ = 0;
            return true;
        }
    }

    // The block in the pending PCM (from blockPosition_ on) against a seek target: false
    // when it ends before the target. Otherwise the pending PCM starts at the target, or
    // with silence up to it when the block starts after it.
    bool placeTarget(uint32_t target) {
        int frameBytes = channels_ * 2;
        size_t bytes = pending_.size();
        double frames = double(bytes / frameBytes);
        if (blockPosition_ + frames <= target) return false;
        if (target > blockPosition_) {
            // Skip to the target, then on to where the rest is a multiple of 16 bytes,
            // as the engines' block copies expect.
            size_t skip = size_t(target - blockPosition_) * frameBytes;
            skip += (bytes - skip) % 16;
            if (skip >= bytes) {
                pending_.clear();
                pendingPos_ = 0;
                return true;  // nothing left of this block: the next read decodes on
            }
            pendingPos_ = skip;
        } else {
            // Landed after the target: silence in front keeps the timing.
            double gap = std::min(blockPosition_ - target, kMaxLeadingSilenceSeconds * rate_);
            std::vector<uint8_t> silence(size_t(gap) * frameBytes, 0);
            pending_.insert(pending_.begin(), silence.begin(), silence.end());
            pendingPos_ = 0;
        }
        return true;
    }

    // Decodes and drops blocks up to the one that holds `target`; from the target on it
    // becomes the pending PCM. False when the stream ends first.
    bool catchUp(uint32_t target) {
        while (decodeBlock())
            if (placeTarget(target)) return true;
        return false;
    }

    // A seek without the container's help: on from where the reads are when the target
    // lies ahead, else from the start of a freshly opened file. Decoding every block in
    // order gives exactly the samples of a decode from the start.
    bool seekByDecoding(uint32_t target) {
        const size_t frameBytes = size_t(channels_) * 2;
        const bool inBlock = pendingPos_ < pending_.size();
        const double next = inBlock ? blockPosition_ + double(pendingPos_ / frameBytes) : position_;
        if (target < next) {
            if (!restartInput()) return false;
        } else if (inBlock && target < position_) {
            return placeTarget(target);
        } else {
            pending_.clear();
            pendingPos_ = 0;
        }
        return catchUp(target);
    }

    // The reads report the end rather than play on from the old place while the caller
    // shows the new one.
    void failSeek() {
        pending_.clear();
        pendingPos_ = 0;
        seekFailed_ = true;
    }

    // Opens the file again and decodes from its first packet on.
    bool restartInput() {
        pending_.clear();
        pendingPos_ = 0;
        closeFfmpegInput(&input_);
        if (openFfmpegInput(path_, &input_) < 0 || !input_) return false;
        if (avformat_find_stream_info(input_, nullptr) < 0 || stream_ >= int(input_->nb_streams) ||
            input_->streams[stream_]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !reopenCodec())
            return false;
        draining_ = ended_ = false;
        resync_ = true;
        position_ = 0;
        return true;
    }

    AVFormatContext* input_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    const AVCodec* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVChannelLayout swrLayout_{};
    int swrFormat_ = -1;
    int swrRate_ = 0;
    int stream_ = -1;
    int channels_ = 0;
    int rate_ = 0;
    double timeBase_ = 0;
    bool draining_ = false;
    bool ended_ = false;
    bool resync_ = false;
    bool haveBase_ = false;
    // A seek could not reach its target: reads give the end until the next seek.
    bool seekFailed_ = false;
    // The container refused a seek: seeks decode from where the reads are, or from the
    // start of the file opened again.
    bool noContainerSeek_ = false;
    std::string path_;
    double basePosition_ = 0;
    int grid_ = 0;
    int64_t skipPending_ = 0;  // priming frames still to drop              // frames per block of a
                               // fixed-size codec   // time stamp of sample 0, in frames
    double position_ = 0;      // frame of the next decoded block
    double blockPosition_ = 0;  // frame of the block just decoded
    std::vector<int16_t> converted_;
    std::vector<uint8_t> block_;
    std::vector<uint8_t> pending_;
    size_t pendingPos_ = 0;
};

}  // namespace

std::unique_ptr<AudioDecoderBackend> makeFfmpegBackend() {
    return std::make_unique<FfmpegBackend>();
}
