#include "audio_io/devices/CorvaneAudioDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "audio_io/devices/MixStep.h"
#include "common/AlignedMemory.h"
#include "common/Clock.h"
#include "common/LogHook.h"
#include "dsp/agc_limiter.h"

namespace {

float* allocFloats(int count, bool zeroed) {
    const size_t bytes = static_cast<size_t>(std::max(count, 1)) * sizeof(float);
    auto* p = static_cast<float*>(allocAligned16(bytes));
    if (zeroed) std::memset(p, 0, bytes);
    return p;
}

void freeBlock(StereoBlock& b) {
    freeAligned16(b.left);
    freeAligned16(b.right);
    b.left = b.right = nullptr;
}

void allocBlock(StereoBlock& b, int frames, bool zeroed) {
    freeBlock(b);
    b.left = allocFloats(frames, zeroed);
    b.right = allocFloats(frames, zeroed);
}

// Conversions of a 16-bit-scale float into each hardware format. Every one saturates
// at its format's range (NaN counts as silence), so an overloaded bus clips instead of
// wrapping around into a full-scale click.
inline double clean(float v) {
    return std::isnan(v) ? 0.0 : static_cast<double>(v);
}

inline int64_t saturate(double x, double lo, double hi) {
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    return static_cast<int64_t>(x);  // truncates toward zero
}

inline int64_t clampInt(int64_t x, int64_t lo, int64_t hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

constexpr double kInt24Min = -8388608.0, kInt24Max = 8388607.0;
constexpr double kInt32Min = -2147483648.0, kInt32Max = 2147483647.0;

inline int32_t read24(const uint8_t* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

inline void write24(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xff);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xff);
    p[2] = static_cast<uint8_t>((v >> 16) & 0xff);
}

template <bool Add>
void writeStereo(void* buffer, int frames, const StereoBlock& src, int l, int r, int channels,
                 int bits, bool isFloat) {
    const float* sources[2] = {src.left, src.right};
    const int targets[2] = {l, r};
    if (isFloat && bits == 32) {
        auto* out = static_cast<float*>(buffer);
        for (int c = 0; c < 2; ++c) {
            const float* s = sources[c];
            float* o = out + targets[c];
            for (int i = 0; i < frames; ++i, o += channels) {
                double v = clean(s[i]) * (1.0 / 32768.0);
                if (Add) v += *o;
                *o = static_cast<float>(std::clamp(v, -1.0, 1.0));
            }
        }
        return;
    }
    if (isFloat) return;
    if (bits == 16) {
        auto* out = static_cast<int16_t*>(buffer);
        for (int c = 0; c < 2; ++c) {
            const float* s = sources[c];
            int16_t* o = out + targets[c];
            for (int i = 0; i < frames; ++i, o += channels) {
                int64_t v = saturate(clean(s[i]), -32768.0, 32767.0);
                if (Add) v = clampInt(v + *o, -32768, 32767);
                *o = static_cast<int16_t>(v);
            }
        }
    } else if (bits == 24) {
        auto* out = static_cast<uint8_t*>(buffer);
        for (int c = 0; c < 2; ++c) {
            const float* s = sources[c];
            uint8_t* o = out + targets[c] * 3;
            for (int i = 0; i < frames; ++i, o += channels * 3) {
                int64_t v = saturate(clean(s[i]) * 256.0, kInt24Min, kInt24Max);
                if (Add) v = clampInt(v + read24(o), -8388608, 8388607);
                write24(o, static_cast<int32_t>(v));
            }
        }
    } else if (bits == 32) {
        auto* out = static_cast<int32_t*>(buffer);
        for (int c = 0; c < 2; ++c) {
            const float* s = sources[c];
            int32_t* o = out + targets[c];
            for (int i = 0; i < frames; ++i, o += channels) {
                int64_t v = saturate(clean(s[i]) * 65536.0, kInt32Min, kInt32Max);
                if (Add) v = clampInt(v + *o, INT32_MIN, INT32_MAX);
                *o = static_cast<int32_t>(v);
            }
        }
    }
}

}  // namespace

