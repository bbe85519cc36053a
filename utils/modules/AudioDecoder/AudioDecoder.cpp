/*
 * Chooses a back end from the last four characters of a path, falls back to FFmpeg when no rule
 * matches or the chosen one refuses, and forwards later calls to it. The format values are copied
 * only once a back end has accepted the file. Most calls go straight through, but readSamplePair
 * fills a buffer of its own through read and hands it out two samples at a time. Closing destroys
 * the back end and marks that buffer empty, and open starts by closing.
 */
#include "utils/modules/AudioDecoder/AudioDecoder.h"

#include <algorithm>
#include <cstring>

#include "common/Strings.h"
#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

namespace {

// Back ends by the lower-cased last four characters of the path, tested in this order;
// the first match wins. Everything else goes to FFmpeg.
struct EndingRule {
    // Exactly four characters, to match what open cuts off the path: "a.flac" gives "flac",
    // without the dot.
    const char* ending;
    AudioDecoderKind kind;
};
constexpr EndingRule kEndingRules[] = {
    {".mp3", kDecoderMp3},  {".ogg", kDecoderOgg},  {".wav", kDecoderWav},
    {"wave", kDecoderWav},  {".aif", kDecoderAiff}, {"aiff", kDecoderAiff},
    {"flac", kDecoderFlac}, {".ape", kDecoderApe},  {".cda", kDecoderCdAudio},
};

std::unique_ptr<AudioDecoderBackend> makeBackend(AudioDecoderKind kind) {
    switch (kind) {
        case kDecoderMp3:
            return makeMp3Backend();
        case kDecoderOgg:
            return makeOggBackend();
        case kDecoderWav:
            return makeWavBackend();
        case kDecoderAiff:
            return makeAiffBackend();
        case kDecoderFlac:
            return makeFlacBackend();
        case kDecoderApe:
            return makeApeBackend();
        case kDecoderCdAudio:
            return makeCdAudioBackend();
        case kDecoderFfmpeg:
            return makeFfmpegBackend();
        default:
            return nullptr;
    }
}

}  // namespace

AudioDecoder::AudioDecoder() = default;

AudioDecoder::~AudioDecoder() {
    close();
}

// Works on path_, so open must set that first. The new back end stays in a local until it accepts
// the file, so a refusal leaves the decoder closed.
int AudioDecoder::openBackend(AudioDecoderKind kind, bool exactLength) {
    std::unique_ptr<AudioDecoderBackend> backend = makeBackend(kind);
    if (!backend) return kDecodeFailed;
    Format format;
    int result = backend->open(path_, exactLength, format);
    if (result < 0) return result;  // the back end released what it had opened
    backend_ = std::move(backend);
    kind_ = kind;
    channels_ = format.channels;
    bits_ = format.bits;
    length_ = format.length;
    sampleRate_ = format.sampleRate;
    return kDecodeOk;
}

int AudioDecoder::open(const std::string& path, bool exactLength) {
    close();
    path_ = path;
    // A path shorter than four characters gets an empty ending, matches no rule and goes to
    // FFmpeg.
    std::string ending = path.size() >= 4 ? toLowerCase(path.substr(path.size() - 4)) : "";
    if (ending == ".cue") return kDecodeFailed;  // a cue sheet is no audio file
    for (const EndingRule& rule : kEndingRules) {
        if (ending == rule.ending) {
            if (openBackend(rule.kind, exactLength) == kDecodeOk) return kDecodeOk;
            // After a refusal FFmpeg is the one other candidate, and its result code replaces the
            // first one.
            break;
        }
    }
    return openBackend(kDecoderFfmpeg, exactLength);
}

void AudioDecoder::seek(uint32_t frame) {
    if (backend_) backend_->seek(frame);
}

int AudioDecoder::read(uint8_t* buffer, int n) {
    if (!backend_) return kDecodeFailed;
    return backend_->read(buffer, n);
}

int AudioDecoder::readFloat(float* buffer) {
    if (!backend_) return kDecodeFailed;
    return backend_->readFloat(buffer);
}

void AudioDecoder::close() {
    backend_.reset();
    kind_ = kDecoderClosed;
    // Without this reset, samples of the previous file would come out first after the next open.
    // The buffer itself is kept for reuse.
    pairIndex_ = pairCount_ = 0;
}

int AudioDecoder::readRoom(int n) const {
    return backend_ ? backend_->readRoom(n) : 0;
}

bool AudioDecoder::readSamplePair(int16_t* left, int16_t* right) {
    // Both counters are in samples, not bytes.
    if (pairIndex_ + 2 > pairCount_) {
        // Room for whatever one read may write, at least the usual 8192 bytes: a
        // multichannel WAV read is larger than that.
        int room = std::max(kPairBufferBytes, readRoom(kPairBufferBytes / 2));
        if (!pairBuffer_ || room > pairBufferBytes_) {
            pairBuffer_ = std::make_unique<uint8_t[]>(room);
            pairBufferBytes_ = room;
        }
        // Must pass the same n that readRoom was asked about, as the back end may write more than
        // n bytes.
        int got = read(pairBuffer_.get(), kPairBufferBytes / 2);
        pairCount_ = got > 0 ? got / 2 : 0;
        pairIndex_ = 0;
        if (pairCount_ < 2) return false;
    }
    int16_t l, r;
    // The buffer holds raw bytes, so samples are copied out instead of read through an int16_t
    // pointer.
    std::memcpy(&l, pairBuffer_.get() + pairIndex_ * 2, 2);
    std::memcpy(&r, pairBuffer_.get() + pairIndex_ * 2 + 2, 2);
    *left = l;
    *right = r;
    pairIndex_ += 2;
    return true;
}
