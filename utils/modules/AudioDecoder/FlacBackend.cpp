// FLAC through libFLAC's stream decoder. A decoded block that does not fit the caller's
// budget waits in an overflow store for the next reads. Every bit depth is scaled to
// 16 bits, and only the first two channels are delivered.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/Files.h"
#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

namespace {

class FlacBackend : public AudioDecoderBackend {
public:
    ~FlacBackend() override { release(); }

    int open(const std::string& path, bool, AudioDecoder::Format& format) override {
        decoder_ = FLAC__stream_decoder_new();
        if (!decoder_) return kDecodeFailed;
        FLAC__stream_decoder_set_md5_checking(decoder_, true);
        channels_ = 2;
        bits_ = 16;
        FILE* file = openFileUtf8(path, "rb");
        if (!file) {
            release();
            return kDecodeCannotOpenFile;
        }
        // From here libFLAC owns the file and closes it when the decoder is finished.
        if (FLAC__stream_decoder_init_FILE(decoder_, file, writeCallback, metadataCallback,
                                           errorCallback,
                                           this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            release();
            return kDecodeFailed;
        }
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || total_ == 0 ||
            channels_ < 1 || rate_ == 0 || bits_ < 4 || bits_ > 32) {
            release();
            return kDecodeFailed;
        }
        outChannels_ = std::min(channels_, 2);
        format.channels = outChannels_;
        format.bits = bits_;
        format.length = uint32_t(std::min<FLAC__uint64>(total_, UINT32_MAX));
        format.sampleRate = float(rate_);
        return kDecodeOk;
    }

    int readRoom(int n) const override { return std::max(n, AudioDecoder::kFrameBytes); }

    int read(uint8_t* buffer, int n) override {
        if (!decoder_) return kDecodeFailed;
        budgetFrames_ = readRoom(n) / (2 * outChannels_);
        size_t storedFrames = overflow_.size() / outChannels_;
        if (storedFrames > 0) {
            size_t frames = std::min(storedFrames, size_t(budgetFrames_));
            size_t samples = frames * outChannels_;
            std::memcpy(buffer, overflow_.data(), samples * 2);
            overflow_.erase(overflow_.begin(), overflow_.begin() + std::ptrdiff_t(samples));
            return int(samples * 2);
        }
        output_ = reinterpret_cast<int16_t*>(buffer);
        written_ = 0;
        bool ok = FLAC__stream_decoder_process_single(decoder_);
        output_ = nullptr;
        if (!ok) return kDecodeFailed;
        if (written_ == 0 &&
            FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM)
            return kDecodeFailed;
        return written_ * outChannels_ * 2;
    }

    void seek(uint32_t frame) override {
        if (!decoder_) return;
        overflow_.clear();
        // What libFLAC decodes while seeking (the target frame from the target sample
        // on) goes to the overflow store: there is no output pointer.
        output_ = nullptr;
        budgetFrames_ = 0;
        if (!FLAC__stream_decoder_seek_absolute(decoder_, frame)) {
            // A failed seek leaves the decoder in its seek-error state until flushed.
            overflow_.clear();
            FLAC__stream_decoder_flush(decoder_);
        }
    }

private:
    void release() {
        if (decoder_) {
            FLAC__stream_decoder_delete(decoder_);  // finishes it and closes the file
            decoder_ = nullptr;
        }
    }

    // A sample of `bits` bits as 16 bits: deeper samples divided (toward zero), shallower
    // ones multiplied.
    static int16_t to16(FLAC__int32 v, int bits) {
        if (bits > 16) return int16_t(v / (FLAC__int32(1) << (bits - 16)));
        return int16_t(v * (1 << (16 - bits)));
    }

    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*,
                                                        const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[],
                                                        void* client) {
        auto* self = static_cast<FlacBackend*>(client);
        int blockFrames = int(frame->header.blocksize);
        int bits = int(frame->header.bits_per_sample);
        if (bits == 0) bits = self->bits_;
        int channels = std::min<int>(self->outChannels_, int(frame->header.channels));
        // One process call can deliver more than one block (after lost sync): the budget
        // is shared by all of them.
        int toOutput =
            self->output_ ? std::clamp(self->budgetFrames_ - self->written_, 0, blockFrames) : 0;
        int16_t* out =
            self->output_ ? self->output_ + size_t(self->written_) * self->outChannels_ : nullptr;
        for (int i = 0; i < toOutput; ++i) {
            for (int c = 0; c < self->outChannels_; ++c)
                *out++ = to16(buffer[std::min(c, channels - 1)][i], bits);
        }
        self->written_ += toOutput;
        for (int i = toOutput; i < blockFrames; ++i) {
            for (int c = 0; c < self->outChannels_; ++c)
                self->overflow_.push_back(to16(buffer[std::min(c, channels - 1)][i], bits));
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                                 void* client) {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        auto* self = static_cast<FlacBackend*>(client);
        const auto& info = metadata->data.stream_info;
        self->total_ = info.total_samples;
        self->rate_ = info.sample_rate;
        self->channels_ = int(info.channels);
        self->bits_ = int(info.bits_per_sample);
        self->outChannels_ = std::min(self->channels_, 2);
    }

    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                              void*) {
        // Decoding goes on; libFLAC answers a damaged frame with silence.
        fprintf(stderr, "Got error callback: %s\n", FLAC__StreamDecoderErrorStatusString[status]);
    }

    FLAC__StreamDecoder* decoder_ = nullptr;
    FLAC__uint64 total_ = 0;
    unsigned rate_ = 0;
    int channels_ = 2;
    int outChannels_ = 2;
    int bits_ = 16;
    int16_t* output_ = nullptr;
    int budgetFrames_ = 0;
    int written_ = 0;
    std::vector<int16_t> overflow_;
};

}  // namespace

std::unique_ptr<AudioDecoderBackend> makeFlacBackend() {
    return std::make_unique<FlacBackend>();
}
