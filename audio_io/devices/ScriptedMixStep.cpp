/*
 * Runs a scripted mix step: each run fills a device's buses, cue and decks with set tones, adds
 * optional filter work, and passes input on to other devices, buses or capture sinks. install
 * makes a trampoline the mix step, and the audio thread reaches run through it. Per-device state
 * keeps the tones continuous from block to block. Other threads wait on the frame and capture
 * counts: run raises a count first and progress_ after it, and the waits read them in the opposite
 * order.
 */
#include "audio_io/devices/ScriptedMixStep.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/devices/MixStep.h"
#include "common/AlignedMemory.h"
#include "common/Clock.h"

namespace {

std::atomic<ScriptedMixStep*> gInstalled{nullptr};

void trampoline(CorvaneAudioDevice* d) {
    if (ScriptedMixStep* s = gInstalled.load(std::memory_order_acquire)) s->run(d);
}

// Sleeps only while the word still equals `seen`, so a change made after the caller read it
// returns at once. 1500.5 ms splits into 1 s and 500500000 ns. The reason for waking is not
// reported; callers check their condition again.
void futexWait(std::atomic<int32_t>* word, int32_t seen, double timeoutMs) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    ts.tv_nsec = static_cast<long>(std::fmod(timeoutMs, 1000.0) * 1e6);
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

void futexWakeAll(std::atomic<int32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
}

void fillTone(float* l, float* r, int n, int64_t start, double rate,
              const ScriptedMixStep::Tone& t) {
    // Frequency 0 gives a constant level equal to the amplitude.
    if (t.frequency == 0) {
        std::fill(l, l + n, static_cast<float>(t.amplitude));
        std::fill(r, r + n, static_cast<float>(t.amplitude));
        return;
    }
    const double w = 2.0 * M_PI * t.frequency / rate;
    for (int i = 0; i < n; ++i) {
        // The phase from the running sample index keeps blocks joined without a seam.
        const float v =
            static_cast<float>(t.amplitude * std::sin(w * static_cast<double>(start + i)));
        l[i] = v;
        r[i] = v;
    }
}

bool routed(const ChannelPair& p, int channels) {
    return p.left >= 0 && p.right >= 0 && p.left < channels && p.right < channels;
}

}  // namespace

ScriptedMixStep::ScriptedMixStep() {
    // Allocated here so that run need not allocate scratch space on the audio thread.
    for (auto& s : states_) {
        s.scratchLeft = static_cast<float*>(allocAligned16(sizeof(float) * kScratchFrames));
        s.scratchRight = static_cast<float*>(allocAligned16(sizeof(float) * kScratchFrames));
    }
}

ScriptedMixStep::~ScriptedMixStep() {
    ScriptedMixStep* self = this;
    // Clears the pointer only while it is still this object, so a step installed later stays.
    gInstalled.compare_exchange_strong(self, nullptr);
    for (auto& s : states_) {
        freeAligned16(s.scratchLeft);
        freeAligned16(s.scratchRight);
    }
}

void ScriptedMixStep::install(ScriptedMixStep* step) {
    // Stored before the trampoline becomes the step, so its first call finds the object. Null
    // brings back the silent step.
    gInstalled.store(step, std::memory_order_release);
    setMixDeviceBuffer(step ? trampoline : nullptr);
}

void ScriptedMixStep::setCaptureSink(int input, float* left, float* right, int capacity) {
    // run only tries this mutex, so a block that arrives during the change goes uncaptured instead
    // of waiting. Each buffer must hold `capacity` floats for as long as it is the sink; a null
    // left turns capture off.
    std::lock_guard<std::mutex> lock(sinkMutex_);
    sinkLeft_[input] = left;
    sinkRight_[input] = right;
    sinkCapacity_[input] = capacity;
    sinkCount_[input].store(0);
}

