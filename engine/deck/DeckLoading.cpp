// Loading a track into a deck: the request, the load thread and the load itself.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/Clock.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/Threads.h"
#include "dsp/EffectGroup.h"
#include "engine/CorvaneCore.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/Player.h"
#include "engine/sampler/Sampler.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLibrary.h"
#include "engine/player/VideoFrames.h"
#include "tags/ID3v2Tag.h"

namespace {

// Thread priority "above normal": loading should keep up with a DJ's hands.
constexpr int kLoadThreadPriority = 1;
// A whole-track buffer above this (decoded 16-bit stereo) goes to the streaming engine.
constexpr double kWholeTrackLimitBytes = 209715200;  // 200 MiB
// "smart" streaming: below this much memory every track streams.
constexpr int kSmartStreamingMemoryMb = 1200;
constexpr int kDefaultWaveformPoints = 300;
// Effect 4 of the main chain is the deck's gain stage; parameter 0 takes ReplayGain.

// Extensions (the last four characters, lower case) that open in the video engine.
constexpr const char* kVideoExtensions[] = {".avi", ".mov", ".mp4", ".mkv", ".wmv", ".mpg",
                                            ".vob", "mpeg", ".ifo", "divx", "xvid", ".d2v",
                                            ".ogm", ".asf", ".avs", ".m4v", ".flv", "webm"};
constexpr const char* kKaraokeExtensions[] = {".cdg", ".zip"};

std::string lastFourLower(const std::string& path) {
    return toLowerCase(path.size() > 4 ? path.substr(path.size() - 4) : path);
}

// Little-endian reads inside a bounded byte string.
uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// Seven bits per byte, most significant first.
uint32_t sevenBit(const std::string& s, size_t at, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 7) | (uint8_t(s[at + size_t(i)]) & 0x7F);
    return v;
}

// A position of a Serato marker: four bits in the first byte, then seven per byte.
// All five bytes 0x7F decode to 0xFFFFFFFF, which means "not set".
uint32_t seratoPosition(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at]) & 0x0F) << 28) | sevenBit(s, at + 1, 4);
}

}  // namespace

int CorvanePlayer::tapsForQuality(int soundQuality) {
    switch (soundQuality) {
        case 0:
            return 4;
        case 1:
            return 7;
        case 3:
            return 35;
        default:
            return 13;
    }
}

int CorvanePlayer::chooseEngineKind(const std::string& path, bool streaming) {
    const std::string ext = lastFourLower(path);
    for (const char* e : kVideoExtensions)
        if (ext == e) return kEngineVideo;
    for (const char* e : kKaraokeExtensions)
        if (ext == e) return kEngineCdg;
    return streaming ? kEngineStreaming : kEngineWholeTrack;
}

bool CorvanePlayer::decideStreaming(const std::string& path, bool streaming) {
    if (streaming) return true;
    switch (owner->getDeckSettings().streamingMode) {
        case 0:
            return false;
        case 1:
            return true;
        default:
            break;
    }
    if (owner->getTotalMemoryMb() < kSmartStreamingMemoryMb) return true;
    // A track whose waveform the library holds can stream: its overview need not be
    // computed from the whole file.
    TrackLibrary* library = owner->getLibrary();
    if (!library) return false;
    int points = int(getEngineValue(kPropWaveformPointCount, 0));
    if (points <= 0) points = owner->getDeckSettings().waveformPointCount;
    if (points <= 0) points = kDefaultWaveformPoints;
    StoredWaveform stored;
    return library->loadWaveform(path, points, stored);
}

std::vector<CuePoint> CorvanePlayer::readTraktorCues(const std::string& chunk) {
    std::vector<CuePoint> cues;
    size_t at = 4;
    while (chunk.size() >= at + 48) {
        at += 4;
        const uint32_t chars = le32(chunk, at);
        at += 4;
        const size_t left = chunk.size() - at;
        // The name, then 8 bytes, the start and 16 bytes must fit in what is left.
        if (chars > left || size_t(chars) * 2 + 32 > left) break;
        CuePoint c;
        c.name = utf16BytesToUtf8(reinterpret_cast<const uint8_t*>(chunk.data() + at),
                                  size_t(chars) * 2, false);
        at += size_t(chars) * 2 + 8;
        uint64_t bits = uint64_t(le32(chunk, at)) | uint64_t(le32(chunk, at + 4)) << 32;
        double start;
        static_assert(sizeof start == sizeof bits);
        std::memcpy(&start, &bits, sizeof start);
        at += 8 + 16;
        if (!std::isfinite(start)) continue;
        c.start = start;
        c.kind = 0;
        c.set = true;
        cues.push_back(c);
    }
    return cues;
}

