/*
 * Streams a track through a ring of 16-bit frames that is kept filled ahead of the play position.
 * fillBuffer decodes into the ring, moves its end on through publishHead and then feeds the
 * analysers from the frames held. mapPlayPosition turns a track position into a ring slot; for a
 * position the ring lacks it returns -1 and may note a jump, which the next fillBuffer carries out
 * through seekDecoder. The head word and ringStart together say which frames are valid, and
 * getSample reads them without a lock. Where both locks are needed, renderLock is taken before
 * decoderLock.
 */
#include "engine/player/FModPlayer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/Clock.h"
#include "dsp/GainAnalysis.h"
#include "dsp/fft.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLoading.h"

namespace {
// What fillBuffer reports, in rising order of need; its urgency argument is compared on the same
// scale.
constexpr int kNothing = 0;
constexpr int kAnalysed = 1;
constexpr int kAheadEnough = 2;
constexpr int kBehindPlaying = 3;
constexpr int kBehindStopped = 4;
// The ring is kept this full ahead of the play position.
constexpr double kFillTarget = 0.6;
// Direct reads into the ring are used while this many frames still fit before its end;
// a read is capped at that, so the frames it may overwrite are known before it starts.
constexpr uint32_t kDirectFrames = 2304;
constexpr int kGainFrames = 32;
constexpr int kCloseWaits = 1000;
constexpr double kCloseWaitMs = 4;
}  // namespace

FModPlayer::FModPlayer(std::unique_ptr<PcmSource> source) : Player(std::move(source)) {
    fillDemand = 0;
    openStream(nullptr, 0, 0, "", 0, 0);
}

FModPlayer::~FModPlayer() {
    // Out of the loading thread's reach before this part of the engine goes.
    retireFromLoading();
    if (dumpFile) std::fclose(dumpFile);
}

void FModPlayer::publishHead(int64_t end, uint32_t index) {
    // One word carries the track frame at the ring's end and the slot that follows it, so a reader
    // cannot pair a new end with an old slot. The release store goes with the acquire loads of the
    // readers: whoever sees the new head also sees the samples written before it.
    head.store(packHead(end, index), std::memory_order_release);
    decodedFrames.store(index, std::memory_order_release);
}

int FModPlayer::openStream(int16_t* ring, uint32_t ringFrames, int taps, const std::string& name,
                           int option, int decoderFlag) {
    assertNotAudioThread("FModPlayer::openStream opens files and allocates");
    ScopedLock render(renderLock);
    // close enters renderLock a second time, so that lock must let its holder in again.
    close();
    ScopedLock decoding(decoderLock);
    resetOpenFields();
    decoderOption = option;
    buffer = ring;
    capacityFrames = ring ? ringFrames : 0;
    ringSize = capacityFrames;
    publishHead(0, 0);
    ringStart = 0;
    pendingReseek = -1;
    const int result = openSource(name, decoderFlag, true);
    // The ring is new: the resamplers always bind to it.
    prepareAnalysis(taps, true);
    // An empty name counts as opened, which is how the constructor sets up a player without a
    // track.
    const bool opened = name.empty() || result == 0;
    if (opened) trackOpen.store(true);
    fillDemand = 1;
    if (ring && opened) {
        // Raised only when the ring, the decoder and the demand are in place, since loading may
        // begin from here on.
        loadable.store(true, std::memory_order_release);
        wakeTrackLoading();
    }
    // Failures come out negative whatever sign openSource used: 3 and -3 both give -3.
    return opened ? 0 : -std::abs(result);
}

void FModPlayer::close() {
    assertNotAudioThread("FModPlayer::close waits for the loading thread");
    // While this is set, fillBuffer, pushPcm and seekDecoder start no new work. The wait below
    // gives up after 1000 x 4 ms, about 4 seconds, but decoderLock still holds the close back
    // until a running decode is over.
    closing.store(true);
    for (int i = 0; i < kCloseWaits && loaderBusy.load(); ++i) sleepMs(kCloseWaitMs);
    if (trackOpen.load()) {
        ScopedLock render(renderLock);
        ScopedLock decoding(decoderLock);
        closeDecoder();
        trackOpen.store(false);
    }
    closing.store(false);
    mode = 0;
}

void FModPlayer::bindResamplers() {
    const int stride = channels == 1 ? 1 : 2;
    const uint32_t size = buffer ? capacityFrames : 0;
    resamplerBase->bindRing(size, buffer, stride);
    resamplerSmall->bindRing(size, buffer, stride);
    resamplerLarge->bindRing(size, buffer, stride);
    chooseResampler();
}

