/*
 * Turns the audio settings into device objects, routes decks, buses, cue and inputs to them, and
 * opens, closes and re-routes them. openAudioDevices clears the old list, builds and opens the
 * outputs, sizes the sampler, then assigns the inputs through openRecordInput. An output that
 * opens reports its rate through setSampleRate, which passes it to decks and mixer; the inputs
 * request that rate, so they come last. The methods share audioDevices, which owns the devices,
 * and routing of a device that may be running changes under its lock.
 */
#include "audio_io/devices/SoundDevices.h"

#include <algorithm>
#include <cstring>

#include "audio_io/devices/ASIODevice.h"
#include "audio_io/devices/DirectSoundDevice.h"
#include "audio_io/devices/WASAPIDevice.h"
#include "audio_io/devices/WaveDevice.h"
#include "audio_io/recorder/RecordControl.h"
#include "audio_io/recorder/Recorder.h"
#include "common/Clock.h"
#include "common/LogHook.h"
#include "engine/CorvaneCore.h"
#include "engine/player/VinylControl.h"
#include "platform/audio/AlsaPcm.h"
#include "platform/audio/JackDriver.h"

namespace {

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

ChannelPair pairOf(const std::array<int, 2>& p) {
    return ChannelPair{p[0], p[1]};
}

}  // namespace

// Leaves *b untouched when it returns false. An empty name takes the first branch, so an empty
// setting still selects a back end, while "WaveIn" is refused here because it serves inputs only.
bool outputBackEndFor(const std::string& s, DeviceBackEnd* b) {
    if (s.empty() || startsWith(s, "WASAPI") || startsWith(s, "ALSA")) {
        *b = DeviceBackEnd::Wasapi;
    } else if (startsWith(s, "DirectSound") || startsWith(s, "PulseAudio")) {
        *b = DeviceBackEnd::DirectSound;
    } else if (startsWith(s, "ASIO") || startsWith(s, "JACK")) {
        *b = DeviceBackEnd::Asio;
    } else {
        return false;
    }
    return true;
}

bool inputBackEndFor(const std::string& s, DeviceBackEnd* b) {
    if (startsWith(s, "ASIO") || startsWith(s, "JACK")) {
        *b = DeviceBackEnd::Asio;
    } else if (startsWith(s, "WaveIn")) {
        *b = DeviceBackEnd::WaveIn;
    } else if (s.empty() || startsWith(s, "WASAPI") || startsWith(s, "ALSA")) {
        *b = DeviceBackEnd::Wasapi;
    } else {
        return false;
    }
    return true;
}

CorvaneAudioDevice* SoundDeviceFactory::create(DeviceBackEnd backEnd, const std::string& name,
                                               bool input, DeviceHost* host) {
    switch (backEnd) {
        case DeviceBackEnd::Wasapi:
            return new WASAPIDevice(name, host, input);
        case DeviceBackEnd::DirectSound:
            return new DirectSoundDevice(name, host);
        case DeviceBackEnd::Asio:
            return new ASIODevice(name, host, input);
        case DeviceBackEnd::WaveIn:
            return new WaveDevice(name, host);
    }
    return nullptr;
}

// A factory passed in is borrowed and must outlive every later call that opens devices; only the
// one made here is owned.
SoundDevices::SoundDevices(CorvaneCore& c, SoundDeviceFactory* factory)
    : core(c), clock(&getTimeMs), factory_(factory) {
    if (!factory_) {
        ownedFactory_ = std::make_unique<SoundDeviceFactory>();
        factory_ = ownedFactory_.get();
    }
}

SoundDevices::~SoundDevices() {
    closeAudioDevices(true);
}

CorvaneAudioDevice* SoundDevices::mainDevice() const {
    for (CorvaneAudioDevice* d : audioDevices)
        if (d->isMainDevice) return d;
    return nullptr;
}

// Two outcomes give null: known false means that no back end serves the name, known true that the
// factory returned nothing. The new device is not in audioDevices yet, so the caller has to add it
// or it is never closed and freed.
CorvaneAudioDevice* SoundDevices::createOutput(const std::string& name, bool* known) {
    DeviceBackEnd b{};
    *known = outputBackEndFor(name, &b);
    if (!*known) return nullptr;
    CorvaneAudioDevice* d = factory_->create(b, name, false, this);
    if (d && b == DeviceBackEnd::Wasapi) d->exclusiveMode = !core.preferSharedMode;
    return d;
}

CorvaneAudioDevice* SoundDevices::lastMatching(const std::string& name, bool needsInput,
                                               const CorvaneAudioDevice* except) const {
    for (auto it = audioDevices.rbegin(); it != audioDevices.rend(); ++it)
        if (*it != except && (!needsInput || (*it)->acceptsInput) && (*it)->matchesName(name))
            return *it;
    return nullptr;
}

