/*
 * Runs a stereo echo over a ring of interleaved left and right floats. A frame is scaled, mixed
 * with the frame read length frames behind the writer, limited, and written back, so an echo feeds
 * later echoes. Setters leave values in relaxed atomics or in the level and filter objects, and
 * each process call first applies the pending ones, then works from one Settings snapshot. The
 * block version cuts its input into runs and handles a run in stages when its echoes cannot depend
 * on its own writes; otherwise it goes frame by frame through processFrame.
 */
#include "dsp/AdvancedEcho.h"

#include <algorithm>
#include <cstdint>

#include "common/Format.h"
#include "dsp/SampleMath.h"

namespace {
// Relaxed order makes each setting atomic by itself but does not order one against another, so
// code reading two of them must accept a new value beside an old one.
constexpr auto kRelaxed = std::memory_order_relaxed;
// The shelves' corners that mean "off": below and above these nothing is filtered.
constexpr float kHighPassOff = 5;
constexpr float kLowPassOff = 20000;
constexpr float kShelfCut = -24;
}  // namespace

// The ring holds kCapacity frames of two floats. writeIndex counts floats and stays even, while
// readPosition, length and stereoOffset count frames; hence the factors of 2 below.
AdvancedEcho::AdvancedEcho(double sampleRate)
    : ring(size_t(kCapacity) * 2, 0.0f),
      echoLevel(sampleRate),
      sourceLevel(sampleRate),
      feedLevel(sampleRate),
      highPass(sampleRate, filter::kLowShelf),
      lowPass(sampleRate, filter::kHighShelf),
      limiter(sampleRate) {
    sourceLevel.setTarget(1);
    highPass.setFrequency(kHighPassOff);
    highPass.setGain(kShelfCut);
    lowPass.setFrequency(kLowPassOff);
    lowPass.setGain(kShelfCut);
}

// Length and offset stay in frames across a rate change: 48000 frames last one second at 48 kHz
// and half a second at 96 kHz.
void AdvancedEcho::setSampleRate(double rate) {
    limiter.setSampleRate(rate);
    highPass.setSampleRate(rate);
    lowPass.setSampleRate(rate);
    echoLevel.setSampleRate(rate);
    sourceLevel.setSampleRate(rate);
}

void AdvancedEcho::setParameter(int id, double value) {
    switch (id) {
        // The test looks at the speed being replaced: going from 1 to -1 restarts the read, going
        // from -1 to -2 carries on from the present position.
        case 0:
            // Switching from forwards to backwards starts the backwards read at the writer.
            if (readSpeed.load(kRelaxed) > 0) restartBackwardsRead.store(true, kRelaxed);
            readSpeed.store(value, kRelaxed);
            break;
        case 1:
            length.store(saturatingInt(value), kRelaxed);
            break;
        case 2:
            echoLevel.setTarget(float(value));
            break;
        case 3:
            sourceLevel.setTarget(float(value));
            break;
        case 4:
            lowPass.setFrequency(float(value));
            break;
        case 5:
            highPass.setFrequency(float(value));
            break;
        case 6:
            // The number is kept beside the flag so that getParameter returns what was set: 0.3
            // leaves freezing off yet reads back as 0.3, not 0.
            freezeValue.store(float(value), kRelaxed);
            freeze.store(value > 0.5, kRelaxed);
            break;
        case 7:
            stereoOffset.store(saturatingInt(value), kRelaxed);
            break;
        case 8:
            pingPongValue.store(float(value), kRelaxed);
            pingPong.store(value > 0.5, kRelaxed);
            break;
        case 9:
            feedLevel.setTarget(value);
            break;
        default:
            break;
    }
}

