// Player: the per-frame rendering and the transport operations that steer it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/player/Player.h"

namespace {
// Keylock: a splice is planned within this many frames of the last plan at most.
constexpr double kPlanHold = 256;
// A planned splice is chosen by comparing this many samples every this many read-head
// steps, and half as many at twice the spacing: 1024 steps, a splice's crossfade and a
// little after it, long enough for the lowest notes of a chord to show whether their
// phases meet. A window as long as a short crossfade chose splices a few frames off,
// with some partials 20 degrees apart.
constexpr int kSpliceCompared = 128;
constexpr double kSpliceCompareStride = 4;
// Below this the play position counts as run off the start of the track (2 s at 44.1 kHz).
constexpr double kReverseLimit = -88200;
// Loops shorter than this cannot wrap and switch themselves off.
constexpr double kShortestLoop = 0.1;
// The speed-dependent volume: the level follows pitch as 2^(ln|pitch| x 3.7712 / 6).
constexpr double kSpeedVolumeSlope = 3.7712 / 6;

bool keylockOn(double r) {
    return r >= 0.01;
}

// A position as a whole frame; positions no buffer can hold read as frame -1 (silence).
int64_t frameOf(double x) {
    return x > -9e15 && x < 9e15 ? static_cast<int64_t>(x) : -1;
}

// Whether adding `step` to x again and again, up to `reach` past it, is exact: a whole
// step, and x and x + reach in one binade (where the doubles are the multiples of x's
// ulp, at most 1) make every running sum representable. Then the k-th position is
// exactly x + k step, and its frame the frame of x plus k steps.
bool stepsExactly(double x, double step, double reach) {
    if (!(step >= 1 && step == std::floor(step) && x > 0 && x < 0x1p52)) return false;
    // Both positive and x + reach normal: one binade when the exponent fields agree (read
    // from the bits, as this runs for every candidate of a splice search).
    const double y = x + reach;
    uint64_t a, b;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    return a >> 52 == b >> 52;
}

// The sums of |a - b| over `count` samples of four pairs of running positions (a[f] and
// b[f] each advanced by `step` a sample, the frame read being the position truncated),
// the channel alternating from `channel` on: four chains of additions side by side.
template <int kStride>
void runningMismatches(const int16_t* s, const double* a, const double* b, int count, double step,
                       int channel, int32_t (&sum)[4]) {
    double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    double b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int c = channel & (kStride - 1);
    for (int k = 0; k < count; ++k) {
        const int16_t* p = s + c;
        auto at = [p](double x) { return p[static_cast<int64_t>(x) * kStride]; };
        s0 += std::abs(at(a0) - at(b0));
        s1 += std::abs(at(a1) - at(b1));
        s2 += std::abs(at(a2) - at(b2));
        s3 += std::abs(at(a3) - at(b3));
        a0 += step;
        a1 += step;
        a2 += step;
        a3 += step;
        b0 += step;
        b1 += step;
        b2 += step;
        b3 += step;
        c ^= kStride - 1;
    }
    sum[0] = s0;
    sum[1] = s1;
    sum[2] = s2;
    sum[3] = s3;
}

// The spacing of a splice search's compared samples: `k` read-head steps, rounded to whole
// frames. Compared frames are the truncated positions, so at a fractional step (a head
// reading at another rate than the device's, 0.91875 a frame on a 48 kHz device) the two
// sides of a comparison drift apart by a frame now and then and a splice can be chosen
// out of phase; at whole steps both sides keep their distance, and the comparison runs
// as whole-step reads. At the track's own rate the spacing is unchanged.
double wholeSteps(double k, double r) {
    return std::max(1.0, std::round(k * r));
}

// A position wrapped into [in, out) the way loops wrap.
double wrapInto(double x, double in, double out) {
    const double len = out - in;
    return x - out - std::trunc((x - out) / len) * len + in;
}
}  // namespace

void Player::readFrame(Resample* r, double at, double step, float& left, float& right) {
    if (channels == 1) {
        left = right = r->read(at, step, 0);
    } else {
        r->readStereo(at, step, left, right);
    }
}

void Player::renderFrame(float& left, float& right) {
    ScopedTryLock lock(renderLock);
    if (!lock.owns()) {
        left = right = 0;
        return;
    }
    renderLocked(left, right);
}

void Player::renderBlock(float* left, float* right, int n) {
    ScopedTryLock lock(renderLock);
    if (!lock.owns()) {
        for (int i = 0; i < n; ++i) renderFrame(left[i], right[i]);
        return;
    }
    int i = 0;
    while (i < n) {
        const int run = renderKeylockRun(left + i, right + i, n - i);
        i += run ? run : renderPlainRun(left + i, right + i, n - i);
        if (i < n) renderLocked(left[i], right[i]);
        ++i;
    }
}