CorvaneAudioDevice::CorvaneAudioDevice(const std::string& settingsName, DeviceHost* o)
    : owner(o), name(settingsName), clock(getTimeMs) {
    blockProfile.setClock(clock);
}

CorvaneAudioDevice::~CorvaneAudioDevice() {
    // Leave no pointer to this device behind in the devices linked with it.
    if (linkedSource) {
        ScopedLock l(linkedSource->deviceLock);
        if (linkedSource->linkedDevice == this) linkedSource->linkedDevice = nullptr;
    }
    if (linkedDevice && linkedDevice->linkedSource == this) linkedDevice->linkedSource = nullptr;
    for (int k = 0; k < kInputs; ++k) {
        if (CorvaneAudioDevice* s = inputForwardSource[k]) {
            ScopedLock l(s->deviceLock);
            if (s->inputForwardDevice[k] == this) s->inputForwardDevice[k] = nullptr;
        }
        if (CorvaneAudioDevice* t = inputForwardDevice[k])
            if (t->inputForwardSource[k] == this) t->inputForwardSource[k] = nullptr;
    }
    ScopedLock l(deviceLock);
    for (auto& b : deckBuffers) freeBlock(b);
    for (auto& b : busBuffers) freeBlock(b);
    for (auto& b : inputRings) freeBlock(b);
    freeBlock(cueBuffer);
    freeBlock(linkedRing);
}

void CorvaneAudioDevice::writeStereoToBuffer(void* buffer, int frames, const StereoBlock& source,
                                             int leftChannel, int rightChannel) {
    if (leftChannel < 0 || rightChannel < 0 || leftChannel >= outputChannelCount ||
        rightChannel >= outputChannelCount || !buffer || !source.left || !source.right)
        return;
    writeStereo<false>(buffer, frames, source, leftChannel, rightChannel, outputChannelCount,
                       bitsPerSample, isFloat);
}

void CorvaneAudioDevice::addStereoToBuffer(void* buffer, int frames, const StereoBlock& source,
                                           int leftChannel, int rightChannel) {
    if (leftChannel < 0 || rightChannel < 0 || leftChannel >= outputChannelCount ||
        rightChannel >= outputChannelCount || !buffer || !source.left || !source.right)
        return;
    writeStereo<true>(buffer, frames, source, leftChannel, rightChannel, outputChannelCount,
                      bitsPerSample, isFloat);
}

void CorvaneAudioDevice::open() {
    linkedReadPos.store(0);
    linkedWritePos.store(0);
}

// A restart on its worker. While it runs it stands for the device's host: the back end's
// open reports its rate here (the host's decks belong to the main thread, which takes the
// report over when it picks the result up) and reads the host's rate and name as they were.
struct CorvaneAudioDevice::RestartJob : DeviceHost {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // Left behind by the main thread: the worker opens nothing more.
    bool abandoned = false;
    int code = 0;
    double startedMs = 0;
    bool reported = false;
    DeviceHost* host = nullptr;
    double outputRate = 44100;
    std::string applicationName;
    bool rateSet = false;
    double rate = 0;

    double getOutputRate() const override { return outputRate; }
    void setSampleRate(CorvaneAudioDevice*, double r) override {
        rateSet = true;
        rate = r;
    }
    std::string getApplicationName() const override { return applicationName; }
};

int CorvaneAudioDevice::checkWatchdog() {
    logLongBlocks();
    const double t = clock();
    if (cycleLogFromMs_ <= 0)
        cycleLogFromMs_ = t;
    else if (t - cycleLogFromMs_ >= kCycleLogIntervalMs)
        logCycleTimes();
    if (restart_) return pickUpRestart();
    if (!isOpen()) return retryOpen();
    if (lastCheckTime.load() <= 0) return -1;
    if (restartRequested.load()) {
        const RestartReason reason = restartReason.load();
        logRestart(reason == RestartReason::None
                       ? "its stream or buffer was lost"
                       : std::to_string(kProblemsForRestart) +
                             " problems close together, the last: " +
                             (reason == RestartReason::Drift ? "blocks more than 2 % off the clock"
                                                             : "a burst of capture gaps"));
        return startRestart(-2);
    }
    // Any block more than a drift interval after the last check runs the next one, so a
    // check more than 5 s ago means the blocks stopped. The frames the last, unfinished
    // interval brought are measured against the time since, at the device's rate: a fixed
    // count (a second at 44.1 kHz) is reached within an interval at higher rates, and a
    // stream that stopped just then was never restarted.
    const double sinceCheckMs = t - lastCheckTime.load();
    if (sinceCheckMs > 5000 &&
        framesSinceCheck.load() < sinceCheckMs / 1000 * sampleRate.load() / 2) {
        ++problemCount;
        ++restartCount;
        logRestart("its blocks stopped " + std::to_string(static_cast<int64_t>(sinceCheckMs)) +
                   " ms ago");
        return startRestart(-3);
    }
    return 0;
}