double AdvancedEcho::getParameter(int id) {
    switch (id) {
        case 0:
            // Reading parameter 0 gives the frames travelled backwards since the last read, not
            // the speed, and resets the count. At speed -2, 100 frames give 200; a second reader
            // would take its share away from the first.
            return distanceRead.exchange(0, kRelaxed);
        case 1:
            return length.load(kRelaxed);
        case 2:
            return echoLevel.getTarget();
        case 3:
            return sourceLevel.getTarget();
        case 4:
            return lowPass.getParameter(0);
        case 5:
            return highPass.getParameter(0);
        case 6:
            return freezeValue.load(kRelaxed);
        case 7:
            return stereoOffset.load(kRelaxed);
        case 8:
            return pingPongValue.load(kRelaxed);
        case 9:
            return feedLevel.getTarget();
        default:
            return 0;
    }
}

void AdvancedEcho::applyPendingSettings() {
    // Moving the position here keeps setParameter from touching it in the middle of a frame. The
    // exchange makes one request restart the read once.
    if (restartBackwardsRead.exchange(false, kRelaxed)) readPosition = writeIndex / 2;
    const int n = length.load(kRelaxed);
    // From 1000 to 600 with the writer at float 5000: it moves back 800 to 4200, and the right tap
    // stays at 5000 - 2000 = 4200 - 1200 = 3000. The subtraction is done in 64 bits because
    // lengths may lie at the ends of int.
    if (n != appliedLength) {
        // A shorter echo moves the writer back by the difference, so the taps (length frames
        // behind it) go on where they were instead of jumping; a longer one jumps the taps.
        if (n < appliedLength)
            writeIndex = wrapSum(writeIndex, 2 * (int64_t(n) - appliedLength), 2 * kCapacity);
        appliedLength = n;
    }
}

// Take this after applyPendingSettings. The copied gains hold for a whole block only while steady
// is true; during a ramp, processFrame asks the level objects instead. The highShelf flag belongs
// to highPass and lowShelf to lowPass, whatever their filter types.
AdvancedEcho::Settings AdvancedEcho::settings() const {
    return {freeze.load(kRelaxed),
            pingPong.load(kRelaxed),
            highPass.getParameter(0) > kHighPassOff,
            lowPass.getParameter(0) < kLowPassOff,
            stereoOffset.load(kRelaxed),
            readSpeed.load(kRelaxed),
            !sourceLevel.isRamping() && !echoLevel.isRamping() && !feedLevel.isRamping(),
            echoLevel.getCurrent() > 0,
            feedLevel.getCurrent() > 0,
            {sourceLevel.getLeftGain(), sourceLevel.getRightGain()},
            {echoLevel.getLeftGain(), echoLevel.getRightGain()},
            {feedLevel.getLeftGain(), feedLevel.getRightGain()},
            limiter.frameSettings()};
}

namespace {
// Frame index + back of a ring of count floats: one comparison for the offsets that stay
// within a ring length, the remainder only for the others.
int64_t ringIndex(int64_t index, int64_t back, int64_t count) {
    // back is subtracted: with a count of 100, index 10 and back 30 give -20, which becomes 80. A
    // negative back can pass the upper end and then takes the remainder.
    const int64_t i = index - back;
    if (i >= 0 && i < count) return i;
    if (i < 0 && i + count >= 0) return i + count;
    return wrapSum(index, -back, int(count));
}
}  // namespace

void AdvancedEcho::process(float* left, float* right) {
    applyPendingSettings();
    double distance = 0;
    processFrame(settings(), left, right, distance, nullptr);
    limiter.publishGains();
    if (distance != 0) distanceRead.fetch_add(distance, kRelaxed);
}

// Tells whether a run's echoes can be read before the run writes anything. With 64 frames and a
// left distance of 50, frame 50 would need what frame 0 writes, so the answer is false and the
// caller goes frame by frame.
bool AdvancedEcho::echoesAhead(const Settings& s, int frames) const {
    if (!s.steady) return false;
    if ((s.highShelf && !highPass.isUpToDate()) || (s.lowShelf && !lowPass.isUpToDate()))
        return false;
    // Frames back: 0 reads the frame's own slot before it is written.
    const int64_t left = wrapSum(appliedLength, s.offset, kCapacity);
    const int64_t right = wrapSum(appliedLength, 0, kCapacity);
    return (left == 0 || left >= frames) && (right == 0 || right >= frames);
}