// Each chunk's frames read at their positions, with the speed ramp's gains, or silence
// where the direction is muted (the reads still run, as a frame's read would).
// Inlined into each caller, so that the positions' state stays in registers.
template <class NextPosition>
__attribute__((always_inline)) inline int Player::readRuns(const RunOutput& out, int n, double step, float* left, float* right,
                     NextPosition nextPosition) {
    constexpr int kChunk = 256;
    double at[kChunk];
    int done = 0;
    bool more = true;
    while (more && done < n) {
        int count = 0;
        const int want = std::min(kChunk, n - done);
        for (; count < want; ++count) {
            if (!nextPosition(at[count])) {
                more = false;
                break;
            }
        }
        if (count == 0) break;
        float* l = left + done;
        float* r = right + done;
        out.resampler->readStereoRun(at, count, step, l, r);
        for (int k = 0; k < count; ++k) {
            l[k] *= out.leftGain;
            r[k] *= out.rightGain;
        }
        if (out.muted) {
            std::fill(l, l + count, 0.0f);
            std::fill(r, r + count, 0.0f);
        }
        done += count;
    }
    return done;
}

bool Player::readsOnly() const {
    return !(crossfadeLeft > 0) && readsOnlyBesideFade();
}

bool Player::readsOnlyBesideFade() const {
    return mode == 1 && !isStreaming() && channels == 2 && buffer && trackOpen.load() &&
           !closing.load() && std::isnan(handedSeek.load(std::memory_order_relaxed)) &&
           !(rampLength > 0) && !(stopFadeFrames > 0) && !(startFadeFrames > 0) &&
           !(wrapFadeFrames > 0) && !loopActive && !speedRamp->isRamping();
}

double Player::runEnd() const {
    const double end = static_cast<double>(lengthFrames.get());
    const double s = speed;
    return repeatAtEnd && s > 0 ? end - kWrapFadeFrames * s : end;
}

float Player::wrapGain(double p, double s) {
    float gain = 1;
    if (wrapFadeFrames > 0) {
        gain = 1.0f - static_cast<float>(wrapFadeFrames) / kWrapFadeFrames;
        wrapFadeFrames -= 1;
    }
    if (repeatAtEnd && !loopActive && s > 0) {
        const double left = (static_cast<double>(lengthFrames.get()) - p) / s;
        if (left < kWrapFadeFrames)
            gain *= static_cast<float>(std::max(0.0, left) / kWrapFadeFrames);
    }
    return gain;
}

Player::RunOutput Player::runOutput() const {
    const int m = directionMute;
    const double p = pitch;
    return {activeResampler.load(std::memory_order_relaxed), speedRamp->getLeftGain(),
            speedRamp->getRightGain(), (m == 1 && p < 0) || (m == 2 && p > 0)};
}

int Player::renderKeylockRun(float* left, float* right, int n) {
    // The frames where a keylocked deck only reads on at its head: no splice due, no
    // crossfade, fade, loop, pitch ramp, pending seek or change of the speed's gain, and
    // the track's end not reached. They are what renderLocked makes of them, with the
    // state read once and the reads done side by side; any other frame is left to it.
    if (n <= 0) return 0;
    // A splice's crossfade is as steady, with a second head.
    if (crossfadeLeft > 0) return renderSpliceFadeRun(left, right, n);
    if (!readsOnly()) return 0;
    const double r = keylockRate;
    if (!keylockOn(r)) return 0;
    const double s = speed, next = nextSplice, seg = segmentLength, touch = touchSpeed;
    const double end = runEnd();
    double pos = position, head = readHead, since = framesSincePlan, shadow = touchShadow;
    const int done = readRuns(runOutput(), n, r, left, right, [&](double& at) {
        const double moved = pos + s;
        if ((next > 0 && pos > next) || std::fabs(head - pos) > seg || !(moved < end) ||
            moved < kReverseLimit)
            return false;
        since += 1;
        at = head;
        head += r;
        pos = moved;
        shadow += touch;
        return true;
    });
    if (done == 0) return 0;
    framesSincePlan = since;
    readHead = head;
    position = pos;
    touchShadow = shadow;
    renderedCount += done;
    return done;
}