void CorvanePlayer::readSeratoMarkers(const std::string& object, std::vector<CuePoint>& cues,
                                      std::vector<CuePoint>& loops) {
    constexpr size_t kEntrySize = 22;
    constexpr uint32_t kNotSet = 0xFFFFFFFF;
    if (object.size() < 7) return;
    const uint32_t count = sevenBit(object, 2, 4);
    size_t at = 6;
    for (uint32_t n = 0; n < count && at + kEntrySize <= object.size(); ++n, at += kEntrySize) {
        const uint32_t start = seratoPosition(object, at);
        const uint32_t end = seratoPosition(object, at + 5);
        const int colour = int(sevenBit(object, at + 16, 4));
        const int type = uint8_t(object[at + 20]);
        if (type == 1 && start != kNotSet) {
            cues.push_back({double(start), 0, 0, "", colour, true});
        } else if (type == 3 && start != kNotSet && end != kNotSet) {
            loops.push_back({double(start), double(end), 1, "", colour, true});
        }
    }
}

int CorvanePlayer::loadSong(const std::string& path, bool force, bool streaming,
                            bool asynchronous) {
    if (!asynchronous) {
        const LoadTurn turn(*this, Waiting::Drop);
        return loadSongNow(path, force, streaming);
    }
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        pendingLoadName = path;
        pendingForce = force;
        pendingStreaming = streaming;
    }
    loadPendingInBackground();
    return 0;
}

CorvanePlayer::LoadTurn::LoadTurn(CorvanePlayer& d, Waiting waiting) : deck(d) {
    if (waiting == Waiting::Drop) {
        // Before the wait: a load thread running now finds nothing more to load when its
        // load ends.
        std::lock_guard<std::mutex> hold(deck.pendingLock);
        deck.pendingLoadName.clear();
    }
    deck.loadLock.enter();
    if (waiting == Waiting::Drop) return;
    // A request whose thread the lock turned away (the lock was held by a turn, or by a
    // load thread on its way out) is still waiting: it loads here, as the load thread
    // would have loaded it.
    for (;;) {
        std::string name;
        bool force, streaming;
        {
            std::lock_guard<std::mutex> hold(deck.pendingLock);
            if (deck.pendingLoadName.empty()) return;
            name.swap(deck.pendingLoadName);
            force = deck.pendingForce;
            streaming = deck.pendingStreaming;
        }
        deck.loadSongNow(name, force, streaming);
    }
}

CorvanePlayer::LoadTurn::~LoadTurn() {
    deck.loadLock.leave();
    // A request made during the turn had its thread turned away by the lock.
    deck.loadPendingInBackground();
}

void CorvanePlayer::loadPendingInBackground() {
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        if (pendingLoadName.empty()) return;
        ++loadThreads;
    }
    ThreadHandle thread =
        startThread(&loadSongThread, this, kLoadThreadPriority, "LoadSong_Thread");
    if (thread.valid) {
        detachThread(thread);
        return;
    }
    std::string name;
    bool force, streaming;
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        --loadThreads;
        threadEnded.notify_all();
        name.swap(pendingLoadName);
        force = pendingForce;
        streaming = pendingStreaming;
    }
    // Another load thread may have taken the name already.
    if (!name.empty()) loadSong(name, force, streaming, false);
}

