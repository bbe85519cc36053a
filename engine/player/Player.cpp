/*
 * Holds a track's decoded 16-bit PCM in a buffer its owner supplies, together with the state that
 * rendering, loading and analysis share. open() resets that state, opens the source and prepares
 * the resamplers and analysers; setBuffer() then hands over the memory, marks the engine loadable
 * and wakes the loading thread. Appended samples are written first and counted in decodedFrames
 * afterwards with release, so a reader that acquires the count finds finished frames below it.
 * Where both locks are needed, the render lock is taken before the decoder lock. getProperty() and
 * setProperty() are the numbered interface to all this, and some ids do work or restart the
 * analysis.
 */
#include "engine/player/Player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/Clock.h"
#include "dsp/GainAnalysis.h"
#include "dsp/bpm_detection.h"
#include "dsp/fft.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLoading.h"

namespace {
// The loading thread reads these without a lock; constructors and destructors change
// them with the thread stopped.
std::atomic<Player*> engineTable[Player::kEngineSlots];
// Live engines: the first one clears the table, the last one to go stops the loading thread.
std::atomic<int> engineCount{0};
// One flag for the whole process, although it is set through the property of a single engine.
std::atomic<bool> adaptiveLoadingOff{false};

constexpr double kAnalyserStartRate = 44100;
// A float read of the decoder may write this many samples.
constexpr int kFloatBlock = 4096;
// Repeat sections are looked for in this much of the track, in ms.
constexpr double kRepeatSectionSpan = 180000;

// A double as a whole frame number; values no buffer can reach become -1.
int64_t toFrame(double x) {
    // Written as a negated range so that NaN fails it too and gives -1. Inside the range the cast
    // cuts toward zero: 1000.7 becomes 1000, and -0.5 becomes frame 0, not -1.
    if (!(x > -9e15 && x < 9e15)) return -1;
    return static_cast<int64_t>(x);
}

// Saturates instead of wrapping: NaN, zero and negatives give 0, and 5e9 gives 4294967295. A plain
// cast of such values would be undefined.
uint32_t toUint32(double x) {
    if (!(x > 0)) return 0;
    if (x >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(x);
}
}  // namespace

// Gives null for a slot outside the table as well as for an empty one, so callers can walk all
// slots with a single test.
Player* Player::getEngine(int slot) {
    if (slot < 0 || slot >= kEngineSlots) return nullptr;
    return engineTable[slot].load(std::memory_order_acquire);
}

int Player::getEngineCount() {
    return engineCount.load();
}

bool Player::isAdaptiveLoadingOff() {
    return adaptiveLoadingOff.load();
}

// A null source is replaced by the audio decoder's, so decoder is set from the start; tests pass
// their own.
Player::Player(std::unique_ptr<PcmSource> source)
    : decoder(source ? std::move(source) : makeDecoderSource()),
      resamplerBase(std::make_unique<Resample>()),
      resamplerSmall(std::make_unique<Resample>()),
      resamplerLarge(std::make_unique<Resample>()),
      speedRamp(std::make_unique<VolumeRamp>(44100)),
      analyser(std::make_unique<fft>(kAnalyserStartRate)),
      trackData(std::make_unique<TrackData>(44100, 0, this)) {
    analyser->getBpmDetection()->setTrackData(trackData.get());
    activeResampler.store(resamplerBase.get());
    speedRamp->setTarget(1);
    // fetch_add returns the count before the addition, so 0 means no other engine is alive and the
    // table can be cleared.
    if (engineCount.fetch_add(1) == 0)
        for (auto& e : engineTable) e.store(nullptr);
    // Claims the first empty slot. The compare-exchange lets two engines built at once end up in
    // different slots. When none is free the engine is left out of the table and getEngine()
    // cannot return it.
    for (int i = 0; i < kEngineSlots; ++i) {
        Player* expected = nullptr;
        if (engineTable[i].compare_exchange_strong(expected, this)) {
            engineSlot = i;
            break;
        }
    }
    // An empty name opens no decoder but still leaves a valid state: 44100 Hz, two channels, one
    // frame long, and marked open.
    open("", 0, 0, 0);
    startTrackLoading();
}

Player::~Player() {
    // Leaves the table before anything is torn down, so the loading thread cannot pick this engine
    // up again. The subclass part is already destroyed here, so the close() that follows is
    // Player's own.
    retireFromLoading();
    close();
    if (engineCount.fetch_sub(1) == 1) stopTrackLoading();
}

void Player::retireFromLoading() {
    // The slot is -1 after the first call, so a subclass destructor can retire the engine early
    // and ~Player() can call this again without effect.
    if (engineSlot < 0) return;
    TrackLoadingHold hold;
    loadable.store(false);
    engineTable[engineSlot].store(nullptr);
    engineSlot = -1;
}

double Player::measureDecodeRatio(double window) {
    // A new ratio is taken only after more than `window` frames were rendered; until then the last
    // one is returned. With a window of 44100, 50000 rendered and 60000 decoded frames give 1.2.
    // Both counters then restart, so each ratio covers its own stretch.
    if (renderedCount > window) {
        decodeRatio = decodedCount / renderedCount;
        renderedCount = 0;
        decodedCount = 0;
    }
    return decodeRatio;
}

// Calibration sums and the pitch tolerance are left alone here; they belong to the setup rather
// than to one track.
void Player::resetTimecodeFields() {
    timecodePositionMs = 0;
    offsetDrift = 0;
    smoothedSpeed = 0;
    speedSampleCount = 0;
    speedSampleTimer = 0;
    historyIndex = 0;
    historyTimer = 0;
    noCycleCount = 0;
    samplesSincePosition = 0;
    lostCount = 0;
    resyncPending = true;
}

// Expects close() to have finished and both locks to be held, as open() arranges, because it
// rewrites fields the other threads read.
void Player::resetOpenFields() {
    decoderReady = false;
    decoderOpen = false;
    sourceEnded = false;
    emptyReads = 0;
    streamComplete = false;
    loaderBusy.store(false);
    closing.store(false);
    pendingReseek = 0;
    mode = 0;
    // The owner's buffer is forgotten on each open, so setBuffer() must follow open(). Until then
    // getSample() returns 0 and appendPcm() drops what it is given.
    buffer = nullptr;
    capacityFrames = 0;
    position = 0;
    readHead = 0;
    touchShadow = 0;
    nextSplice = 0;
    pendingSeek = -1;
    // NaN stands for no handed seek, since 0 is a valid target; the position property tests for it
    // with isnan.
    handedSeek.store(std::numeric_limits<double>::quiet_NaN());
    dropStagedPcm();
    decodedFrames.store(0, std::memory_order_release);
    speed = 1;
    pitch = 1;
    rampStart = 1;
    targetPitch = 1;
    rampLength = 0;
    rampDone = 0;
    sourceRate = 44100;
    monoBuffer = false;
    sourceMono = false;
    repeatAtEnd = false;
    stopFadeFrames = 0;
    startFadeFrames = 0;
    wrapFadeFrames = 0;
    fadeFrom = 0;
    fadeFromLevel = 1;
    crossfadeLeft = 0;
    crossfadeLength = kCrossfadeFrames;
    loopIn = -1;
    loopOut = -1;
    loopActive = false;
    shadowIn = -1;
    shadowOut = -1;
    rollLength = -1;
    analysisPosition = 0;
    gainPosition = 0;
    gainAnalysisOn = true;
    gainAnalysisDone = false;
    titleGain = 0;
    titleGainValid.store(false);
    renderedCount = 0;
    decodedCount = 0;
    resetTimecodeFields();
}

// Returns the decoder's code and also keeps it in openError. After a failure the track counts as
// one frame at 44100 Hz and decoderReady stays false from the reset before.
int Player::openSource(const std::string& name, int decoderFlag, bool streaming) {
    int result = 0;
    if (!name.empty()) {
        result = decoder->open(name, decoderFlag > 0);
        openError = result;
        if (result != 0) {
            sourceRate = 44100;
            lengthFrames = 1;
        } else {
            sourceRate = decoder->getSampleRate();
            // At least one frame, even when the decoder reports 0, so the length is never zero for
            // the code that compares with it.
            lengthFrames = std::max<uint32_t>(1, decoder->getLength());
            sourceMono = decoder->getChannels() == 1;
            // A stream follows the source's layout, while a track held whole also obeys forceMono.
            // A six-channel source gives two channels in both cases, unless forceMono makes the
            // whole track mono.
            if (streaming) {
                monoBuffer = sourceMono.get();
                channels = sourceMono ? 1 : 2;
            } else {
                monoBuffer = sourceMono || forceMono;
                channels = monoBuffer ? 1 : std::clamp(decoder->getChannels(), 1, 2);
            }
            decoderReady = true;
            decoderOpen = true;
            trackData->reset(sourceRate, lengthFrames);
        }
    } else {
        openError = 0;
        channels = 2;
        sourceRate = 44100;
        lengthFrames = 1;
        trackData->reset(44100, 1);
    }
    return result;
}

void Player::prepareAnalysis(int taps, bool rebind) {
    waveformPosition = 0;
    setSpeed(pitch, 0);
    if (taps > 0) {
        // The other two tables are sized from the base one: 16 taps give 12 for the small and 24
        // for the large. With taps at 0 the tables built earlier stay in use.
        resamplerBase->buildTable(taps);
        resamplerSmall->buildTable(taps * 3 / 4);
        resamplerLarge->buildTable(taps * 3 / 2);
    }
    if (rebind) bindResamplers();
    analyser->setParameter(3, sourceRate);
    analyser->setParameter(1, 2);
    analyser->reset();
    // A weak tempo turned the detector's other options on for a second pass over the last
    // track; a new track starts from the usual ones, so its tempo does not depend on what
    // was loaded before it.
    if (bpm_detection* d = analyser->getBpmDetection()) {
        d->setParameter(5, 1);
        d->setParameter(6, 0);
    }
    // Built anew for each track because it takes the sample rate when constructed.
    gainAnalysis = std::make_shared<GainAnalysis>(sourceRate);
    loudnessJob.reset();
    analysisPosition = 0;
    gainPosition = 0;
    // Counts every restart asked for so far as done: the analysis begins at frame 0 anyway, and a
    // request left from the previous track would only throw away fresh work.
    restartsDone.store(restartsAsked.load());
}

// Only raises a counter, so property setters do not touch the analysers themselves. A request is
// open while restartsAsked differs from restartsDone.
void Player::requestAnalysisRestart() {
    restartsAsked.fetch_add(1);
}

// Starts the analysis over on the same track: the decoded audio and decodedFrames stay. The title
// gain reads as 0 until a new result is in, and the curves are cleared because their positions go
// back to 0.
void Player::restartAnalysis() {
    analyser->reset();
    gainAnalysis = std::make_shared<GainAnalysis>(sourceRate);
    loudnessJob.reset();
    gainAnalysisDone = false;
    titleGainValid.store(false);
    analysisPosition = 0;
    gainPosition = 0;
    waveformPosition = 0;
    trackData->clearCurves();
}

int Player::open(const std::string& name, int taps, int option, int decoderFlag) {
    assertNotAudioThread("Player::open opens files and allocates");
    // close() takes the render lock again while it is held here, so the lock has to be recursive.
    ScopedLock render(renderLock);
    // Must come before the reset: it waits for the loading thread to leave the engine and shuts
    // the old decoder, which resetOpenFields() would otherwise mark as gone.
    close();
    ScopedLock decoding(decoderLock);
    resetOpenFields();
    decoderOption = option;
    const int result = openSource(name, decoderFlag, false);
    prepareAnalysis(taps, taps > 0);
    // An open without a name counts as open too, which lets appendPcm() accept frames from another
    // thread. A failed open does not, so close() will skip the decoder.
    if (name.empty() || result == 0) trackOpen.store(true);
    // Negative whatever sign the decoder's code has, so callers can tell it from a size.
    if (!name.empty() && result != 0) return -std::abs(result);
    // The bytes the owner needs for the whole track. The frame count is capped at 536870911, so
    // that four bytes a frame (2147483644) still fit in an int.
    return channels * bytesPerSample *
           static_cast<int>(std::min<uint32_t>(lengthFrames, INT32_MAX / 4));
}

void Player::close() {
    assertNotAudioThread("Player::close waits for the loading thread");
    // This side sets closing and then reads loaderBusy; the loading thread does the reverse. At
    // least one of them therefore sees the other, and the wait below cannot miss a fill step that
    // is just starting.
    closing.store(true);  // seq_cst: pairs with the loading thread's loaderBusy then closing
    while (loaderBusy.load()) sleepMs(1);
    // Makes a second close() skip the decoder.
    if (trackOpen.load()) {
        ScopedLock render(renderLock);
        ScopedLock decoding(decoderLock);
        closeDecoder();
        trackOpen.store(false);
    }
    // Lowered only after the decoder is shut, otherwise the loading thread could start on a
    // decoder that is being closed.
    closing.store(false);
    mode = 0;
    attachment.reset();
}

// The samples are used in place and not copied, so the memory has to stay valid until the engine
// is closed or given another buffer.
void Player::setBuffer(int16_t* samples, uint32_t bytes) {
    {
        ScopedLock render(renderLock);
        ScopedLock decoding(decoderLock);
        buffer = samples;
        // Depends on the channel count that open() settled: 400000 bytes are 100000 stereo frames
        // or 200000 mono ones. A null buffer gets capacity 0.
        capacityFrames = samples ? bytes / (channels * 2) : 0;
        bindResamplers();
        if (samples) loadable.store(true, std::memory_order_release);
    }
    // Woken once the locks are free: woken inside them, the loading thread would find the
    // decoder lock busy, take the engine for idle and sleep its longest wait before the
    // first block is decoded.
    if (samples) wakeTrackLoading();
}

void Player::setMonoSource(int channelCount) {
    monoBuffer = channelCount == 1;
    sourceMono = channelCount == 1;
}

// The track may be longer than the buffer or the buffer longer than the track; writers stop at the
// smaller of the two.
uint32_t Player::bufferLimit() const {
    return std::min<uint32_t>(capacityFrames, lengthFrames);
}

// Has to run again after the buffer, the length or the decoded count changes, because the count is
// handed over as a plain number. All three resamplers are bound, so chooseResampler() can switch
// between them without another bind.
void Player::bindResamplers() {
    // The readable limit never passes the buffer's capacity, whatever decodedFrames says.
    const uint32_t decoded =
        std::min(decodedFrames.load(std::memory_order_acquire), capacityFrames);
    const int stride = channels == 1 ? 1 : 2;
    resamplerBase->bind(lengthFrames, decoded, buffer, stride);
    resamplerSmall->bind(lengthFrames, decoded, buffer, stride);
    resamplerLarge->bind(lengthFrames, decoded, buffer, stride);
    chooseResampler();
}

// A choice above 75 takes the small table at any speed. Below 30 the large one is taken, but only
// when the speed is more than 20 percent off normal: choice 20 gives large at 1.5 and base at 1.1.
// Everything else uses the base table.
void Player::chooseResampler() {
    Resample* r = resamplerBase.get();
    const double s = speed;
    if (resamplerChoice > 75)
        r = resamplerSmall.get();
    else if (resamplerChoice < 30 && (s < 0.8 || s > 1.2))
        r = resamplerLarge.get();
    activeResampler.store(r);
}

int Player::getSample(int64_t frame, int channel) const {
    if (!buffer || frame < 0) return 0;
    const uint64_t f = static_cast<uint64_t>(frame);
    // The acquire pairs with the release in appendPcm(), so a frame below the count is fully
    // written. Frames past the length, the decoded part or the capacity read as silence.
    if (f >= lengthFrames || f >= decodedFrames.load(std::memory_order_acquire) ||
        f >= capacityFrames)
        return 0;
    if (channels == 1) return buffer[f];
    // The mask keeps odd channel numbers on the right and even ones on the left, so no channel
    // number reads outside the frame.
    return buffer[f * 2 + (channel & 1)];
}

// Takes a byte count and returns frames. Folding in place works because the write index never
// passes the read index.
int Player::foldToBuffer(int16_t* pcm, int got) {
    const int sourceChannels = std::max(1, decoder->getChannels());
    // A six-channel frame is 12 bytes, so 12288 bytes are 1024 frames.
    const int frames = got / (2 * sourceChannels);
    if (monoBuffer && sourceChannels > 1) {
        // Keep only the left channel: a mono buffer of a stereo source plays its left side.
        for (int i = 0; i < frames; ++i) pcm[i] = pcm[i * sourceChannels];
    } else if (sourceChannels > 2) {
        // Keeps the first two channels: for six channels, frame 10 is read from samples 60 and 61
        // and written to 20 and 21.
        for (int i = 0; i < frames; ++i) {
            pcm[i * 2] = pcm[i * sourceChannels];
            pcm[i * 2 + 1] = pcm[i * sourceChannels + 1];
        }
    }
    return frames;
}

// Returns bytes of whole frames in the buffer's layout, or 0 when nothing came. The end of the
// source is told apart from an empty read only by sourceEnded.
int Player::decodePcm16(int16_t* out, int bytes) {
    if (!decoder || bytes <= 0) return 0;
    const int outChannels = monoBuffer ? 1 : std::clamp(decoder->getChannels(), 1, 2);
    // Staged samples are used up before the decoder is read again, which keeps the frames in order
    // and the staging area free to overwrite.
    if (stagedAt >= stagedEnd) {
        const int room = decoder->readRoom(bytes);
        if (room <= bytes) {
            const int got = decoder->read(reinterpret_cast<uint8_t*>(out), bytes);
            if (got < 0) sourceEnded = true;
            if (got <= 0) return 0;
            const int frames = foldToBuffer(out, got);
            decodedCount += frames;
            return frames * outChannels * 2;
        }
        // Some back ends deliver a fixed block whatever is asked for (a multichannel WAV
        // reads 1024 frames of every channel): take it whole and hand it out in pieces,
        // so that no read writes past the caller's room and none is refused for it.
        const size_t samples = (static_cast<size_t>(room) + 1) / 2;
        if (stagedPcm.size() < samples) stagedPcm.resize(samples);
        const int got = decoder->read(reinterpret_cast<uint8_t*>(stagedPcm.data()), room);
        if (got < 0) sourceEnded = true;
        if (got <= 0) return 0;
        stagedAt = 0;
        // Counted in samples after folding. A six-channel block of 1024 frames leaves 2048 stereo
        // samples, and requests of 1600 bytes then receive 800, 800 and 448 of them.
        stagedEnd = static_cast<size_t>(foldToBuffer(stagedPcm.data(), got)) * outChannels;
    }
    // Rounds the room down to whole frames: 10 bytes hold two stereo frames, so 4 samples are
    // copied and 2 bytes stay unused.
    const size_t fits = static_cast<size_t>(bytes / (2 * outChannels)) * outChannels;
    const size_t n = std::min(fits, stagedEnd - stagedAt);
    std::memcpy(out, stagedPcm.data() + stagedAt, n * sizeof(int16_t));
    stagedAt += n;
    decodedCount += static_cast<double>(n / outChannels);
    return static_cast<int>(n * sizeof(int16_t));
}

int Player::decodeFloat(float* out, int bytes) {
    // readFloat() is not told the size of the buffer, so anything below 4096 floats (16384 bytes)
    // is refused before it can be overrun.
    if (!decoder || bytes < kFloatBlock * static_cast<int>(sizeof(float))) return 0;
    int got = decoder->readFloat(out);
    if (got <= 0) return 0;
    const int sourceChannels = std::max(1, decoder->getChannels());
    const int samples = got / static_cast<int>(sizeof(float));
    const int frames = samples / sourceChannels;
    if (monoBuffer && sourceChannels > 1) {
        for (int i = 0; i < frames; ++i) out[i] = out[i * sourceChannels];
        return frames * static_cast<int>(sizeof(float));
    }
    // Unless folded to mono, the block keeps all the source's channels, while decodePcm16() cuts
    // them to two.
    return got;
}

// Expects frames in the buffer's own layout, one or two samples each. A block larger than the
// whole buffer is dropped, as is anything that arrives while the engine is closing or not open.
void Player::appendPcm(const int16_t* frames, uint32_t count) {
    if (!buffer || count > capacityFrames || closing.load() || !trackOpen.load()) return;
    const uint32_t start = decodedFrames.load(std::memory_order_relaxed);
    const uint32_t limit = bufferLimit();
    if (start >= limit) return;
    // Only the part that fits is kept: with a limit of 1000 and 900 frames present, 100 of 300 are
    // copied.
    count = std::min(count, limit - start);
    std::memcpy(buffer + static_cast<size_t>(start) * channels, frames,
                static_cast<size_t>(count) * channels * sizeof(int16_t));
    // Published after the copy; the other way round a reader could be led to frames not yet
    // written.
    decodedFrames.store(start + count, std::memory_order_release);
    bindResamplers();
}

// Takes interleaved stereo and never waits for the decoder lock. When the lock is busy the block
// goes to a backlog, which is changed without the lock, so one thread has to make these calls.
void Player::appendLivePcm(const int16_t* frames, uint32_t count) {
    // 192000 frames, two seconds at 96 kHz. A block that would pass this is dropped whole, which
    // bounds the memory used while the lock stays busy.
    constexpr size_t kBacklogFrames = 2 * 96000;
    ScopedTryLock decoding(decoderLock);
    if (!decoding.owns()) {
        if (liveBacklog.size() / 2 + count <= kBacklogFrames)
            liveBacklog.insert(liveBacklog.end(), frames, frames + size_t(count) * 2);
        return;
    }
    // Frame by frame: a mono buffer keeps the left channel.
    for (size_t i = 0; i + 1 < liveBacklog.size(); i += 2) appendPcm(liveBacklog.data() + i, 1);
    liveBacklog.clear();
    for (uint32_t i = 0; i < count; ++i) appendPcm(frames + size_t(i) * 2, 1);
}

// Mixes stereo frames into the decoded track itself, so they are heard again whenever that part is
// replayed. It needs a whole stereo track that is not stopped.
void Player::mixInPcm(const int16_t* frames, uint32_t count) {
    // The loading thread reads the decoded part for its analysis under this lock.
    ScopedLock decoding(decoderLock);
    if (!buffer || count > capacityFrames || closing.load() || !trackOpen.load()) return;
    if (position < 2 || isStreaming() || mode == 0) return;
    if (channels != 2) return;
    // Starts two frames behind the play position as seen in the direction of play: from 1000.7
    // that is frame 998 forward and 1002 in reverse. The frames are laid out upward in both cases.
    const int64_t base = toFrame(position) + (forwardDirection ? -2 : 2);
    const int64_t limit = bufferLimit();
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t f = base + i;
        if (f < 0 || f >= limit) continue;
        for (int c = 0; c < 2; ++c) {
            int sum = buffer[f * 2 + c] + frames[i * 2 + c];
            // Summed as int and then limited, so 30000 plus 10000 gives 32767 instead of wrapping
            // to a negative sample.
            buffer[f * 2 + c] = static_cast<int16_t>(std::clamp(sum, -32767, 32767));
        }
    }
    bindResamplers();
}