// Gives the ring slot of track position x, or -1 when the ring does not hold it. With a ring of
// 1000, end 2500 and next slot 500, position 2400 is slot 400, while 1600 comes to -400 and wraps
// to 600.
double FModPlayer::slotOf(double x, uint64_t h, bool forRead) const {
    const int64_t end = headEnd(h);
    const double size = ringSize;
    const double start = std::max<double>(static_cast<double>(ringStart), end - size);
    // A read needs a whole frame, so it stops at end - 1; playing may also stand between the last
    // frame and the end. With end 2500, position 2499.5 is refused for reading but accepted for
    // playing.
    const double last = forRead ? end - 1.0 : std::nextafter(static_cast<double>(end), 0.0);
    // The negated form turns a NaN position into -1 as well.
    if (!(x >= start && x <= last)) return -1;
    double slot = x - end + headIndex(h);
    if (slot < 0) slot += size;
    return slot;
}

double FModPlayer::mapReadPosition(double x) {
    return slotOf(x, head.load(std::memory_order_acquire), true);
}

double FModPlayer::mapPlayPosition(double x) {
    const uint64_t h = head.load(std::memory_order_acquire);
    const double slot = slotOf(x, h, false);
    if (slot >= 0) return slot;
    const double end = static_cast<double>(headEnd(h));
    // Just ahead of the ring: the loading thread brings it; silence meanwhile.
    if (x >= end && x <= end + kWaitAheadFrames) return -1;
    double target;
    // Backwards play needs the frames before x, so the jump lands kReverseLead earlier and the
    // ring fills up towards x. A jump already asked for is left to finish first.
    if (speed < 0) {
        if (pendingReseek >= 0) return -1;
        if (x >= end && x <= end + kReverseLead && x > ringStart) return -1;
        target = x - kReverseLead;
    } else {
        target = x - kForwardLead;
    }
    if (target < kSeekToStart) target = 0;
    const double t = std::trunc(std::min(target, 2147483647.0));
    // A ring that already starts at the target is still being filled from there; asking again
    // would throw away what has been decoded since.
    if (t != static_cast<double>(ringStart)) pendingReseek = static_cast<int32_t>(t);
    startFadeFrames = kFadeFrames;  // the sound fades in again once the data is there
    return -1;
}

void FModPlayer::setPosition(double x) {
    Player::setPosition(x);
    // Called for its side effect: a position outside the ring asks for its jump at once. The slot
    // is not needed.
    mapPlayPosition(position);
}

int FModPlayer::getSample(int64_t frame, int channel) const {
    if (frame < 0 || frame >= lengthFrames || !buffer) return 0;
    const double slot =
        slotOf(static_cast<double>(frame), head.load(std::memory_order_acquire), true);
    if (slot < 0) return 0;
    const size_t s = static_cast<size_t>(slot);
    if (channels == 1) return buffer[s];
    // Stereo takes only the lowest bit of the channel, so channel 2 reads the left side again.
    return buffer[s * 2 + (channel & 1)];
}

double FModPlayer::getProperty(int id, double index) {
    switch (id) {
        case kPropDecodedFrames:
            // Until the stream is complete this is the track frame the ring reaches, which after a
            // jump is not the number of frames decoded.
            return streamComplete ? static_cast<double>(lengthFrames)
                                  : static_cast<double>(getRingEnd());
        case kPropDecoding:
            return fillDemand;
        case kPropStreamDecoded:
            return 1;
        default:
            return Player::getProperty(id, index);
    }
}

// Seeks now if the track is open and no other seek, close or decode is in the way; force ignores
// only the decode and waits for its lock. Otherwise the frame is noted for fillBuffer, unless an
// earlier request is still waiting.
void FModPlayer::seekDecoder(uint32_t frame, bool force) {
    if (!seeking.load() && trackOpen.load() && !closing.load() && (force || !loaderBusy.load())) {
        // This seek supersedes what was asked for before it; a jump asked for while it
        // runs stays asked for.
        const int32_t askedBefore = pendingReseek;
        seeking.store(true);
        {
            ScopedLock render(renderLock);
            ScopedLock decoding(decoderLock);
            // The track may have been closed while this waited for the locks.
            if (trackOpen.load()) {
                decoder->seek(frame);
                dropStagedPcm();
                sourceEnded = false;
                emptyReads = 0;
            }
            // The ring carries on at its next slot: nothing before it belongs to the track
            // position now.
            ringStart = frame;
            // End and start are now equal, so the ring counts as empty. ringStart has to move
            // first: with the new end and an older start, a reader would take leftover samples for
            // the frames before the target.
            publishHead(frame, headIndex(head.load(std::memory_order_relaxed)));
            fillDemand = 1;
            pendingReseek.replaceIf(askedBefore, -1);
            trackData->markWaveformRestart();
            streamComplete = false;
            renderedCount = 0;
            decodedCount = 0;
            analysisPosition = frame + 1;
        }
        seeking.store(false);
    } else if (pendingReseek < 0) {
        pendingReseek = static_cast<int32_t>(std::min<uint32_t>(frame, INT32_MAX));
    }
}