void CorvaneAudioDevice::logRestart(const std::string& why) {
    logToSink("Sound device \"" + name + "\" restarts (problem count " +
              std::to_string(problemCount.load()) + ", restart " +
              std::to_string(restartCount.load()) + "): " + why);
}

void CorvaneAudioDevice::logLongBlocks() {
    BlockProfile::Record r;
    while (blockProfile.take(r)) {
        if (longBlocksLogged_ >= kLongBlockLinesPerWindow) {
            ++longBlocksUnlogged_;
            continue;
        }
        ++longBlocksLogged_;
        char text[96];
        std::snprintf(text, sizeof text, "a block took %.1f ms, %.0f %% of its %.1f ms period",
                      r.totalMs, 100 * r.totalMs / r.periodMs, r.periodMs);
        std::string head = text;
        if (r.monotonicStartS > 0) {
            std::snprintf(text, sizeof text, " (from %.3f s on the monotonic clock)",
                          r.monotonicStartS);
            head += text;
        }
        logToSink("Sound device \"" + name + "\": " + head + ": " + BlockProfile::describe(r));
    }
    // The ring was full: the main thread did not take the records in time.
    longBlocksUnlogged_ += blockProfile.dropped();
}

void CorvaneAudioDevice::logCycleTimes() {
    logLongBlocks();
    if (longBlocksUnlogged_ > 0)
        logToSink("Sound device \"" + name + "\": " + std::to_string(longBlocksUnlogged_) +
                  " more blocks ran over their period, not described");
    longBlocksLogged_ = 0;
    longBlocksUnlogged_ = 0;
    const double t = clock();
    // Known once the watchdog has ticked: it runs from the device's first tick on.
    const double spanMs = cycleLogFromMs_ > 0 ? t - cycleLogFromMs_ : 0;
    cycleLogFromMs_ = t;
    const CycleTimes::Summary s = cycleTimes.take();
    if (s.cycles == 0) return;
    const auto percent = [](double share) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f %%", 100 * share);
        return std::string(text);
    };
    std::string text = std::to_string(s.cycles) + " blocks";
    if (spanMs > 0) text += " in " + std::to_string(std::lround(spanMs / 1000)) + " s";
    text += " took of their period: p50 " + percent(s.p50) + ", p99 " + percent(s.p99) +
            ", p99.9 " + percent(s.p999) + ", worst " + percent(s.worst);
    logToSink("Sound device \"" + name + "\": " + text);
}

int CorvaneAudioDevice::startRestart(int code) {
    if (restartCount.load() > 10 && exclusiveMode) exclusiveMode = false;
    auto job = std::make_shared<RestartJob>();
    job->code = code;
    job->startedMs = clock();
    job->host = owner;
    if (owner) {
        job->outputRate = owner->getOutputRate();
        job->applicationName = owner->getApplicationName();
        owner = job.get();
    }
    const auto work = [this, job] {
        close();
        bool reopen = false;
        {
            std::lock_guard<std::mutex> hold(job->mutex);
            reopen = !job->abandoned;
        }
        if (reopen) open();
        bool closeAgain = false;
        {
            std::lock_guard<std::mutex> hold(job->mutex);
            closeAgain = reopen && job->abandoned;
        }
        // Left behind while it opened: nobody plays through it any more.
        if (closeAgain) close();
        {
            std::lock_guard<std::mutex> hold(job->mutex);
            job->done = true;
        }
        job->ended.notify_all();
    };
    restart_ = job;
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work();  // no thread to be had: the restart runs here, as it always could
    }
    settleRestart(restartWaitMs);
    return restart_ ? -4 : code;
}