int Player::renderSpliceFadeRun(float* left, float* right, int n) {
    // renderLocked's frames while a splice's crossfade runs, where nothing else happens:
    // no splice is taken during a crossfade, so the frames up to its end (or the track's)
    // read both heads at the keylock's step, as applyFades does, and mix them with the
    // same arithmetic. The old head must be inside the track (a
    // crossfade from before its start only counts down) and the fade a splice's.
    const double r = keylockRate;
    const double from = fadeFrom;
    const float length = crossfadeLength;
    if (!keylockOn(r) || !(from > 0) || length != kSpliceCrossfadeFrames ||
        fadeFromLevel != 1.0f || !readsOnlyBesideFade())
        return 0;
    const double s = speed, touch = touchSpeed;
    const double end = runEnd();
    const RunOutput out = runOutput();
    const int32_t fading = crossfadeLeft;
    double pos = position, head = readHead, old = from, shadow = touchShadow;
    constexpr int kChunk = 256;
    double at[kChunk], oldAt[kChunk];
    float oldLeft[kChunk], oldRight[kChunk];
    int done = 0;
    bool more = true;
    while (more && done < n && done < fading) {
        int count = 0;
        const int want = std::min({kChunk, n - done, fading - done});
        for (; count < want; ++count) {
            const double moved = pos + s;
            if (!(moved < end) || moved < kReverseLimit) {
                more = false;
                break;
            }
            at[count] = head;
            oldAt[count] = old;
            head += r;
            old += r;
            pos = moved;
            shadow += touch;
        }
        if (count == 0) break;
        float* l = left + done;
        float* rt = right + done;
        out.resampler->readStereoRun(at, count, r, l, rt);
        out.resampler->readStereoRun(oldAt, count, r, oldLeft, oldRight);
        for (int k = 0; k < count; ++k) {
            const float newLeft = l[k] * out.leftGain, newRight = rt[k] * out.rightGain;
            const float t = std::min(static_cast<float>(fading - done - k) / length, 1.0f);
            l[k] = static_cast<float>(newLeft * (1.0 - t) +
                                      oldLeft[k] * out.leftGain * static_cast<double>(t));
            rt[k] = static_cast<float>(newRight * (1.0 - t) +
                                       oldRight[k] * out.rightGain * static_cast<double>(t));
        }
        if (out.muted) {
            std::fill(l, l + count, 0.0f);
            std::fill(rt, rt + count, 0.0f);
        }
        done += count;
    }
    if (done == 0) return 0;
    framesSincePlan += done;
    readHead = head;
    fadeFrom = old;
    position = pos;
    touchShadow = shadow;
    crossfadeLeft = fading - done;
    renderedCount += done;
    return done;
}

int Player::renderPlainRun(float* left, float* right, int n) {
    // renderLocked's frames without keylock where nothing but the read at the play
    // position happens: the conditions of renderKeylockRun, and no position that
    // setPosition would wrap, stop or turn back (the track's end, the limit before its
    // start). The positions are stepped one by one as renderLocked steps them, and the
    // run read with the resampler's run reads, which give readStereo's values.
    if (n <= 0 || !readsOnly() || keylockOn(keylockRate)) return 0;
    const double s = speed, touch = touchSpeed;
    const double end = runEnd();
    double pos = position, shadow = touchShadow;
    const int done = readRuns(runOutput(), n, s, left, right, [&](double& at) {
        const double moved = pos + s;
        if (!(moved < end) || moved < kReverseLimit) return false;
        at = pos;
        pos = moved;
        shadow += touch;
        return true;
    });
    if (done == 0) return 0;
    position = pos;
    touchShadow = shadow;
    renderedCount += done;
    return done;
}

void Player::renderLocked(float& left, float& right) {
    if (!buffer || !trackOpen.load() || closing.load()) {
        left = right = 0;
        return;
    }
    if (!std::isnan(handedSeek.load(std::memory_order_relaxed))) applyHandedSeek();
    if (rampLength > 0) setSpeed(targetPitch, -1);
    const int m = mode;
    if (m == 1) {
        const double r = keylockRate;
        const bool keylock = keylockOn(r);
        if (keylock) {
            framesSincePlan += 1;
            const double next = nextSplice;
            const bool due =
                (next > 0 && position > next) || std::fabs(readHead - position) > segmentLength;
            if (due && crossfadeLeft < 1) {
                beginCrossfade(readHead.get(), kSpliceCrossfadeFrames);
                readHead = searchSplice ? findBestSplice() : position.get();
                nextSplice = computeNextSplice(true);
            }
        }
        Resample* res = activeResampler.load(std::memory_order_relaxed);
        const double s = speed;
        const double before = position;
        if (keylock) {
            readFrame(res, mapPlayPosition(readHead), r, left, right);
            readHead += r;
        } else {
            readFrame(res, mapPlayPosition(before), s, left, right);
        }
        const bool repeating = repeatAtEnd && !loopActive;
        const float edge = wrapGain(before, s);
        left *= edge;
        right *= edge;
        speedRamp->applyFrame(left, right);
        applyFades(left, right);
        // The advance comes after this frame's fades: a jump it makes (a loop's wrap) fades
        // from where the sound left behind goes on, which is the next frame's. Made before
        // them, its crossfade would begin on this frame, already read at `before`, and hear
        // the old place one frame on: a frame left out, a step as large as the music's
        // slope, at every wrap. A stop fade that ended here has put the position back.
        if (mode == 1) {
            setPosition(before + s);
            if (repeating && s > 0 && position < before) wrapFadeFrames = kWrapFadeFrames;
        }
        if (loopActive) shadowPosition += s;
        touchShadow += touchSpeed;
    } else if (m == 2 || m == 3) {
        renderRepeatWindow(left, right);
        applyFades(left, right);
    } else {
        left = right = 0;
        readHead = position.get();
        applyFades(left, right);
    }
}

