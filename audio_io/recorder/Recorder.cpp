#include "audio_io/recorder/Recorder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio_io/recorder/FfmpegWriter.h"
#include "audio_io/recorder/FlacWriter.h"
#include "audio_io/recorder/OggWriter.h"
#include "audio_io/recorder/PcmFileWriter.h"
#include "audio_io/recorder/StreamSource.h"
#include "common/AlignedMemory.h"
#include "common/LogHook.h"
#include "common/Strings.h"

namespace {

struct ExtensionKind {
    const char* ending;
    int kind;
};
// Looked up in this order; the first ending that matches wins.
constexpr ExtensionKind kExtensionKinds[] = {
    {".wav", Recorder::kWav},          {".wave", Recorder::kWav},  {".mp3", Recorder::kMp3},
    {".mp4", Recorder::kMp4},          {".m4a", Recorder::kMp4},   {".ogg", Recorder::kOgg},
    {".aif", Recorder::kAiff},         {".aiff", Recorder::kAiff}, {".flac", Recorder::kFlac},
    {".shoutcast", Recorder::kStream},
};

bool isStreamKind(int kind) {
    return kind >= Recorder::kStream && kind <= 8;
}

const char* defaultFileName(int kind) {
    switch (kind) {
        case Recorder::kWav:
            return "working00.wav";
        case Recorder::kOgg:
            return "working00.ogg";
        case Recorder::kAiff:
            return "working00.aiff";
        case Recorder::kFlac:
            return "working00.flac";
        case Recorder::kMp4:
            return "working00.mp4";
        default:
            return "working00.mp3";
    }
}

// Clamped to +-32767 (never -32768) and rounded half away from zero, a shade under.
// NaN (a bus gone bad) records as silence, as the devices play it: converting it to an
// integer is undefined.
// Without branches, as the sign of music is unpredictable: rounding by adding 0.499
// with the value's sign is the same as adding it above 0 and subtracting it otherwise
// (checked for every float).
int16_t toSample16(float value) {
    value = std::isnan(value) ? 0.0f : std::min(std::max(value, -32767.0f), 32767.0f);
    return static_cast<int16_t>(static_cast<int>(value + std::copysign(0.499f, value)));
}

// Frames converted at a time; the output area holds far more than their converted count.
constexpr int kConvertChunkFrames = 4096;

}  // namespace

Recorder::Recorder(const std::string& fileName, int inputRate, float quality) {
    int kind = kNone;
    for (const ExtensionKind& e : kExtensionKinds) {
        if (endsWithNoCase(fileName, e.ending)) {
            kind = e.kind;
            break;
        }
    }
    if ((kind == kMp3 || kind == kMp4) && quality < 32) quality = 192;
    if (kind == kOgg && quality < 0) quality = 0.5f;
    open(inputRate, -1, kind, quality, fileName, 2);
}

Recorder::Recorder(int kind, float quality, int inputRate, const std::string& nameOrSettings,
                   int channels, int outputRate) {
    open(inputRate, outputRate, kind, quality, nameOrSettings, channels);
}

Recorder::~Recorder() {
    if (thread_.valid) {
        stop_ = true;
        wake_.set();
        joinThread(thread_);
    }
    drainRing();
    finishWriter();
    swr_free(&floatConverter_);
    freeAligned16(ring_);
    freeAligned16(conversionBuffer_);
}

bool Recorder::createRateConverter() {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&floatConverter_, &stereo, AV_SAMPLE_FMT_S16, outputRate_, &stereo,
                            AV_SAMPLE_FMT_FLT, inputRate_, 0, nullptr) < 0) {
        return false;
    }
    // Filter length 16, 2^10 phases, no linear interpolation, cut-off at 0.8 of Nyquist.
    av_opt_set_int(floatConverter_, "filter_size", 16, 0);
    av_opt_set_int(floatConverter_, "phase_shift", 10, 0);
    av_opt_set_int(floatConverter_, "linear_interp", 0, 0);
    av_opt_set_double(floatConverter_, "cutoff", 0.8, 0);
    if (swr_init(floatConverter_) < 0) {
        swr_free(&floatConverter_);
        return false;
    }
    return true;
}