void CorvanePlayer::loadSongThread(void* param) {
    auto* deck = static_cast<CorvanePlayer*>(param);
    for (;;) {
        // A thread that finds the lock taken leaves: the holder picks up the new name (a
        // load thread in its loop, a load on another thread when its turn ends).
        if (!deck->loadLock.tryEnter()) break;
        for (;;) {
            std::string name;
            bool force, streaming;
            {
                std::lock_guard<std::mutex> hold(deck->pendingLock);
                if (deck->pendingLoadName.empty()) break;
                name.swap(deck->pendingLoadName);
                force = deck->pendingForce;
                streaming = deck->pendingStreaming;
            }
            deck->loadSongNow(name, force, streaming);
        }
        deck->loadLock.leave();
        // A request made between the last look and leaving the lock had its thread turned
        // away by the lock: take it up here, or it would never load.
        std::lock_guard<std::mutex> hold(deck->pendingLock);
        if (deck->pendingLoadName.empty()) break;
    }
    // The deck's destructor waits for this; nothing of the deck is touched after it.
    std::lock_guard<std::mutex> hold(deck->pendingLock);
    --deck->loadThreads;
    deck->threadEnded.notify_all();
}

void CorvanePlayer::logTiming(double& since, const std::string& stage, double overMs) {
    if (!owner->detailedLog()) return;
    const double now = getTimeMs();
    if (now - since <= overMs) return;
    owner->log(doubleToTextFixed(2, now - since) + stage);
    since = now;
}

int CorvanePlayer::reloadStreaming(Player* opened, const std::string& path, bool force) {
    // The previous track was closed before this engine opened the file: closing it again
    // now would store the new file's empty waveform (and its length) under the old
    // track's name. The file is opened again by the streaming engine.
    opened->close();
    return loadSongNow(path, force, true, true);
}