void Player::renderAtCursor(PlayCursor& cursor, float* out, int n) {
    ScopedTryLock lock(renderLock);
    if (!lock.owns() || !buffer || !trackOpen.load() || closing.load() || mode != 1) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const double s = cursor.speed == PlayCursor::kUseEngineSpeed ? speed.get() : cursor.speed;
    const double p = mapReadPosition(cursor.position);
    Resample* res = activeResampler.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) out[i] = res->read(p, s, channels == 1 ? 0 : i);
    cursor.position += s;
}

void Player::applyFades(float& left, float& right) {
    renderedCount += 1;
    const double r = keylockRate;
    const double s = speed;
    // The start fade belongs to the sound at the play position: a jump that lands where a
    // streamed track has no frames yet (or before its first frame) fades that side in
    // again while the sound it left fades out over the crossfade from the level it was
    // heard at, instead of being cut with it.
    if (startFadeFrames > 0) {
        startFadeFrames -= 1;
        const float f = 1.0f - static_cast<float>(startFadeFrames) / kFadeFrames;
        left = static_cast<float>(left * static_cast<double>(f));
        right = static_cast<float>(right * static_cast<double>(f));
    }
    if (crossfadeLeft > 0) {
        const double q = mapReadPosition(fadeFrom);
        if (q > 0) {
            float oldLeft, oldRight;
            const float length = crossfadeLength;
            // A splice's old head is a keylocked head too: read with its own step, not
            // with the speed's (whose wider filter would dull it while it fades).
            const double oldStep = length == kSpliceCrossfadeFrames ? r : s;
            readFrame(activeResampler.load(std::memory_order_relaxed), q, oldStep, oldLeft,
                      oldRight);
            fadeFrom += r > 0.01 ? r : s;
            speedRamp->applyFrame(oldLeft, oldRight);
            const float level = fadeFromLevel;
            oldLeft *= level;
            oldRight *= level;
            // A fade started from another thread may meet the last one's count once.
            float t = std::min(static_cast<float>(crossfadeLeft) / length, 1.0f);
            // A jump's short fade under keylock leaves the old head fast when the track
            // runs ahead of it; a splice's heads are alike, and its fade stays linear.
            if (r > 0.01 && s > r && length != kSpliceCrossfadeFrames) t = t * t * t;
            left = static_cast<float>(left * (1.0 - t) + oldLeft * static_cast<double>(t));
            right = static_cast<float>(right * (1.0 - t) + oldRight * static_cast<double>(t));
        } else {
            fadeFrom += s;
        }
        crossfadeLeft -= 1;
    }
    if (stopFadeFrames > 0) {
        stopFadeFrames -= 1;
        const float f = static_cast<float>(stopFadeFrames) / kFadeFrames;
        left = static_cast<float>(left * static_cast<double>(f));
        right = static_cast<float>(right * static_cast<double>(f));
        if (stopFadeFrames == 0) {
            setPosition(stopPosition);
            const double pending = pendingSeek;
            if (pending >= 0) {
                if (r > 0.099) readHead = pending;
                setPosition(pending);
                pendingSeek = -1;
            }
            mode = 0;
        }
    }
    const int mute = directionMute;
    if ((mute == 1 && pitch < 0) || (mute == 2 && pitch > 0)) left = right = 0;
}

