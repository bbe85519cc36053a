/*
 * Records 16-bit frames to a FLAC file through libFLAC's stream interface. Samples collect in
 * pending_ and go to the encoder in batches; the encoder calls back with finished bytes, which
 * land in file_ at position_. Closing submits the remainder, finishes the stream and then closes
 * the file. A failed batch sets failed_, which stops further input and makes close report failure.
 */
#include "audio_io/recorder/FlacWriter.h"

#include <FLAC/stream_encoder.h>

namespace {
// Frames handed to libFLAC at a time; one call per frame would cost more than the
// encoding itself.
constexpr size_t kBatchFrames = 1024;
}  // namespace

// libFLAC takes plain function pointers, so these are static and get the FlacWriter back through
// the data pointer given to init_stream.
struct FlacCallbacks {
    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*,
                                                const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                uint32_t, void* data) {
        auto* w = static_cast<FlacWriter*>(data);
        // At the end of the file bytes are appended; after a seek back they overwrite. A seek to
        // 26 in a 5000-byte file followed by 16 bytes uses writeAt and leaves position_ at 42.
        bool ok = w->position_ == w->file_.size() ? w->file_.write(buffer, bytes)
                                                  : w->file_.writeAt(w->position_, buffer, bytes);
        if (!ok) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        w->position_ += bytes;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                              void* data) {
        auto* w = static_cast<FlacWriter*>(data);
        // An offset equal to the size is allowed: it returns to the end, where appending resumes.
        if (offset > w->file_.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        w->position_ = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                              void* data) {
        *offset = static_cast<FlacWriter*>(data)->position_;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

FlacWriter::FlacWriter(int channels, int sampleRate)
    : channels_(channels), sampleRate_(sampleRate) {}

FlacWriter::~FlacWriter() {
    close();
}

bool FlacWriter::open(const std::string& path) {
    encoder_ = FLAC__stream_encoder_new();
    if (encoder_ == nullptr) return fail("cannot create the FLAC encoder");
    // libFLAC accepts settings only before the stream is initialised. The file is created after
    // they pass, so a refused format leaves no empty file behind.
    bool ok = FLAC__stream_encoder_set_verify(encoder_, false) &&
              FLAC__stream_encoder_set_compression_level(encoder_, 5) &&
              FLAC__stream_encoder_set_channels(encoder_, static_cast<uint32_t>(channels_)) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder_, 16) &&
              FLAC__stream_encoder_set_sample_rate(encoder_, static_cast<uint32_t>(sampleRate_));
    if (!ok) {
        FLAC__stream_encoder_delete(encoder_);
        encoder_ = nullptr;
        return fail("the FLAC encoder refused the format");
    }
    if (!file_.create(path)) {
        FLAC__stream_encoder_delete(encoder_);
        encoder_ = nullptr;
        return fail(file_.errorText() + " (" + path + ")");
    }
    // Has to be set before init_stream, which already writes the first bytes through the
    // callbacks.
    position_ = 0;
    FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
        encoder_, FlacCallbacks::write, FlacCallbacks::seek, FlacCallbacks::tell, nullptr, this);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        FLAC__stream_encoder_delete(encoder_);
        encoder_ = nullptr;
        file_.close();
        return fail(std::string("cannot start the FLAC encoder: ") +
                    FLAC__StreamEncoderInitStatusString[status]);
    }
    pending_.reserve(kBatchFrames * static_cast<size_t>(channels_));
    return true;
}

// Hands the collected frames to the encoder and empties the buffer whether or not that succeeds.
// An empty buffer counts as success, so close can call it at any fill.
bool FlacWriter::submit() {
    if (pending_.empty()) return true;
    uint32_t frames = static_cast<uint32_t>(pending_.size() / static_cast<size_t>(channels_));
    bool ok = FLAC__stream_encoder_process_interleaved(encoder_, pending_.data(), frames);
    pending_.clear();
    if (!ok) {
        failed_ = true;
        // A failed write reaches the encoder as a bare callback error, so the file's own text,
        // which says more, is preferred.
        if (file_.failed()) return fail(file_.errorText());
        return fail(std::string("FLAC encoder: ") +
                    FLAC__stream_encoder_get_resolved_state_string(encoder_));
    }
    return true;
}

// Takes one sample per channel. True may mean just that they were collected: a stereo batch goes
// out at 1024 * 2 = 2048 samples, so a disk error can surface many calls after the frame it
// concerns.
bool FlacWriter::writeChannels(const int16_t* samples) {
    if (encoder_ == nullptr || failed_) return false;
    for (int c = 0; c < channels_; ++c) pending_.push_back(samples[c]);
    if (pending_.size() >= kBatchFrames * static_cast<size_t>(channels_)) return submit();
    return true;
}

bool FlacWriter::writeFrame(int16_t left, int16_t right) {
    // A pair fits a stereo stream alone; with another channel count it would shift the
    // interleaving of the samples after it.
    if (channels_ != 2) return false;
    int16_t frame[2] = {left, right};
    return writeChannels(frame);
}

bool FlacWriter::close() {
    if (encoder_ == nullptr) return !failed_;
    // After an earlier failure the remaining samples are not submitted, but the encoder is still
    // finished and the file closed below.
    bool ok = !failed_ && submit();
    // finish writes the last frame and rewrites the stream information (length, MD5);
    // after a failure it still ends the stream as far as the file allows.
    if (!FLAC__stream_encoder_finish(encoder_) && ok) {
        ok = fail(file_.failed() ? file_.errorText() : "FLAC encoder could not finish the file");
    }
    FLAC__stream_encoder_delete(encoder_);
    encoder_ = nullptr;
    // Closed after finish, which still seeks and writes through the callbacks. The file is closed
    // in either case, but its error is reported only if nothing failed before.
    if (!file_.close() && ok) ok = fail(file_.errorText());
    return ok;
}
