/*
 * Loads, controls and mixes the sampler's slots. A load or capture points a slot's atomic current
 * engine at its streaming or buffer engine, and property calls and rendering then go through that
 * pointer. Gain setters store their value and end in applySlotGains, which sets the ramp targets.
 * Sound leaves either straight through ramps 0 and 1 in mixSlots, or by way of renderOutputs,
 * which fills one ring per deck output for mixSlotsToOutput to empty. The ring path needs
 * prepareOutputs first, since that sizes the buffers and names the device allowed to render.
 */
#include "engine/sampler/Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/AlignedMemory.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "dsp/ThreeBandEQ.h"
#include "dsp/VolumeRamp.h"
#include "engine/CorvaneCore.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLibrary.h"
#include "tags/ID3v2Tag.h"

namespace {

constexpr int kTaps = 13;
// Ramp numbers double as output numbers: ramp 1 feeds the cue pair in mixSlots but deck output 1
// in renderOutputs.
constexpr int kCueRampIndex = 1;
constexpr int kEqualiserModeId = 8;
// Effect 4 of a deck's main chain is its gain stage; parameter 0 its amplifier value.

}  // namespace

// Ramps exist from the start, so gains can be set on a slot that has never been loaded. Engines,
// sample buffers and equalisers are made on first use and stay null until then.
SamplerBank::SamplerBank(double rate, CorvaneCore* core)
    : sampleRate(rate), owner(core), slots(kSlotCount) {
    for (auto& s : states)
        for (auto& r : s.ramps) r = new VolumeRamp(rate);
}

SamplerBank::~SamplerBank() {
    for (int i = 0; i < kSlotCount; ++i) {
        SlotState& s = states[i];
        // Cleared before the engines are deleted, so the pointer never names a deleted engine.
        s.current.store(nullptr, std::memory_order_release);
        // Engines go before the buffer they may still read.
        delete s.streamEngine;
        delete s.bufferEngine;
        s.streamEngine = nullptr;
        s.bufferEngine = nullptr;
        freeAligned16(s.buffer);
        delete s.equaliser;
        for (auto& r : s.ramps) delete r;
        freeAligned16(s.blockLeft);
        freeAligned16(s.blockRight);
        // Gives back the reference the slot holds on its tag; the record itself would only drop
        // the bare pointer.
        setSlotTag(i, nullptr);
    }
    for (OutputRing& r : outputRings) {
        freeAligned16(r.left);
        freeAligned16(r.right);
    }
    freeAligned16(outputScratchLeft);
    freeAligned16(outputScratchRight);
}

// The slot owns the engine returned here and the destructor deletes it, so an override has to
// return a new heap object on each call. The factories run on first use, not in the constructor,
// where a derived class's override would not yet be reached.
FModPlayer* SamplerBank::createStreamEngine() {
    return new FModPlayer();
}

Player* SamplerBank::createBufferEngine() {
    return new Player();
}

void SamplerBank::setSampleRate(double rate) {
    sampleRate = rate;
    for (auto& s : states) {
        for (auto* r : s.ramps) r->setSampleRate(rate);
        if (s.equaliser) s.equaliser->setSampleRate(rate);
        if (Player* p = s.current.load()) p->setProperty(kPropOutputRate, rate, 0);
    }
}

// The slot holds exactly one reference on the tag in its record, so a tag should change only
// through here. Setting the same tag again returns early and leaves the count alone.
void SamplerBank::setSlotTag(int slot, CID3v2Tag* tag) {
    SamplerSlot& rec = slots[slot];
    if (tag == rec.tag) return;
    // The new reference is taken before the old one is dropped, so the new tag stays alive even if
    // releasing the old one has side effects.
    if (tag) tag->addRef();
    if (rec.tag) rec.tag->release();
    rec.tag = tag;
}

void SamplerBank::closeCurrent(SlotState& s) {
    if (Player* p = s.current.load()) p->close();
}