ScriptedMixStep::DeviceState* ScriptedMixStep::stateFor(CorvaneAudioDevice* d) {
    for (auto& s : states_)
        if (s.device.load(std::memory_order_acquire) == d) return &s;
    // The first block of a device claims a free slot. A failed exchange puts the slot's owner in
    // `empty`, which reveals a claim made meanwhile for the same device. With all slots taken the
    // result is null, and run leaves the block alone.
    for (auto& s : states_) {
        CorvaneAudioDevice* empty = nullptr;
        if (s.device.compare_exchange_strong(empty, d)) return &s;
        if (empty == d) return &s;
    }
    return nullptr;
}

bool ScriptedMixStep::waitForFrames(int64_t frames, double timeoutMs) {
    const double deadline = getTimeMs() + timeoutMs;
    for (;;) {
        // Read before the count: if a block ends between the check and the sleep, progress_ no
        // longer equals `seen` and the futex returns at once. The count adds up the frames of all
        // devices that run this step.
        const int32_t seen = progress_.load();
        if (frames_.load() >= frames) return true;
        const double left = deadline - getTimeMs();
        if (left <= 0) return false;
        futexWait(&progress_, seen, std::min(left, 100.0));
    }
}

bool ScriptedMixStep::waitForCaptured(int input, int64_t frames, double timeoutMs) {
    const double deadline = getTimeMs() + timeoutMs;
    for (;;) {
        const int32_t seen = progress_.load();
        if (sinkCount_[input].load() >= frames) return true;
        const double left = deadline - getTimeMs();
        if (left <= 0) return false;
        futexWait(&progress_, seen, std::min(left, 100.0));
    }
}

// Wakes every waiter at each completed block; each one compares its own target.
void ScriptedMixStep::signalIfReached() {
    progress_.fetch_add(1);
    futexWakeAll(&progress_);
}

