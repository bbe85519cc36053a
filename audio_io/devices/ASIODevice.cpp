/*
 * Plays and captures through a double-buffered driver. open() claims one of the process-wide
 * slots, loads the driver found by name, creates its buffers with that slot's callback set and
 * starts it. From then on the driver's thread enters through the callbacks, which record the
 * current half and hand the block to the inherited renderOutputBlock(); the overrides here convert
 * between the engine's floats, where 32768 is full scale, and the driver's sample type. Channel
 * tables hold the inputs first and the outputs from usedInputs on. Teardown stops the driver
 * before the slot is given up.
 */
#include "audio_io/devices/ASIODevice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio_io/devices/MixStep.h"
#include "common/Lock.h"
#include "common/LogHook.h"
#include "platform/audio/JackDriver.h"

using namespace platform_audio;

namespace {

constexpr const char* kPrefixes[] = {"ASIO - ", "JACK - "};
constexpr int kPrefixCount = 2;
constexpr double kDriftIntervalMs = 1000;

// Null marks a free slot. open() claims one by compare-exchange, so two devices opening at once
// cannot get the same one, and a callback that finds null does nothing.
std::atomic<ASIODevice*> gSlots[ASIODevice::kSlots] = {};

void markDriverThread() {
    markAudioThread(true);
}

std::unique_ptr<AsioDriverList> makeJackList(DeviceHost* owner) {
    return std::make_unique<JackDriverList>(owner ? owner->getApplicationName() : "Corvane",
                                            &markDriverThread);
}

// Callback set K serves slot K.
template <int K>
void bufferSwitchK(int32_t half, bool) {
    if (ASIODevice* d = gSlots[K].load(std::memory_order_acquire)) d->onBufferSwitch(half);
}
template <int K>
AsioTimeInfo* bufferSwitchTimeInfoK(AsioTimeInfo* time, int32_t half, bool) {
    if (ASIODevice* d = gSlots[K].load(std::memory_order_acquire))
        d->onBufferSwitchTimeInfo(time, half);
    return nullptr;
}
void sampleRateChanged(double) {}

template <int K>
constexpr AsioCallbacks makeSet() {
    AsioCallbacks c;
    c.bufferSwitch = &bufferSwitchK<K>;
    c.sampleRateDidChange = &sampleRateChanged;
    c.asioMessage = &ASIODevice::onMessage;
    c.bufferSwitchTimeInfo = &bufferSwitchTimeInfoK<K>;
    return c;
}
// Entry k has to be makeSet<k>, because open() takes kCallbackSets[slot_] and the functions in it
// look up gSlots[k]. Raising kSlots without adding an entry would leave the last element without
// these functions.
const AsioCallbacks kCallbackSets[ASIODevice::kSlots] = {makeSet<0>(), makeSet<1>(), makeSet<2>()};

bool isHandledType(int32_t t) {
    return t == kAsioInt16LSB || t == kAsioInt24LSB || t == kAsioInt32LSB || t == kAsioFloat32LSB ||
           t == kAsioInt32LSB24;
}

// Bytes of one sample of the driver's buffers.
int sampleBytes(int32_t type) {
    return type == kAsioInt16LSB ? 2 : type == kAsioInt24LSB ? 3 : 4;
}

// NaN compares false with both limits, so std::clamp would let it through, and converting it to an
// integer is undefined. It becomes silence here; infinities pass and are caught by the clamp.
inline double clean(float v) {
    return std::isnan(v) ? 0.0 : static_cast<double>(v);
}
inline int64_t saturate(double x, double lo, double hi) {
    return static_cast<int64_t>(std::clamp(x, lo, hi));  // truncates toward zero
}
// Little-endian, with the sign in bit 23: FF FF FF reads as 16777215, minus 16777216 is -1, and 00
// 00 80 becomes -8388608.
inline int32_t read24(const uint8_t* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

// The process-wide list behind getDriverName, rebuilt when index 0 is asked for, since
// servers come and go while the program runs.
std::mutex gNameListMutex;
std::unique_ptr<AsioDriverList> gNameList;

}  // namespace

ASIODevice::ASIODevice(const std::string& settingsName, DeviceHost* o, bool input,
                       std::unique_ptr<AsioDriverList> drivers)
    : CorvaneAudioDevice(cutPrefix(settingsName, kPrefixes, kPrefixCount), o),
      driverList(drivers ? std::move(drivers) : makeJackList(o)) {
    acceptsInput = input;
    isOutput = !input;
    // The JACK server calls us on its own clock: a late cycle was late, not drift.
    serverPaced = true;
}

ASIODevice::~ASIODevice() {
    close();
}

bool ASIODevice::matchesName(const std::string& s) const {
    return matchesWithPrefixes(s, kPrefixes, kPrefixCount);
}

ASIODevice* ASIODevice::slotDevice(int k) {
    return k >= 0 && k < kSlots ? gSlots[k].load() : nullptr;
}

// Meant to be walked upward from 0 until it returns an empty string. The mutex covers the whole
// call, as another thread's refresh could otherwise change the list between count() and name().
std::string ASIODevice::getDriverName(int index) {
    std::lock_guard<std::mutex> hold(gNameListMutex);
    if (!gNameList) gNameList = makeJackList(nullptr);
    if (index == 0) gNameList->refresh();
    if (index < 0 || index >= gNameList->count()) return std::string();
    return gNameList->name(index).substr(0, 64);
}

void ASIODevice::freeSlot() {
    for (auto& s : gSlots) {
        ASIODevice* self = this;
        s.compare_exchange_strong(self, nullptr);
    }
    slot_ = -1;
}

// A second call returns at once because the driver is gone, which lets open() unload with the
// right flag and then call close(), whose own call passes true. disposeBuffers is false where
// createBuffers() did not succeed.
void ASIODevice::unloadDriver(bool disposeBuffers) {
    if (!driver) return;
    // Must be copied before reset() destroys the driver that knows it.
    if (driver->didNotAnswer()) serverDidNotAnswer = true;
    driver->stop();
    if (disposeBuffers) driver->disposeBuffers();
    driver.reset();
    driverIndex = -1;
    callbacks = nullptr;
    // A server that did not answer keeps our client: the log says so, and why.
    const std::string notices = takeJackNotices();
    if (!notices.empty()) logToSink("Sound device \"" + name + "\": " + notices);
}

void ASIODevice::open() {
    openFailed = false;
    serverDidNotAnswer = false;
    if (isOpen()) close();

    slot_ = -1;
    for (int k = 0; k < kSlots && slot_ < 0; ++k) {
        // With slots 0 and 1 taken, both exchanges fail, the third succeeds and slot_ becomes 2,
        // which ends the loop. The variable is declared inside since a failed exchange overwrites
        // it with the pointer found.
        ASIODevice* none = nullptr;
        if (gSlots[k].compare_exchange_strong(none, this)) slot_ = k;
    }
    if (slot_ < 0) {
        openFailed = true;
        errorText = "Only 3 simultaneous ASIO devices supported!";
        return;
    }

    // An index is only meaningful in the list as it stands now, so the name is looked up again at
    // each open. The match is exact, against the name with its prefix cut off.
    driverList->refresh();
    for (int i = 0; i < driverList->count(); ++i)
        if (driverList->name(i) == name) {
            driverIndex = i;
            break;
        }
    if (driverIndex >= 0) driver = driverList->load(driverIndex);
    if (!driver) {
        openFailed = true;
        errorText = "Error finding ASIO device (" + name + ")";
        close();
        return;
    }

    if (!driver->init(systemHandle)) {
        std::snprintf(driverErrorText, sizeof driverErrorText, "%s",
                      driver->getErrorMessage().c_str());
        unloadDriver(false);
        openFailed = true;
        errorText = std::string("ASIO device not present (") + driverErrorText + ")";
        close();
        return;
    }

    std::snprintf(driverName, sizeof driverName, "%s", driver->getDriverName().c_str());
    driverVersion = driver->getDriverVersion();
    // A rate the driver refuses is not forced: if 96000 is asked for while the driver runs at
    // 48000 and rejects it, the read-back below makes sampleRate 48000.
    if (requestedSampleRate > 0 && driver->canSampleRate(requestedSampleRate) == AsioResult::Ok)
        driver->setSampleRate(requestedSampleRate);

    driver->getChannels(inputCount, outputCount);
    driver->getBufferSize(minBufferSize, maxBufferSize, preferredBufferSize, bufferGranularity);
    driver->getSampleRate(driverSampleRate);
    if (driverSampleRate <= 0 || driverSampleRate > 192000) {
        if (driver->setSampleRate(44100) == AsioResult::Ok) driver->getSampleRate(driverSampleRate);
    }
    sampleRate = driverSampleRate;
    supportsOutputReady = driver->outputReady() == AsioResult::Ok;
    callbacks = &kCallbackSets[slot_];

    if (inputCount <= 0 && outputCount <= 0) {
        unloadDriver(false);
        close();
        errorText = "Error: No channels found!";
        openFailed = true;
        return;
    }

    // bufferInfos has room for 32 inputs and 32 outputs, so larger counts are cut. With 2 inputs
    // and 8 outputs, output channel 0 sits at index 2 and channel 7 at index 9. channelInfos
    // follows the same order, and the readers and writers rely on it.
    usedInputs = std::clamp(inputCount, 0, kMaxChannels);
    inputChannelCount = usedInputs;
    for (int i = 0; i < usedInputs; ++i) {
        bufferInfos[i] = AsioBufferInfo{};
        bufferInfos[i].isInput = true;
        bufferInfos[i].channel = i;
    }
    if (usedInputs > 0) acceptsInput = true;
    usedOutputs = std::clamp(outputCount, 0, kMaxChannels);
    outputChannelCount = usedOutputs;
    for (int i = 0; i < usedOutputs; ++i) {
        AsioBufferInfo& b = bufferInfos[usedInputs + i];
        b = AsioBufferInfo{};
        b.isInput = false;
        b.channel = i;
    }

    const int used = usedInputs + usedOutputs;
    // A driver that cannot make the buffers also fails to start below, which reports it.
    const bool created =
        preferredBufferSize > 0 &&
        driver->createBuffers(bufferInfos, used, preferredBufferSize, callbacks) == AsioResult::Ok;
    if (preferredBufferSize > 0) allocateBuffers(preferredBufferSize);
    if (created) {
        bool typeFailed = false;
        bool allRead = true;
        for (int i = 0; i < used; ++i) {
            AsioChannelInfo& info = channelInfos[i];
            info = AsioChannelInfo{};
            info.channel = bufferInfos[i].channel;
            info.isInput = bufferInfos[i].isInput;
            if (driver->getChannelInfo(info) != AsioResult::Ok) {
                allRead = false;
                break;
            }
            const bool supported = info.type == kAsioInt16LSB || info.type == kAsioInt24LSB ||
                                   info.type == kAsioInt32LSB || info.type == kAsioFloat32LSB;
            if (!supported) {
                errorText = "Error: ASIO sample type #" + std::to_string(info.type) +
                            " is not supported yet. Change sample type or contact support.";
                typeFailed = true;
            }
            if (!info.isInput) {
                const int bytes = sampleBytes(info.type);
                for (void* half : bufferInfos[i].buffers)
                    if (half)
                        std::memset(half, 0, static_cast<size_t>(preferredBufferSize) * bytes);
                bitsPerSample = info.type == kAsioInt16LSB   ? 16
                                : info.type == kAsioInt24LSB ? 24
                                                             : 32;
                isFloat = info.type == kAsioFloat32LSB;
            }
        }
        if (typeFailed) {
            unloadDriver(true);
            close();
            openFailed = true;
            return;
        }
        if (allRead) driver->getLatencies(inputLatency, outputLatency);
    }

    prepareLinkedRings();
    // The stream's check clock starts with it: one that never brings a block (its server
    // stopped right after the start) is restarted by the watchdog, and a restarted stream
    // has its own time to bring its first block.
    framesSinceCheck.store(0);
    lastCheckTime.store(now());
    if (!created || driver->start() != AsioResult::Ok) {
        openFailed = true;
        // The flag tells whether there are buffers to dispose. close() then finds no driver and
        // only frees the slot.
        unloadDriver(created);
        close();
        errorText = "Error trying to start the ASIO driver!";
        return;
    }

    if (isOutput && owner) owner->setSampleRate(this, sampleRate);
    // Stored last with release, so a thread that sees the flag through an acquire load also sees
    // the channel tables and rates written above.
    openFlag.store(true, std::memory_order_release);
}

void ASIODevice::close() {
    if (isOpen()) {
        // The render path needs this lock too, so taking it waits for a block in progress before
        // the flag changes.
        lock();
        openFlag.store(false, std::memory_order_release);
        unlock();
    }
    // The driver must stop before the slot is freed: another device could claim the slot at once,
    // and the old driver's callbacks would then run on it.
    unloadDriver(true);
    freeSlot();
}

void ASIODevice::openControlPanel() {
    if (!driver) return;
    if (driver->controlPanel() == AsioResult::NotPresent) {
        logToSink("Audio device \"" + name +
                  "\": the driver has no settings dialog; configure the server where it is "
                  "started");
        return;
    }
    // A dialog was shown: the stream stays stopped and the watchdog restarts it.
    driver->stop();
}

int32_t ASIODevice::onMessage(int32_t selector, int32_t value, void*, double*) {
    switch (selector) {
        // Says whether a selector is understood, not whether its answer is yes:
        // kAsioSupportsTimeCode gets 1 here and 0 when asked directly.
        case kAsioSelectorSupported:
            return value == kAsioEngineVersion || value == kAsioResetRequest ||
                           value == kAsioResyncRequest || value == kAsioLatenciesChanged ||
                           value == kAsioSupportsTimeInfo || value == kAsioSupportsTimeCode ||
                           value == 10
                       ? 1
                       : 0;
        case kAsioEngineVersion:
            return 2;
        case kAsioResetRequest:
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
        // Tells the driver it may use bufferSwitchTimeInfo instead of bufferSwitch; both routes
        // end in onBufferSwitchTimeInfo().
        case kAsioSupportsTimeInfo:
            return 1;
        default:  // buffer size change, time code and anything unknown
            return 0;
    }
}

void ASIODevice::onBufferSwitch(int32_t half) {
    AsioTimeInfo time{};
    if (driver && driver->getSamplePosition(time.samplePosition, time.systemTime) == AsioResult::Ok)
        time.flags = 3;
    onBufferSwitchTimeInfo(&time, half);
}

void ASIODevice::onBufferSwitchTimeInfo(const AsioTimeInfo* time, int32_t half) {
    if (time) timeInfo = *time;
    // Has to precede handleBlock(), whose readers and writers index buffers[] with it; the mask
    // keeps the index at 0 or 1 for any value passed in.
    currentHalf.store(half & 1, std::memory_order_relaxed);
    if (isHandledType(blockSampleType())) handleBlock(preferredBufferSize);
    // Signals that the half is filled, so it must come after the rendering.
    if (supportsOutputReady && driver) driver->outputReady();
}

int32_t ASIODevice::blockSampleType() const {
    if (usedOutputs > 0) return channelInfos[usedInputs].type;
    return usedInputs > 0 ? channelInfos[0].type : -1;
}

void ASIODevice::handleBlock(int frames) {
    if (frames <= 0) return;
    // The base cycle: the writers ignore the buffer argument and write the driver's
    // buffers of the current half. A busy lock gives a silent half, and the block
    // counts towards the drift check either way, since the driver consumed it.
    double start = 0;
    renderOutputBlock(nullptr, frames, false, false, &start);
    finishBlock(start, frames, kDriftIntervalMs, false);
}

// Each ring is used for one block at a time: samples go in from index 0, the write position
// becomes the block length and the read position 0, so after 256 frames exactly 256 can be read. A
// pair with a negative left channel is not routed and keeps its positions.
void ASIODevice::beforeMix(int frames) {
    for (int i = 0; i < kInputs; ++i) {
        const ChannelPair& p = inputChannels[i];
        if (p.left < 0) continue;
        readInputChannels(nullptr, frames, inputRings[i], p.left, p.right);
        inputWritePos[i].store(frames, std::memory_order_release);
        inputReadPos[i].store(0, std::memory_order_release);
    }
}

// All-zero bytes are silence in the integer and float types alike, so one memset serves them. The
// length is held to the size the buffers were created with: 256 frames of packed 24-bit samples
// clear 768 bytes.
void ASIODevice::silenceOutput(void*, int frames) {
    if (usedOutputs <= 0) return;
    const int32_t type = channelInfos[usedInputs].type;
    const size_t bytes = static_cast<size_t>(sampleBytes(type));
    const int h = currentHalf.load(std::memory_order_relaxed);
    const size_t n = static_cast<size_t>(std::clamp(frames, 0, preferredBufferSize));
    for (int c = 0; c < usedOutputs; ++c)
        if (void* dest = bufferInfos[usedInputs + c].buffers[h]) std::memset(dest, 0, n * bytes);
}

// Replaces (Add false) or mixes with what the current half holds. Both channel numbers must be
// valid, or neither side is written. If they are equal, mixing sums both sides there, while
// replacing leaves only the right one. Sums are formed in int64 or double, so they are clamped and
// cannot wrap.
template <bool Add>
void ASIODevice::writeChannels(const StereoBlock& source, int frames, int leftChannel,
                               int rightChannel) {
    if (leftChannel < 0 || rightChannel < 0 || leftChannel >= outputChannelCount ||
        rightChannel >= outputChannelCount || !source.left || !source.right || usedOutputs <= 0)
        return;
    const int32_t type = channelInfos[usedInputs].type;
    const int h = currentHalf.load(std::memory_order_relaxed);
    const float* sources[2] = {source.left, source.right};
    const int channels[2] = {leftChannel, rightChannel};
    for (int c = 0; c < 2; ++c) {
        void* dest = bufferInfos[usedInputs + channels[c]].buffers[h];
        if (!dest) continue;
        const float* s = sources[c];
        switch (type) {
            case kAsioInt16LSB: {
                auto* o = static_cast<int16_t*>(dest);
                for (int i = 0; i < frames; ++i) {
                    int64_t v = saturate(clean(s[i]), -32768.0, 32767.0);
                    if (Add) v = std::clamp<int64_t>(v + o[i], -32768, 32767);
                    o[i] = static_cast<int16_t>(v);
                }
                break;
            }
            case kAsioInt24LSB: {
                auto* o = static_cast<uint8_t*>(dest);
                for (int i = 0; i < frames; ++i, o += 3) {
                    // The factor 256 goes from 16 to 24 bits and keeps 8 bits of fraction: 1000.5
                    // becomes 256128, stored low byte first as 80 E8 03.
                    int64_t v = saturate(clean(s[i]) * 256.0, -8388608.0, 8388607.0);
                    if (Add) v = std::clamp<int64_t>(v + read24(o), -8388608, 8388607);
                    o[0] = static_cast<uint8_t>(v & 0xff);
                    o[1] = static_cast<uint8_t>((v >> 8) & 0xff);
                    o[2] = static_cast<uint8_t>((v >> 16) & 0xff);
                }
                break;
            }
            case kAsioInt32LSB: {
                // 65534, not 65536: full scale stays clear of the int32 ceiling.
                auto* o = static_cast<int32_t*>(dest);
                for (int i = 0; i < frames; ++i) {
                    // 32768.0 becomes 2147418112, which is 65535 below the int32 maximum, so the
                    // clamp acts only on samples beyond full scale.
                    int64_t v = saturate(clean(s[i]) * 65534.0, -2147483648.0, 2147483647.0);
                    if (Add) v = std::clamp<int64_t>(v + o[i], INT32_MIN, INT32_MAX);
                    o[i] = static_cast<int32_t>(v);
                }
                break;
            }
            case kAsioFloat32LSB: {
                auto* o = static_cast<float*>(dest);
                for (int i = 0; i < frames; ++i) {
                    // Full scale is 1.0 here: 24576 gives 0.75, and mixed with 0.5 already there
                    // the 1.25 is limited to 1.0.
                    double v = clean(s[i]) * (1.0 / 32768.0);
                    if (Add) v += o[i];
                    o[i] = static_cast<float>(std::clamp(v, -1.0, 1.0));
                }
                break;
            }
            default:
                return;
        }
    }
}

void ASIODevice::writeStereoToBuffer(void*, int frames, const StereoBlock& source, int leftChannel,
                                     int rightChannel) {
    writeChannels<false>(source, frames, leftChannel, rightChannel);
}

void ASIODevice::addStereoToBuffer(void*, int frames, const StereoBlock& source, int leftChannel,
                                   int rightChannel) {
    writeChannels<true>(source, frames, leftChannel, rightChannel);
}

// The reverse of writeChannels(), back to floats at the 16-bit scale. Inputs lead the tables, so a
// channel number is its own index, and the first input's type serves them all. A missing half
// buffer leaves that side of dest as it was.
void ASIODevice::readInputChannels(void*, int frames, const StereoBlock& dest, int leftChannel,
                                   int rightChannel) {
    if (leftChannel < 0 || rightChannel < 0 || leftChannel >= inputChannelCount ||
        rightChannel >= inputChannelCount || !dest.left || !dest.right)
        return;
    const int32_t type = channelInfos[0].type;
    const int h = currentHalf.load(std::memory_order_relaxed);
    float* outs[2] = {dest.left, dest.right};
    const int channels[2] = {leftChannel, rightChannel};
    for (int c = 0; c < 2; ++c) {
        const void* src = bufferInfos[channels[c]].buffers[h];
        if (!src) continue;
        float* o = outs[c];
        switch (type) {
            case kAsioInt16LSB: {
                const auto* in = static_cast<const int16_t*>(src);
                for (int i = 0; i < frames; ++i) o[i] = in[i];
                break;
            }
            case kAsioInt24LSB: {
                const auto* in = static_cast<const uint8_t*>(src);
                for (int i = 0; i < frames; ++i, in += 3) {
                    // Placing the three bytes at the top of a 32-bit word puts their sign bit
                    // where int32 has it, so no separate sign extension is needed: 80 E8 03
                    // becomes 0x03E88000, which divided by 65536 is 1000.5.
                    const auto v = static_cast<int32_t>((static_cast<uint32_t>(in[0]) << 8) |
                                                        (static_cast<uint32_t>(in[1]) << 16) |
                                                        (static_cast<uint32_t>(in[2]) << 24));
                    o[i] = static_cast<float>(v * (1.0 / 65536.0));
                }
                break;
            }
            case kAsioInt32LSB: {
                const auto* in = static_cast<const int32_t*>(src);
                for (int i = 0; i < frames; ++i) o[i] = static_cast<float>(in[i] * (1.0 / 65536.0));
                break;
            }
            case kAsioFloat32LSB: {
                const auto* in = static_cast<const float*>(src);
                for (int i = 0; i < frames; ++i) o[i] = in[i] * 32768.0f;
                break;
            }
            default:
                return;
        }
    }
}