void SamplerBank::ensureEqualiser(SlotState& s) {
    if (s.equaliser) return;
    s.equaliser = new ThreeBandEQ(sampleRate);
    // The mode may have been chosen before this slot had an equaliser, so the bank's kept value is
    // applied now.
    s.equaliser->setParameter(kEqualiserModeId, equaliserMode);
}

// One buffer serves both engines, and either may still point at it. Both are detached before the
// memory goes, and the capacity of 0 makes the next load or capture allocate anew.
void SamplerBank::freeBuffer(SlotState& s) {
    if (!s.buffer) return;
    if (s.streamEngine) s.streamEngine->setBuffer(nullptr, 0);
    if (s.bufferEngine) s.bufferEngine->setBuffer(nullptr, 0);
    freeAligned16(s.buffer);
    s.buffer = nullptr;
    s.bufferCapacity = 0;
}

bool SamplerBank::loadSample(const std::string& fileName, int slot) {
    if (!validSlot(slot)) return false;
    if (owner) {
        // The owner is asked before anything is closed or replaced, which is what lets a refusal
        // leave the slot playing as it was.
        if (const std::string refusal = owner->loadRefusal(fileName); !refusal.empty()) {
            owner->onSampleRefused(slot, refusal);
            return false;
        }
    }
    SlotState& s = states[slot];
    closeCurrent(s);
    ensureEqualiser(s);
    if (!s.streamEngine) {
        s.streamEngine = createStreamEngine();
        s.streamEngine->setProperty(kPropOutputRate, sampleRate, 0);
    }
    // A buffer that is already large enough, such as one from a long recording, is kept; only a
    // smaller one is replaced.
    if (s.bufferCapacity < kRingSamples) {
        freeBuffer(s);
        s.buffer = static_cast<int16_t*>(allocAligned16(sizeof(int16_t) * kRingSamples));
        if (s.buffer) s.bufferCapacity = kRingSamples;
    }
    // The buffer engine may still hold the buffer from a recorded sample.
    if (s.bufferEngine) s.bufferEngine->setBuffer(nullptr, 0);
    // The release store pairs with the acquire load in renderSlot: an audio thread that sees this
    // engine also sees the set-up done before it.
    s.current.store(s.streamEngine, std::memory_order_release);
    // The ring size is given in stereo frames: 2097152 samples make 1048576 frames.
    if (s.buffer) s.streamEngine->openStream(s.buffer, kRingSamples / 2, kTaps, fileName, 0, 0);

    SamplerSlot& rec = slots[slot];
    rec.kind = 0;
    setSlotTag(slot, nullptr);
    // A new file has no loop yet, and -1 marks that, since 0 would be a valid frame.
    rec.loopStart = -1;
    rec.loopEnd = -1;
    rec.fileName = fileName;
    if (!owner) return true;
    // setSlotTag takes the slot's own reference. Without an owner there is neither tag nor
    // library, and the load has already returned.
    setSlotTag(slot, owner->getTag(fileName, false));
    if (s.buffer) loadStoredWaveform(*s.streamEngine, fileName);
    return true;
}

// The slot's overview comes from the library when it holds the file's waveform, stored
// for any point count: each of the engine's points takes the stored point at the same
// place, scaled up by the share of stored points it stands for (points are sums).
void SamplerBank::loadStoredWaveform(Player& engine, const std::string& fileName) {
    TrackLibrary* library = owner->getLibrary();
    StoredWaveform stored;
    // Without a stored waveform the engine's overview is left alone.
    if (!library || !library->loadWaveform(fileName, 0, stored)) return;
    const double length = double(stored.waveform.size());
    const double points = engine.getProperty(kPropWaveformPointCount, 0);
    if (length <= 0 || points < 1) return;
    for (double i = 0; i < points; ++i) {
        // With 400 stored points and 100 engine points, point 3 reads stored point 12, and the
        // factor below is 4. The cast to unsigned keeps bytes above 127 from turning negative.
        const auto byte = uint8_t(stored.waveform[size_t(std::floor(i * length / points))]);
        engine.setProperty(kPropWaveformPoint, length / points * stored.scale * byte / 255, i);
    }
}