bool CorvaneAudioDevice::settleRestart(double waitMs) {
    if (!restart_) return true;
    {
        std::unique_lock<std::mutex> hold(restart_->mutex);
        restart_->ended.wait_for(hold, std::chrono::duration<double, std::milli>(waitMs),
                                 [this] { return restart_->done; });
    }
    pickUpRestart();
    return !restart_;
}

int CorvaneAudioDevice::pickUpRestart() {
    const std::shared_ptr<RestartJob> job = restart_;
    {
        std::lock_guard<std::mutex> hold(job->mutex);
        if (!job->done) {
            if (!job->reported && !job->abandoned && clock() - job->startedMs > kRestartBoundMs) {
                job->reported = true;
                logToSink("Sound device \"" + name +
                          "\" has no sound: restarting it did not end within " +
                          std::to_string(static_cast<int>(kRestartBoundMs)) +
                          " ms (its driver or sound server does not answer); the restart is " +
                          "left to end on its own");
            }
            return -4;
        }
    }
    restart_.reset();
    owner = job->host;
    if (job->code == -2) {
        restartReason.store(RestartReason::None);
        restartRequested.store(false);
    }
    // A restart that fails leaves the device closed: the log says why there is no sound.
    // A retry on a silent server says so only when it brings the sound back.
    if (job->code == -5) {
        if (isOpen()) logToSink("Sound device \"" + name + "\" answers again and plays");
    } else if (openFailed) {
        logToSink("Sound device \"" + name + "\" did not restart: " + errorText);
    }
    if (job->rateSet && owner) owner->setSampleRate(this, job->rate);
    return job->code;
}

// A server that missed our bound may only have been slow (a machine busy at the start of
// a set, a server that stalled for a while): a device it left closed is tried again now
// and then, so the sound comes back with the server. A device that is missing or refused
// its format stays closed until the DJ changes the settings.
int CorvaneAudioDevice::retryOpen() {
    if (!serverDidNotAnswer) {
        openRetryFromMs_ = 0;
        return -1;
    }
    const double t = clock();
    if (openRetryFromMs_ <= 0) openRetryFromMs_ = t;
    if (t - openRetryFromMs_ < kOpenRetryMs) return -1;
    openRetryFromMs_ = 0;
    return startRestart(-5);
}

void CorvaneAudioDevice::abandonRestart() {
    if (!restart_) return;
    std::lock_guard<std::mutex> hold(restart_->mutex);
    restart_->abandoned = true;
}

bool CorvaneAudioDevice::matchesName(const std::string&) const {
    return true;
}

bool CorvaneAudioDevice::matchesWithPrefixes(const std::string& s, const char* const* prefixes,
                                             int count) const {
    if (s == name) return true;
    for (int i = 0; i < count; ++i) {
        const std::string p = prefixes[i];
        if (s == p + name || p + s == name) return true;
    }
    return false;
}

std::string CorvaneAudioDevice::cutPrefix(const std::string& n, const char* const* prefixes,
                                          int count) {
    for (int i = 0; i < count; ++i) {
        const size_t len = std::strlen(prefixes[i]);
        if (n.compare(0, len, prefixes[i]) == 0) return n.substr(len);
    }
    return n;
}