void SoundDevices::openAudioDevices() {
    closeAudioDevices(true);
    const auto& names = core.outputDeviceNames;
    const auto& pairs = core.outputChannels;
    bool known = true;
    auto configure = [&](CorvaneAudioDevice* d) {
        d->setBufferSize(core.bufferSize);
        d->setRequestedSampleRate(static_cast<int>(core.preferredSampleRate));
    };

    if (core.useExternalMixer) {
        for (int j = 0; j < 4 && known; ++j) {
            if (pairs[j][0] >= 0) {
                // Decks that name the same device share one object, each with its own channel
                // pair, for example deck 0 on channels 0 and 1 and deck 1 on channels 2 and 3.
                CorvaneAudioDevice* d = lastMatching(names[j], false, nullptr);
                if (!d) {
                    d = createOutput(names[j], &known);
                    if (!d) break;
                    audioDevices.push_back(d);
                }
                d->isOutput = true;
                d->deckRouted[j] = true;
                configure(d);
                d->deckChannels[j] = pairOf(pairs[j]);
            } else {
                // Decks 2 and 3 follow decks 0 and 1.
                const int leader = j % 2;
                // Example: deck 3 without channels has leader 1, so it joins the device that plays
                // deck 1 and copies its pair. If deck 1 plays nowhere, the first device takes it.
                // Deck 0 without channels is skipped, since no device exists yet at that point.
                CorvaneAudioDevice* d = nullptr;
                for (CorvaneAudioDevice* x : audioDevices)
                    if (x->deckRouted[leader]) {
                        d = x;
                        break;
                    }
                if (!d && !audioDevices.empty()) d = audioDevices.front();
                if (!d) continue;
                d->deckRouted[j] = true;
                d->deckChannels[j] = d->deckChannels[leader];
            }
        }
    } else {
        CorvaneAudioDevice* mainDev = nullptr;
        if (pairs[0][0] >= 0) {
            mainDev = createOutput(names[0], &known);
            if (mainDev) {
                mainDev->isMainDevice = true;
                configure(mainDev);
                // Pair 1 belongs to the cue, so buses 0, 1 and 2 take pairs 0, 2 and 3.
                mainDev->busChannels[0] = pairOf(pairs[0]);
                mainDev->busChannels[1] = pairOf(pairs[2]);
                mainDev->busChannels[2] = pairOf(pairs[3]);
                for (bool& routed : mainDev->deckRouted) routed = true;
                audioDevices.push_back(mainDev);
            }
        }
        // Compares the names and only the first channel of each pair. With both names "ASIO X" and
        // both pairs starting at channel 0, the cue gets no channels of its own; the same setup on
        // a WASAPI or ALSA name still goes through the block below.
        const bool cueSharesMaster = pairs[1][0] == pairs[0][0] && names[1] == names[0] &&
                                     !startsWith(names[1], "WASAPI") &&
                                     !startsWith(names[1], "ALSA");
        if (known && pairs[1][0] >= 0 && !cueSharesMaster) {
            // If the cue names the main device, this finds it and the cue just gets channels
            // there. Otherwise a new device is made and linked to the main one, or becomes main
            // itself when there is no main output.
            CorvaneAudioDevice* d = lastMatching(names[1], false, nullptr);
            if (!d) {
                d = createOutput(names[1], &known);
                if (d) {
                    audioDevices.push_back(d);
                    if (mainDev) {
                        mainDev->setLinkedDevice(d);
                    } else {
                        d->isMainDevice = true;
                    }
                }
            }
            if (d) {
                d->isOutput = true;
                configure(d);
                d->cueChannels = pairOf(pairs[1]);
            }
        }
    }
    if (!known) {
        // A name no back end serves: the devices made so far stay closed, no inputs.
        logToSink("Sound devices: no back end for the output name; the devices stay closed");
        lastDeviceOpenTime = clock();
        return;
    }

    for (CorvaneAudioDevice* d : audioDevices) {
        openDevice(d);
        if (!d->isMainDevice || !recorder) continue;
        // The recorder takes frames at the rate it was made for: a device that now runs
        // at another rate would record at the wrong speed.
        if (recorderInputRate == d->sampleRate) {
            d->lock();
            d->recorder = recorder;
            d->unlock();
        } else {
            if (recording) recording->stopRecording();
            const std::string text =
                "The recording had to be stopped because the samplerate changed";
            if (showMessage) {
                showMessage(text, "Recording stopped");
            } else {
                logToSink(text);
            }
        }
    }
    prepareSampler();
    openRecordInput();
    lastDeviceOpenTime = clock();
}