bool Recorder::open(int inputRate, int outputRate, int kind, float quality, const std::string& name,
                    int channels) {
    quality_ = quality;
    inputRate_ = inputRate;
    kind_ = kind;
    channels_ = channels;
    bitsPerSample_ = 16;
    peak_ = 0;
    waitingForSound_ = false;
    stop_ = false;
    failed = false;
    outputRate_ = outputRate < 1 ? inputRate : outputRate;
    if (outputRate_ != inputRate_ && (channels_ != 2 || !createRateConverter())) {
        outputRate_ = inputRate_;
    }
    fileName_ = name.empty() ? defaultFileName(kind) : name;
    ring_ = static_cast<float*>(allocAligned16(kRingFloats * sizeof(float)));
    conversionBuffer_ = static_cast<int16_t*>(allocAligned16(kRingFloats * sizeof(int16_t)));
    std::memset(ring_, 0, kRingFloats * sizeof(float));
    writePosition_ = 0;
    readPosition_ = 0;
    framesWritten_ = 0;
    bytesWritten_ = 0;
    silentFramesLeftOut_ = 0;
    if (!openWriter(fileName_)) {
        // Kind 0 also comes from a name without a known ending: the ring exists all
        // the same, so a silent Recorder can be fed.
        std::string reason = writer_          ? writer_->errorText()
                             : kind_ == kNone ? "no recording kind for this name"
                                              : "unknown recording kind";
        writer_.reset();
        kind_ = kNone;
        {
            std::lock_guard<std::mutex> hold(statusMutex_);
            statusText_ = reason;
            failed.store(true);
        }
        logToSink("Recording to " + fileName_ + " not started: " + reason);
        return false;
    }
    thread_ = startThread(threadMain, this, 0, "Recorder");
    if (!thread_.valid) {
        markFailed("cannot start the recorder thread");
        return false;
    }
    return true;
}

bool Recorder::openWriter(const std::string& name) {
    switch (kind_) {
        case kWav: {
            auto w = std::make_unique<WavWriter>(channels_, outputRate_);
            bool ok = w->open(name);
            writer_ = std::move(w);
            return ok;
        }
        case kAiff: {
            auto w = std::make_unique<AiffWriter>(outputRate_);
            bool ok = w->open(name);
            writer_ = std::move(w);
            return ok;
        }
        // Only WAV records more than two channels: the other writers are stereo and
        // a Recorder of 4 or 6 channels drops its frames before they reach them.
        case kFlac: {
            auto w = std::make_unique<FlacWriter>(2, outputRate_);
            bool ok = w->open(name);
            writer_ = std::move(w);
            return ok;
        }
        case kOgg: {
            auto w = std::make_unique<OggWriter>(outputRate_, quality_);
            bool ok = w->open(name);
            writer_ = std::move(w);
            return ok;
        }
        case kMp3:
        case kMp4: {
            auto w = std::make_unique<FfmpegWriter>(
                kind_ == kMp3 ? FfmpegWriter::Container::kMp3 : FfmpegWriter::Container::kMp4,
                outputRate_, 2);
            bool ok = w->open(name, static_cast<int>(quality_));
            writer_ = std::move(w);
            return ok;
        }
        default:
            if (!isStreamKind(kind_)) return false;
            {
                StreamSettings settings = parseStreamSettings(name);
                // The settings text holds the password: from here on the Recorder
                // names the stream by its server only.
                fileName_ = settings.displayName();
                auto w = std::make_unique<StreamSource>(outputRate_, 2);
                bool ok = w->openStream(settings, static_cast<int>(quality_));
                writer_ = std::move(w);
                return ok;
            }
    }
}

void Recorder::threadMain(void* param) {
    auto* self = static_cast<Recorder*>(param);
    while (!self->stop_.load()) {
        self->drainRing();
        self->wake_.wait(100);
    }
}

bool Recorder::ringHasRoom(uint32_t w, uint32_t floats) {
    // One frame stays free so that equal positions always mean "empty". The acquire
    // pairs with the drain's release: a slot it has read is never written too early.
    uint32_t r = readPosition_.load(std::memory_order_acquire);
    uint32_t used = w >= r ? w - r : w + kRingFloats - r;
    if (used + floats < kRingFloats) return true;
    lostFrames_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void Recorder::pushFrame(float left, float right) {
    uint32_t w = writePosition_.load(std::memory_order_relaxed);
    if (!ringHasRoom(w, 2)) return;
    ring_[w] = left;
    ring_[w + 1] = right;
    w += 2;
    if (w >= kRingFloats) w = 0;
    writePosition_.store(w, std::memory_order_release);
}

void Recorder::pushChannelFrame(const float* samples) {
    uint32_t w = writePosition_.load(std::memory_order_relaxed);
    uint32_t n = static_cast<uint32_t>(channels_);
    if (!ringHasRoom(w, n)) return;
    if (w + n < kRingFloats) {
        std::memcpy(ring_ + w, samples, n * sizeof(float));
        w += n;
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            ring_[w] = samples[i];
            if (++w >= kRingFloats) w = 0;
        }
    }
    writePosition_.store(w, std::memory_order_release);
}