double Player::getBpmDetectionValue(int id) {
    return analyser->getBpmDetection()->getParameter(id);
}

double Player::getProperty(int id, double index) {
    TrackData& td = *trackData;
    // A negative or unusable index becomes UINT32_MAX in the unsigned copy, which then fails the
    // range checks below instead of reading point 0.
    const int64_t i = toFrame(index);
    const uint32_t ui =
        i < 0 ? UINT32_MAX : static_cast<uint32_t>(std::min<int64_t>(i, UINT32_MAX));
    switch (id) {
        case kPropPlaying:
            return mode == 1 && stopFadeFrames <= 0 ? 1 : 0;
        // A seek that is still waiting is reported first, so a caller sees its target at once.
        // With keylock on, the read head is what counts, except in modes 2 and 3, which report the
        // play position.
        case kPropPosition: {
            const double handed = handedSeek.load(std::memory_order_acquire);
            if (!std::isnan(handed)) return handed;
            const double pending = pendingSeek;
            if (pending > 0) return pending;
            if (keylockRate >= 0.099 && mode != 2 && mode != 3) return readHead;
            return position;
        }
        case kPropLength:
            return lengthFrames;
        case kPropSourceRate:
            return sourceRate;
        case kPropPitch:
            return pitch;
        case kPropAnalyser:
            return analyserOn ? 1 : 0;
        case kPropDecodedFrames:
            return decodedFrames.load(std::memory_order_acquire);
        case kPropRepeatAtEnd:
            return repeatAtEnd ? 1 : 0;
        case kPropWaveformProgress:
            return td.getWaveformProgress();
        case kPropWaveformPoint: {
            // The maximum is 0 until something has been stored, and the test avoids dividing by
            // it.
            const float max = td.getWaveformMax();
            if (ui >= td.getWaveformPointCount() || max == 0) return 0;
            return td.getWaveformPoint(ui) / max;
        }
        case kPropWaveformOn:
            return waveformOn ? 1 : 0;
        case kPropWaveformMax:
            return td.getWaveformMax();
        case kPropLoopIn:
            return loopIn;
        case kPropLoopOut:
            return loopOut;
        case kPropLoopActive:
            return loopActive ? 1 : 0;
        case kPropSourceMono:
            return sourceMono ? 1 : 0;
        case kPropEnergyPoint: {
            const float max = td.getEnergyMax();
            return max == 0 ? 0 : td.getEnergyPoint(ui) / max;
        }
        case kPropSecondEnergyPoint: {
            const float max = td.getSecondEnergyMax();
            if (ui >= td.getBandPointCount() || !(max > 0)) return 0;
            const float v = td.getSecondEnergyPoint(ui) / max;
            return v > 0 ? v : 0;
        }
        case kPropBandRate:
            return td.getBandRate();
        case kPropEnergyMax:
            return td.getEnergyMax();
        case kPropTimecodeOffset:
            return timecodeOffset;
        case kPropDirectionMute:
            return directionMute;
        case kPropTitleGain:
            return gainAnalysisDone && titleGainValid.load() ? titleGain : 0;
        case kPropPeakLevel:
            return td.getPeakLevel();
        case kPropDecoding:
            return decodedFrames.load(std::memory_order_acquire) == lengthFrames ? 0 : 1;
        // Reading this property does work: it runs one fill step and returns its result.
        case kPropFillStep:
            return fillBuffer(0);
        // A fixed starting value serves until calibration has counted something, which also avoids
        // dividing by zero.
        case kPropCalibration:
            return calibrationCount == 0 ? 0.0035 : calibrationSum / calibrationCount;
        case kPropPitchTolerance:
            return pitchTolerance;
        case kPropOwnerValue:
            return ownerValue;
        case kPropNextBeat:
            return td.findNearestBeat(index, 0);
        case kPropGridBeat:
            return td.findNearestBeat(index, 1);
        case kPropSmoothEnergy1:
        case kPropSmoothEnergy2:
        case kPropSmoothEnergy4: {
            // The offset from the first id is passed on, so the order of these three ids in the
            // enum matters.
            const float max = td.getEnergyMax();
            if (max == 0) return 0;
            return td.interpolateEnergy(id - kPropSmoothEnergy1, index / 1000) / max;
        }
        case kPropKeylock:
            return keylockRate;
        case kPropTempoInterpolation:
            return tempoInterpolation;
        case kPropOverviewBands:
            return overviewBandsOn ? 1 : 0;
        case kPropWaveformBands:
            return waveformBandsOn ? 1 : 0;
        case kPropForwardDirection:
            return forwardDirection ? 1 : 0;
        case kPropRepeatSectionStart:
        case kPropRepeatSectionEnd: {
            // The search runs on demand, only when a section start is asked for and the analysis
            // is within two frames of the end. Asking for an end never triggers it. Until sections
            // are found the answer is -2; a bad index gives -1.
            if (id == kPropRepeatSectionStart && !td.areSectionsFound() &&
                static_cast<double>(analysisPosition) + 2 >= lengthFrames)
                td.findRepeatSections(kRepeatSectionSpan);
            if (!td.areSectionsFound()) return -2;
            if (i < 0) return -1;
            return td.getSection(ui, id == kPropRepeatSectionEnd);
        }
        case kPropWaveformPointCount:
            return td.getWaveformPointCount();
        case kPropGainAnalysisDone:
            return gainAnalysisDone ? 1 : 0;
        default:
            return 0;
    }
}

