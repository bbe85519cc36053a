/*
 * Renders a device's mix as 16-bit blocks into a private buffer and writes them to a
 * SegmentOutput. open tries formats until one is accepted, divides the buffer into segments and
 * starts the refill thread. That thread goes round the segments, rendering through the base class,
 * and the blocking write sets its pace. close asks the thread to stop and releases the stream only
 * after the thread has ended; until then stuck_ keeps the device from opening again.
 */
#include "audio_io/devices/DirectSoundDevice.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "common/LogHook.h"
#include "platform/audio/PulseStream.h"
#include "platform/audio/RealtimeScheduling.h"

namespace {

constexpr const char* kPrefixes[] = {"DirectSound - ", "PulseAudio - "};
constexpr int kPrefixCount = 2;
constexpr double kDriftIntervalMs = 700;
constexpr const char* kDefaultName = "Default Output";

class PulseOutput : public SegmentOutput {
public:
    explicit PulseOutput(std::string appName) : appName_(std::move(appName)) {}
    std::vector<std::string> deviceNames() override {
        std::vector<std::string> names = {kDefaultName};
        std::vector<platform_audio::PulseSink> sinks;
        if (platform_audio::listPulseSinks(sinks, nullptr, nullptr))
            for (const auto& s : sinks) names.push_back(s.name);
        return names;
    }
    bool open(const std::string& device, int channels, int rate, bool, uint32_t bufferBytes,
              uint32_t segmentBytes) override {
        // Kept so that restore can open the same stream again. The extensible flag is not used
        // here, so attempts that differ only in it ask PulseAudio for the same stream.
        device_ = device, channels_ = channels, rate_ = rate;
        bufferBytes_ = bufferBytes, segmentBytes_ = segmentBytes;
        return stream_.open(appName_, device, channels, static_cast<unsigned>(rate), bufferBytes,
                            segmentBytes);
    }
    bool write(const uint8_t* data, uint32_t bytes) override { return stream_.write(data, bytes); }
    bool restore() override {
        return stream_.open(appName_, device_, channels_, static_cast<unsigned>(rate_),
                            bufferBytes_, segmentBytes_);
    }
    void close() override { stream_.close(); }

private:
    std::string appName_, device_;
    int channels_ = 2, rate_ = 48000;
    uint32_t bufferBytes_ = 0, segmentBytes_ = 0;
    platform_audio::PulsePlayback stream_;
};

}  // namespace

DirectSoundDevice::DirectSoundDevice(const std::string& settingsName, DeviceHost* o,
                                     std::unique_ptr<SegmentOutput> output)
    : CorvaneAudioDevice(cutPrefix(settingsName, kPrefixes, kPrefixCount), o),
      segments(3, Span{0, 0}),
      output_(output ? std::move(output)
                     : std::make_unique<PulseOutput>(o ? o->getApplicationName() : "Corvane")) {
    acceptsInput = false;
    isOutput = true;
}

DirectSoundDevice::~DirectSoundDevice() {
    close();
}

bool DirectSoundDevice::matchesName(const std::string& s) const {
    return matchesWithPrefixes(s, kPrefixes, kPrefixCount);
}

std::string DirectSoundDevice::getDeviceName(int index) {
    PulseOutput pulse("Corvane");
    const std::vector<std::string> names = pulse.deviceNames();
    return index >= 0 && index < static_cast<int>(names.size()) ? names[index] : std::string();
}

// The frames of all segments but one. With 3 segments, 16-bit stereo and 3072 bytes: 2 * 3072 /
// (96 / 8) = 512, the request that bufferBytesFor turned into 3072 bytes.
int DirectSoundDevice::getBlockSize() {
    const int frameBits = outputChannelCount * bitsPerSample * segmentCount;
    if (frameBits <= 0) return blockSize;
    return static_cast<int>((static_cast<uint64_t>(segmentCount - 1) * bufferBytes) /
                            (static_cast<uint64_t>(frameBits) / 8));
}

// A request covers all segments but one, so the buffer is longer by that ratio, and each restart
// adds 256 frames to the request. For 512 frames in stereo with 3 segments: 3 * 512 / 2 = 768
// frames, 3072 bytes; after one restart 3 * 768 / 2 = 1152 frames, 4608 bytes. Below 64 the size
// is 8192 frames at any channel count. segmentCount must be at least 2.
uint32_t DirectSoundDevice::bufferBytesFor(int requested, int restarts, int channels,
                                           int segmentCount) {
    const uint32_t blockAlign = 2u * static_cast<uint32_t>(channels);
    if (requested >= 64)
        return static_cast<uint32_t>((segmentCount * (requested + 256 * restarts)) /
                                     (segmentCount - 1)) *
               blockAlign;
    return static_cast<uint32_t>(channels) * 16384u;
}

