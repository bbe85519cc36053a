#include "audio_io/burner/AudioBurner.h"

#include <cstring>
#include <vector>

#include "common/LogHook.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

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
    const int64_t frames = decoder->getKind() >= 0 ? decoder->getLength() : 0;
    if (frames == 0) return result;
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
            more = decoder->readSamplePair(&left, &right);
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
