/*
 * Captures 16-bit stereo from a WaveInSource and runs the mixer on each block. open starts the
 * source and a thread; threadMain reads into the headers in turn and calls onBufferDone, which
 * converts the block to input ring 0, mixes it and queues the header before it. The capture
 * buffers are shared with that thread, so close stops it first, then closes the source and frees
 * them. If the thread does not end in time, stuck_ keeps everything until a later close.
 */
#include "audio_io/devices/WaveDevice.h"

#include <algorithm>
#include <cstring>

#include "audio_io/devices/MixStep.h"
#include "common/AlignedMemory.h"
#include "common/LogHook.h"
#include "platform/audio/AlsaPcm.h"
#include "platform/audio/RealtimeScheduling.h"

namespace {

constexpr const char* kPrefixes[] = {"WaveIn - "};

class AlsaWaveIn : public WaveInSource {
public:
    std::string deviceName(int index) override {
        const auto pcms = platform_audio::AlsaPcm::listPcms(true);
        return index >= 0 && index < static_cast<int>(pcms.size()) ? pcms[index].name
                                                                   : std::string();
    }
    bool open(int index, int rate, int blockFrames, int queued) override {
        std::string name = deviceName(index);
        // An index with no PCM behind it, as when the list is empty, opens ALSA's "default".
        if (name.empty()) name = "default";
        platform_audio::PcmParams p;
        p.format = platform_audio::SampleFormat::S16;
        p.channels = 2;
        p.rate = static_cast<unsigned>(rate);
        p.periodFrames = static_cast<unsigned>(blockFrames);
        p.periods = static_cast<unsigned>(queued);
        return pcm_.open(name, true, p) == platform_audio::PcmError::None;
    }
    bool start() override { return pcm_.start(); }
    int read(int16_t* buffer, int frames, int timeoutMs) override {
        // A wait that fails on an open PCM is a mere time-out, which the thread retries; on a
        // closed one it is a failure that ends the thread.
        if (!pcm_.wait(timeoutMs)) return pcm_.isOpen() ? 0 : -1;
        const long n = pcm_.read(buffer, static_cast<unsigned>(frames));
        return static_cast<int>(n);
    }
    void close() override { pcm_.close(); }

private:
    platform_audio::AlsaPcm pcm_;
};

}  // namespace

// The base class gets an empty name; matching and lookup here go by waveName, with the prefix cut
// off. source_ is never null after this.
WaveDevice::WaveDevice(const std::string& settingsName, DeviceHost* o,
                       std::unique_ptr<WaveInSource> source)
    : CorvaneAudioDevice(std::string(), o),
      waveName(cutPrefix(settingsName, kPrefixes, 1)),
      source_(source ? std::move(source) : std::make_unique<AlsaWaveIn>()) {}

WaveDevice::~WaveDevice() {
    close();
}

bool WaveDevice::matchesName(const std::string& settingsName) const {
    return settingsName == waveName || settingsName == std::string(kPrefixes[0]) + waveName;
}

std::string WaveDevice::getDeviceName(int index) {
    AlsaWaveIn alsa;
    return alsa.deviceName(index);
}

int WaveDevice::queuedCount() const {
    int n = 0;
    for (const Header& h : headers) n += h.queued.load() ? 1 : 0;
    return n;
}

void WaveDevice::queueHeader(int i) {
    Header& h = headers[i];
    h.data = captureBuffers[i];
    // Four bytes per frame, two channels of two bytes: 128 frames take 512 bytes.
    h.bufferLength = 4 * blockSize;
    h.bytesRecorded = 0;
    h.prepared = true;
    // Set last, so a thread that sees the header queued also sees its other fields filled in.
    h.queued.store(true);
}

void WaveDevice::open() {
    openFailed = false;
    if (isOpen() || stuck_) close();
    if (stuck_) {
        openFailed = true;
        errorText = "Failed to open wave-in device!";
        return;
    }
    // A name that is not in the list leaves id at 0, the first PCM.
    int id = 0;
    for (int i = 0;; ++i) {
        const std::string n = source_->deviceName(i);
        if (n.empty()) break;
        if (n == waveName) {
            id = i;
            break;
        }
    }
    if (requestedBufferSize <= 0) requestedBufferSize = 128;
    blockSize = requestedBufferSize;
    // The requested rate wins, then the owner's output rate, then 44100.
    const int rate = requestedSampleRate > 0
                         ? requestedSampleRate
                         : static_cast<int>(owner ? owner->getOutputRate() : 44100.0);
    if (!source_->open(id, rate, blockSize, kHeaders - 1)) {
        openFailed = true;
        errorText = "Failed to open wave-in device!";
        return;
    }
    waveInOpen = true;
    for (int i = 0; i < kHeaders; ++i) {
        captureBuffers[i] =
            static_cast<uint8_t*>(allocAligned16(2 * static_cast<size_t>(blockSize) * 2));
        headers[i].user = i;
        headers[i].queued.store(false);
        headers[i].prepared = false;
        headers[i].data = captureBuffers[i];
        headers[i].bufferLength = 4 * blockSize;
        if (i < kHeaders - 1) queueHeader(i);  // the last one stays out
    }
    sampleRate = rate;
    inputChannelCount = 2;
    bitsPerSample = 16;
    isFloat = false;
    allocateBuffers(blockSize);
    stopFlag_.store(false);
    threadExited_.reset();
    if (!source_->start() ||
        !(thread_ = startThread(threadMain, this, 2, "WaveIn Capture")).valid) {
        // No capture thread is running on this path, so the source and the buffers can be released
        // directly.
        source_->close();
        waveInOpen = false;
        freeBuffers();
        openFailed = true;
        errorText = "Failed to open start wave-in device!";
        return;
    }
    openFlag.store(true, std::memory_order_release);
}