void SoundDevices::openDevice(CorvaneAudioDevice* d) {
    // What alsa-lib and libjack said before belongs to other attempts.
    platform_audio::AlsaPcm::takeLibraryMessages();
    platform_audio::takeJackLibraryMessages();
    d->open();
    if (!d->openFailed) return;
    // One line for the device, however many PCMs its back end tried.
    const std::string detail = platform_audio::AlsaPcm::takeLibraryMessages();
    const std::string jackDetail = platform_audio::takeJackLibraryMessages();
    logToSink("Sound device \"" + d->getName() + "\": " + d->errorText +
              (detail.empty() ? "" : " (alsa-lib: " + detail + ")") +
              (jackDetail.empty() ? "" : " (libjack: " + jackDetail + ")"));
}

void SoundDevices::prepareSampler() {
    if (!core.sampler) return;
    // Sized now that every device knows its block, while no device mixes; with the decks
    // on their own devices the first running one renders the slots for all of them.
    int frames = 0;
    // Stays null with the internal mixer. The frame count is the largest block of the open
    // devices: 256 and 512 give 512, so either device's block fits.
    const void* owner = nullptr;
    for (CorvaneAudioDevice* d : audioDevices) {
        if (!d->isOpen()) continue;
        frames = std::max(frames, d->allocatedBlockSize);
        if (!owner && core.useExternalMixer && d->isOutput) owner = d;
    }
    lockAudioDevices();
    core.sampler->prepareOutputs(owner, frames);
    unlockAudioDevices();
}

// Works in stages: stop the recording, wait for restarts, close the devices, detach the sampler,
// then delete. Devices point at each other through links and input forwarding, so none of those
// kept is freed while another of them is still open.
void SoundDevices::closeAudioDevices(bool keepRecording) {
    if (!keepRecording && recording) recording->stopRecording();
    // A watchdog restart that still runs has its worker in the device: it gets its bound
    // to end, and a device whose restart outlives that is left to its worker, never
    // closed or freed here (its driver may still be inside it).
    std::vector<CorvaneAudioDevice*> kept;
    for (CorvaneAudioDevice* d : audioDevices) {
        // True means that no restart is left running. The waits follow one another, so two stuck
        // devices can take twice the bound.
        if (d->settleRestart(CorvaneAudioDevice::kRestartBoundMs)) {
            kept.push_back(d);
            continue;
        }
        d->abandonRestart();
        logToSink("Sound device \"" + d->getName() +
                  "\" is left behind: its restart has not ended, its driver or sound server "
                  "does not answer");
    }
    audioDevices.swap(kept);
    for (CorvaneAudioDevice* d : audioDevices) {
        d->close();
        d->logCycleTimes();
    }
    // The render owner is about to go.
    if (core.sampler) core.sampler->prepareOutputs(nullptr, 0);
    for (CorvaneAudioDevice* d : audioDevices) {
        // A recorder the device still holds stays with the main object.
        d->recorder = nullptr;
        delete d;
    }
    audioDevices.clear();
}