int CorvanePlayer::loadSongNow(const std::string& path, bool force, bool streaming,
                               bool oldTrackClosed) {
    const DeckSettings settings = owner->getDeckSettings();
    double t = getTimeMs();
    if (owner->detailedLog()) owner->log("--- LoadSong " + std::to_string(index) + ": " + path);

    // Refused before the "already playing" question: a Yes could not load it either.
    if (const std::string refusal = owner->loadRefusal(path); !refusal.empty()) {
        owner->onLoadRefused(index, refusal);
        return -1;
    }

    // Music-store and video-service entries play their downloaded file, or start the
    // download.
    if (startsWithLiteralNoCase(path, "vidalto:") || startsWithLiteralNoCase(path, "medianet:")) {
        const std::string file = owner->getPurchasedFile(path);
        if (!file.empty() && fileExists(file))
            loadSong(file, force, streaming, true);
        else
            owner->startDownload(path);
        return 0;
    }

    if (settings.warnWhenLoadingTrack && !force && getEngineValue(kPropPlaying, 0) > 0.5 &&
        index >= 0) {
        // The path goes to the answer as a value: it is never pasted into script text,
        // where a quote in a file name could run commands.
        owner->askQuestion("A song is already playing, are you sure you want to load a new song?",
                           index, [this, path] { loadSong(path, true, false, true); });
        return 0;
    }

    // From here the load owns the track's records until the new track's are in place.
    RecordsLoan loan(*this);
    if (getTag() && !oldTrackClosed) closeSong();
    if (Player* old = getEngine()) old->setBuffer(nullptr, 0);
    logTiming(t, " ms after closeSong", -1);

    const bool stream = decideStreaming(path, streaming);
    logTiming(t, " ms after check mode", 50);

    int kind = chooseEngineKind(path, stream);
    Player* e = useEngine(kind);
    if (!e && kind != kEngineWholeTrack) {
        // No engine of that kind here: the file's audio plays through the streaming one.
        kind = kEngineStreaming;
        e = useEngine(kind);
    }
    if (!e) return -1;

    if (kind != kEngineWholeTrack && !pcmBuffer && !allocateRingBuffer(owner->getTotalMemoryMb()))
        return -1;

    liveInput = false;
    recordingDeck = false;
    e->setProperty(
        kPropOutputRate,
        index >= 0 && index <= 3 ? owner->getDeckOutputRate(index) : owner->getMasterSampleRate(),
        0);
    logTiming(t, " ms after create objects", 1);

    const int taps = tapsForQuality(settings.soundQuality);
    const int exactLength = settings.accurateMp3Time ? 1 : 0;
    int result = 0;
    if (kind != kEngineWholeTrack) {
        auto* streaming = static_cast<FModPlayer*>(e);
        const uint32_t ringFrames = uint32_t(pcmCapacity / 2);
        auto* video = kind == kEngineVideo ? dynamic_cast<VideoFrames*>(e) : nullptr;
        if (video) {
            // The video engine writes the file's sound into the ring itself: the ring opens
            // without a decoder. A file without pictures plays as a plain streaming track.
            result = streaming->openStream(pcmBuffer, ringFrames, taps, "", 0, exactLength);
            if (result == 0) result = video->openVideo(path);
            if (result == -3)
                result = streaming->openStream(pcmBuffer, ringFrames, taps, path, 0, exactLength);
        } else {
            // A karaoke engine's open finds the track's audio beside the .cdg (or unpacks
            // its zip) and opens that; a plain streaming engine opens the file itself.
            result = streaming->openStream(pcmBuffer, ringFrames, taps, path, 0, exactLength);
        }
    } else {
        const double size = e->open(path, taps, 0, exactLength);
        if (size > kWholeTrackLimitBytes) return reloadStreaming(e, path, force);
        if (size < 0) {
            result = int(size);
        } else {
            const double samples = size * 0.5;
            if (samples > pcmCapacity || !pcmBuffer) {
                e->setBuffer(nullptr, 0);
                const double ta = getTimeMs();
                const bool allocated = allocatePcmBuffer(int(samples));
                owner->log("New buffer (" + roundDoubleToText(size / 1024) + "kb) " +
                           doubleToTextFixed(2, getTimeMs() - ta) + " ms");
                if (!allocated) return reloadStreaming(e, path, force);
            }
            e->setBuffer(pcmBuffer, uint32_t(pcmCapacity) * 2);
            result = 0;
        }
    }
    logTiming(t,
              " ms after opening song (pt=" + std::to_string(kind) +
                  ", result=" + std::to_string(result) + ")",
              -1);

    setTag(owner->getTag(path, false));
    logTiming(t, " ms after searching tag in db", 500);

    detectedBpm = 0;
    detectionConfidence = 0;
    {
        ScopedLock hold(recordsLock);
        const std::string* tbpm = tag ? tag->findFrameValue("TBPM") : nullptr;
        if (tbpm && !tbpm->empty() && tag->getBpm() >= 10) {
            bpm = tag->getBpm();
            bpmLockLevel = 200;
        } else {
            bpmLockLevel = 0;
        }
    }
    e->setProperty(kPropAnalyser, 1, 0);

    takeMarkersFromTag();

    hasPlayed = false;
    markedAsPlayed = false;
    loadTime = wallSeconds();
    startFound = false;
    endFound = false;
    musicStart = 0;
    musicEnd = e->getProperty(kPropLength, 0) / (getSampleRate() / 1000);
    cuePoint = 0;
    double firstCue = -1;
    {
        ScopedLock hold(recordsLock);
        if (!cuePoints.empty() && cuePoints[0].set) firstCue = cuePoints[0].start;
    }
    if (settings.loadFirstCuePointOnLoad && firstCue >= 0) {
        seekMs(false, firstCue);
        cuePoint = firstCue;
    }

    applyTrackReplayGain();

    e->setProperty(kPropSpeedVolume, settings.changeVolumeWithPitch ? 1 : 0, 0);
    controlState = 0;
    for (int d = 0; d < 4; ++d) {
        CorvanePlayer* other = owner->getDeck(d);
        if (other && other->followedDeck == this) other->followedDeck = nullptr;
    }

    if (settings.autoMatchBpm && bpmLockLevel >= 16) {
        CorvanePlayer* master = owner->getDeck(index == 1 ? 0 : 1);
        if (master && master != this) syncToDeck(master, false, false, 4);
        if (std::fabs(pitch - 1) > 0.07) setPitch(1, true);
    } else {
        followedDeck = nullptr;
        setPitch(1, true);
    }

    e->setProperty(kPropOverviewBands, settings.waveformOverviewColored ? 1 : 0, 0);
    e->setProperty(kPropWaveformBands, settings.waveformColored ? 1 : 0, 0);
    if (settings.waveformPointCount > 0)
        e->setProperty(kPropWaveformPointCount, settings.waveformPointCount, 0);
    if (owner->getProcessorCount() >= 3) e->setProperty(kPropAdaptiveLoadingOff, 1, 0);

    loadStoredWaveform();
    pushBeatMarkers();
    logTiming(t, " ms after retrieving waveforms", 1000);

    markInBrowserLists();

    trackLoaded = true;
    if (index >= 0 && index <= 3) owner->onDeckLoaded(index);
    logTiming(t, " ms at end of loadSong", -1);
    return result;
}