void Recorder::raisePeak(double value) {
    if (value > peak_.load(std::memory_order_relaxed))
        peak_.store(value, std::memory_order_relaxed);
}

void Recorder::markFailed(const std::string& reason) {
    {
        // The reason is in place before the flag goes up: whoever sees the recorder failed
        // can say why.
        std::lock_guard<std::mutex> hold(statusMutex_);
        if (failed.load()) return;
        statusText_ = reason;
        failed.store(true);
    }
    logToSink("Recording to " + fileName_ + " failed: " + reason);
}

void Recorder::afterWrite(bool ok) {
    if (!ok) {
        markFailed(writer_->errorText().empty() ? "write failed" : writer_->errorText());
        return;
    }
    framesWritten_.fetch_add(1, std::memory_order_relaxed);
    bytesWritten_.store(writer_->bytesWritten(), std::memory_order_relaxed);
}

void Recorder::encodeFrame16(int16_t left, int16_t right) {
    // A failed Recorder stops counting: its time must not look like recording.
    if (failed.load(std::memory_order_relaxed)) return;
    raisePeak(std::max(left, right));
    if (!writer_) {
        framesWritten_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (kind_ == kOgg) {
        afterWrite(writer_->writeFloatFrame(left, right));
    } else {
        afterWrite(writer_->writeFrame(left, right));
    }
}

void Recorder::writeFloatFrame(float left, float right) {
    if (failed.load(std::memory_order_relaxed)) return;
    if (kind_ == kOgg) {
        raisePeak(std::max(left, right));
        afterWrite(writer_->writeFloatFrame(left, right));
        return;
    }
    // encodeFrame16 raises the peak with the clamped values; the float may be higher.
    raisePeak(std::max(left, right));
    encodeFrame16(toSample16(left), toSample16(right));
}

void Recorder::writeFloatFrames(const float* frames, uint32_t count) {
    constexpr uint32_t kBlockFrames = 1024;
    int16_t block[2 * kBlockFrames];
    for (uint32_t done = 0; done < count;) {
        if (failed.load(std::memory_order_relaxed)) return;
        const uint32_t n = std::min(count - done, kBlockFrames);
        const float* f = frames + 2 * static_cast<size_t>(done);
        // The peak of the floats and of the samples made from them, as frame by frame.
        double peak = -std::numeric_limits<double>::infinity();
        int16_t peak16 = INT16_MIN;
        for (uint32_t i = 0; i < n; ++i) {
            const double m = std::max(f[2 * i], f[2 * i + 1]);
            if (m > peak) peak = m;
            block[2 * i] = toSample16(f[2 * i]);
            block[2 * i + 1] = toSample16(f[2 * i + 1]);
            peak16 = std::max({peak16, block[2 * i], block[2 * i + 1]});
        }
        raisePeak(peak);
        raisePeak(peak16);
        const int written = writer_->writeFrames(block, static_cast<int>(n));
        framesWritten_.fetch_add(static_cast<uint64_t>(std::max(written, 0)),
                                 std::memory_order_relaxed);
        bytesWritten_.store(writer_->bytesWritten(), std::memory_order_relaxed);
        if (written < static_cast<int>(n)) {
            markFailed(writer_->errorText().empty() ? "write failed" : writer_->errorText());
            return;
        }
        done += n;
    }
}

void Recorder::writeChannelFrame(const float* samples) {
    if (failed.load(std::memory_order_relaxed)) return;
    if (kind_ == kWav) {
        int16_t frame[8];
        for (int c = 0; c < channels_; ++c) {
            frame[c] = toSample16(samples[c]);
            raisePeak(samples[c]);
        }
        afterWrite(writer_->writeChannels(frame));
    } else if (channels_ == 2) {
        writeFloatFrame(samples[0], samples[1]);
    }
    // 4 and 6 channels: only WAV records them; the frame is dropped.
}

void Recorder::writeFrame16(int16_t left, int16_t right) {
    encodeFrame16(left, right);
}

void Recorder::convertAndWrite(const float* frames, int count) {
    float scaled[2 * kConvertChunkFrames];
    for (int i = 0; i < 2 * count; ++i) scaled[i] = frames[i] * (1.0f / 32768.0f);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(count > 0 ? scaled : nullptr)};
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(conversionBuffer_)};
    int made = swr_convert(floatConverter_, out, static_cast<int>(kRingFloats / 2),
                           count > 0 ? in : nullptr, count);
    for (int i = 0; i < made; ++i)
        encodeFrame16(conversionBuffer_[2 * i], conversionBuffer_[2 * i + 1]);
}

