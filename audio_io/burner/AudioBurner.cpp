#include "audio_io/burner/AudioBurner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include "common/LogHook.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

namespace {

// A disc plays 44.1 kHz whatever the source was recorded at.
constexpr int kCdRate = 44100;

// The source's stereo pairs at the disc's rate: taken as they are from a 44.1 kHz
// source, through FFmpeg's resampler from any other, so that a track burnt from a 48 kHz
// or 22.05 kHz file keeps its length and its pitch.
class CdRatePairs {
public:
    explicit CdRatePairs(AudioDecoder& decoder) : decoder_(decoder) {}
    ~CdRatePairs() { swr_free(&resampler_); }
    CdRatePairs(const CdRatePairs&) = delete;
    CdRatePairs& operator=(const CdRatePairs&) = delete;

    // False when the source's rate needs a resampler that cannot be made.
    bool open(int sourceRate) {
        if (sourceRate == kCdRate) return true;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, kCdRate, &stereo,
                                AV_SAMPLE_FMT_S16, sourceRate, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            swr_free(&resampler_);
            return false;
        }
        input_.resize(2 * kInputPairs);
        // Room for a whole block at the highest ratio a source rate can give, plus the
        // filter's tail.
        output_.resize(2 * size_t(swr_get_out_samples(resampler_, kInputPairs) + 256));
        return true;
    }

    // The next pair; false at the end of the source (and of the resampler's tail).
    bool next(int16_t* left, int16_t* right) {
        if (!resampler_) return decoder_.readSamplePair(left, right);
        while (outIndex_ == outCount_) {
            if (finished_) return false;
            refill();
        }
        *left = output_[2 * outIndex_];
        *right = output_[2 * outIndex_ + 1];
        ++outIndex_;
        return true;
    }

private:
    static constexpr int kInputPairs = 4096;

    void refill() {
        int pairs = 0;
        while (pairs < kInputPairs &&
               decoder_.readSamplePair(&input_[2 * pairs], &input_[2 * pairs + 1]))
            ++pairs;
        const uint8_t* in = reinterpret_cast<const uint8_t*>(input_.data());
        uint8_t* out = reinterpret_cast<uint8_t*>(output_.data());
        const int room = int(output_.size() / 2);
        // An empty input drains what the filter still holds.
        const int made = swr_convert(resampler_, &out, room, pairs > 0 ? &in : nullptr, pairs);
        outIndex_ = 0;
        outCount_ = std::max(made, 0);
        if (pairs == 0 && made <= 0) finished_ = true;
    }

    AudioDecoder& decoder_;
    SwrContext* resampler_ = nullptr;
    std::vector<int16_t> input_, output_;
    int outIndex_ = 0, outCount_ = 0;
    bool finished_ = false;
};

}  // namespace

AudioBurner::AudioBurner(std::unique_ptr<burn::DiscBurner> burner)
    : decoder(std::make_unique<AudioDecoder>()), burner_(std::move(burner)) {}

AudioBurner::~AudioBurner() = default;

int AudioBurner::openTrack(const std::string& path) {
    // The sector count comes from the length, so it must be the exact one.
    return decoder->open(path, true);
}

int AudioBurner::fail(int code) {
    logToSink("CD burning failed (" + std::to_string(code) + "): " + burner_->lastError());
    burner_.reset();  // releases the drive and the library
    result = code;
    return code;
}

void AudioBurner::setProgress(double value) {
    progress.store(value);
    if (onProgress) onProgress(value);
}

int AudioBurner::burn() {
    result = kBurnNoTrack;
    const int64_t sourceFrames = decoder->getKind() >= 0 ? decoder->getLength() : 0;
    if (sourceFrames == 0) return result;
    const int sourceRate = int(std::lround(decoder->getSampleRate()));
    CdRatePairs pairs(*decoder);
    if (sourceRate <= 0 || !pairs.open(sourceRate)) {
        logToSink("CD burning failed: the track's sample rate (" + std::to_string(sourceRate) +
                  " Hz) cannot be converted to 44100 Hz");
        result = kBurnTrackFailed;
        return result;
    }
    const int64_t frames = av_rescale_rnd(sourceFrames, kCdRate, sourceRate, AV_ROUND_UP);
    if (!burner_) burner_ = burn::makeLibburnBurner();
    if (!burner_->initialise()) return fail(kBurnUnavailable);
    if (!burner_->scanDrives()) return fail(kBurnNoDriveList);
    if (!burner_->grabDrive()) return fail(kBurnNoDrive);
    if (!burner_->acceptsAudioTrack()) return fail(kBurnNoAudioFormat);
    // Every frame of the source is written: the sector in which it ends is filled up with
    // silence, so nothing is cut and nothing stale follows the music.
    const int64_t blocks = (frames + burn::kBlockFrames - 1) / burn::kBlockFrames;
    if (!burner_->beginTrack(blocks)) return fail(kBurnTrackFailed);
    std::vector<uint8_t> block(burn::kBlockBytes);
    bool more = true;
    for (int64_t b = 0; b < blocks; ++b) {
        std::memset(block.data(), 0, block.size());
        for (int f = 0; more && f < burn::kBlockFrames; ++f) {
            int16_t left = 0, right = 0;
            more = pairs.next(&left, &right);
            if (!more) break;
            uint8_t* at = block.data() + 4 * f;
            at[0] = uint8_t(uint16_t(left) & 0xff);
            at[1] = uint8_t(uint16_t(left) >> 8);
            at[2] = uint8_t(uint16_t(right) & 0xff);
            at[3] = uint8_t(uint16_t(right) >> 8);
        }
        if (!burner_->addBlock(block.data())) return fail(kBurnTrackFailed);
    }
    const bool written = burner_->write([this](burn::Stage stage, int64_t done, int64_t total) {
        switch (stage) {
            case burn::Stage::Writing:
                setProgress(total > 0 ? double(done) * 0.8 / double(total) : 0.0);
                break;
            case burn::Stage::Closing: setProgress(0.9); break;
            case burn::Stage::Done: setProgress(1.0); break;
        }
    });
    if (!written) return fail(kBurnWriteFailed);
    burner_.reset();
    result = kBurnDone;
    return result;
}