void Player::renderRepeatWindow(float& left, float& right) {
    const double w = sourceRate / 5;  // 0.2 s of the track
    const double r = keylockRate;
    const double step = r > 0.01 ? r : speed.get();
    const double pos = position;
    double f;
    bool read = true;
    if (mode == 2) {
        readHead = std::max(readHead + step, pos);
        if (readHead > pos + w) {
            const double pending = pendingSeek;
            if (pending >= 0) {
                position = pending;
                pendingSeek = -1;
            }
            readHead = position.get();
        }
        f = (readHead - position) / w;
        if (f >= 8.0 / 9) read = false;
    } else {
        readHead += step;
        if (readHead < pos - w) readHead = pos - w;
        if (readHead > pos) {
            const double pending = pendingSeek;
            if (pending >= 0) {
                position = pending;
                pendingSeek = -1;
            }
            readHead = position - w;
        }
        f = (readHead - (position - w)) / w;
    }
    if (!read) {
        left = right = 0;
        return;
    }
    readFrame(resamplerLarge.get(), mapPlayPosition(readHead), speed, left, right);
    double gain = 1;
    if (mode == 2) {
        if (f < 1.0 / 9)
            gain = f / (1.0 / 9);
        else if (f > 5.0 / 9)
            gain = 1 - (f - 5.0 / 9) / (3.0 / 9);
    } else {
        if (f < 5.0 / 18)
            gain = f / (5.0 / 18);
        else if (f > 17.0 / 18)
            gain = 1 - (f - 17.0 / 18) / (1.0 / 18);
    }
    left = static_cast<float>(left * gain);
    right = static_cast<float>(right * gain);
}

void Player::setSpeed(double x, int n) {
    if (!std::isfinite(x)) return;
    const double r = keylockRate;
    if (n > 0) {
        if (x != targetPitch) {
            targetPitch = x;
            if (keylockOn(r)) {
                // Keylock changes tempo at once; the splice search absorbs the jump.
                segmentLength = std::min(segmentLength.get(), 1024.0);
                searchSplice = true;
                rampLength = 0;
            } else {
                rampStart = pitch.get();
                rampDone = 0;
                rampLength = std::max(rampLength.get(), static_cast<double>(n));
            }
        }
    } else if (n == 0) {
        targetPitch = x;
        rampLength = 0;
        rampDone = 0;
    } else if (pitch == x) {
        return;
    }
    if (rampLength > 0.5) {
        rampDone += 1;
        const double target = targetPitch;
        x = rampStart + (target - rampStart) * rampDone / rampLength;
        if (rampDone >= rampLength) {
            x = target;
            rampLength = 0;
            rampDone = 0;
        }
    }
    pitch = x;
    speed = x * sourceRate / outputRate;
    if (n >= 0) {
        const double t = std::fabs(targetPitch.get());
        double h;
        if (t <= 0.01) {
            h = 0;
        } else if (!speedVolumeOn) {
            h = 1;
        } else {
            h = std::pow(2.0, std::log(t) * kSpeedVolumeSlope);
            if (h < 0.08) h = h * (h - 0.01) / 0.07;  // reaches 0 at h = 0.01
        }
        speedRamp->setTarget(h);
    }
    chooseResampler();
}

void Player::setPosition(double x) {
    position = x;
    if (loopActive) {
        const double in = loopIn, out = loopOut;
        const double s = speed;
        if (x >= out && s > 0) {
            if (out - in <= kShortestLoop) {
                loopActive = false;
                return;
            }
            jumpTo(wrapInto(x, in, out));
            nextSplice = -1;
            searchSplice = true;
            nextSplice = computeNextSplice(true);
        } else if (x <= in && s < 0) {
            if (out - in <= kShortestLoop) {
                loopActive = false;
                return;
            }
            jumpTo(out);
            searchSplice = true;
        }
    }
    if (loopActive) {
        const double in = shadowIn, out = shadowOut;
        const double s = speed;
        const double sp = shadowPosition;
        // An empty or inverted shadow range cannot wrap.
        if (sp >= out && s > 0 && out - in > 0)
            shadowPosition = wrapInto(sp, in, out);
        else if (sp <= in && s < 0)
            shadowPosition = out;
    }
    if (position >= lengthFrames && !loopActive) {
        if (repeatAtEnd) {
            position = 0;
        } else {
            position = static_cast<double>(lengthFrames);
            mode = 0;
        }
    }
    if (position < kReverseLimit) {
        position = 0;
        mode = 0;
    }
}

void Player::jumpTo(double x) {
    if (mode == 1) {
        if (keylockRate >= 0.099) {
            beginCrossfade(readHead.get(), kCrossfadeFrames);
            readHead = x;
        } else {
            beginCrossfade(position.get(), kCrossfadeFrames);
        }
    } else {
        readHead = x;
    }
    setPosition(x);
}

void Player::beginCrossfade(double from, float frames) {
    fadeFrom = from;
    crossfadeLength = frames;
    const int32_t starting = startFadeFrames;
    fadeFromLevel = starting > 0 ? 1.0f - static_cast<float>(starting) / kFadeFrames : 1.0f;
    crossfadeLeft = static_cast<int32_t>(frames);
}

