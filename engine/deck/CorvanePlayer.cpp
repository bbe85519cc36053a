/*
 * Builds and tears down a deck and manages what it holds: one engine per kind, the PCM buffer the
 * engines read, the tag, and edits to its records. Engines are made through the owner on first
 * use, kept until the deck goes, and made current by storing one atomic pointer. The buffer is
 * detached from the engines before it is freed. The tag and the record edits share recordsLock;
 * edits that arrive while a load replaces the records wait for the handover.
 */
#include "engine/deck/CorvanePlayer.h"

#include <chrono>

#include "common/AlignedMemory.h"
#include "common/Clock.h"
#include "common/Strings.h"
#include "common/System.h"
#include "dsp/EffectGroup.h"
#include "dsp/VolumeRamp.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "engine/player/VinylControl.h"
#include "tags/ID3v2Tag.h"

namespace {

// Effect numbers and parameters of the main chain that a deck switches on from the start.
constexpr int kMainChainEffects[] = {6, 8, 4, 15};
// Effect 4 is the deck's gain stage: its parameter 0 carries the ReplayGain factor.

}  // namespace

CID3v2Tag* DeckOwner::getTag(const std::string&, bool) {
    return nullptr;
}

std::string DeckOwner::loadRefusal(const std::string& path) {
    if (!isBeingRecorded(path)) return std::string();
    return "Not loaded: " + getFileName(path) + " is being recorded";
}

int DeckOwner::getTotalMemoryMb() {
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::getTotalMemoryMb();
}

int DeckOwner::getProcessorCount() {
    return ::getProcessorCount();
}

// The deck owns the engine returned and deletes it in its destructor. Null for other kinds, which
// useEngine logs and passes on.
Player* DeckOwner::createEngine(int kind) {
    switch (kind) {
        case kEngineWholeTrack:
            return new Player();
        case kEngineStreaming:
            return new FModPlayer();
        default:
            return nullptr;
    }
}

CorvanePlayer::CorvanePlayer(DeckOwner* deckOwner, int deckIndex)
    : owner(deckOwner), index(deckIndex) {
    const double now = getTimeMs();
    soundScanTime = now;
    codeCheckTime = now;
    calibrationStart = now;

    const double rate = owner->getMasterSampleRate();
    for (auto& ramp : ramps) ramp = new VolumeRamp(rate);

    mainEffects = new EffectGroup(rate);
    for (int effect : kMainChainEffects) mainEffects->setEnabled(effect, 1);
    mainEffects->setParameter(EffectGroup::kGainEffect, 9, 0, 1);
    mainEffects->setParameter(EffectGroup::kGainEffect, 8, 0, 0);

    secondEffects = new EffectGroup(rate);
    secondEffects->setEnabled(EffectGroup::kStatistics, 0);

    // The ramps get their first targets from the volumes (pans and cue level are at
    // their defaults already).
    updateGains(1, secondVolume);
    updateGains(0, volume);

    trackLoaded = false;
}

CorvanePlayer::~CorvanePlayer() {
    // Load and marking threads work on this deck: they end before it goes. A load
    // finishes its file; the bound only keeps a hung disk from hanging the exit.
    {
        // The wait lets go of pendingLock while it sleeps, so threads that need the lock can still
        // finish.
        std::unique_lock<std::mutex> hold(pendingLock);
        pendingLoadName.clear();
        if (!threadEnded.wait_for(hold, std::chrono::seconds(60),
                                  [this] { return loadThreads == 0 && markThreads == 0; }))
            owner->log("Deck " + std::to_string(index + 1) + ": a load did not end in time");
    }
    trackLoaded = false;
    if (getTag()) closeSong();
    {
        // The owner is going as well: the reference goes back without telling it.
        ScopedLock hold(recordsLock);
        if (tag) tag->release();
        tag = nullptr;
    }

    // Engines go before the buffer they may still read.
    engine.store(nullptr, std::memory_order_release);
    for (int kind : {kEngineVideo, kEngineCdg, kEngineStreaming, kEngineWholeTrack}) {
        delete enginePerKind[kind];
        // The slot must be cleared, because freePcmBuffer below calls setBuffer on each engine
        // still listed.
        enginePerKind[kind] = nullptr;
    }

    freePcmBuffer();
    for (auto& ramp : ramps) {
        delete ramp;
        ramp = nullptr;
    }

    delete tableDecoder;
    tableDecoder = nullptr;
    delete signalDecoder;
    signalDecoder = nullptr;
    delete mainEffects;
    mainEffects = nullptr;
    delete secondEffects;
    secondEffects = nullptr;
}