// Makes the buffer engine current with room for the given frames but no sound yet. Callers set the
// length here and then append frame by frame, as captureLoop does.
void SamplerBank::prepareSlotBuffer(int slot, double sourceRate, int frames) {
    if (!validSlot(slot) || frames <= 0) return;
    SlotState& s = states[slot];
    closeCurrent(s);
    ensureEqualiser(s);
    if (!s.bufferEngine) {
        s.bufferEngine = createBufferEngine();
        s.bufferEngine->setProperty(kPropOutputRate, sampleRate, 0);
    }
    // Two samples per frame: the streaming ring's 2097152 samples are reused for up to 1048576
    // frames, about 23.8 seconds at 44100 Hz, and only a longer piece allocates.
    if (!s.buffer || s.bufferCapacity < 2 * frames) {
        freeBuffer(s);
        s.buffer = static_cast<int16_t*>(allocAligned16(sizeof(int16_t) * 2 * size_t(frames)));
        if (!s.buffer) return;
        s.bufferCapacity = 2 * frames;
    }
    // The streaming engine may hold this same buffer from a file load, so it is detached before
    // the buffer engine starts to fill it.
    if (s.streamEngine) s.streamEngine->setBuffer(nullptr, 0);
    s.current.store(s.bufferEngine, std::memory_order_release);
    s.bufferEngine->open("", kTaps, 0, 0);
    // The size is in bytes and covers the whole buffer, which can be larger than the piece. The
    // length set below is therefore the piece's own, and the decoded count starts at 0 because
    // nothing has been appended.
    s.bufferEngine->setBuffer(s.buffer, uint32_t(s.bufferCapacity) * sizeof(int16_t));
    s.bufferEngine->setProperty(kPropSourceRate, sourceRate, 0);
    s.bufferEngine->setProperty(kPropLength, frames, 0);
    s.bufferEngine->setProperty(kPropDecodedFrames, 0, 0);
    slots[slot].kind = 1;
}

// The engine is closed but stays current, so later property calls still reach it. Its buffer is
// kept for the next load.
void SamplerBank::clearSlot(int slot) {
    if (!validSlot(slot)) return;
    closeCurrent(states[slot]);
    slots[slot].fileName.clear();
    setSlotTag(slot, nullptr);
}

void SamplerBank::appendFrame(int slot, int16_t left, int16_t right) {
    if (!validSlot(slot)) return;
    if (Player* p = states[slot].current.load()) {
        const int16_t frame[2] = {left, right};
        p->appendPcm(frame, 1);
    }
}

// Goes to whichever engine is current, so a value set before a load or capture that switches
// engines does not carry over to the new one.
void SamplerBank::setSlotProperty(int slot, int id, double value, double extra) {
    if (!validSlot(slot)) return;
    if (Player* p = states[slot].current.load()) p->setProperty(id, value, extra);
}

double SamplerBank::getSlotProperty(int slot, int id, double index) const {
    if (!validSlot(slot)) return 0;
    Player* p = states[slot].current.load();
    return p ? p->getProperty(id, index) : 0;
}

double SamplerBank::getSlotBpmValue(int slot, int id) const {
    if (!validSlot(slot)) return 0;
    Player* p = states[slot].current.load();
    return p ? p->getBpmDetectionValue(id) : 0;
}

double SamplerBank::getSlotLengthMs(int slot) const {
    const double rate = getSlotProperty(slot, kPropSourceRate);
    return rate > 0 ? getSlotProperty(slot, kPropLength) / (rate / 1000) : 1;
}

double SamplerBank::getSlotPositionMs(int slot) const {
    const double rate = getSlotProperty(slot, kPropSourceRate);
    return rate > 0 ? getSlotProperty(slot, kPropPosition) / (rate / 1000) : 0;
}

