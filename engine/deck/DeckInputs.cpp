// Record, live-input and timecode decks: a deck that takes its sound from an input pair of
// the sound devices instead of a file.
#include <cmath>
#include <string>

#include "common/Files.h"
#include "common/Strings.h"
#include "dsp/EffectGroup.h"
#include "dsp/fft.h"
#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "engine/player/VinylControl.h"

namespace {

constexpr int kEmptySourceTaps = 13;
constexpr int kTablelessKind = 4;
// Decoder values the deck sets: the mode (0 absolute, 1 relative), the timecode kind, the
// smoothing mode, the minimum signal level and the latency.
constexpr int kDecoderMode = kVinylMode;
constexpr int kDecoderSmoothing = kVinylMethod;
constexpr int kDecoderLatency = kVinylCycleThreshold;
constexpr int kDecoderKind = kVinylKind;
constexpr int kDecoderSensitivity = kVinylMinHysteresis;
// Settings of the signal decoder.
constexpr int kSignalGeneration = kVinylMethod;
constexpr int kSignalThreshold = kVinylCodeB;
constexpr int kSignalCutoff = kVinylAnchor;
constexpr int kSignalBufferSize = kVinylBlockSize;
// Super relative mode waits this long before matching the record's speed.
constexpr double kSpeedMatchDelayMs = 700;

// An input deck has no markers of its own.
void clearRecords(CorvanePlayer& d) {
    // Run through editRecords, and only after closeSong has had its chance to write the old
    // track's markers into its tag.
    d.cuePoints.clear();
    d.loopSlots.clear();
    d.userBeatMarks.clear();
}

// Ties a timecode kind to its table file in the vinyl control folder. A kind without a row loads
// no table.
struct TimecodeTable {
    int kind;
    const char* file;
};
constexpr TimecodeTable kTimecodeTables[] = {
    {0, "finalscratch_binary.dat"},   {1, "virtualdj_binary.dat"}, {2, "ssl_binary.dat"},
    {6, "traktorscratch_binary.dat"}, {7, "ssl_binary_cd.dat"},
};

// A missing decoder is ignored, so setupVinylControl can send a value to both decoders without
// checking which of them exist.
void setDecoderValue(VinylControl* d, int id, double value) {
    if (d) d->setParameter(id, value);
}

double getDecoderValue(VinylControl* d, int id) {
    return d ? d->getParameter(id, 0) : 0;
}

// Gives an input a file path to hang its tag on. Channels count from 0 but names from 1, so
// "record" on channel 0 gives record1.ogg. Without a core the folder is empty.
std::string pseudoFile(const CorvaneCore* core, const char* stem, int channel) {
    const std::string folder = core ? core->inputTagFolder : std::string();
    return joinPath(folder, std::string(stem) + intToText(channel + 1) + ".ogg");
}

}  // namespace