void CorvaneAudioDevice::allocateBuffers(int frames) {
    if (frames > allocatedBlockSize) {
        // Every device forwarding into our input rings writes them from its own
        // mixer step, which runs under its lock: holding those locks keeps their
        // audio threads out while the rings are replaced.
        CorvaneAudioDevice* held[kInputs] = {};
        int heldCount = 0;
        for (CorvaneAudioDevice* s : inputForwardSource)
            if (s && s != this && std::find(held, held + heldCount, s) == held + heldCount) {
                s->lock();
                held[heldCount++] = s;
            }
        lock();
        inputRingSize = 4 * frames;
        for (int k = 0; k < kInputs; ++k) {
            inputWritePos[k].store(0);
            inputReadPos[k].store(0);
            allocBlock(deckBuffers[k], frames, true);
            allocBlock(inputRings[k], inputRingSize, true);
        }
        for (auto& b : busBuffers) allocBlock(b, frames, true);
        allocBlock(cueBuffer, frames, true);
        allocatedBlockSize = frames;
        unlock();
        for (int i = heldCount - 1; i >= 0; --i) held[i]->unlock();
    }
    // The deck outputs' limiters are made here, on the thread that opens the device, so the
    // mixer step never allocates; a reopening at another rate re-rates them.
    const double rate = sampleRate.load();
    lock();
    for (auto& limiter : deckLimiters) {
        if (limiter) {
            limiter->setSampleRate(rate);
            continue;
        }
        limiter = std::make_unique<agc_limiter>(rate);
        limiter->enableLimiting();
    }
    unlock();
    blockSize = frames;
}

int CorvaneAudioDevice::getRequiredChannelCount() const {
    int highest = 0;
    auto take = [&](const ChannelPair& p) { highest = std::max({highest, p.left, p.right}); };
    for (const auto& p : deckChannels) take(p);
    for (const auto& p : busChannels) take(p);
    take(cueChannels);
    return 1 + highest;
}

void CorvaneAudioDevice::setLinkedDevice(CorvaneAudioDevice* device) {
    {
        ScopedLock l(deviceLock);
        if (linkedDevice && linkedDevice->linkedSource == this)
            linkedDevice->linkedSource = nullptr;
        linkedDevice = device == this ? nullptr : device;
        if (linkedDevice) linkedDevice->linkedSource = this;
    }
    if (linkedDevice) prepareLinkedRings();
}

void CorvaneAudioDevice::setInputForwardDevice(int input, CorvaneAudioDevice* device) {
    if (input < 0 || input >= kInputs) return;
    ScopedLock l(deviceLock);
    CorvaneAudioDevice*& slot = inputForwardDevice[input];
    if (slot && slot->inputForwardSource[input] == this) slot->inputForwardSource[input] = nullptr;
    slot = device == this ? nullptr : device;
    if (slot) slot->inputForwardSource[input] = this;
}

void CorvaneAudioDevice::prepareLinkedRings() {
    if (linkedSource) {
        ScopedLock a(linkedSource->deviceLock);
        ScopedLock b(deviceLock);
        sizeLinkedRingFrom(*linkedSource);
    }
    if (linkedDevice) {
        ScopedLock a(deviceLock);
        ScopedLock b(linkedDevice->deviceLock);
        linkedDevice->sizeLinkedRingFrom(*this);
    }
}

void CorvaneAudioDevice::sizeLinkedRingFrom(const CorvaneAudioDevice& source) {
    // Three of the larger of our block and the source block as it arrives at our rate,
    // plus the one frame that tells a full ring from an empty one. A side that has not
    // opened yet counts with its requested size; its own open sizes the ring again.
    const int sourceFrames = std::max({source.allocatedBlockSize, source.requestedBufferSize, 1});
    const int ownFrames = std::max({allocatedBlockSize, requestedBufferSize, 1});
    const double sourceRate = source.sampleRate > 0 ? source.sampleRate.load() : 44100.0;
    const double arriving = std::ceil(sourceFrames * sampleRate / sourceRate);
    const int m = std::max(ownFrames, static_cast<int>(arriving));
    const int capacity = 3 * m + 1;
    if (capacity <= linkedRingSize) return;
    allocBlock(linkedRing, capacity, true);
    linkedRingSize = capacity;
    linkedReadPos.store(0);
    linkedWritePos.store(0);
}

