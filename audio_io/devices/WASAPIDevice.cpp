/*
 * Runs one audio endpoint, capture or render, from a thread of its own. open finds the endpoint by
 * display name, settles a format, sizes the buffers and starts threadMain, which repeats runStep
 * until stopFlag is set. A step waits for the endpoint, then passes a block to the base class and
 * closes it with finishBlock. The audio client is shared between the opening thread and the audio
 * thread, so close releases it only after threadExited_ is set; until then stuck_ blocks a new
 * open. restartCount links runs: failures in a step lengthen the next exclusive buffer.
 */
#include "audio_io/devices/WASAPIDevice.h"

#include <strings.h>
#include <algorithm>
#include <cmath>

#include <cstring>

#include "audio_io/devices/AlsaEndpoint.h"
#include "common/LogHook.h"
#include "platform/audio/RealtimeScheduling.h"

namespace {

constexpr const char* kPrefixes[] = {"WASAPI - ", "ALSA - "};
constexpr int kPrefixCount = 2;
// Durations are counted in units of 100 ns, so 480 frames at 48000 Hz last 100000 units.
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr double kDriftIntervalMs = 700;

bool startsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

}  // namespace

WASAPIDevice::WASAPIDevice(const std::string& settingsName, DeviceHost* o, bool isCapture,
                           AudioEndpointProvider* provider)
    : CorvaneAudioDevice(cutPrefix(settingsName, kPrefixes, kPrefixCount), o),
      capture(isCapture),
      provider_(provider) {
    // provider_ is the pointer used everywhere; ownedProvider_ only keeps the fallback alive. A
    // provider passed in stays the caller's and must outlive the device.
    if (!provider_) {
        ownedProvider_ = std::make_unique<AlsaEndpointProvider>();
        provider_ = ownedProvider_.get();
    }
    exclusiveMode = false;
    if (capture)
        acceptsInput = true;
    else
        isOutput = true;
}

WASAPIDevice::~WASAPIDevice() {
    close();
}

bool WASAPIDevice::matchesName(const std::string& s) const {
    return matchesWithPrefixes(s, kPrefixes, kPrefixCount);
}

std::string WASAPIDevice::getEndpointName(int index, bool isCapture,
                                          AudioEndpointProvider* provider) {
    AlsaEndpointProvider alsa;
    AudioEndpointProvider* p = provider ? provider : &alsa;
    return endpointDisplayName(p->listEndpoints(isCapture), index);
}