void CorvanePlayer::openRecordDeck(int channel) {
    // The button is the DJ's newest press: a load still running would put its track back
    // over the recording, or free the buffer this hands the engine.
    const LoadTurn turn(*this, Waiting::Drop);
    CorvaneCore* core = getCore();
    // The old track is closed while its engine and tag are still in place, since closeSong reads
    // both.
    if (getTag()) closeSong();

    // If the whole-track engine is already there, the switch to it is made with the audio devices
    // locked, so they cannot run while the deck changes engines. Otherwise useEngine is called
    // without the lock.
    Player* engine = getEngineOfKind(kEngineWholeTrack);
    if (engine && core) {
        core->lockAudioDevices();
        engine = useEngine(kEngineWholeTrack);
        core->unlockAudioDevices();
    } else {
        engine = useEngine(kEngineWholeTrack);
    }
    if (!engine) return;
    engine->open("", kEmptySourceTaps, 0, 0);

    const double rate = getOwner()->getMasterSampleRate();
    // The count is in samples, two per frame: at 44100 Hz each second needs 88200. A buffer that
    // is already large enough is used again.
    const int samples = static_cast<int>(rate * kRecordDeckSeconds * 2);
    if (!getPcmBuffer() || getPcmCapacity() < samples) allocatePcmBuffer(samples);
    if (!getPcmBuffer()) {
        getOwner()->log("Error: Unable to allocate memory!");
        return;
    }
    // The capacity counts samples but the engine is given bytes, hence the factor.
    engine->setBuffer(getPcmBuffer(), uint32_t(getPcmCapacity()) * sizeof(int16_t));

    // The whole buffer is the recording's room: two samples per stereo frame.
    engine->setProperty(kPropLength, getPcmCapacity() / 2, 0);
    // The length above is only the room available; nothing has been recorded into it yet.
    engine->setProperty(kPropDecodedFrames, 0, 0);
    engine->setProperty(kPropOutputRate, rate, 0);
    // The input arrives at the rate the devices run at; the mixer step does not change it.
    engine->setProperty(kPropSourceRate, rate, 0);
    const DeckSettings settings = getOwner()->getDeckSettings();
    engine->setProperty(kPropOverviewBands, settings.waveformOverviewColored ? 1 : 0, 0);
    engine->setProperty(kPropWaveformBands, settings.waveformColored ? 1 : 0, 0);
    // With a count of 0 or less the engine keeps its own.
    if (settings.waveformPointCount > 0)
        engine->setProperty(kPropWaveformPointCount, settings.waveformPointCount, 0);

    cuePoint = 0;
    editRecords(clearRecords);
    startFound = false;
    endFound = false;

    setTag(getOwner()->getTag(pseudoFile(core, "record", channel), true));
    bpmLockLevel = 0;
    inputChannel = channel;
    recordingDeck = true;
    if (core) core->openRecordInput();
    trackLoaded = true;
}

// Works as a toggle: the same channel pressed again while live switches the input off, and any
// other press makes this deck live on that channel.
void CorvanePlayer::openInputDeck(int channel) {
    // As for the record button.
    const LoadTurn turn(*this, Waiting::Drop);
    CorvaneCore* core = getCore();
    if (channel == inputChannel && liveInput) {
        liveInput = false;
        trackLoaded = false;
    } else {
        // closeSong clears liveInput and recordingDeck, so the new values must be set after it.
        if (getTag()) closeSong();
        inputChannel = channel;
        liveInput = true;
        recordingDeck = false;
        // An engine the deck already has is kept, whatever its kind.
        if (!getEngine()) {
            if (getEngineOfKind(kEngineWholeTrack) && core) {
                core->lockAudioDevices();
                useEngine(kEngineWholeTrack);
                core->unlockAudioDevices();
            } else {
                useEngine(kEngineWholeTrack);
            }
        }
        const double rate = getOwner()->getMasterSampleRate();
        // Made on the first use and kept for later inputs; resetting framesReceived starts the
        // count again.
        if (!liveTrackData)
            liveTrackData = std::make_unique<TrackData>(rate, rate * kLiveTrackSeconds, nullptr);
        framesReceived = 0;
        cuePoint = 0;
        editRecords(clearRecords);
        setTag(getOwner()->getTag(pseudoFile(core, "input", channel), true));
        bpmLockLevel = 0;
        // The input's tempo can only come from the chain's analyser: it listens from now on.
        if (mainEffects) {
            // Enabling the analyser here also matters to computeSpectrum, which switches beat
            // detection off only when it finds the analyser disabled.
            mainEffects->setEnabled(EffectGroup::kAnalyser, 1);
            mainEffects->getFft()->setParameter(4, 1);
        }
        trackLoaded = true;
    }
    // Both branches end here, so the devices follow the deck whether its input went on or off.
    if (core) core->openRecordInput();
}