void Player::setProperty(int id, double value, double extra) {
    TrackData& td = *trackData;
    switch (id) {
        case kPropPlaying:
            // Adding 0.4 before the cast absorbs small errors: 0.6 and 1.5 both give mode 1, while
            // 0.5 gives 0.
            setMode(static_cast<int>(value + 0.4));
            break;
        case kPropPosition:
            seek(value);
            break;
        case kPropLength:
            // A track is never shorter than one frame.
            lengthFrames = std::max<uint32_t>(1, toUint32(value));
            // The curves belong to the old length, so they are reset before the position is
            // applied again and the resamplers get the new limit.
            td.reset(sourceRate, lengthFrames);
            waveformPosition = 0;
            setPosition(position);
            bindResamplers();
            break;
        case kPropOutputRate:
            if (value < 1) break;  // a zero rate would make the speed infinite
            outputRate = std::trunc(value);
            setSpeed(pitch, 0);
            break;
        case kPropSourceRate:
            if (value < 1) break;
            sourceRate = static_cast<float>(value);
            setSpeed(pitch, 0);
            td.reset(sourceRate, lengthFrames);
            analyser->setParameter(3, sourceRate);
            waveformPosition = 0;
            break;
        case kPropPitch:
            // Limited before the cast, because converting an infinite or huge double to int is
            // undefined.
            setSpeed(value,
                     std::isfinite(extra) ? static_cast<int>(std::clamp(extra, -1e9, 1e9)) : 0);
            break;
        case kPropAnalyser: {
            const bool turnsOn = value == 1 && !analyserOn;
            analyserOn = value == 1;
            // The loudness analysis may have run ahead without the spectrum analyser,
            // which must hear the track from its first frame.
            if (turnsOn && !isStreaming() && analysisPosition > 0) requestAnalysisRestart();
            break;
        }
        case kPropDecodedFrames:
            decodedFrames.store(toUint32(value), std::memory_order_release);
            break;
        case kPropRepeatAtEnd:
            repeatAtEnd = value == 1;
            break;
        case kPropWaveformPoint: {
            const int64_t p = toFrame(extra);
            if (p >= 0 && p < td.getWaveformPointCount())
                td.setWaveformPoint(static_cast<uint32_t>(p), static_cast<float>(value));
            break;
        }
        case kPropWaveformOn:
            waveformOn = value > 0.5;
            break;
        case kPropLoopIn:
            loopIn = value;
            // The shadow loop follows only when the new start lies past its end, or when it begins
            // after the loop's end. With a shadow of 1000 to 2000, a roll length of 1000 and
            // loopOut at 8000, a start of 1500 changes nothing, while 5000 moves it to 5000 to
            // 6000.
            if (value > shadowOut || shadowIn > loopOut) {
                shadowIn = value;
                shadowOut = value + rollLength;
            }
            break;
        case kPropRollLength:
            rollLength = value;
            shadowOut = shadowIn + value;
            break;
        case kPropLoopOut:
            loopOut = value;
            if (loopIn > shadowOut || shadowIn > value) {
                shadowIn = loopIn.get();
                shadowOut = loopIn + rollLength;
            }
            break;
        case kPropLoopActive:
            if (value > 0.5 && !loopActive) {
                // Remembers where the track was, so that ending a rolled loop has a place to
                // return to.
                shadowPosition = position.get();
                shadowIn = loopIn.get();
                shadowOut = loopIn + rollLength;
                loopActive = true;
            } else if (value < 0.5 && loopActive) {
                loopActive = false;
                if (rollLength > 0) {
                    // A rolled loop returns to where the track would have been.
                    beginCrossfade(position.get(), kCrossfadeFrames);
                    // Set after beginCrossfade() was given the old position, since the fade has to
                    // start from the audio heard until now.
                    position = shadowPosition.get();
                }
            }
            break;
        case kPropBandRate:
            // Only a change of the whole number counts: going from 150.2 to 150.7 keeps the curves
            // and avoids a needless new analysis.
            if (value > 0 && value < 300 && std::trunc(value) != std::trunc(td.getBandRate())) {
                td.setBandRate(value);
                if (!isStreaming()) requestAnalysisRestart();
            }
            break;
        case kPropDirectionMute:
            directionMute = static_cast<int32_t>(std::clamp(value, -1e9, 1e9));
            // A running ramp is left alone; setting the speed with length 0 here would cut it
            // short.
            if (!(rampLength > 0)) setSpeed(pitch, 0);
            break;
        case kPropTitleGain:
            gainAnalysisOn = value == 1;
            break;
        case kPropCalibration:
            if (value == 1) {
                // Smoothing starts from the speed being followed now, so the first calibration
                // values do not include a climb from an old one.
                smoothedSpeed = followedSpeed.get();
                calibrationSum = 0;
                calibrationMax = 0;
                calibrationCalls = 0;
                calibrationCount = 0;
                calibrating = true;
            } else {
                calibrating = false;
            }
            break;
        case kPropPitchTolerance:
            pitchTolerance = std::max(value, 0.0001);
            break;
        case kPropOwnerValue:
            ownerValue = value;
            break;
        case kPropForceMono:
            forceMono = value > 0.5;
            break;
        case kPropSpeedVolume:
            speedVolumeOn = value > 0.5;
            if (rampLength > 0)
                setSpeed(targetPitch, static_cast<int>(rampLength));
            else
                setSpeed(pitch, 0);
            break;
        case kPropGridBeat:
            td.setBarStart(static_cast<int32_t>(std::clamp(value, -2e9, 2e9)));
            break;
        case kPropFollowMode:
            followMode = static_cast<int32_t>(std::clamp(value, -1e9, 1e9));
            break;
        case kPropAdaptiveLoadingOff:
            adaptiveLoadingOff.store(value > 0.5);
            break;
        case kPropKeylock: {
            // Keylock is stored relative to the output rate: a value of 1 for a 44100 Hz track on
            // a 48000 Hz output is 0.91875. Anything below 0.01 counts as off.
            const double e = sourceRate / outputRate * value;
            const double r = keylockRate;
            if (e == r) break;
            if (r >= 0.01 && e < 0.01) {
                assertNotAudioThread("switching keylock off waits for the crossfade");
                // Let a running crossfade finish (at most 75 ms) so it is not cut off.
                for (int n = 0; n < 15 && crossfadeLeft > 0; ++n) sleepMs(5);
                if (mode == 1) {
                    // Fades out from the read head, which was audible under keylock, before the
                    // head is put back on the play position.
                    beginCrossfade(readHead.get(), kCrossfadeFrames);
                    keylockRate = e;
                    readHead = position.get();
                } else {
                    keylockRate = e;
                }
            } else if (r < 0.01) {
                // While keylock is off the read head is not the reported position, so it is
                // brought to the play position before keylock uses it.
                readHead = position.get();
                if (e >= 0.01) {
                    keylockRate = e;
                    nextSplice = computeNextSplice(true);
                }
            } else {
                // A small change keeps the current splice; from 1.0 to 1.1 nothing is searched,
                // from 1.0 to 1.2 a new one is.
                if (std::fabs(r - e) > 0.15) searchSplice = true;
                keylockRate = e;
            }
            break;
        }
        case kPropTempoInterpolation:
            tempoInterpolation = value;
            break;
        case kPropOverviewBands:
        case kPropWaveformBands: {
            Shared<bool>& flag = id == kPropOverviewBands ? overviewBandsOn : waveformBandsOn;
            const bool on = value > 0.5;
            const bool turnsOn = on && !flag;
            flag = on;
            // Band values are stored only while bands are on: the frames analysed before
            // have none, so the analysis starts over.
            if (turnsOn && !isStreaming() && (waveformPosition > 0 || analysisPosition > 0)) {
                td.reset(sourceRate, lengthFrames);
                requestAnalysisRestart();
            }
            break;
        }
        case kPropForwardDirection:
            forwardDirection = value > 0.5;
            break;
        case kPropWaveformPointCount:
            // An unchanged count is ignored, because each real change costs a whole new analysis.
            if (value > 10 && std::trunc(value) != td.getWaveformPointCount()) {
                td.setWaveformPointCount(toUint32(value));
                if (!isStreaming()) requestAnalysisRestart();
            }
            break;
        case kPropUserBeat:
            if (value < 0) {
                td.clearBeatMarkers();
            } else {
                // One number carries two: the whole part is the frame and the fraction, times
                // 1000, is the last argument. 1000.25 marks frame 1000 with 250. Negative values
                // clear the markers instead.
                const double frame = std::trunc(value);
                td.addBeatMarker(frame, 999, 0, true, (value - frame) * 1000);
            }
            break;
        case kPropSpliceCap:
            spliceCap = value;
            break;
        case kPropTouchShadow:
            // The start of a touch saves speed and position, and its end moves playback to
            // touchShadow. Testing shadowTouched makes repeated calls with the same value
            // harmless: they neither save again nor jump again.
            if (value > 0.5 && !shadowTouched) {
                touchSpeed = speed.get();
                touchShadow = position.get();
            } else if (value < 0.5 && shadowTouched) {
                position = touchShadow.get();
            }
            shadowTouched = value > 0.5;
            break;
        default:
            break;
    }
}