void CorvaneAudioDevice::receiveLinkedBlock(const StereoBlock& source, int frames,
                                            double sourceRate) {
    if (frames <= 0 || sourceRate <= 0) return;
    if (linkedRingSize <= 0) {
        // Never linked through prepareLinkedRings: only the same-sized block at the
        // same rate can go straight into the cue bus, and only while our own cycle is
        // not using it.
        if (frames == blockSize && sourceRate == sampleRate && frames <= allocatedBlockSize &&
            tryLock()) {
            std::memcpy(cueBuffer.left, source.left, sizeof(float) * frames);
            std::memcpy(cueBuffer.right, source.right, sizeof(float) * frames);
            unlock();
        } else {
            ++linkedDrops;
        }
        return;
    }
    const bool sameRate = sourceRate == sampleRate;
    const double d = frames * sampleRate / sourceRate;
    const int count = sameRate ? frames : static_cast<int>(d);
    const int size = linkedRingSize;
    int w = linkedWritePos.load(std::memory_order_relaxed);
    const int r = linkedReadPos.load(std::memory_order_acquire);
    const int fill = (w - r + size) % size;
    if (count > size - 1 - fill) {
        ++linkedDrops;  // overrun: the reader fell behind by a whole ring
        return;
    }
    float* L = linkedRing.left;
    float* R = linkedRing.right;
    if (sameRate) {
        for (int i = 0; i < count; ++i) {
            L[w] = source.left[i];
            R[w] = source.right[i];
            if (++w == size) w = 0;
        }
    } else {
        const double step = sourceRate / sampleRate;
        for (int i = 0; i < count; ++i) {
            const double p = i * step;
            int k = static_cast<int>(p);
            if (k > frames - 1) k = frames - 1;
            const double f = p - k;
            const int k1 = std::min(k + 1, frames - 1);
            L[w] = static_cast<float>(source.left[k] * (1.0 - f) + source.left[k1] * f);
            R[w] = static_cast<float>(source.right[k] * (1.0 - f) + source.right[k1] * f);
            if (++w == size) w = 0;
        }
    }
    linkedWritePos.store(w, std::memory_order_release);
}

int CorvaneAudioDevice::linkedFillFrames() const {
    const int size = linkedRingSize;
    if (size <= 0) return 0;
    return (linkedWritePos.load(std::memory_order_acquire) - linkedReadPos.load() + size) % size;
}

bool CorvaneAudioDevice::readLinkedBlock(const StereoBlock& dest, int frames) {
    const int size = linkedRingSize;
    if (size <= 0 || linkedFillFrames() < frames) {
        std::memset(dest.left, 0, sizeof(float) * frames);
        std::memset(dest.right, 0, sizeof(float) * frames);
        return false;
    }
    int r = linkedReadPos.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i) {
        dest.left[i] = linkedRing.left[r];
        dest.right[i] = linkedRing.right[r];
        if (++r == size) r = 0;
    }
    linkedReadPos.store(r, std::memory_order_release);
    return true;
}

void CorvaneAudioDevice::receiveInputBlock(int input, const StereoBlock& source, int frames) {
    if (input < 0 || input >= kInputs || frames <= 0) return;
    const int size = inputRingSize;
    StereoBlock& ring = inputRings[input];
    if (size <= 0 || !ring.left) return;
    const int n = std::min(frames, size);
    const int w = inputWritePos[input].load(std::memory_order_relaxed);
    int fill = w - inputReadPos[input].load(std::memory_order_acquire);
    if (fill < 0) fill += size;
    const int free = size - fill;
    // One frame stays free so that equal positions mean an empty ring.
    if (n >= free) {
        ++inputDrops[input];
        return;
    }
    const int first = std::min(n, size - w);
    std::memcpy(ring.left + w, source.left, sizeof(float) * first);
    std::memcpy(ring.right + w, source.right, sizeof(float) * first);
    if (n > first) {
        std::memcpy(ring.left, source.left + first, sizeof(float) * (n - first));
        std::memcpy(ring.right, source.right + first, sizeof(float) * (n - first));
    }
    inputWritePos[input].store((w + n) % size, std::memory_order_release);
}

int CorvaneAudioDevice::inputFillFrames(int input) const {
    if (input < 0 || input >= kInputs || inputRingSize <= 0) return 0;
    int fill = inputWritePos[input].load(std::memory_order_acquire) - inputReadPos[input].load();
    return fill < 0 ? fill + inputRingSize : fill;
}