// Switches timecode control on or off. It can be called again while on: existing decoders are kept
// and get the current settings once more.
void CorvanePlayer::setupVinylControl(bool on, int channel) {
    CorvaneCore* core = getCore();
    if (!on) {
        // Only a deck that was really under timecode syncs, so a second switch-off does nothing
        // here. The tempos must lie within 1%: 128 against 127 is a ratio of 1.008 and syncs, 130
        // against 128 is 1.016 and does not. A tempo of 0 is ruled out before the division.
        if (timecodeActive && core && core->vcCorrectPitchOnDisable) {
            CorvanePlayer* other = core->players[getIndex() == 0 ? 1 : 0];
            const double mine = getBpm(true, true);
            if (other && other != this && mine > 0 &&
                std::fabs(other->getBpm(true, true) / mine - 1) <= 0.01)
                syncToDeck(other, false, false, 4);
        }
        inputChannel = channel;
        timecodeActive = false;
        if (core) core->openRecordInput();
        return;
    }

    // False means the decoders must end up in relative mode. A new decoder takes this from
    // relativeMode, an existing one from the mode it is in now. It is read first because the steps
    // below may set the mode to absolute.
    bool keepMode = true;
    if (!tableDecoder) {
        tableDecoder = core ? core->createTableDecoder(getSampleRate()) : nullptr;
        setDecoderValue(tableDecoder, kDecoderMode, 1);
        keepMode = !relativeMode;
        setDecoderValue(tableDecoder, kDecoderKind, timecodeKind);
    } else if (getDecoderValue(tableDecoder, kDecoderMode) > 0.5) {
        keepMode = false;
    }

    if (core) {
        // Absolute mode needs a table. If the file is missing, the decoder stays in the mode it
        // had, which is relative for a new one.
        for (const TimecodeTable& t : kTimecodeTables) {
            if (t.kind != timecodeKind) continue;
            const std::string path = joinPath(core->vinylControlFolder, t.file);
            if (!fileExists(path)) continue;
            core->loadTimecodeTable(t.kind, path);
            setDecoderValue(tableDecoder, kDecoderMode, 0);
        }
    }
    // This kind has no row in the table list, so it goes to absolute mode without a file.
    if (timecodeKind == kTablelessKind) setDecoderValue(tableDecoder, kDecoderMode, 0);

    // The decoder is made on first use and kept, but its settings are sent on every call, so
    // changed options take effect.
    if (timecodeKind == kTimecodeKindSignal) {
        if (!signalDecoder && core) signalDecoder = core->createSignalDecoder(getSampleRate());
        setDecoderValue(signalDecoder, kSignalGeneration, recordGeneration);
        setDecoderValue(signalDecoder, kDecoderMode, 0);
        if (core) {
            setDecoderValue(signalDecoder, kSignalBufferSize, core->vcMpBufferSize);
            setDecoderValue(signalDecoder, kSignalCutoff, core->vcMpCutoff);
            setDecoderValue(signalDecoder, kSignalThreshold, core->vcMpThreshold);
        }
    }

    // This has to follow the blocks above, which may just have set absolute mode.
    if (!keepMode) {
        setDecoderValue(tableDecoder, kDecoderMode, 1);
        setDecoderValue(signalDecoder, kDecoderMode, 1);
    }

    // The setters store the value and pass it on, so a decoder made above receives the remembered
    // settings. They reach only the decoder of the current timecodeKind; the pitch variance goes
    // to the engine instead.
    setVinylGain(timecodeGain);
    setVinylPitchVariance(pitchVariance);
    setVinylSpeedMultiplier(speedMultiplier);
    setVinylLeadIn(timecodeLeadIn);
    if (core) setDecoderValue(tableDecoder, kDecoderSmoothing, core->vcSmoothingMode);

    if (timecodeKind != kTimecodeKindSignal && core) {
        double sensitivity = core->vcMinSensitivity;
        // A setting of 10 or less leaves the choice to the gain: a gain of 12 gives 100, a gain of
        // 5 gives 350. A setting of 40 is used as it is.
        if (sensitivity <= 10) sensitivity = timecodeGain > 10 ? 100 : 350;
        setDecoderValue(tableDecoder, kDecoderSensitivity, sensitivity);
        setDecoderValue(tableDecoder, kDecoderLatency, core->vcLatency);
    }

    if (Player* engine = getEngine()) {
        // The hold applies only to a deck that is already playing; a stopped deck has it cleared
        // and gets no new speedMatchTime.
        const bool hold = superRelative && engine->getProperty(kPropPlaying, 0) > 0.5;
        engine->setSuperRelativeHold(hold);
        if (hold) speedMatchTime = clockMs() + kSpeedMatchDelayMs;
    }

    // Channel and flag are set before the input is reopened, so it opens for the deck's new state.
    inputChannel = channel;
    timecodeActive = true;
    if (core) core->openRecordInput();
}