void WaveDevice::close() {
    if (stuck_) {
        // A capture thread that did not stop before: free once it has ended.
        if (!threadExited_.wait(stopTimeoutMs)) return;
        stuck_ = false;
        source_->close();
        waveInOpen = false;
        freeBuffers();
        return;
    }
    if (!isOpen()) return;
    if (thread_.valid) {
        // The thread looks at this flag between reads, and a read is asked to wait at most 100 ms,
        // so it normally ends well within stopTimeoutMs.
        stopFlag_.store(true);
        if (!threadExited_.wait(stopTimeoutMs)) {
            // The capture thread may still be inside a buffer: keep them all.
            logToSink("Wave-in device \"" + waveName +
                      "\": the capture thread did not stop; its buffers are kept");
            detachThread(thread_);
            stuck_ = true;
            openFlag.store(false);
            return;
        }
        joinThread(thread_);
    }
    // Only now no callback can touch the buffers.
    source_->close();
    waveInOpen = false;
    freeBuffers();
    openFlag.store(false);
}

// Callers must have made sure the capture thread has ended. Clearing the pointers makes a second
// call find only nulls and lets open start from a known state.
void WaveDevice::freeBuffers() {
    for (int i = 0; i < kHeaders; ++i) {
        freeAligned16(captureBuffers[i]);
        captureBuffers[i] = nullptr;
        headers[i].data = nullptr;
        headers[i].queued.store(false);
        headers[i].prepared = false;
    }
}

void WaveDevice::threadMain(void* param) {
    auto* self = static_cast<WaveDevice*>(param);
    std::string why;
    const int token = platform_audio::enterProAudioScheduling(&why);
    if (token < 0) logToSink("Wave-in thread keeps normal scheduling: " + why);
    markAudioThread(true);
    int next = 0;
    while (!self->stopFlag_.load()) {
        Header& h = self->headers[next];
        if (!h.queued.load()) break;  // never: the one before it is always requeued
        const int frames =
            self->source_->read(reinterpret_cast<int16_t*>(h.data), self->blockSize, 100);
        if (frames < 0) break;
        // Nothing arrived: the same header is tried again after another look at the stop flag.
        if (frames == 0) continue;
        self->onBufferDone(next, frames * 4);
        next = (next + 1) % kHeaders;
    }
    markAudioThread(false);
    platform_audio::leaveProAudioScheduling(token);
    self->threadExited_.set();
}

void WaveDevice::onBufferDone(int index, int recordedBytes) {
    if (index < 0 || index >= kHeaders) return;
    Header& h = headers[index];
    h.queued.store(false);
    h.prepared = false;
    // Keeps a count from the source within the buffer, so the loop below cannot read past its end.
    h.bytesRecorded = std::clamp(recordedBytes, 0, h.bufferLength);
    // The driver thread is an audio thread here: when the UI thread holds the lock the
    // block is dropped rather than waited for.
    if (tryLock()) {
        const int frames = std::min(h.bytesRecorded / 4, inputRingSize);
        const auto* s = reinterpret_cast<const int16_t*>(h.data);
        for (int i = 0; i < frames; ++i) {
            // Samples keep their 16-bit scale, -32768 to 32767, as floats; they are not normalised
            // to 1.
            inputRings[0].left[i] = s[2 * i];
            inputRings[0].right[i] = s[2 * i + 1];
        }
        // Runs under the device lock taken above, so the ring just filled cannot change before the
        // mixer reads it.
        mixDeviceBuffer(this);
        unlock();
    }
    // Queues the header before this one, not this one: returning 0 queues 15, returning 5 queues
    // 4. One header is thus out at a time, and this happens even when the block was dropped, or
    // the thread would run out of queued headers.
    queueHeader((index + kHeaders - 1) % kHeaders);
}