void ScriptedMixStep::run(CorvaneAudioDevice* d) {
    // The step enters the device lock again itself; the device's thread holds it, so
    // the recursive try always succeeds there.
    if (!d->tryLock()) return;
    DeviceState* st = stateFor(d);
    const int n = d->blockSize;
    if (!st || n <= 0 || n > d->allocatedBlockSize) {
        d->unlock();
        return;
    }
    const double rate = d->sampleRate;
    const int64_t t0 = st->sampleIndex;
    for (int b = 0; b < 3; ++b)
        fillTone(d->busBuffers[b].left, d->busBuffers[b].right, n, t0, rate, busTones_[b]);
    fillTone(d->cueBuffer.left, d->cueBuffer.right, n, t0, rate, cueTone_);
    for (int k = 0; k < 4; ++k) {
        StereoBlock& blk = d->deckBuffers[k];
        fillTone(blk.left, blk.right, n, t0, rate, deckTones_[k]);
        // Engine-like work: a one-pole filter pass per round.
        for (int r = 0; r < deckWork_; ++r) {
            // Carries on from the previous round and block. The left channel drives the filter for
            // both sides: from state 0, a left sample of 1000 gives s0 = 50 and a new left of 525.
            float s0 = st->filterState[k];
            for (int i = 0; i < n; ++i) {
                s0 += 0.05f * (blk.left[i] - s0);
                blk.left[i] = 0.5f * (blk.left[i] + s0);
                blk.right[i] = 0.5f * (blk.right[i] + s0);
            }
            st->filterState[k] = s0;
        }
    }
    // Decks that share a left channel: the later one is summed into the earlier one's
    // block, which is the one the device writes.
    for (int k = 1; k < 4; ++k) {
        const int left = d->deckChannels[k].left;
        if (left < 0) continue;
        // The first match is the lowest deck on that channel, and the break adds each deck just
        // once: with decks 0, 1 and 2 on one channel, both 1 and 2 go into 0.
        for (int j = 0; j < k; ++j)
            if (d->deckChannels[j].left == left) {
                for (int i = 0; i < n; ++i) {
                    d->deckBuffers[j].left[i] += d->deckBuffers[k].left[i];
                    d->deckBuffers[j].right[i] += d->deckBuffers[k].right[i];
                }
                break;
            }
    }

    for (int k = 0; k < 4; ++k) {
        StereoBlock in{};
        // Captured input is used straight from inputRings; otherwise queued input is read once a
        // whole block is there. With neither, in.left stays null and this input is skipped.
        const bool captured = d->acceptsInput && routed(d->inputChannels[k], d->inputChannelCount);
        if (captured) {
            in = d->inputRings[k];
        } else if (d->inputFillFrames(k) >= n) {
            StereoBlock scratch{st->scratchLeft, st->scratchRight};
            if (d->readInputBlock(k, scratch, n)) in = scratch;
        }
        if (!in.left) continue;
        if (captured && d->inputForwardDevice[k]) {
            CorvaneAudioDevice* target = d->inputForwardDevice[k];
            if (target->sampleRate == rate) {
                target->receiveInputBlock(k, in, n);
            } else {
                // Linear interpolation to the target's rate: 480 frames at 48000 become 441 at
                // 44100, and output 1 lies at 1.088, between inputs 1 and 2. The scratch is free
                // here, since only captured input is forwarded and that does not use it.
                const int m =
                    std::min(static_cast<int>(n * target->sampleRate / rate), kScratchFrames);
                const double step = rate / target->sampleRate;
                for (int i = 0; i < m; ++i) {
                    const double p = i * step;
                    const int a = std::min(static_cast<int>(p), n - 1);
                    const int b = std::min(a + 1, n - 1);
                    const float f = static_cast<float>(p - a);
                    st->scratchLeft[i] = in.left[a] * (1 - f) + in.left[b] * f;
                    st->scratchRight[i] = in.right[a] * (1 - f) + in.right[b] * f;
                }
                target->receiveInputBlock(k, StereoBlock{st->scratchLeft, st->scratchRight}, m);
            }
        }
        if (loopbackBus_[k] >= 0) {
            StereoBlock& bus = d->busBuffers[loopbackBus_[k]];
            for (int i = 0; i < n; ++i) {
                bus.left[i] += in.left[i];
                bus.right[i] += in.right[i];
            }
        }
        std::unique_lock<std::mutex> sinkLock(sinkMutex_, std::try_to_lock);
        if (sinkLock.owns_lock() && sinkLeft_[k]) {
            const int64_t have = sinkCount_[k].load(std::memory_order_relaxed);
            // With a capacity of 1000 and blocks of 480 the sink takes 480, 480 and 40 frames,
            // then nothing. The count is stored after the copy, so a reader that sees it can read
            // those samples.
            const int take = static_cast<int>(std::min<int64_t>(n, sinkCapacity_[k] - have));
            if (take > 0) {
                std::memcpy(sinkLeft_[k] + have, in.left, sizeof(float) * take);
                std::memcpy(sinkRight_[k] + have, in.right, sizeof(float) * take);
                sinkCount_[k].store(have + take, std::memory_order_release);
            }
        }
    }

    if (!d->isMainDevice && d->cueChannels.left >= 0 && d->linkedRingSize > 0)
        d->readLinkedBlock(d->cueBuffer, n);
    if (d->isMainDevice && d->cueChannels.left >= 0 &&
        d->cueChannels.left == d->busChannels[0].left &&
        d->cueChannels.right == d->busChannels[0].right) {
        // The cue shares both channels with bus 0, so it is mixed in here, limited to the 16-bit
        // range: 30000 + 5000 gives 32767. The cue buffer itself is unchanged for the linked
        // device below.
        StereoBlock& m = d->busBuffers[0];
        for (int i = 0; i < n; ++i) {
            m.left[i] = std::clamp(m.left[i] + d->cueBuffer.left[i], -32767.0f, 32767.0f);
            m.right[i] = std::clamp(m.right[i] + d->cueBuffer.right[i], -32767.0f, 32767.0f);
        }
    }
    if (d->linkedDevice) d->linkedDevice->receiveLinkedBlock(d->cueBuffer, n, rate);

    st->sampleIndex += n;
    d->unlock();
    // Raised before progress_: in the other order a waiter could pair the old count with the new
    // progress_ and sleep although its block is done.
    frames_.fetch_add(n);
    signalIfReached();
}