// With a confident BPM the jump is cut to whole steps counted from the current position, not from
// the start of the file, so playback stays in phase with the beat. Otherwise it goes to the exact
// time.
void SamplerBank::seekSlotMs(double ms, int slot) {
    if (!validSlot(slot) || !states[slot].current.load()) return;
    const double position = getSlotPositionMs(slot);
    const double bpm = getSlotBpmValue(slot, 0);
    if (getSlotBpmValue(slot, 1) > kConfidentBpm && bpm > 0) {
        const double beat = 60000 / bpm;
        // The step is 2 beats in samples over a minute and half a beat in shorter ones, doubled at
        // 150 BPM or more and again for jumps over 30 seconds. A short sample at 160 BPM thus
        // moves in steps of 1 beat, 375 ms.
        double unit = getSlotLengthMs(slot) > 60000 ? 2 : 0.5;
        if (bpm >= 150) unit *= 2;
        if (std::fabs(ms - position) > 30000) unit *= 2;
        const double step = unit * beat;
        // Truncation rounds toward the current position in both directions. At 120 BPM in a long
        // sample the step is 1000 ms, so from 10000 a request for 13700 gives 13000, and a request
        // less than one step away does not move.
        ms = position + std::trunc((ms - position) / step) * step;
    }
    setSlotProperty(slot, kPropPosition, getSlotProperty(slot, kPropSourceRate) / 1000 * ms);
}

double SamplerBank::getSlotBpm(int slot, bool withSpeed) const {
    if (!validSlot(slot)) return 0;
    double bpm = 0;
    if (getSlotBpmValue(slot, 1) >= kConfidentBpm)
        bpm = getSlotBpmValue(slot, 0);
    else if (slots[slot].tag)
        bpm = slots[slot].tag->getBpm();
    // The speed is a factor: 128 BPM at 1.05 gives 134.4. A slot with neither a confident
    // detection nor a tag stays at 0.
    if (withSpeed) bpm *= getSlotProperty(slot, kPropPitch);
    return bpm;
}

void SamplerBank::setSlotEq(int slot, double value, int band) {
    if (validSlot(slot) && states[slot].equaliser)
        states[slot].equaliser->setParameter(band, value);
}

void SamplerBank::setEqualiserMode(int mode) {
    equaliserMode = mode;
    for (SlotState& s : states)
        if (s.equaliser) s.equaliser->setParameter(kEqualiserModeId, mode);
}

double SamplerBank::getSlotEq(int slot, int band) const {
    if (!validSlot(slot) || !states[slot].equaliser) return 0;
    return states[slot].equaliser->getParameter(band);
}

void SamplerBank::setMasterVolume(double volume) {
    // update calls this on each tick, so an unchanged volume returns before any ramp is set again.
    if (volume == masterVolume) return;
    // Stored before the loop because applySlotGains reads it while working out each slot's target.
    masterVolume = volume;
    for (int i = 0; i < kSlotCount; ++i)
        applySlotGains(i, states[i].outputChannel, states[i].volume);
}

// Every gain change ends here, and all four ramps are set each time, so moving a slot to another
// channel also brings its old channel down to 0. On channel 0 with volume 0.8, master 0.5 and cue
// 0.3, the targets are 0.4, 0.3, 0 and 0; on channel 1 they are 0, 0.4, 0 and 0, and the cue
// volume is not used.
void SamplerBank::applySlotGains(int slot, int channel, double volume) {
    if (!validSlot(slot)) return;
    SlotState& s = states[slot];
    s.volume = volume;
    s.outputChannel = channel;
    for (int r = 0; r < kRampCount; ++r) {
        double target = 0;
        if (r == channel)
            target = volume * masterVolume;
        else if (r == kCueRampIndex)
            target = s.cueVolume;
        s.ramps[r]->setTarget(target);
    }
}

void SamplerBank::setSlotVolume(int slot, double volume) {
    if (validSlot(slot)) applySlotGains(slot, states[slot].outputChannel, volume);
}

void SamplerBank::setSlotOutputChannel(int slot, int channel) {
    if (validSlot(slot)) applySlotGains(slot, channel, states[slot].volume);
}

void SamplerBank::setSlotCueVolume(int slot, double volume) {
    if (!validSlot(slot)) return;
    states[slot].cueVolume = volume;
    applySlotGains(slot, states[slot].outputChannel, states[slot].volume);
}