void WASAPIDevice::open() {
    if (isOpen() || stuck_) close();
    // The old thread may still be using audioClient, so the reset below must not be reached while
    // it runs.
    if (stuck_) {
        openFailed = true;
        errorText = "Unable to activate device!";
        return;
    }
    audioClient.reset();
    glitchCount.store(0);
    openFailed = false;
    // Dropping the client here means that a failed open never leaves a half-initialised stream
    // behind.
    auto fail = [this](const std::string& text) {
        errorText = text;
        openFailed = true;
        audioClient.reset();
    };

    // The endpoint: the default one for an empty name or one starting with "Default".
    if (name.empty() || startsWithNoCase(name, "Default")) {
        audioClient = provider_->activate(-1, capture);
    } else {
        const std::vector<std::string> names = provider_->listEndpoints(capture);
        int found = -1;
        // The list has no separate count: an empty display name marks its end. The whole name must
        // match, ignoring case, and the first match wins.
        for (int i = 0;; ++i) {
            const std::string n = endpointDisplayName(names, i);
            if (n.empty()) break;
            if (n.size() == name.size() && strcasecmp(n.c_str(), name.c_str()) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) return fail("Unable to find device!");
        audioClient = provider_->activate(found, capture);
    }
    if (!audioClient) return fail("Unable to activate device!");

    // Provisional in exclusive mode: negotiation rewrites exclusiveFormat, and format is set again
    // below whichever way it ends.
    if (exclusiveMode) {
        format = exclusiveFormat;
    } else {
        if (!audioClient->getMixFormat(format)) return fail("Unable to get Mixer Format!");
        sampleRate = format.rate;
    }
    // Needed before the negotiation, because tryExclusive computes its buffer durations as
    // multiples of this period.
    if (!audioClient->getDevicePeriod(devicePeriod)) return fail("Unable to get Device Latency!");

    if (exclusiveMode) {
        if (negotiateExclusive()) {
            format = exclusiveFormat;
        } else {
            // The reason stays in errorText although openFailed remains false: the device does
            // open, only in shared mode. Clearing exclusiveMode makes renderStep ask for the
            // padding.
            errorText =
                "Unable to open device in exclusive mode, opening device in shared mode. "
                "(Error message was: " +
                errorText + ")";
            if (!audioClient->getMixFormat(format)) return fail("Unable to get Mixer Format!");
            sampleRate = format.rate;
            exclusiveMode = false;
        }
    }
    if (!exclusiveMode) {
        const ClientCode code = audioClient->initialize(false, format, 0, 0);
        if (code != ClientCode::Ok)
            return fail(std::string("Unable to initialize device in shared mode! (") +
                        clientCodeText(code) + ")");
    }

    // A format that is not extensible is handled as integer samples, whatever its isFloat field
    // says.
    isFloat = format.extensible && format.isFloat;
    if (capture)
        inputChannelCount = format.channels;
    else
        outputChannelCount = format.channels;
    bitsPerSample = format.bits;

    if (!audioClient->getBufferSize(bufferFrames) || bufferFrames == 0)
        return fail("Unable to get Buffer Size!");
    allocateBuffers(static_cast<int>(bufferFrames));
    prepareLinkedRings();
    if (!capture && owner) owner->setSampleRate(this, sampleRate);

    if (!capture) {
        // Fills the whole buffer before the thread calls start, so the endpoint has data to play
        // from its first period.
        uint8_t* data = audioClient->getRenderBuffer(bufferFrames);
        if (!data) return fail("Unable to get buffer!");
        // The device is not open yet: the pre-roll block is silence.
        double start = 0;
        renderOutputBlock(data, static_cast<int>(bufferFrames), true, true, &start);
        if (!audioClient->releaseRenderBuffer(bufferFrames))
            return fail("Unable to release buffer!");
    }
    audioClient->setDisplayName(owner ? owner->getApplicationName() : "Corvane");

    // An earlier close leaves the flag and the event set. Without clearing them first, the new
    // thread would leave its loop at once.
    stopFlag.store(false);
    threadExited_.reset();
    stopEvent_.reset();
    // Raised before the thread exists so that its very first step finds the device open, and taken
    // back if the thread cannot start.
    openFlag.store(true, std::memory_order_release);
    thread_ = startThread(threadMain, this, 2, capture ? "Audio Capture" : "Audio Output");
    if (!thread_.valid) {
        openFlag.store(false);
        return fail("Unable to start the audio thread!");
    }
}

void WASAPIDevice::close() {
    if (stuck_) {
        // The thread did not stop last time: release its stream only once it has ended.
        if (!threadExited_.wait(stopTimeoutMs)) return;
        stuck_ = false;
    } else if (!isOpen() && !thread_.valid) {
        return;
    } else if (thread_.valid) {
        // The flag goes first: a thread woken by the event must already see it, or it would go
        // round for another step.
        stopFlag.store(true);
        stopEvent_.set();
        if (!threadExited_.wait(stopTimeoutMs)) {
            // Stuck inside the driver: it keeps what it uses.
            logToSink("Audio device \"" + name +
                      "\": the audio thread did not stop; its stream is left open");
            detachThread(thread_);
            stuck_ = true;
            openFlag.store(false);
            return;
        }
        joinThread(thread_);
    }
    // Reached only when the thread has ended or was never left running, so nobody else is using
    // the client.
    if (audioClient) audioClient->stop();
    audioClient.reset();
    openFlag.store(false);
}

// Returns false both on time-out and on stop, so callers look at stopFlag to tell them apart. A
// wait of 120 ms is cut into slices of 50, 50 and 20.
bool WASAPIDevice::waitForBuffer(int timeoutMs) {
    constexpr int kSliceMs = 50;
    for (int waited = 0; waited < timeoutMs; waited += kSliceMs) {
        if (stopFlag.load()) return false;
        if (audioClient->waitForBuffer(std::min(kSliceMs, timeoutMs - waited))) return true;
    }
    return false;
}

void WASAPIDevice::threadMain(void* param) {
    auto* self = static_cast<WASAPIDevice*>(param);
    std::string why;
    const int token = platform_audio::enterProAudioScheduling(&why);
    if (token < 0) logToSink("Audio thread keeps normal scheduling: " + why);
    markAudioThread(true);
    // Starts the drift measurement afresh, so that time spent closed is not counted against the
    // frames of this run.
    self->lastCheckTime.store(self->now());
    self->framesSinceCheck.store(0);
    if (self->audioClient) self->audioClient->start();
    while (!self->stopFlag.load()) self->runStep();
    markAudioThread(false);
    platform_audio::leaveProAudioScheduling(token);
    if (self->audioClient) self->audioClient->stop();
    // Must stay the last use of self: once this is set, close may release the client, and for a
    // detached thread no join follows.
    self->threadExited_.set();
}

void WASAPIDevice::runStep() {
    // Without a client there is nothing to block on; the 100 ms wait keeps the loop from spinning,
    // and close can cut it short.
    if (!audioClient) {
        restartRequested.store(true);
        stopEvent_.wait(100);
        return;
    }
    if (capture)
        captureStep();
    else
        renderStep();
}

void WASAPIDevice::renderStep() {
    if (!waitForBuffer(2000)) {
        if (stopFlag.load()) return;
        // A silent engine: stop and leave the restart to the watchdog.
        audioClient->stop();
        stopEvent_.wait(100);
        return;
    }
    const double start = now();
    // Exclusive mode refills the whole buffer each time. Shared mode fills only what has been
    // played: 960 frames with 480 still queued leaves 480 to render. The comparison below keeps
    // the unsigned subtraction from wrapping.
    const uint32_t padding = exclusiveMode ? 0 : audioClient->getPadding();
    uint32_t n = bufferFrames > padding ? bufferFrames - padding : 0;
    if (n == 0) return;
    uint8_t* data = audioClient->getRenderBuffer(n);
    // If the free part is refused, the whole buffer is tried once. A second refusal skips the
    // block and raises restartCount, which tryExclusive turns into a longer buffer.
    if (!data) {
        data = audioClient->getRenderBuffer(bufferFrames);
        if (!data) {
            ++restartCount;
            return;
        }
        n = bufferFrames;
    }
    // A copy, since renderOutputBlock receives a pointer it can write through, while finishBlock
    // needs the untouched start time.
    double cycleStart = start;
    renderOutputBlock(data, static_cast<int>(n), true, true, &cycleStart);
    audioClient->releaseRenderBuffer(n);
    finishBlock(start, static_cast<int>(n), kDriftIntervalMs, true);
}

void WASAPIDevice::captureStep() {
    if (!waitForBuffer(2000)) {
        if (stopFlag.load()) return;
        audioClient->stop();
        stopEvent_.wait(100);
        return;
    }
    // Every waiting packet, each by its own frame count, until none is left.
    for (int guard = 0; guard < 64 && !stopFlag.load(); ++guard) {
        const double start = now();
        const uint8_t* data = nullptr;
        uint32_t frames = 0, flags = 0;
        ClientCode code = audioClient->getNextPacket(data, frames, flags);
        // One immediate retry on any error; only an operation still pending after it asks for a
        // restart, other errors just end the step.
        if (code != ClientCode::Ok) code = audioClient->getNextPacket(data, frames, flags);
        if (code == ClientCode::BufferOperationPending) {
            ++restartCount;
            restartRequested.store(true);
            return;
        }
        if (code != ClientCode::Ok || frames == 0) return;
        runCaptureBlock(data, static_cast<int>(frames), flags, true);
        // data belongs to the client until this call, so the block has to be processed first.
        audioClient->releasePacket(frames);
        finishBlock(start, static_cast<int>(frames), kDriftIntervalMs, true);
    }
}

bool WASAPIDevice::negotiateExclusive() {
    // An odd requirement is rounded up so that the count steps through 2.
    int n = std::max(getRequiredChannelCount(), 6);
    if (n % 2) ++n;
    struct Attempt {
        int bits, rate;
        bool isFloat;
    };
    static constexpr Attempt kFixed[] = {
        {32, 48000, true},  {32, 48000, false}, {24, 48000, false}, {32, 44100, true},
        {32, 44100, false}, {24, 44100, false}, {16, 48000, false}, {16, 44100, false},
    };
    // Channel count outranks rate and width: a requirement of 7 tries 8, 6, 4, then 2, and six
    // channels at a fixed rate are taken before two at the requested one.
    for (; n >= 2; n -= 2) {
        if (requestedSampleRate > 0) {
            const Attempt requested[] = {{32, requestedSampleRate, true},
                                         {32, requestedSampleRate, false},
                                         {24, requestedSampleRate, false},
                                         {16, requestedSampleRate, false}};
            for (const Attempt& a : requested)
                if (tryExclusive(n, a.bits, a.rate, a.isFloat)) return true;
        }
        for (const Attempt& a : kFixed)
            if (tryExclusive(n, a.bits, a.rate, a.isFloat)) return true;
    }
    return false;
}

bool WASAPIDevice::tryExclusive(int channels, int bits, int rate, bool floatSamples) {
    WaveFormat& f = exclusiveFormat;
    f = WaveFormat{};
    f.extensible = true;
    f.channels = channels;
    f.rate = rate;
    f.bits = bits;
    f.validBits = bits;
    f.isFloat = floatSamples;
    f.channelMask = channelMaskFor(channels);

    // Four device periods unless a size was requested. With 512 frames at 48000 Hz and a period of
    // 30000 units, 106667 / 30000 rounds to 4, giving 120000; after one restart it is 150000. Tiny
    // requests still get one period.
    int64_t periods = 4;
    if (requestedBufferSize >= 1 && devicePeriod > 0)
        periods = std::max<int64_t>(
            1, std::llround((static_cast<double>(requestedBufferSize) * kUnitsPerSecond / rate) /
                            static_cast<double>(devicePeriod)));
    // Each restart lengthens the buffer by one device period.
    int64_t duration = (periods + restartCount.load()) * devicePeriod;

    ClientCode code = audioClient->initialize(true, f, duration, duration);
    bool plainRetry = code != ClientCode::Ok;
    if (code == ClientCode::UnsupportedFormat) {
        audioClient->reactivate();
    } else if (code == ClientCode::BufferSizeNotAligned) {
        // The aligned size is read before reactivate, while the client that refused the duration
        // is still in place. 528 frames at 48000 Hz become 110000 units.
        const uint32_t aligned = audioClient->getAlignedBufferSize();
        audioClient->reactivate();
        duration = std::llround(static_cast<double>(kUnitsPerSecond) / rate * aligned);
        code = audioClient->initialize(true, f, duration, duration);
        plainRetry = code != ClientCode::Ok;
        if (code == ClientCode::UnsupportedFormat) audioClient->reactivate();
    }
    // Last try for this combination: the same format described without the extensible part. If
    // that is merely an invalid argument, the first error is kept as the one to report.
    if (plainRetry) {
        f.extensible = false;
        const ClientCode again = audioClient->initialize(true, f, duration, duration);
        if (again == ClientCode::Ok) {
            code = again;
        } else if (again != ClientCode::InvalidArg) {
            audioClient->reactivate();
            code = again;
        }
    }
    if (code != ClientCode::Ok) {
        // AlreadyInitialized says nothing about the format, so it does not overwrite the more
        // useful text of an earlier attempt.
        if (code != ClientCode::AlreadyInitialized) errorText = clientCodeText(code);
        return false;
    }
    // From here devicePeriod holds the whole buffer's duration. It changes only on success,
    // because further attempts still need the real period; the next open reads it again.
    devicePeriod = duration;
    sampleRate = rate;
    errorText.clear();
    return true;
}