// Walks a copy of writeIndex, so the caller still writes the run from its first slot. The offset
// shifts the left tap alone.
void AdvancedEcho::readEchoes(const Settings& s, float* left, float* right, int frames) const {
    const int64_t back = 2 * int64_t(appliedLength);
    int64_t w = writeIndex;
    for (int k = 0; k < frames; ++k) {
        left[k] = ring[size_t(ringIndex(w, back + 2 * s.offset, 2 * kCapacity))];
        right[k] = ring[size_t(ringIndex(w, back, 2 * kCapacity)) + 1];
        w += 2;
        if (w >= 2 * kCapacity) w = 0;
    }
}

// Needs echoesAhead to be true, no freeze, no backwards speed, and at most kRun frames. The input
// is copied first because left and right are overwritten in place and the feed needs it unscaled.
void AdvancedEcho::steadyRun(const Settings& s, float* left, float* right, int frames) {
    float dry[2][kRun];
    std::copy(left, left + frames, dry[0]);
    std::copy(right, right + frames, dry[1]);
    for (int k = 0; k < frames; ++k) {
        left[k] = dry[0][k] * s.sourceGains[0];
        right[k] = dry[1][k] * s.sourceGains[1];
    }
    if (s.echoing) {
        float echoes[2][kRun];
        readEchoes(s, echoes[0], echoes[1], frames);
        float* shelves[2] = {echoes[0], echoes[1]};
        if (s.highShelf) highPass.process(shelves, frames);
        if (s.lowShelf) lowPass.process(shelves, frames);
        // Ping-pong adds each side's echo to the other side.
        const int a = s.pingPong ? 1 : 0;
        // A gain follows the echo's own channel, not the side it lands on: with ping-pong the left
        // output gets the right echo times the right gain, as in processFrame.
        const float gainA = s.echoGains[a], gainB = s.echoGains[1 - a];
        for (int k = 0; k < frames; ++k) {
            left[k] += echoes[a][k] * gainA;
            right[k] += echoes[1 - a][k] * gainB;
        }
    }
    // Decaying echoes circulate through the ring and would end in denormal numbers, which many
    // processors handle slowly.
    for (int k = 0; k < frames; ++k) {
        left[k] = flushDenormal(left[k]);
        right[k] = flushDenormal(right[k]);
    }
    // Limiting comes before the ring write, so echoes build on limited sound. The feed is added
    // afterwards and is heard only when it returns as an echo.
    limiter.processFrames(s.limiter, left, right, frames);
    int64_t w = writeIndex;
    for (int k = 0; k < frames; ++k) {
        float* frame = &ring[size_t(w)];
        if (s.feeding) {
            frame[0] = left[k] + dry[0][k] * s.feedGains[0];
            frame[1] = right[k] + dry[1][k] * s.feedGains[1];
        } else {
            frame[0] = left[k];
            frame[1] = right[k];
        }
        w += 2;
        if (w >= 2 * kCapacity) w = 0;
    }
    writeIndex = int(w);
}

void AdvancedEcho::process(float* const* pair, int frames) {
    applyPendingSettings();
    const Settings s = settings();
    double distance = 0;
    float echoes[2][kRun];
    for (int i = 0; i < frames;) {
        const int run = std::min(kRun, frames - i);
        const bool ahead = echoesAhead(s, run);
        if (ahead && !s.frozen && !(s.speed < 0)) {
            // Nothing a frame writes is read within the run and nothing is read backwards:
            // the run goes through stage by stage.
            steadyRun(s, pair[0] + i, pair[1] + i, run);
        } else if (ahead && (s.echoing || s.frozen) && (s.highShelf || s.lowShelf)) {
            // Reached when frozen or reading backwards. The shelves can still take the whole run
            // at once; processFrame gets their result but reads the raw echo again, which a frozen
            // ring needs.
            readEchoes(s, echoes[0], echoes[1], run);
            float* shelves[2] = {echoes[0], echoes[1]};
            if (s.highShelf) highPass.process(shelves, run);
            if (s.lowShelf) lowPass.process(shelves, run);
            for (int k = 0; k < run; ++k) {
                const float shelved[2] = {echoes[0][k], echoes[1][k]};
                processFrame(s, pair[0] + i + k, pair[1] + i + k, distance, shelved);
            }
        } else {
            for (int k = 0; k < run; ++k)
                processFrame(s, pair[0] + i + k, pair[1] + i + k, distance, nullptr);
        }
        i += run;
    }
    limiter.publishGains();
    // Adding keeps the distance of earlier calls that getParameter has not yet collected.
    if (distance != 0) distanceRead.fetch_add(distance, kRelaxed);
}