// Returns how many spans it filled, 0 for an empty buffer or request. A request longer than the
// buffer is cut to one full turn. With total 3072, offset 2560 and 1024 bytes, the spans are
// {2560, 512} and {0, 512}.
int DirectSoundDevice::lockSpans(uint32_t total, uint32_t offset, uint32_t bytes, Span spans[2]) {
    if (total == 0 || bytes == 0) return 0;
    offset %= total;
    bytes = std::min(bytes, total);
    const uint32_t first = std::min(bytes, total - offset);
    spans[0] = {offset, first};
    if (first == bytes) return 1;
    spans[1] = {0, bytes - first};
    return 2;
}

bool DirectSoundDevice::tryBuffer(int channels, int rate, bool extensible) {
    // The device takes the format even when the attempt fails.
    outputChannelCount = channels;
    bitsPerSample = 16;
    isFloat = false;
    sampleRate = rate;
    const uint32_t blockAlign = 2u * static_cast<uint32_t>(channels);
    const uint32_t bytes =
        bufferBytesFor(requestedBufferSize, restartCount.load(), channels, segmentCount);
    const uint32_t framesPerSegment = bytes / segmentCount / blockAlign;
    if (!output_->open(name, channels, rate, extensible, bytes, framesPerSegment * blockAlign)) {
        bufferBytes = 0;
        return false;
    }
    bufferBytes = bytes;
    // Segments are whole frames, and the last one takes what the division leaves: 32768 bytes in
    // stereo give 10920, 10920 and 10928 bytes.
    for (int i = 0; i < segmentCount; ++i) {
        const uint32_t offset = static_cast<uint32_t>(i) * framesPerSegment * blockAlign;
        const uint32_t size =
            i == segmentCount - 1 ? bufferBytes - offset : framesPerSegment * blockAlign;
        segments[static_cast<size_t>(i)] = {offset, size};
    }
    return true;
}

void DirectSoundDevice::open() {
    openFailed = false;
    // close gives a stuck thread another chance to end. If it has not ended, opening stops here,
    // because that thread still uses the stream and buffer_.
    if (isOpen() || stuck_) close();
    if (stuck_) {
        openFailed = true;
        errorText = "Device not found (" + name + ")";
        return;
    }
    const bool isDefault = name.empty() || strcasecmp(name.c_str(), kDefaultName) == 0;
    if (!isDefault) {
        const std::vector<std::string> names = output_->deviceNames();
        const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return n.size() == name.size() && strcasecmp(n.c_str(), name.c_str()) == 0;
        });
        if (!found) {
            openFailed = true;
            errorText = "Device not found (" + name + ")";
            return;
        }
    }
    const std::string savedName = name;
    // tryBuffer hands `name` to the output, where empty means the default. The saved name is put
    // back after the attempts, for the error text and the next open.
    if (isDefault) name.clear();  // the sound server's default sink

    const int c = getRequiredChannelCount();
    struct Attempt {
        int channels, rate;
        bool extensible;
    };
    std::vector<Attempt> attempts;
    auto addCount = [&](int n) {
        if (requestedSampleRate > 0) {
            attempts.push_back({n, requestedSampleRate, true});
            attempts.push_back({n, requestedSampleRate, false});
        }
    };
    // The order is the preference: the required channel count first, at the requested rate and
    // then at 48000 and 44100, then 6, 4 and 2 channels in the same way. The first attempt that
    // opens wins.
    addCount(c);
    for (const Attempt& a : {Attempt{c, 48000, true}, Attempt{c, 44100, true},
                             Attempt{c, 48000, false}, Attempt{c, 44100, false}})
        attempts.push_back(a);
    for (int n : {6, 4, 2}) {
        addCount(n);
        for (const Attempt& a : {Attempt{n, 48000, true}, Attempt{n, 44100, true},
                                 Attempt{n, 48000, false}, Attempt{n, 44100, false}})
            attempts.push_back(a);
    }
    bool ok = false;
    for (const Attempt& a : attempts)
        if ((ok = tryBuffer(a.channels, a.rate, a.extensible))) break;
    name = savedName;
    if (!ok) {
        openFailed = true;
        errorText = "Unable to initialize buffers (" + name + ")";
        return;
    }
    // The argument is twice the frames the buffer holds, since a 16-bit sample is two bytes: 3072
    // bytes in stereo give 1536 for 768 frames.
    allocateBuffers(static_cast<int>(bufferBytes / static_cast<uint32_t>(outputChannelCount)));
    buffer_.assign(bufferBytes, 0);
    prepareLinkedRings();
    if (owner) owner->setSampleRate(this, sampleRate);
    // Reset before the thread starts: a stopFlag left from the last close would end its loop at
    // once, and a threadExited_ still set would let close go on while it runs.
    stopFlag.store(false);
    threadExited_.reset();
    stopEvent_.reset();
    openFlag.store(true, std::memory_order_release);
    thread_ = startThread(threadMain, this, 2, "DirectSound Output");
    if (!thread_.valid) {
        // Marked open all the same, so that close releases the stream.
        openFailed = true;
        errorText = "Error starting DirectSound playback (" + name + ")";
    }
}