void FModPlayer::computeFillDemand() {
    const double size = ringSize;
    const uint64_t h = head.load(std::memory_order_acquire);
    const double pos = position;
    const double c = slotOf(pos < 0 ? 0 : std::trunc(pos), h, true);
    double d = fillDemand;
    if (c < 0) {
        d = 1;
    } else {
        const double index = headIndex(h);
        // Frames decoded beyond the play position, across the wrap if need be: with size 1000 and
        // next slot 500, slot 400 has 100 ahead and slot 600 has 900. In that ring the limit is
        // 600, so 900 ahead sets the demand to 0.
        const double ahead = c > index ? size - c + index : index - c;
        const double limit = kFillTarget * size;
        if (ahead > limit)
            d = 0;
        else if (ahead < limit)
            d = headEnd(h) >= lengthFrames ? 0
                : ahead < kAheadFrames     ? 1
                                           : (1 - ahead / limit) * 0.9;
    }
    // Graded demand is 0.9 at most, falling as the ring fills: half the limit ahead gives 0.45.
    // Outside mode 1 a value such as 0.72 is cut to 0.5, while a full demand of 1 passes.
    if (mode != 1 && d > 0.5 && d < 0.99) d = 0.5;
    d = std::min(d, 1.0);
    if (streamComplete && decoderReady) d = 0;
    fillDemand = d;
}

// Copies frame by frame, so it may cross the end of the ring. In a ring of 1000 with end 2500, 100
// new frames first raise ringStart to 1600, and each frame is published once its samples are in
// place.
void FModPlayer::pushPcm(const int16_t* frames, uint32_t count) {
    const uint32_t size = ringSize;
    if (!buffer || size == 0 || closing.load()) return;
    const int ch = channels;
    const uint64_t h = head.load(std::memory_order_relaxed);
    int64_t end = headEnd(h);
    uint32_t index = headIndex(h);
    // Slots about to be overwritten leave the ring first.
    ringStart = std::max<int64_t>(ringStart, end + count - size);
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t* f = frames + static_cast<size_t>(i) * ch;
        std::copy(f, f + ch, buffer + static_cast<size_t>(index) * ch);
        if (waveformOn) {
            const float l = f[0], r = ch == 2 ? f[1] : f[0];
            while (!trackData->accumulateWaveform(static_cast<uint32_t>(end), l, r, true))
                std::this_thread::yield();
        }
        index = index + 1 >= size ? 0 : index + 1;
        ++end;
        publishHead(end, index);
    }
    ringStart = std::max<int64_t>(ringStart, end - size);
}