void CorvanePlayer::takeMarkersFromTag() {
    std::vector<CuePoint> cues, loops;
    std::vector<double> beats;
    ScopedLock hold(recordsLock);
    if (tag) {
        for (int n = 0;; ++n) {
            const double at = tag->getEventTime(kTagEventCuePoint, n);
            if (at < 0) break;
            cues.push_back({at, 0, 0, "", 0, true});
        }
        for (int n = 0;; ++n) {
            const double start = tag->getEventTime(kTagEventLoopStart, n);
            if (start < 0) break;
            const double end = tag->getEventTime(kTagEventLoopEnd, n);
            if (end > start) loops.push_back({start, end, 1, "", 0, true});
        }
        if (cues.empty()) cues = readTraktorCues(tag->findPrivChunk("PEUC"));
        if (cues.empty()) readSeratoMarkers(tag->findGeobData("Serato Markers_"), cues, loops);
        for (int n = 0;; ++n) {
            const double at = tag->getEventTime(kTagEventUserBeat, n);
            if (at < 0) break;
            beats.push_back(at);
        }
    }
    cuePoints = std::move(cues);
    loopSlots = std::move(loops);
    userBeatMarks = std::move(beats);
    // The new track's records are in place: the edits made during the load apply to them.
    handOverRecordsLocked();
}

void CorvanePlayer::applyTrackReplayGain() {
    replayGainFactor = 1;
    if (!owner->getDeckSettings().replayGain) {
        replayGainDone = true;
        setEngineValue(kPropTitleGain, 0, 0);
        return;
    }
    float gain = 0, albumGain = 0, peak = 0;
    {
        ScopedLock hold(recordsLock);
        if (tag) tag->getReplayGain(gain, albumGain, peak);
    }
    if (peak == 0 || gain == 0 || gain < -20 || !std::isfinite(gain)) {
        // No usable value: the engine measures the track's loudness while it decodes.
        mainEffects->setParameter(EffectGroup::kGainEffect, 0, 0, 1);
        setEngineValue(kPropTitleGain, 1, 0);
        replayGainDone = false;
    } else {
        setEngineValue(kPropTitleGain, 0, 0);
        applyReplayGain(gain, peak);
        replayGainDone = true;
    }
}

void CorvanePlayer::loadStoredWaveform() {
    Player* e = getEngine();
    TrackLibrary* library = owner->getLibrary();
    TrackData* data = e ? e->getTrackData() : nullptr;
    CID3v2Tag* loaded = getTag();
    if (!loaded || !library || !data) return;
    StoredWaveform stored;
    if (!library->loadWaveform(loaded->path, int(e->getProperty(kPropWaveformPointCount, 0)),
                               stored))
        return;
    for (size_t i = 0; i < stored.waveform.size(); ++i)
        data->setWaveformPoint(uint32_t(i), uint8_t(stored.waveform[i]) * stored.scale / 255);
    if (stored.mid.size() < stored.low.size() || stored.high.size() < stored.low.size()) return;
    const size_t bands = std::min<size_t>(stored.low.size(), data->getWaveformPointCount());
    for (size_t i = 0; i < bands; ++i)
        data->setStoredBandColours(uint32_t(i), uint8_t(stored.low[i]) / 255.0f,
                                   uint8_t(stored.mid[i]) / 255.0f,
                                   uint8_t(stored.high[i]) / 255.0f);
}

void CorvanePlayer::markInBrowserLists() {
    if (CID3v2Tag* loaded = getTag()) owner->highlightInBrowserLists(loaded->path);
}