void Player::seek(double x) {
    if (!std::isfinite(x)) return;
    handedSeek.store(x, std::memory_order_release);
    // A playing engine is advanced by the audio thread, whose frame would overwrite a
    // position written here: it takes the seek before its next frame. A stopped one is
    // not advanced, and callers may read the position back at once: the seek lands now
    // unless a frame is being rendered, which then takes it.
    if (mode == 0 && stopFadeFrames <= 0) {
        ScopedTryLock lock(renderLock);
        if (lock.owns()) applyHandedSeek();
    }
}

void Player::applyHandedSeek() {
    double x = handedSeek.load(std::memory_order_acquire);
    if (std::isnan(x)) return;
    const int m = mode;
    if (stopFadeFrames <= 0 && m != 2 && m != 3) {
        pendingSeek = -1;
        jumpTo(x);
    } else {
        pendingSeek = x;
    }
    // Readers of the position take the handed seek first, so it is withdrawn only now that
    // the position (or the pending seek) holds it: cleared before, a screen could read the
    // place the deck left and draw it there once more. A seek handed meanwhile stays for
    // the next frame.
    handedSeek.compare_exchange_strong(x, std::numeric_limits<double>::quiet_NaN(),
                                       std::memory_order_acq_rel);
}

void Player::setMode(int m) {
    const int current = mode;
    if (m == 1) {
        if (current != 1) {
            mode = 1;
            startFadeFrames = kFadeFrames;
        } else {
            stopFadeFrames = 0;
            const double pending = pendingSeek;
            if (pending > 0) {
                position = pending;
                pendingSeek = -1;
            }
        }
    } else if (m == 0) {
        if (current == 1 && stopFadeFrames <= 0) {
            stopPosition = position.get();
            stopFadeFrames = kFadeFrames;
        } else if (current == 2 || current == 3) {
            mode = 0;
        }
    } else if (m >= 2) {
        mode = m;
    }
}

Player::SampleView Player::sampleView() const {
    SampleView v;
    // A streaming engine maps track frames into its ring: its getSample is the only
    // reader. A plain engine's frames sit in the buffer up to the readable limit.
    if (isStreaming() || !buffer) return v;
    v.samples = buffer;
    v.stride = channels == 1 ? 1 : 2;
    v.limit = std::min<uint64_t>(
        {lengthFrames, decodedFrames.load(std::memory_order_acquire), capacityFrames});
    return v;
}

double Player::mismatchAt(double a, double b, int count, double step, bool skipNegative,
                          int& channel) const {
    const SampleView v = sampleView();
    // Both windows wholly inside the readable part (the slack covers the rounding of the
    // running positions): no frame needs a range test and none is negative. The sum of
    // whole numbers is exact in either type, so an integer sum gives the same result.
    const double reach = (count + 1) * step + 2;
    if (v.samples && step >= 0 && a >= 0 && b >= 0 && a + reach < static_cast<double>(v.limit) &&
        b + reach < static_cast<double>(v.limit)) {
        const int16_t* s = v.samples;
        const int stride = v.stride;
        int64_t sum = 0;
        if (stepsExactly(a, step, reach) && stepsExactly(b, step, reach)) {
            // Every running position is then the start plus a whole number of frames, so
            // the frames read follow from the first without the chain of additions.
            const int64_t d = static_cast<int64_t>(step) * stride;
            const int16_t* pa = s + static_cast<int64_t>(a) * stride;
            const int16_t* pb = s + static_cast<int64_t>(b) * stride;
            const int mask = stride - 1;
            for (int k = 0; k < count; ++k) {
                const int c = (channel ^ k) & 1 & mask;
                sum += std::abs(pa[k * d + c] - pb[k * d + c]);
            }
            if (count & 1) channel ^= 1;
            return static_cast<double>(sum);
        }
        for (int k = 0; k < count; ++k) {
            const int c = channel & (stride - 1);
            sum += std::abs(s[static_cast<int64_t>(a) * stride + c] -
                            s[static_cast<int64_t>(b) * stride + c]);
            a += step;
            b += step;
            channel ^= 1;
        }
        return static_cast<double>(sum);
    }
    double mismatch = 0;
    for (int k = 0; k < count; ++k) {
        if (!skipNegative || (a >= 0 && b >= 0))
            mismatch +=
                std::abs(sampleFrom(v, frameOf(a), channel) - sampleFrom(v, frameOf(b), channel));
        a += step;
        b += step;
        channel ^= 1;
    }
    return mismatch;
}