int FModPlayer::fillBuffer(int urgency) {
    if (!trackOpen.load() || closing.load() || ringSize == 0) return kNothing;
    if (loaderBusy.load() || seeking.load()) return kAheadEnough;
    // The jump comes before the demand is worked out, which would otherwise be measured against
    // the ring of the old position.
    if (pendingReseek >= 0) seekDecoder(static_cast<uint32_t>(pendingReseek.get()), true);
    computeFillDemand();
    bool analysed = false;
    {
        ScopedLock lock(decoderLock);
        if (!buffer) return kNothing;
        const double demand = fillDemand;
        // Only a full demand exceeds 0.9, so an urgent call serves players that lack data now and
        // leaves the graded ones to calmer calls.
        if (decoderReady && decoderOpen && !streamComplete &&
            (demand > 0.9 || (demand > 0.002 && urgency <= kAheadEnough))) {
            loaderBusy.store(true);
            const uint32_t size = capacityFrames;
            const int ch = channels;
            const uint64_t h = head.load(std::memory_order_relaxed);
            const int64_t end = headEnd(h);
            const uint32_t index = headIndex(h);
            int got;
            if (index + kDirectFrames < size && ch == 2) {
                // The slots are given up before the decoder writes over them, however little it
                // then delivers. A ring of 10000 with end 20000 starts at 12304 from here on.
                ringStart = std::max<int64_t>(ringStart, end + kDirectFrames - size);
                int16_t* at = buffer + static_cast<size_t>(index) * 2;
                got = decodePcm16(at, static_cast<int>(kDirectFrames * 4));
                if (got > 0) {
                    const uint32_t n = static_cast<uint32_t>(got / 4);
                    if (waveformOn)
                        for (uint32_t i = 0; i < n; ++i)
                            trackData->accumulateWaveform(static_cast<uint32_t>(end + i), at[i * 2],
                                                          at[i * 2 + 1], true);
                    publishHead(end + n, index + n >= size ? 0 : index + n);
                }
            } else {
                // Mono, and stereo near the end of the ring, goes through the scratch buffer
                // because pushPcm can wrap.
                got = decodePcm16(decodeScratch, kScratchSamples);
                if (got > 0) pushPcm(decodeScratch, static_cast<uint32_t>(got / (ch * 2)));
            }
            emptyReads = got > 0 ? 0 : emptyReads + 1;
            const int64_t newEnd = getRingEnd();
            if (got <= 0 && decoderAtEnd()) {
                if (newEnd != lengthFrames) {
                    if (newEnd <= 0) {
                        // Nothing at all came: a track of one silent frame, closed.
                        lengthFrames = 1;
                        closeDecoder();
                        trackOpen.store(false);
                    } else {
                        lengthFrames = static_cast<uint32_t>(newEnd);
                    }
                    // The loudness pass finishes when it takes the last frame. If it has already
                    // taken every frame up to the shortened length, none is left to trigger that,
                    // so it is finished here.
                    if (gainPosition == lengthFrames) finishGainAnalysis();
                    trackData->rescaleWaveform(lengthFrames);
                }
                streamComplete = true;
            } else if (got > 0) {
                // Analysis that fell behind skips the frames the ring no longer holds.
                if (newEnd - size > ringStart) {
                    ringStart = newEnd - size;
                    analysisPosition =
                        std::max<uint32_t>(analysisPosition, static_cast<uint32_t>(ringStart + 1));
                }
                computeFillDemand();
            }
        }
        loaderBusy.store(false);
        // Urgent calls leave the analysis out, so decoding is not held up by it.
        if (urgency <= kAheadEnough) analyse(urgency, analysed);
    }
    const double demand = fillDemand;
    if (demand > 0.95) return mode == 0 ? kBehindStopped : kBehindPlaying;
    if (demand > 0.002) return kAheadEnough;
    return analysed ? kAnalysed : kNothing;
}

// decoderLock held: spectrum, bands and loudness of the frames the ring holds.
void FModPlayer::analyse(int, bool& analysed) {
    const uint32_t length = lengthFrames;
    const double pos = position;
    if (analyserOn || overviewBandsOn || waveformBandsOn) {
        const double at0 = analysisPosition;
        // Analysis works faster the closer playback is: less than 88200 frames ahead of the play
        // position (2 seconds at 44100 Hz) takes 2560 frames a call, less than 841000 takes 1024,
        // and beyond that 512.
        const int n = pos + 88200 > at0 ? 2560 : pos + 841000 > at0 ? 1024 : 512;
        for (int k = 0; k < n; ++k) {
            const uint32_t at = analysisPosition;
            if (at >= length || mapReadPosition(at) < 0) break;
            const float s = static_cast<float>(getSample(at, 0));
            const int frame = analyser->addSampleAt(at, s);
            // A refused frame does not move analysisPosition, so the next call offers it again.
            if (frame < 0) break;
            if (frame > 0 && (overviewBandsOn || waveformBandsOn)) storeSpectrumBands(at);
            analysisPosition = at + 1;
            analysed = true;
        }
        retryWeakBpm();
    }
    if (gainAnalysisOn && !gainAnalysisDone) {
        for (int k = 0; k < kGainFrames; ++k) {
            // A seek does not move gainPosition, so loudness is measured without gaps: after a
            // jump this pass waits until the ring holds its next frame.
            const uint32_t at = gainPosition;
            if (at >= length || mapReadPosition(at) < 0) break;
            gainAnalysis->analyzeSample(static_cast<float>(getSample(at, 0)),
                                        static_cast<float>(getSample(at, 1)));
            if (at + 1 >= length) finishGainAnalysis();
            gainPosition = at + 1;
            analysed = true;
        }
    }
}