bool CorvaneAudioDevice::readInputBlock(int input, const StereoBlock& dest, int frames) {
    if (inputFillFrames(input) < frames) return false;
    const int size = inputRingSize;
    int r = inputReadPos[input].load(std::memory_order_relaxed);
    const StereoBlock& ring = inputRings[input];
    for (int i = 0; i < frames; ++i) {
        dest.left[i] = ring.left[r];
        dest.right[i] = ring.right[r];
        if (++r == size) r = 0;
    }
    inputReadPos[input].store(r, std::memory_order_release);
    return true;
}

void CorvaneAudioDevice::convertCaptureToInputRings(const void* data, int frames, int channels,
                                                    int bits, bool floatSamples) {
    frames = std::min(frames, inputRingSize);
    if (!data || frames <= 0 || channels <= 0) return;
    for (int k = 0; k < kInputs; ++k) {
        const ChannelPair& p = inputChannels[k];
        if (p.left < 0 || p.right < 0 || p.left >= channels || p.right >= channels) continue;
        float* outs[2] = {inputRings[k].left, inputRings[k].right};
        const int chans[2] = {p.left, p.right};
        for (int c = 0; c < 2; ++c) {
            float* o = outs[c];
            const int ch = chans[c];
            if (floatSamples && bits == 32) {
                const auto* in = static_cast<const float*>(data);
                for (int i = 0; i < frames; ++i) o[i] = in[i * channels + ch] * 32767.0f;
            } else if (bits == 16) {
                const auto* in = static_cast<const int16_t*>(data);
                for (int i = 0; i < frames; ++i) o[i] = in[i * channels + ch];
            } else if (bits == 24) {
                const auto* in = static_cast<const uint8_t*>(data);
                for (int i = 0; i < frames; ++i) {
                    const uint8_t* s = in + (i * channels + ch) * 3;
                    const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(s[0]) << 8) |
                                                           (static_cast<uint32_t>(s[1]) << 16) |
                                                           (static_cast<uint32_t>(s[2]) << 24));
                    o[i] = static_cast<float>(v * (1.0 / 65536.0));
                }
            } else if (bits == 32) {
                const auto* in = static_cast<const int32_t*>(data);
                for (int i = 0; i < frames; ++i)
                    o[i] = static_cast<float>(in[i * channels + ch] * (1.0 / 65536.0));
            }
        }
    }
}

void CorvaneAudioDevice::silenceOutput(void* buffer, int frames) {
    if (buffer && frames > 0)
        std::memset(buffer, 0, static_cast<size_t>(frames) * bytesPerOutputFrame());
}

bool CorvaneAudioDevice::renderOutputBlock(void* buffer, int frames, bool zeroFirst,
                                           bool skipCueOnMaster, double* startMs, bool keepLock) {
    blockProfile.begin();
    *startMs = clock();
    BlockProfile::Timer locking(&blockProfile, BlockProfile::kDeviceLock);
    const bool locked = tryLock();
    locking.end();
    BlockProfile::Timer output(&blockProfile, BlockProfile::kOutput);
    // Busy (the UI thread is re-routing) or closed: the hardware plays silence, never
    // what was left in its buffer from an earlier block.
    if (!locked) {
        silenceOutput(buffer, frames);
        return false;
    }
    if (!isOpen() || frames > allocatedBlockSize || frames <= 0) {
        unlock();
        silenceOutput(buffer, frames);
        return false;
    }
    blockSize = frames;
    if (zeroFirst) silenceOutput(buffer, frames);
    {
        BlockProfile::Timer inputs(&blockProfile, BlockProfile::kInputs);
        beforeMix(frames);
    }
    {
        // The mixer step times its own phases; what it leaves untimed is the rest.
        BlockProfile::Timer mixing(&blockProfile, BlockProfile::kPhases);
        mixDeviceBuffer(this);
    }
    for (int b = 0; b < kBuses; ++b)
        writeStereoToBuffer(buffer, frames, busBuffers[b], busChannels[b].left,
                            busChannels[b].right);
    if (!(skipCueOnMaster && cueChannels.left == busChannels[0].left))
        writeStereoToBuffer(buffer, frames, cueBuffer, cueChannels.left, cueChannels.right);
    // A later deck on an already written left channel was summed into the earlier
    // deck's block by the mixer step.
    bool written[64] = {};
    for (int d = 0; d < kDecks; ++d) {
        const int left = deckChannels[d].left;
        if (left < 0 || left >= 64 || written[left]) continue;
        written[left] = true;
        writeStereoToBuffer(buffer, frames, deckBuffers[d], left, deckChannels[d].right);
    }
    if (!keepLock) unlock();
    return true;
}