void DirectSoundDevice::close() {
    if (stuck_) {
        // The thread did not stop last time: release its stream only once it has ended.
        if (!threadExited_.wait(stopTimeoutMs)) return;
        stuck_ = false;
    } else if (!isOpen()) {
        return;
    } else if (thread_.valid) {
        stopFlag.store(true);
        // Ends the 100 ms wait of a refill whose restore failed. It does not wake a blocked write,
        // so the wait below has a limit.
        stopEvent_.set();
        if (!threadExited_.wait(stopTimeoutMs)) {
            logToSink("Audio device \"" + name +
                      "\": the refill thread did not stop; its stream is left open");
            // The thread may still be inside a write, so output_ stays open; stuck_ makes a later
            // close wait again before it releases the stream.
            detachThread(thread_);
            stuck_ = true;
            openFlag.store(false);
            return;
        }
        joinThread(thread_);
    }
    output_->close();
    openFlag.store(false);
}

void DirectSoundDevice::threadMain(void* param) {
    auto* self = static_cast<DirectSoundDevice*>(param);
    std::string why;
    const int token = platform_audio::enterProAudioScheduling(&why);
    if (token < 0) logToSink("Audio thread keeps normal scheduling: " + why);
    markAudioThread(true);
    self->nextWriteOffset = 0;
    // The play cursor enters segment 0 first, so the one refilled first is the last.
    int entered = 0;
    while (!self->stopFlag.load()) {
        // With 3 segments the order is 2, 0, 1, 2 and so on.
        self->refillSegment((entered + self->segmentCount - 1) % self->segmentCount);
        entered = (entered + 1) % self->segmentCount;
    }
    markAudioThread(false);
    platform_audio::leaveProAudioScheduling(token);
    // Set last, because close may release the stream as soon as it sees this.
    self->threadExited_.set();
}

void DirectSoundDevice::runCycles(const Span* spans, int count) {
    const int frameBytes = bitsPerSample * outputChannelCount / 8;
    // Each span is a block of its own, so a refill that wraps renders two. A lock taken by the
    // render is held through finishBlock and released once per block.
    for (int i = 0; i < count; ++i) {
        const int frames = static_cast<int>(spans[i].bytes) / frameBytes;
        double start = 0;
        uint8_t* at = buffer_.data() + spans[i].offset;
        const bool locked = renderOutputBlock(at, frames, false, false, &start, true);
        finishBlock(start, frames, kDriftIntervalMs, false);
        if (locked) unlock();
    }
}

void DirectSoundDevice::refillSegment(int k) {
    if (k < 0 || k >= segmentCount) return;
    const Span seg = segments[static_cast<size_t>(k)];
    nextWriteOffset = seg.offset;
    Span spans[2];
    int count = lockSpans(bufferBytes, seg.offset, seg.bytes, spans);
    nextWriteOffset = (seg.offset + seg.bytes) % bufferBytes;
    runCycles(spans, count);
    bool written = true;
    for (int i = 0; i < count && written; ++i)
        written = output_->write(buffer_.data() + spans[i].offset, spans[i].bytes);
    if (written) {
        writeCursor_ = nextWriteOffset;
        return;
    }
    // The buffer was lost: restore it and refill the same number of bytes from the
    // write cursor, in two parts when that wraps the end.
    if (!output_->restore()) {
        // The write cursor stays put, so a later refill that restores the stream can start from
        // it. With no write to block on, the event wait paces the loop.
        restartRequested.store(true);
        stopEvent_.wait(100);  // as long as a missed notification would take
        return;
    }
    count = lockSpans(bufferBytes, writeCursor_, seg.bytes, spans);
    // The mix moves on: these blocks are rendered anew, and the lost ones are not sent again.
    runCycles(spans, count);
    for (int i = 0; i < count; ++i)
        output_->write(buffer_.data() + spans[i].offset, spans[i].bytes);
    writeCursor_ = (writeCursor_ + seg.bytes) % bufferBytes;
}