void Recorder::drainRing() {
    ScopedTryLock hold(lock_);
    if (!hold.owns() || ring_ == nullptr) return;
    peak_.store(peak_.load(std::memory_order_relaxed) * 0.99, std::memory_order_relaxed);
    const uint32_t n = static_cast<uint32_t>(channels_);
    const uint32_t w = writePosition_.load(std::memory_order_acquire);
    uint32_t r = readPosition_.load(std::memory_order_relaxed);
    auto advance = [&](uint32_t& p, uint32_t by) {
        p += by;
        if (p >= kRingFloats) p = 0;
    };
    if (waitingForSound_.load()) {
        while (r != w) {
            bool silent = true;
            for (uint32_t c = 0; c < n; ++c) silent = silent && ring_[r + c] == 0.0f;
            if (!silent) {
                waitingForSound_ = false;
                // The mixer feeds whole blocks from a block's start, so this count says
                // where in its block the file's first frame lies: a reader that looks for
                // faults at block boundaries needs it.
                logToSink("Recording to " + fileName_ + ": began at the first sound, after " +
                          std::to_string(silentFramesLeftOut_) + " silent frames");
                break;
            }
            advance(r, n);
            ++silentFramesLeftOut_;
        }
    }
    if (!waitingForSound_.load()) {
        if (n == 2 && floatConverter_ != nullptr) {
            while (r != w) {
                uint32_t end = w > r ? w : kRingFloats;
                int frames =
                    static_cast<int>(std::min<uint32_t>((end - r) / 2, kConvertChunkFrames));
                convertAndWrite(ring_ + r, frames);
                advance(r, static_cast<uint32_t>(frames) * 2);
            }
        } else if (n == 2 && writer_ && kind_ != kOgg) {
            // 16-bit frames for the writer, the ring's contiguous runs in blocks.
            while (r != w) {
                const uint32_t end = w > r ? w : kRingFloats;
                writeFloatFrames(ring_ + r, (end - r) / 2);
                advance(r, end - r);
            }
        } else if (n == 2) {
            while (r != w) {
                writeFloatFrame(ring_[r], ring_[r + 1]);
                advance(r, 2);
            }
        } else {
            while (r != w) {
                writeChannelFrame(ring_ + r);
                advance(r, n);
            }
        }
    }
    readPosition_.store(r, std::memory_order_release);
    if (uint64_t lost = lostFrames_.exchange(0, std::memory_order_relaxed)) {
        logToSink("Recording to " + fileName_ + ": " + std::to_string(lost) +
                  " frames lost, the recorder fell more than 10 s behind");
    }
}

void Recorder::finishWriter() {
    ScopedLock hold(lock_);
    if (!writer_) return;
    // The converter holds its last few output frames back until told the input ended.
    if (floatConverter_ != nullptr) convertAndWrite(nullptr, 0);
    if (auto* ffmpeg = dynamic_cast<FfmpegWriter*>(writer_.get())) {
        // The last encoder frame is completed with silence; those frames count.
        for (int pad = ffmpeg->framesToCompleteEncoderFrame(); pad > 0 && !failed; --pad) {
            encodeFrame16(0, 0);
        }
    }
    bool ok = writer_->close();
    if (!ok && !failed) markFailed(writer_->errorText());
    bytesWritten_.store(writer_->bytesWritten());
    writer_.reset();
}

void Recorder::setStreamTitle(const std::string& title) {
    if (StreamSource* s = getStreamSource()) s->startTitleUpdate(title);
}

StreamSource* Recorder::getStreamSource() const {
    return isStreamKind(kind_) ? static_cast<StreamSource*>(writer_.get()) : nullptr;
}

double Recorder::getStatus(int id) const {
    switch (id) {
        case 2:
            return outputRate_;
        case 3:
            return kind_;
        case 4:
            return 1000.0 / outputRate_ * static_cast<double>(framesWritten_.load());
        case 5:
            return static_cast<double>(bytesWritten_.load());
        case 6:
            return channels_;
        case 7:
            return peak_.load();
        case 8:
            return waitingForSound_.load() ? 1 : 0;
        default:
            return 0;
    }
}

std::string Recorder::getStatusText() const {
    {
        std::lock_guard<std::mutex> hold(statusMutex_);
        if (!statusText_.empty()) return statusText_;
    }
    if (StreamSource* s = getStreamSource()) {
        std::string link = s->linkStatus();
        if (!link.empty()) return "stream disconnected: " + link;
    }
    return std::string();
}