double SamplerBank::getSlotVolume(int slot) const {
    return validSlot(slot) ? states[slot].volume : 0;
}

double SamplerBank::getSlotCueVolume(int slot) const {
    return validSlot(slot) ? states[slot].cueVolume : 0;
}

int SamplerBank::getSlotOutputChannel(int slot) const {
    return validSlot(slot) ? states[slot].outputChannel : 0;
}

Player* SamplerBank::getSlotPlayer(int slot) const {
    return validSlot(slot) ? states[slot].current.load() : nullptr;
}

void SamplerBank::setSlotTargetDeck(int slot, int deck) {
    if (validSlot(slot)) states[slot].targetDeck = deck;
}

int SamplerBank::getSlotTargetDeck(int slot) const {
    return validSlot(slot) ? states[slot].targetDeck : -1;
}

VolumeRamp* SamplerBank::getSlotRamp(int slot, int ramp) const {
    if (!validSlot(slot) || ramp < 0 || ramp >= kRampCount) return nullptr;
    return states[slot].ramps[ramp];
}

// Old contents are not copied, so this suits blocks that are refilled on each use. If either
// allocation fails the capacity becomes 0, and callers that check it do not write.
bool SamplerBank::growBlock(float*& left, float*& right, int& capacity, int frames) {
    if (capacity >= frames) return true;
    freeAligned16(left);
    freeAligned16(right);
    left = static_cast<float*>(allocAligned16(sizeof(float) * frames));
    right = static_cast<float*>(allocAligned16(sizeof(float) * frames));
    capacity = left && right ? frames : 0;
    return capacity > 0;
}

// On false the slot's blocks hold old sound or nothing, so callers must leave the slot out of the
// mix.
bool SamplerBank::renderSlot(SlotState& s, int frames, bool grow) {
    // Loaded once into a local, so the whole block comes from one engine even if the UI thread
    // switches the slot meanwhile.
    Player* p = s.current.load(std::memory_order_acquire);
    if (!p || !p->isPlaying()) return false;
    // The main device grows its blocks only when a larger block than ever before arrives;
    // the render owner never allocates (its blocks were prepared).
    if (s.blockCapacity < frames &&
        (!grow || !growBlock(s.blockLeft, s.blockRight, s.blockCapacity, frames)))
        return false;
    p->renderBlock(s.blockLeft, s.blockRight, frames);
    float* pair[2] = {s.blockLeft, s.blockRight};
    if (s.equaliser) s.equaliser->process(pair, frames);
    return true;
}

void SamplerBank::mixSlots(float* const* master, float* const* cue, int frames) {
    for (auto& s : states) {
        if (!renderSlot(s, frames, true)) continue;
        const float* const pair[2] = {s.blockLeft, s.blockRight};
        s.ramps[0]->applyBlockAdd(pair, master, frames);
        s.ramps[kCueRampIndex]->applyBlockAdd(pair, cue, frames);
    }
}

// With frames of 0 or less the sizes stay as they are, but the rings are still emptied and the
// owner still changed.
void SamplerBank::prepareOutputs(const void* owner, int frames) {
    if (frames > 0) {
        for (auto& s : states) growBlock(s.blockLeft, s.blockRight, s.blockCapacity, frames);
        growBlock(outputScratchLeft, outputScratchRight, outputScratchCapacity, frames);
        // Three blocks: a reader whose period starts just before the owner's still finds
        // a whole block, and one period of lag on either side is absorbed.
        const int size = 3 * frames + 1;
        for (OutputRing& r : outputRings) {
            if (r.size < size) {
                // Starting from 0 forces a fresh allocation. If it fails the ring's size becomes
                // 0, and both renderOutputs and mixSlotsToOutput pass over it.
                int capacity = 0;
                growBlock(r.left, r.right, capacity, size);
                r.size = capacity;
            }
        }
    }
    // Equal positions mean an empty ring, so no sound from the previous owner is left to play.
    // Writing both positions is allowed only because no device mixes now.
    for (OutputRing& r : outputRings) {
        r.readPos.store(0, std::memory_order_relaxed);
        r.writePos.store(0, std::memory_order_relaxed);
        if (r.left) std::memset(r.left, 0, sizeof(float) * static_cast<size_t>(r.size));
        if (r.right) std::memset(r.right, 0, sizeof(float) * static_cast<size_t>(r.size));
    }
    // Stored last with release: the device that finds itself named here in renderOutputs also sees
    // the new blocks and rings.
    renderOwner.store(owner, std::memory_order_release);
}