void Player::mismatchesAt(const double* a, const double* b, int n, int count, double step,
                          bool skipNegative, int channel, double* out) const {
    const SampleView v = sampleView();
    const double reach = (count + 1) * step + 2;
    int i = 0;
    // Inside the readable part, mismatchAt reads frame trunc(x) at each running position
    // x (where the steps are exact the same frames as its whole-step reading) and sums
    // whole numbers: four pairs run side by side, each with its own running positions
    // (four chains of additions instead of one), sums within the int range (at most
    // 65535 a sample).
    if (v.samples && step >= 0 && count < 32768) {
        const double limit = static_cast<double>(v.limit);
        const int16_t* s = v.samples;
        const int stride = v.stride;
        for (; i + 4 <= n; i += 4) {
            bool inside = true;
            for (int f = 0; f < 4; ++f)
                inside = inside && a[i + f] >= 0 && b[i + f] >= 0 && a[i + f] + reach < limit &&
                         b[i + f] + reach < limit;
            if (!inside) {
                for (int f = 0; f < 4; ++f) {
                    int c = channel;
                    out[i + f] = mismatchAt(a[i + f], b[i + f], count, step, skipNegative, c);
                }
                continue;
            }
            bool exact = true;
            for (int f = 0; f < 4; ++f)
                exact = exact && stepsExactly(a[i + f], step, reach) &&
                        stepsExactly(b[i + f], step, reach);
            if (exact) {
                // The frames read follow from the first by whole steps.
                const int64_t d = static_cast<int64_t>(step) * stride;
                const int16_t* pa[4];
                const int16_t* pb[4];
                for (int f = 0; f < 4; ++f) {
                    pa[f] = s + static_cast<int64_t>(a[i + f]) * stride;
                    pb[f] = s + static_cast<int64_t>(b[i + f]) * stride;
                }
                int32_t sum[4] = {0, 0, 0, 0};
                const int mask = stride - 1;
                for (int k = 0; k < count; ++k) {
                    const int64_t at = k * d + ((channel ^ k) & 1 & mask);
                    sum[0] += std::abs(pa[0][at] - pb[0][at]);
                    sum[1] += std::abs(pa[1][at] - pb[1][at]);
                    sum[2] += std::abs(pa[2][at] - pb[2][at]);
                    sum[3] += std::abs(pa[3][at] - pb[3][at]);
                }
                for (int f = 0; f < 4; ++f) out[i + f] = static_cast<double>(sum[f]);
                continue;
            }
            int32_t sum[4];
            if (stride == 2)
                runningMismatches<2>(s, a + i, b + i, count, step, channel, sum);
            else
                runningMismatches<1>(s, a + i, b + i, count, step, channel, sum);
            for (int f = 0; f < 4; ++f) out[i + f] = static_cast<double>(sum[f]);
        }
    }
    for (; i < n; ++i) {
        int c = channel;
        out[i] = mismatchAt(a[i], b[i], count, step, skipNegative, c);
    }
}

double Player::leastMismatch(double& p, double& h, double dp, double dh, double seg, double most,
                             const SpliceWindows& w, double& bestP, double& bestH) const {
    // Candidates are gathered a batch at a time and judged side by side; the first with
    // the least mismatch wins, as when each was judged in turn.
    constexpr int kBatch = 64;
    double a[kBatch], b[kBatch], restA[kBatch], restB[kBatch], first[kBatch], rest[kBatch];
    double best = -1;
    int k = 0;
    bool more = true;
    while (more) {
        int n = 0;
        for (; n < kBatch; ++n, ++k) {
            if (!(std::fabs(p - h) < seg && k < most)) {
                more = false;
                break;
            }
            a[n] = p;
            b[n] = h;
            restA[n] = p + w.restOffset;
            restB[n] = h + w.restOffset;
            p += dp;
            h += dh;
        }
        mismatchesAt(a, b, n, w.first, w.firstStep, w.skipNegative, 0, first);
        mismatchesAt(restA, restB, n, w.rest, w.restStep, w.skipNegative, w.first & 1, rest);
        for (int i = 0; i < n; ++i) {
            const double mismatch = first[i] + rest[i];
            if (best < 0 || best > mismatch) {
                best = mismatch;
                bestP = a[i];
                bestH = b[i];
            }
        }
    }
    return best;
}