void CorvaneAudioDevice::finishBlock(double startMs, int frames, double driftIntervalMs,
                                     bool glitchRule) {
    const double t = clock();
    double blockMs = 0;
    if (frames > 0 && sampleRate > 0) {
        blockMs = frames * 1000.0 / sampleRate;
        const double share = (t - startMs) / blockMs;
        load.store(0.99 * load.load() + 0.01 * share);
        cycleTimes.add(share);
    }
    blockProfile.finish(startMs, t, blockMs);
    framesSinceCheck += frames;
    const double last = lastCheckTime.load();
    // The first block always checks, and so starts the check clock: the clock counts from
    // the process's start, and a stream that stopped in its first second would otherwise
    // have left the watchdog waiting for a first block for ever.
    if (last > 0 && t - last <= driftIntervalMs) return;
    const double expected = (t - last) / 1000.0 * sampleRate;
    // Nothing is counted while a restart waits.
    if (!restartRequested.load()) {
        RestartReason problem = RestartReason::None;
        if (glitchRule && glitchCount.load() >= 9) {
            glitchCount.store(0);
            problem = RestartReason::CaptureGaps;
        } else if (!serverPaced && expected > 0 &&
                   std::fabs(expected - framesSinceCheck.load()) / expected > 0.02) {
            problem = RestartReason::Drift;
        }
        countCheck(problem);
    }
    framesSinceCheck.store(0);
    lastCheckTime.store(t);
}

void CorvaneAudioDevice::countCheck(RestartReason problem) {
    if (problem == RestartReason::None) {
        if (cleanChecks_ < kCleanChecksToForget && ++cleanChecks_ == kCleanChecksToForget)
            recentProblems_ = 0;
        return;
    }
    ++problemCount;
    cleanChecks_ = 0;
    if (++recentProblems_ < kProblemsForRestart) return;
    recentProblems_ = 0;
    ++restartCount;
    restartReason.store(problem);
    restartRequested.store(true);
}

void CorvaneAudioDevice::runCaptureBlock(const void* data, int frames, uint32_t flags,
                                         bool lockAround) {
    blockProfile.begin();
    if (flags & kCaptureDiscontinuity) ++glitchCount;
    const int frameBytes = inputChannelCount * bitsPerSample / 8;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (frames > 0 && allocatedBlockSize > 0) {
        const int n = std::min(frames, allocatedBlockSize);
        BlockProfile::Timer locking(&blockProfile, BlockProfile::kDeviceLock);
        if (lockAround && !tryLock()) return;  // the UI thread is re-routing: skip
        locking.end();
        BlockProfile::Timer inputs(&blockProfile, BlockProfile::kInputs);
        blockSize = n;
        if ((flags & kCaptureSilent) || !bytes) {
            for (int k = 0; k < kInputs; ++k) {
                const ChannelPair& p = inputChannels[k];
                if (p.left < 0 || p.right < 0 || p.left >= inputChannelCount ||
                    p.right >= inputChannelCount)
                    continue;
                std::memset(inputRings[k].left, 0, sizeof(float) * n);
                std::memset(inputRings[k].right, 0, sizeof(float) * n);
            }
        } else {
            convertCaptureToInputRings(bytes, n, inputChannelCount, bitsPerSample, isFloat);
        }
        inputs.end();
        mixDeviceBuffer(this);
        if (lockAround) unlock();
        frames -= n;
        if (bytes) bytes += static_cast<size_t>(n) * frameBytes;
    }
}