// Runs in two passes: the first finds which inputs are needed and by which decks, the second gives
// each needed input one device and detaches the others. Output devices may already be running, so
// their routing changes under the lock.
void SoundDevices::openRecordInput() {
    bool needed[4] = {};
    CorvanePlayer* timecodeDeck[4] = {};
    CorvanePlayer* recordDeck[4] = {};
    for (int i = 0; i < 4; ++i) {
        CorvanePlayer* deck = core.players[static_cast<size_t>(i)];
        if (!deck) return;
        const int k = deck->inputChannel;
        if ((deck->liveInput || deck->recordingDeck || deck->timecodeActive) && k >= 0 && k < 4) {
            needed[k] = true;
            // If two decks use the same input, the later one replaces the earlier: with decks 0
            // and 2 both on timecode from input 1, timecodeDeck[1] ends as deck 2.
            if (deck->timecodeActive) timecodeDeck[k] = deck;
            if (deck->recordingDeck) recordDeck[k] = deck;
        }
        // The recorded input is needed even when no deck uses it; an index of -1 matches none.
        if (recordInputIndex == i) needed[i] = true;
    }

    for (int k = 0; k < 4; ++k) {
        const std::string& name = core.inputDeviceNames[static_cast<size_t>(k)];
        CorvaneAudioDevice* d = lastMatching(name, true, nullptr);
        // The newest device other than d that plays deck k. If d is the only one playing that
        // deck, this stays null and nothing is forwarded.
        CorvaneAudioDevice* c = nullptr;
        for (auto it = audioDevices.rbegin(); it != audioDevices.rend() && !c; ++it)
            if (*it != d && (*it)->deckRouted[k]) c = *it;

        if (!needed[k]) {
            if (!d) continue;
            // The device stays open and may serve other inputs; only input k is detached, with
            // left at -1 marking it unused.
            d->lock();
            d->inputTimecodeDeck[k] = nullptr;
            d->inputRecordDeck[k] = nullptr;
            d->setInputForwardDevice(k, nullptr);
            d->inputChannels[k].left = -1;
            d->unlock();
            continue;
        }
        if (!d) {
            DeviceBackEnd b{};
            if (!inputBackEndFor(name, &b)) continue;
            d = factory_->create(b, name, true, this);
            if (!d) continue;
            if (b == DeviceBackEnd::Wasapi) d->exclusiveMode = true;
            audioDevices.push_back(d);
        }
        // One device carries input k: a device that had it before (its name matched
        // then) gives it up, so no input is captured twice or forwarded from two places.
        for (CorvaneAudioDevice* x : audioDevices) {
            if (x == d || (x->inputChannels[k].left < 0 && !x->inputForwardDevice[k])) continue;
            x->lock();
            x->inputTimecodeDeck[k] = nullptr;
            x->inputRecordDeck[k] = nullptr;
            x->setInputForwardDevice(k, nullptr);
            x->inputChannels[k].left = -1;
            if (x->recordInput == k) x->recordInput = -1;
            x->unlock();
        }
        d->lock();
        const bool becameInput = !d->acceptsInput;
        d->acceptsInput = true;
        d->inputChannels[k] = pairOf(core.inputChannels[static_cast<size_t>(k)]);
        d->inputTimecodeDeck[k] = timecodeDeck[k];
        d->inputRecordDeck[k] = recordDeck[k];
        // outputRate is what the outputs reported, or the initial 44100 before any report, so
        // capture is requested at the output's rate.
        d->setRequestedSampleRate(static_cast<int>(outputRate));
        if (k == recordInputIndex) {
            d->recorder = recorder;
            d->recordInput = k;
            d->setInputForwardDevice(k, nullptr);
        } else {
            // Another input of the same device leaves the recorded input in place.
            if (d->recordInput == k) d->recordInput = -1;
            if (c && c != d) {
                d->setInputForwardDevice(k, c);
                d->setBufferSize(c->getBlockSize());
            } else {
                d->setInputForwardDevice(k, nullptr);
            }
        }
        d->unlock();
        // A device that is already open keeps running and just uses the new routing. Opening waits
        // until after the unlock because it can take the lock itself, as VirtualDevice::open does.
        if ((d->isOutput && becameInput) || !d->isOpen()) {
            openDevice(d);
        }
        // Done after the open, since only then does d->sampleRate hold the rate the device runs
        // at, which may differ from the one requested.
        if (CorvanePlayer* deck = timecodeDeck[k]) {
            if (deck->tableDecoder) deck->tableDecoder->setSampleRate(d->sampleRate);
            if (deck->signalDecoder) deck->signalDecoder->setSampleRate(d->sampleRate);
        }
    }
}

// load is atomic, so it is read without the device's lock. The result is a sum, not an average:
// 0.3 and 0.4 give 0.7.
double SoundDevices::getAudioLoad() const {
    double sum = 0;
    for (CorvaneAudioDevice* d : audioDevices)
        if (d->isOpen()) sum += d->load.load();
    return sum;
}

// The list must not change until unlockAudioDevices runs, or the unlock would reach devices that
// were never locked and miss others.
void SoundDevices::lockAudioDevices() {
    for (CorvaneAudioDevice* d : audioDevices) d->lock();
}

void SoundDevices::unlockAudioDevices() {
    for (CorvaneAudioDevice* d : audioDevices) d->unlock();
}

void SoundDevices::pickUpReopenedDevices() {
    for (CorvaneAudioDevice* d : audioDevices)
        // Open again: its worker is through but for the last steps of the restart, which
        // take no time of their own but may wait for the processor on a busy machine; a
        // short wait would leave the rate from before to the recording.
        if (d->restarting() && d->isOpen()) d->settleRestart(CorvaneAudioDevice::kRestartBoundMs);
}

// With the internal mixer only the main device's report counts, and it goes to all four decks.
// With an external mixer a device sets just the decks it plays, and outputRate follows deck 0: a
// device with decks 1 and 3 reporting 48000 changes deckRates[1] and deckRates[3] and leaves
// outputRate as it was.
void SoundDevices::setSampleRate(CorvaneAudioDevice* device, double rate) {
    if (!core.useExternalMixer && !device->isMainDevice) return;
    for (int i = 0; i < 4; ++i) {
        if (core.useExternalMixer && !device->deckRouted[i]) continue;
        if (CorvanePlayer* deck = core.players[static_cast<size_t>(i)]) deck->setSampleRate(rate);
        deckRates[i] = rate;
        if (i == 0) outputRate = rate;
    }
    core.setMixerSampleRate(outputRate);
    // Components made from now on (a deck's next engine) start at the running rate.
    core.masterSampleRate = outputRate;
    rateReported = true;
}
