/*
 * Decodes a file's APE audio stream through FFmpeg and hands it out as interleaved 16-bit blocks.
 * create() returns an object only after open() has set up demuxer, decoder, frame and packet, so
 * the other methods assume that these exist. getData() copies from a buffer of one decoded frame,
 * held_, and calls decodeFrame() when that runs out; decodeFrame() feeds packets to the decoder
 * and has convert() refill held_. seek() drops that buffer, moves the demuxer back and decodes
 * forward to the target block. All calls share one read position without a lock, so they must not
 * overlap.
 */
#include "platform/ape/ApeDecompress.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class FfmpegApeDecompress : public ApeDecompress {
public:
    // Also runs after open() gave up halfway: the FFmpeg free functions accept members that are
    // still null.
    ~FfmpegApeDecompress() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&input_);
    }

    bool open(const std::string& path) {
        // "file:" keeps FFmpeg from taking a colon in the name for a protocol.
        const AVInputFormat* ape = av_find_input_format("ape");
        // Naming the demuxer keeps FFmpeg from probing for another one. A failed open leaves
        // input_ null for the destructor.
        if (!ape || avformat_open_input(&input_, ("file:" + path).c_str(), ape, nullptr) < 0)
            return false;
        if (avformat_find_stream_info(input_, nullptr) < 0) return false;
        stream_ = av_find_best_stream(input_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream_ < 0) return false;
        AVStream* st = input_->streams[stream_];
        if (st->codecpar->codec_id != AV_CODEC_ID_APE) return false;
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_APE);
        codec_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0 ||
            avcodec_open2(codec_, decoder, nullptr) < 0)
            return false;
        channels_ = codec_->ch_layout.nb_channels;
        rate_ = codec_->sample_rate;
        bits_ = codec_->bits_per_raw_sample > 0 ? codec_->bits_per_raw_sample : 16;
        timeBase_ = st->time_base;
        // Stream ticks to blocks: 2500 ticks of 1/1000 s at 44100 Hz give 110250. The inner check
        // keeps a zero rate out of the denominator; that rate, like an unknown length, then fails
        // the return below.
        total_ = st->duration != AV_NOPTS_VALUE
                     ? av_rescale_q(st->duration, timeBase_, AVRational{1, rate_ > 0 ? rate_ : 1})
                     : 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        return channels_ > 0 && rate_ > 0 && total_ > 0 && frame_ && packet_;
    }

    int64_t getInfo(int id) const override {
        switch (id) {
            case kInfoSampleRate:
                return rate_;
            case kInfoBitsPerSample:
                return bits_;
            case kInfoChannels:
                return channels_;
            case kInfoTotalBlocks:
                return total_;
            default:
                return -1;
        }
    }

    int getData(uint8_t* buffer, int blocks, int* retrieved) override {
        *retrieved = 0;
        auto* out = reinterpret_cast<int16_t*>(buffer);
        while (*retrieved < blocks) {
            if (held_.empty() || heldPos_ >= held_.size()) {
                int r = decodeFrame();
                // Blocks copied before the error stay counted in *retrieved.
                if (r < 0) return r;
                if (r == 0) break;  // end
            }
            // Whole blocks only: with 4608 stereo samples held and heldPos_ at 4000, 304 blocks
            // remain. If 1000 are wanted, these 304 are copied and the loop decodes the next
            // frame.
            size_t frames = std::min((held_.size() - heldPos_) / size_t(channels_),
                                     size_t(blocks - *retrieved));
            std::memcpy(out + size_t(*retrieved) * channels_, held_.data() + heldPos_,
                        frames * channels_ * 2);
            heldPos_ += frames * channels_;
            *retrieved += int(frames);
        }
        return 0;
    }

    int seek(int64_t block) override {
        held_.clear();
        heldPos_ = 0;
        int64_t ts = av_rescale_q(block, AVRational{1, rate_}, timeBase_);
        // Backward, because decoding can only move on to the target from a point at or before it.
        if (av_seek_frame(input_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return -1;
        // Removes frames of the old position and takes the decoder out of its drained state.
        // ended_ has to be cleared with it, or decodeFrame() would report the end at the first
        // request for input.
        avcodec_flush_buffers(codec_);
        ended_ = false;
        position_ = -1;
        // Decode up to the frame that holds the target; keep it from the target on.
        for (;;) {
            // Start of the frame about to be decoded, as counted from the previous one. After the
            // jump it is unknown, so the first frame supplies its own position below.
            int64_t at = position_;
            int r = decodeFrame();
            if (r <= 0) return r < 0 ? r : 0;
            if (at < 0) at = framePosition_;
            int64_t frames = int64_t(held_.size() / size_t(channels_));
            // A frame that ends exactly at the target does not hold it: blocks run from at to at +
            // frames - 1.
            if (at + frames <= block) continue;
            // For a stereo frame starting at block 73728 and target 100000, 26272 blocks are
            // skipped, so heldPos_ becomes 52544. The maximum covers a first frame that already
            // starts after the target.
            heldPos_ = size_t(std::max<int64_t>(0, block - at)) * channels_;
            return 0;
        }
    }

private:
    // Decodes the next frame into held_; 1, 0 at the end, negative on an error.
    int decodeFrame() {
        for (;;) {
            // The decoder is asked first, since one packet may yield several frames; a new packet
            // is read only when it wants input.
            int r = avcodec_receive_frame(codec_, frame_);
            if (r == 0) {
                convert();
                av_frame_unref(frame_);
                return 1;
            }
            if (r == AVERROR_EOF) return 0;
            if (r != AVERROR(EAGAIN)) return r;
            if (ended_) return 0;
            r = av_read_frame(input_, packet_);
            if (r < 0) {
                // The end of the file: drain what the decoder still holds.
                ended_ = true;
                // A null packet starts draining: the following receive calls return the remaining
                // frames and then AVERROR_EOF.
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
        }
    }

    // frame_ as interleaved 16-bit: the top 16 bits of deeper samples.
    void convert() {
        int n = frame_->nb_samples;
        int ch = std::min(channels_, frame_->ch_layout.nb_channels);
        // Zero-filled, so channels that this frame lacks stay silent; channels beyond channels_
        // are dropped.
        held_.assign(size_t(n) * channels_, 0);
        heldPos_ = 0;
        if (frame_->pts != AV_NOPTS_VALUE)
            framePosition_ = av_rescale_q(frame_->pts, timeBase_, AVRational{1, rate_});
        else
            framePosition_ = position_ < 0 ? 0 : position_;
        position_ = framePosition_ + n;
        bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame_->format));
        AVSampleFormat packed = av_get_packed_sample_fmt(AVSampleFormat(frame_->format));
        for (int c = 0; c < ch; ++c) {
            for (int i = 0; i < n; ++i) {
                const uint8_t* base = planar ? frame_->extended_data[c] : frame_->extended_data[0];
                // Planar data has one plane per channel; packed data has one plane in all, where
                // frame 5 of channel 1 in stereo is sample 11.
                size_t index = planar ? size_t(i) : size_t(i) * frame_->ch_layout.nb_channels + c;
                int16_t v = 0;
                switch (packed) {
                    case AV_SAMPLE_FMT_U8:
                        // Unsigned 8-bit is centred on 128: 0 becomes -32768, 128 becomes 0 and
                        // 255 becomes 32512.
                        v = int16_t((int(base[index]) - 128) * 256);
                        break;
                    case AV_SAMPLE_FMT_S16:
                        std::memcpy(&v, base + index * 2, 2);
                        break;
                    case AV_SAMPLE_FMT_S32: {
                        int32_t s;
                        std::memcpy(&s, base + index * 4, 4);
                        v = int16_t(s >> 16);
                        break;
                    }
                    default:
                        break;
                }
                held_[size_t(i) * channels_ + c] = v;
            }
        }
    }

    AVFormatContext* input_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVRational timeBase_{1, 1};
    int stream_ = -1;
    int channels_ = 0;
    int rate_ = 0;
    int bits_ = 16;
    int64_t total_ = 0;
    int64_t position_ = -1;      // block after the last decoded frame; -1 unknown
    int64_t framePosition_ = 0;  // block of the frame in held_
    // Set once the null packet has been sent; only seek() clears it.
    bool ended_ = false;
    std::vector<int16_t> held_;
    // Counts samples, not blocks, and stays a multiple of channels_.
    size_t heldPos_ = 0;
};

}  // namespace

std::unique_ptr<ApeDecompress> ApeDecompress::create(const std::string& path) {
    auto ape = std::make_unique<FfmpegApeDecompress>();
    if (!ape->open(path)) return nullptr;
    return ape;
}