CorvanePlayer::LoadTurns::LoadTurns(std::vector<std::pair<CorvanePlayer*, Waiting>> decks) {
    std::stable_sort(decks.begin(), decks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    CorvanePlayer* last = nullptr;
    for (const auto& [deck, waiting] : decks) {
        if (!deck || deck == last) continue;
        turns.push_back(std::make_unique<LoadTurn>(*deck, waiting));
        last = deck;
    }
}

void CorvanePlayer::copyFromDeck(CorvanePlayer* source) {
    if (!source || source == this) return;
    // Loads running on either deck end first, and none starts until the copy is done: the
    // source's track is the one it is loading, and the track compared here is the one the
    // copy's state lands on. The copy is this deck's newest press; on the source, what the
    // DJ asked for last is what is copied.
    const LoadTurns turns({{this, Waiting::Drop}, {source, Waiting::LoadFirst}});
    CID3v2Tag* sourceTag = source->getTag();
    if (!sourceTag) return;
    CID3v2Tag* own = getTag();
    if (!own || own->path != sourceTag->path) loadSongNow(sourceTag->path, false, false);
    for (int id : {kPropLoopOut, kPropLoopIn, kPropLoopActive})
        setEngineValue(id, source->getEngineValue(id, 0), 0);
    cuePoint = source->cuePoint.get();
    seekMs(false, source->getPositionMs());
    setEngineValue(kPropPlaying, source->getEngineValue(kPropPlaying, 0), 0);
    std::vector<CuePoint> cues, loops;
    std::vector<double> beats;
    {
        ScopedLock hold(source->recordsLock);
        cues = source->cuePoints;
        loops = source->loopSlots;
        beats = source->userBeatMarks;
    }
    editRecords([cues = std::move(cues), loops = std::move(loops),
                 beats = std::move(beats)](CorvanePlayer& d) {
        d.cuePoints = cues;
        d.loopSlots = loops;
        d.userBeatMarks = beats;
    });
    startFound = source->startFound.get();
    musicStart = source->musicStart.get();
    setPitch(source->getPitch(false), true);
    setPitchTarget(source->getPitchTarget());
    mainEffects->setParameter(EffectGroup::kGainEffect, 0, 0,
                              source->getMainEffects()->getParameter(EffectGroup::kGainEffect, 0));
}

void CorvanePlayer::loadFromSampler(int slot) {
    CorvaneCore* core = getCore();
    if (!core || !core->sampler) return;
    SamplerBank& bank = *core->sampler;
    const SamplerSlot& source = bank.getSlot(slot);
    // As for a copy: the load and the slot's loop and position land on one track.
    const LoadTurn turn(*this, Waiting::Drop);
    CID3v2Tag* own = getTag();
    if (!own || own->path != source.fileName) loadSongNow(source.fileName, false, false);
    double positionMs;
    if (source.loopStart >= 0) {
        setEngineValue(kPropLoopOut, source.loopEnd, 0);
        setEngineValue(kPropLoopIn, source.loopStart, 0);
        setEngineValue(kPropLoopActive, 1, 0);
        const double slotRate = bank.getSlotProperty(slot, kPropSourceRate);
        positionMs = (slotRate > 0 ? source.loopStart / (slotRate / 1000) : 0) +
                     bank.getSlotPositionMs(slot);
    } else if (bank.getSlotProperty(slot, kPropLoopActive) > 0.5) {
        setEngineValue(kPropLoopOut, bank.getSlotProperty(slot, kPropLoopOut), 0);
        setEngineValue(kPropLoopIn, bank.getSlotProperty(slot, kPropLoopIn), 0);
        setEngineValue(kPropLoopActive, 1, 0);
        positionMs = bank.getSlotPositionMs(slot);
    } else if (bank.getSlotProperty(slot, kPropRepeatAtEnd) > 0.5) {
        setEngineValue(kPropLoopOut, getEngineValue(kPropLength, 0), 0);
        setEngineValue(kPropLoopIn, 0, 0);
        setEngineValue(kPropLoopActive, 1, 0);
        positionMs = bank.getSlotPositionMs(slot);
    } else {
        return;
    }
    seekMs(false, positionMs);
    setEngineValue(kPropPlaying, bank.getSlotProperty(slot, kPropPlaying), 0);
}