Player* CorvanePlayer::getEngineOfKind(int kind) const {
    if (kind < kEngineWholeTrack || kind > kEngineCdg) return nullptr;
    return enginePerKind[kind];
}

// Makes an engine of this kind the current one. On failure it returns null and the engine used
// before stays current.
Player* CorvanePlayer::useEngine(int kind) {
    if (kind < kEngineWholeTrack || kind > kEngineCdg) return nullptr;
    Player*& slot = enginePerKind[kind];
    if (!slot) {
        slot = owner->createEngine(kind);
        if (!slot) {
            owner->log("Deck " + std::to_string(index + 1) + ": engine kind " +
                       std::to_string(kind) + " is not available");
            return nullptr;
        }
    }
    // The release store lets a thread that loads the pointer with acquire see a fully built
    // engine. The kind is stored separately, so the two do not change as one step.
    engine.store(slot, std::memory_order_release);
    engineKind = kind;
    return slot;
}

double CorvanePlayer::getEngineValue(int id, double at) {
    // One read into a local keeps the null check and the call on the same engine, even if
    // useEngine switches in between.
    Player* current = getEngine();
    return current ? current->getProperty(id, at) : 0;
}

void CorvanePlayer::setEngineValue(int id, double value, double extra) {
    if (Player* current = getEngine()) current->setProperty(id, value, extra);
}

void CorvanePlayer::freePcmBuffer() {
    if (!pcmBuffer) return;
    // Engines that are not current are detached too, as they may still hold the pointer from
    // earlier use.
    for (Player* e : enginePerKind)
        if (e) e->setBuffer(nullptr, 0);
    freeAligned16(pcmBuffer);
    pcmBuffer = nullptr;
    pcmCapacity = 0;
}

// The old buffer goes first, even when the new request fails, so failure leaves the deck with
// none. The size counts 16-bit values: 1000 samples take 2000 bytes.
bool CorvanePlayer::allocatePcmBuffer(int samples) {
    freePcmBuffer();
    if (samples <= 0) return false;
    pcmBuffer = static_cast<int16_t*>(allocTrackBuffer(size_t(samples) * sizeof(int16_t)));
    if (!pcmBuffer) return false;
    pcmCapacity = samples;
    return true;
}

// The limits are inclusive: 2501 MB gives the large ring, 2500 the medium one and 1500 the small
// one.
int CorvanePlayer::ringSamplesForMemory(int totalMemoryMb) {
    if (totalMemoryMb >= 2501) return kLargeRingSamples;
    if (totalMemoryMb >= 1501) return kMediumRingSamples;
    return kSmallRingSamples;
}

bool CorvanePlayer::allocateRingBuffer(int totalMemoryMb) {
    // A buffer already there is kept, whatever its size.
    if (pcmBuffer) return true;
    for (int samples : {kLargeRingSamples, kMediumRingSamples, kSmallRingSamples}) {
        // Sizes above the limit for this memory are passed over; when an allocation fails, the
        // next size is tried.
        if (samples > ringSamplesForMemory(totalMemoryMb)) continue;
        if (allocatePcmBuffer(samples)) return true;
    }
    owner->log("Error: Unable to allocate memory!");
    return false;
}

// Takes a reference to the new tag and gives back the old one's; null just clears the tag. The
// owner is told after the lock's scope ends and before the release, while the old tag is still
// held.
void CorvanePlayer::setTag(CID3v2Tag* newTag) {
    CID3v2Tag* old;
    {
        ScopedLock hold(recordsLock);
        if (newTag == tag) return;
        if (newTag) newTag->addRef();
        old = tag;
        tag = newTag;
    }
    if (!old) return;
    owner->onTagLeftDeck(old);
    old->release();
}

// The edit runs under recordsLock, at once or later at the handover, in the order queued.
void CorvanePlayer::editRecords(RecordsEdit edit) {
    ScopedLock hold(recordsLock);
    if (replacingRecords)
        queuedEdits.push_back(std::move(edit));
    else
        edit(*this);
}

bool CorvanePlayer::recordsBeingReplaced() const {
    ScopedLock hold(recordsLock);
    return replacingRecords;
}

void CorvanePlayer::takeRecordsForLoad() {
    ScopedLock hold(recordsLock);
    replacingRecords = true;
}

// The caller holds recordsLock. The flag drops first and the queue is swapped into a local, so
// edits cannot change the list being walked.
void CorvanePlayer::handOverRecordsLocked() {
    replacingRecords = false;
    std::vector<RecordsEdit> edits;
    edits.swap(queuedEdits);
    for (RecordsEdit& e : edits) e(*this);
}