inline void AdvancedEcho::processFrame(const Settings& s, float* left, float* right,
                                       double& distance, const float* shelved) {
    float l = *left, r = *right;
    float dryLeft = l, dryRight = r;
    if (s.steady) {
        l *= s.sourceGains[0];
        r *= s.sourceGains[1];
    } else {
        sourceLevel.applyFrame(l, r);
    }
    float echoLeft = 0, echoRight = 0;
    // Freezing reads the echo even at level zero, because the frame written below is made from it.
    if ((s.steady ? s.echoing : echoLevel.getCurrent() > 0) || s.frozen) {
        const int64_t back = 2 * int64_t(appliedLength);
        echoLeft = ring[size_t(ringIndex(writeIndex, back + 2 * s.offset, 2 * kCapacity))];
        echoRight = ring[size_t(ringIndex(writeIndex, back, 2 * kCapacity)) + 1];
        float a = echoLeft, b = echoRight;
        if (shelved) {
            a = shelved[0];
            b = shelved[1];
        } else {
            if (s.highShelf) highPass.processStereo(&a, &b);
            if (s.lowShelf) lowPass.processStereo(&a, &b);
        }
        if (s.steady) {
            a *= s.echoGains[0];
            b *= s.echoGains[1];
        } else {
            echoLevel.applyFrame(a, b);
        }
        if (s.pingPong) {
            l += b;
            r += a;
        } else {
            l += a;
            r += b;
        }
    } else if (!s.steady) {
        // A level rising from zero is not applied in the branch above, so it has to be stepped
        // here to get off zero.
        echoLevel.step();
    }
    l = flushDenormal(l);
    r = flushDenormal(r);
    limiter.processFrame(s.limiter, &l, &r);
    float* frame = &ring[size_t(writeIndex)];
    if (s.frozen) {
        // The ring loops unchanged.
        frame[0] = flushDenormal(echoLeft);
        frame[1] = flushDenormal(echoRight);
    } else if (s.steady ? s.feeding : feedLevel.getCurrent() > 0) {
        if (s.steady) {
            dryLeft *= s.feedGains[0];
            dryRight *= s.feedGains[1];
        } else {
            feedLevel.applyFrame(dryLeft, dryRight);
        }
        frame[0] = l + dryLeft;
        frame[1] = r + dryRight;
    } else {
        if (!s.steady) feedLevel.step();
        frame[0] = l;
        frame[1] = r;
    }
    writeIndex += 2;
    if (writeIndex >= 2 * kCapacity) writeIndex = 0;
    // This comes after the ring write, so what the backwards read does to l and r reaches the
    // output but not later echoes.
    if (s.speed < 0) {
        readPosition += s.speed;
        distance -= s.speed;
        if (readPosition < 0) readPosition = wrapValue(readPosition, kCapacity);
        backwards.read(ring.data(), kCapacity, readPosition, &l, &r);
    }
    *left = l;
    *right = r;
}

// Clears the sound but leaves the positions, levels and settings. The ring is plain floats, so
// this must not overlap a process call.
void AdvancedEcho::clearState() {
    std::fill(ring.begin(), ring.end(), 0.0f);
    highPass.clearHistory();
    lowPass.clearHistory();
    limiter.clearState();
}