void SamplerBank::pushOutput(OutputRing& ring, int frames) {
    const int size = ring.size;
    const int w = ring.writePos.load(std::memory_order_relaxed);
    // Pairs with the reader's release store, so frames counted as read have really been copied out
    // before they are written over.
    const int r = ring.readPos.load(std::memory_order_acquire);
    // Adding size keeps the difference from going negative after a wrap: with size 1537, write 100
    // and read 1200 the fill is 437, which leaves room for 1099 frames.
    const int fill = (w - r + size) % size;
    // No reader (a deck output on no device) or one that fell behind: the block is
    // dropped, never written over frames not yet read.
    if (frames > size - 1 - fill) return;
    // The block is split where it meets the end of the ring. With size 1537, write position 1536
    // and 512 frames, 1 frame goes at the end and 511 at the start, and the new write position is
    // 511.
    const int first = std::min(frames, size - w);
    std::memcpy(ring.left + w, outputScratchLeft, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(ring.right + w, outputScratchRight, sizeof(float) * static_cast<size_t>(first));
    if (frames > first) {
        const size_t rest = sizeof(float) * static_cast<size_t>(frames - first);
        std::memcpy(ring.left, outputScratchLeft + first, rest);
        std::memcpy(ring.right, outputScratchRight + first, rest);
    }
    // Published after the copies, so the reader never sees a position whose samples are not yet in
    // place.
    ring.writePos.store((w + frames) % size, std::memory_order_release);
}

void SamplerBank::renderOutputs(const void* device, int frames) {
    if (!device || device != renderOwner.load(std::memory_order_acquire)) return;
    if (frames <= 0 || frames > outputScratchCapacity) return;
    bool rendered[kSlotCount] = {};
    bool any = false;
    // Each slot is rendered once here and its block reused for all outputs; rendering per output
    // would move the engine on several times in one period.
    for (int i = 0; i < kSlotCount; ++i) any |= rendered[i] = renderSlot(states[i], frames, false);
    for (int r = 0; r < kRampCount; ++r) {
        OutputRing& ring = outputRings[r];
        // One frame of a ring stays free, so a ring needs a size of at least frames + 1 to take a
        // block.
        if (ring.size <= frames) continue;
        std::memset(outputScratchLeft, 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(outputScratchRight, 0, sizeof(float) * static_cast<size_t>(frames));
        float* const bus[2] = {outputScratchLeft, outputScratchRight};
        if (any) {
            for (int i = 0; i < kSlotCount; ++i) {
                if (!rendered[i]) continue;
                const float* const pair[2] = {states[i].blockLeft, states[i].blockRight};
                states[i].ramps[r]->applyBlockAdd(pair, bus, frames);
            }
        }
        // Silence is pushed too when nothing plays, so the ring keeps moving at the device's pace.
        pushOutput(ring, frames);
    }
}

void SamplerBank::mixSlotsToOutput(float* const* bus, int rampIndex, int frames) {
    if (rampIndex < 0 || rampIndex >= kRampCount || frames <= 0) return;
    OutputRing& ring = outputRings[rampIndex];
    const int size = ring.size;
    if (size <= 0) return;
    int r = ring.readPos.load(std::memory_order_relaxed);
    const int w = ring.writePos.load(std::memory_order_acquire);
    // All or nothing: a partly filled block is left in the ring for the next call, and the bus
    // stays as it was.
    if ((w - r + size) % size < frames) return;
    for (int j = 0; j < frames; ++j) {
        bus[0][j] += ring.left[r];
        bus[1][j] += ring.right[r];
        if (++r == size) r = 0;
    }
    // The frames are given back only after they have been added to the bus, since the writer may
    // reuse them from then on.
    ring.readPos.store(r, std::memory_order_release);
}

void SamplerBank::update(CorvaneCore* core) {
    owner = core;
    if (!core) return;
    for (int i = 0; i < kSlotCount; ++i) {
        SlotState& s = states[i];
        const int d = s.targetDeck;
        if (!s.current.load() || d < 0 || d >= CorvaneCore::kDeckCount || !core->players[d])
            continue;
        CorvanePlayer* deck = core->players[d];
        // The followed volume is the deck's amplifier value times its output gain: 0.8 and 0.5
        // give 0.4. A deck without main effects silences the slot.
        const double amp =
            deck->getMainEffects() ? deck->getMainEffects()->getParameter(EffectGroup::kGainEffect, 0) : 0;
        const double volume = amp * deck->getOutputGain();
        if (core->useExternalMixer) {
            // With an external mixer the slot also moves to its deck's own output; otherwise it
            // keeps its channel and follows only the levels.
            applySlotGains(i, d, volume);
        } else {
            // Written straight to the state because the call below sets all ramps anyway;
            // setSlotCueVolume would set them twice.
            s.cueVolume = amp * deck->cueLevel;
            applySlotGains(i, s.outputChannel, volume);
        }
    }
    setMasterVolume(core->masterVolume);
}

void SamplerBank::captureLoop(int slot, Player* engine) {
    if (!validSlot(slot) || !engine) return;
    if (engine->getProperty(kPropLoopActive, 0) <= 0.5) return;
    const int64_t in = static_cast<int64_t>(engine->getProperty(kPropLoopIn, 0));
    const int64_t out = static_cast<int64_t>(engine->getProperty(kPropLoopOut, 0));
    // An empty or reversed loop leaves the slot untouched.
    if (out - in < 1) return;
    // Comes before the copy because appendFrame writes to the current engine, which has to be the
    // buffer engine by then.
    prepareSlotBuffer(slot, engine->getProperty(kPropSourceRate, 0), static_cast<int>(out - in));
    for (int64_t f = in; f < out; ++f)
        appendFrame(slot, static_cast<int16_t>(engine->getSample(f, 0)),
                    static_cast<int16_t>(engine->getSample(f, 1)));
    SamplerSlot& rec = slots[slot];
    // The record keeps the loop's place in the deck's track, while the slot's own frames start at
    // 0. For a loop from 44100 with the deck at 50000, the slot is placed at 5900 below.
    rec.loopStart = static_cast<double>(in);
    rec.loopEnd = static_cast<double>(out);
    rec.fileName.clear();
    setSlotTag(slot, nullptr);
    // The buffer holds just the loop, so repeating at its end plays on as the deck's loop does.
    setSlotProperty(slot, kPropRepeatAtEnd, 1);
    setSlotProperty(slot, kPropPitch, engine->getProperty(kPropPitch, 0));
    const double position = engine->getProperty(kPropPosition, 0);
    if (position > static_cast<double>(in)) {
        // Placed before it starts: started first, the slot would sound from the loop's
        // start for a block and then jump.
        setSlotProperty(slot, kPropPosition, position - static_cast<double>(in));
        setSlotProperty(slot, kPropPlaying, engine->getProperty(kPropPlaying, 0));
    }
}

void SamplerBank::setTempoOffset(double percent, int slot) {
    if (!validSlot(slot)) return;
    double speed;
    if (percent != 0) {
        // The speed is remembered only when the offset leaves 0, so further offsets do not add up:
        // from speed 1, an offset of 5 gives 1.05 and then 8 gives 1.08, not 1.13. An offset of 0
        // goes back to the remembered speed.
        if (tempoOffset == 0) baseSpeed = getSlotProperty(slot, kPropPitch);
        speed = percent / 100 + baseSpeed;
    } else {
        speed = baseSpeed;
    }
    setSlotProperty(slot, kPropPitch, speed);
    tempoOffset = percent;
}