double Player::computeNextSplice(bool force) {
    const double s = speed;
    const double r = keylockRate;
    const double x = kCrossfadeFrames;
    const double pos = position;
    const double head = readHead;
    const double since = framesSincePlan;
    if (since >= 0 && since < kPlanHold && !force) {
        if (nextSplice > pos + 2048) {
            searchSplice = true;
            return pos + kPlanHold;
        }
        return nextSplice;
    }

    // Segment law: how far the read head may drift before a splice is forced.
    double seg = segmentLength;
    if (r > 0.001 && s / r > 1) {
        seg = s / r * 1024;
    } else if (s > 0.001) {
        const double ratio = r / s;
        seg = ratio * 1024 * ratio;
        if (ratio < 0.6) seg /= 4;
    }
    seg = std::min({seg, 0.25 * sourceRate, spliceCap.get()});
    segmentLength = seg;

    // Look-ahead: how far ahead of now the search window starts (fitted to the drift).
    double lookAhead;
    if (s / r > 1) {
        lookAhead = 9486.9 - 2488 * std::log((s - r) * 100);
    } else {
        const double v = r - s > 0.3 ? 30 : (r - s) * 100;
        lookAhead = 12913 - 3308 * std::log(v);
    }
    lookAhead = std::clamp(std::isnan(lookAhead) ? 0.0 : lookAhead, 0.0, 8192.0);

    if (s == r) return 0;

    // Coarse search over candidate splice points along the predicted paths.
    double u = 2 / std::fabs(r - s);
    if (u < 20 && s > r)
        u = 20;
    else if (u < 5 && r > s)
        u = 5;
    const int coarseRest = static_cast<int>((x / 2 - 1) / 6) + 1;
    const int coarseFirst = static_cast<int>(std::ceil(x / 3));
    // Candidates start after the look-ahead, and never inside a splice's crossfade, which
    // would hold the splice back to where the heads no longer match.
    double ahead = std::max(x + lookAhead, static_cast<double>(kSpliceCrossfadeFrames));
    // The look-ahead is fitted to the segment law's lengths; under a short cap (a deck
    // near normal speed while another plays) it can reach past the segment, and then no
    // candidate is judged and the drift forces a splice out of phase. The search then
    // starts where the drift has used half the segment.
    const double half = (0.5 * seg - std::fabs(head - pos)) / std::fabs(s - r);
    ahead = std::min(ahead, std::max(half, static_cast<double>(kSpliceCrossfadeFrames)));
    double p = pos + ahead * s;
    double h = head + ahead * r;
    double bestP = 0, bestH = 0;
    const double coarseStep = wholeSteps(3, r);
    const SpliceWindows coarse = {
        coarseFirst, coarseStep, coarseRest, wholeSteps(6, r), coarseFirst * coarseStep, true};
    double best = leastMismatch(p, h, s * u, r * u, seg, 360, coarse, bestP, bestH);

    double result = 0;
    if (best >= 0) {
        // Fine search around the best coarse candidate.
        p = bestP - s * u * 1.15;
        h = bestH - r * u * 1.15;
        const double c = std::max(u / 15, 1.0);
        const double limit = u * 2.5 / c;
        const double step = wholeSteps(kSpliceCompareStride, r);
        const SpliceWindows fine = {kSpliceCompared,        step,
                                    kSpliceCompared / 2,    wholeSteps(2 * kSpliceCompareStride, r),
                                    kSpliceCompared * step, false};
        double bestFineH = 0;
        best = leastMismatch(p, h, s * c, r * c, seg, limit, fine, result, bestFineH);
    }
    bestMismatch = best;
    framesSincePlan = 0;
    searchSplice = false;
    return result;
}

double Player::findBestSplice() {
    const double r = keylockRate;
    const double s = speed;
    const double pos = position;
    double a = r > s ? pos - 512 : pos;
    const double end = r > s ? pos : pos + 512;
    double result = pos;
    double bestSum = -1;
    const SampleView v = sampleView();
    // The read head's side of every comparison is the same for each candidate: it is
    // read once. A sample counts only where both positions are at or after the start.
    constexpr int kCompared = 64;
    int headSample[kCompared];
    bool headInside[kCompared];
    const double step = wholeSteps(2, r);
    double h = readHead;
    for (int k = 0; k < kCompared; ++k) {
        headInside[k] = h >= 0;
        headSample[k] = headInside[k] ? sampleFrom(v, frameOf(h), 0) : 0;
        h += step;
    }
    const double reach = (kCompared + 1) * step + 2;
    for (; a < end; a += 1) {
        // Sums of whole numbers: exact in any order and in either type.
        int64_t sum = 0;
        if (v.samples && a + reach < static_cast<double>(v.limit) && stepsExactly(a, step, reach)) {
            const int64_t d = static_cast<int64_t>(step) * v.stride;
            const int16_t* p = v.samples + static_cast<int64_t>(a) * v.stride;
            for (int k = 0; k < kCompared; ++k)
                if (headInside[k]) sum += std::abs(p[k * d] - headSample[k]);
        } else {
            double candidate = a;
            for (int k = 0; k < kCompared; ++k) {
                if (headInside[k] && candidate >= 0)
                    sum += std::abs(sampleFrom(v, frameOf(candidate), 0) - headSample[k]);
                candidate += step;
            }
        }
        // The candidate where the comparison began is where the new head matches the old
        // one; the position the comparison ended at would splice out of phase.
        if (bestSum < 0 || static_cast<double>(sum) < bestSum) {
            bestSum = static_cast<double>(sum);
            result = a;
        }
    }
    return result;
}
