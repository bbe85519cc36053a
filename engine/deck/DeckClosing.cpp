// Closing a deck's track: its markers go into the tag, its waveform into the library.
#include <cmath>
#include <string>

#include "common/Clock.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLibrary.h"
#include "tags/ID3v2Tag.h"

namespace {

// Tags hold whole milliseconds.
double wholeMs(double ms) {
    // The store methods compare and write through this same cut, so a cue at 1234.9 ms is written
    // as 1234 and still matches at the next close.
    return std::trunc(ms);
}

// Removes every event of a type. Bounded, so a tag that refuses a removal cannot hang
// the close.
void removeAllEvents(CID3v2Tag* tag, uint8_t type) {
    // Index 0 is asked for on each turn, so the loop needs no index of its own while the list
    // shrinks. A negative time means no event of this type is left.
    for (int guard = 0; guard < 100000; ++guard) {
        const double at = tag->getEventTime(type, 0);
        if (at < 0) return;
        tag->removeEvent(uint32_t(at), type);
    }
}

// Maps a value to 1..255, so 0 is never stored: 0.4 gives 1, 128.9 gives 128 and 300 gives 255.
uint8_t waveformByte(double v) {
    const double b = std::trunc(v);
    if (!(b >= 1)) return 1;  // also NaN
    return b > 255 ? 255 : uint8_t(b);
}

}  // namespace

// The caller holds recordsLock and has checked that tag is not null. The tag is compared first and
// rewritten only if something differs.
void CorvanePlayer::storeCuePoints() {
    int n = 0;
    bool changed = false;
    for (const CuePoint& c : cuePoints) {
        if (!c.set) continue;
        // n counts set records only. With slots set, unset, set, the third slot is compared with
        // event 1.
        if (tag->getEventTime(kTagEventCuePoint, n) != wholeMs(c.start)) {
            changed = true;
            break;
        }
        ++n;
    }
    // Every set cue matched, so a further event in the tag belongs to a cue that has since been
    // removed.
    if (!changed && tag->getEventTime(kTagEventCuePoint, n) > 0) changed = true;
    if (!changed) return;
    removeAllEvents(tag, kTagEventCuePoint);
    for (const CuePoint& c : cuePoints)
        if (c.set && c.start >= 0) tag->addEvent(uint32_t(wholeMs(c.start)), kTagEventCuePoint);
}

void CorvanePlayer::storeBeatMarks() {
    int n = 0;
    bool changed = false;
    for (double mark : userBeatMarks) {
        // The write loop below skips the same marks, so n stays in step with the events in the
        // tag.
        if (!(mark > 0)) continue;
        if (tag->getEventTime(kTagEventUserBeat, n) != wholeMs(mark)) {
            changed = true;
            break;
        }
        ++n;
    }
    if (!changed && tag->getEventTime(kTagEventUserBeat, n) > 0) changed = true;
    if (!changed) return;
    removeAllEvents(tag, kTagEventUserBeat);
    for (double mark : userBeatMarks)
        if (mark > 0) tag->addEvent(uint32_t(wholeMs(mark)), kTagEventUserBeat);
}

void CorvanePlayer::storeLoops() {
    int n = 0;
    bool changed = false;
    for (const CuePoint& loop : loopSlots) {
        if (!loop.set) continue;
        // Moving only the out point also counts as a change.
        if (wholeMs(loop.start) != tag->getEventTime(kTagEventLoopStart, n) ||
            wholeMs(loop.end) != tag->getEventTime(kTagEventLoopEnd, n)) {
            changed = true;
            break;
        }
        ++n;
    }
    if (!changed && tag->getEventTime(kTagEventLoopStart, n) > 0) changed = true;
    if (!changed) return;
    removeAllEvents(tag, kTagEventLoopStart);
    removeAllEvents(tag, kTagEventLoopEnd);
    for (const CuePoint& loop : loopSlots) {
        // A loop is written with both ends or not at all, so the nth start and the nth end stay a
        // pair.
        if (!loop.set || loop.start < 0 || loop.end < 0) continue;
        tag->addEvent(uint32_t(wholeMs(loop.start)), kTagEventLoopStart);
        tag->addEvent(uint32_t(wholeMs(loop.end)), kTagEventLoopEnd);
    }
}

void CorvanePlayer::storeWaveform() {
    const double t = getTimeMs();
    Player* e = getEngine();
    TrackLibrary* library = owner->getLibrary();
    TrackData* data = e ? e->getTrackData() : nullptr;
    CID3v2Tag* closing = getTag();
    if (closing && library && data && e->getProperty(kPropLength, 0) > 0) {
        StoredWaveform stored;
        const uint32_t points = data->getWaveformPointCount();
        const float largest = data->getWaveformMax();
        stored.scale = largest;
        for (uint32_t i = 0; i < points; ++i) {
            // The largest point becomes 255, half of it 128 and silence 1. The divisor is kept in
            // stored.scale; a track with no signal would divide by zero, so its points are all 1.
            const double v = largest > 0 ? data->getWaveformPoint(i) * 254.0 / largest : 0;
            stored.waveform.push_back(char(waveformByte(v + 1)));
            float bands[3];
            data->getStoredBandColours(i, bands);
            stored.low.push_back(char(waveformByte(bands[0] * 254.0 + 1)));
            stored.mid.push_back(char(waveformByte(bands[1] * 254.0 + 1)));
            stored.high.push_back(char(waveformByte(bands[2] * 254.0 + 1)));
        }
        library->storeWaveform(closing->path, int(points), stored);
    }
    const double ms = getTimeMs() - t;
    if (ms > 500) owner->log("Store waveform took " + doubleToTextFixed(2, ms) + " ms");
}

void CorvanePlayer::closeSong() {
    CID3v2Tag* closing;
    {
        ScopedLock hold(recordsLock);
        closing = tag;
        if (tag) {
            storeCuePoints();
            storeBeatMarks();
            storeLoops();
        }
    }

    // The time counted is wall-clock time since playStartTime, not the position in the track.
    if (hasPlayed && !markedAsPlayed && wallSeconds() - playStartTime > kPlayedSeconds)
        markAsPlayed(closing, this, playStartTime);

    // This must come before the engine is closed below, because it reads the engine's length and
    // track data.
    storeWaveform();

    Player* e = getEngine();
    if (closing && e) {
        const double length = e->getProperty(kPropLength, 0);
        const double rate = e->getProperty(kPropSourceRate, 0);
        ScopedLock hold(recordsLock);
        // Frames become milliseconds: 13230000 frames at 44100 Hz give 300000. A length already in
        // the tag is left alone.
        if (length > 0 && rate > 0 && !closing->findFrameValue("TLEN"))
            closing->setFrameText("TLEN", std::to_string(int64_t(length * 1000 / rate)), 0, -1);
    }

    if (e) {
        e->setProperty(kPropPlaying, 0, 0);
        e->close();
    }

    // The flags drop first, so the input is reopened with this deck no longer asking for it.
    if (liveInput || recordingDeck) {
        liveInput = false;
        recordingDeck = false;
        owner->openRecordInput();
    }
}
