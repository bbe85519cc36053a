"""Steps in a recorded master that the program, not the music, put there.

The program hands the recording whole blocks (the JACK period, 512 frames), but the file
begins at the first sound, anywhere in a block: the frame where its first whole block
begins (the grid) comes from the recorder's log, which says how many silent frames it
left out, or is found (find_grid: where in the block the steps and repeated blocks
gather). On that grid every frame's place in its block is known. What the program can do
wrong to its stream happens at a block's start: a block lost or played twice, an offset
or a gain that changes from one block to the next. Music's own attacks fall anywhere. So
the finder predicts every sample from the ones before it (linear prediction, per channel,
from the blocks around it) and looks at what the prediction misses: at a block's start a
miss well above the misses around it is a step; inside a block only a far larger miss
counts (a jump), since the music's own hard attacks land there 511 times as often. A
block equal to the one before it (and not part of a sustained repeating stretch) is a
repeated block, found directly: the splice it makes may be as smooth as the music.

    from step_finder import find_grid, find_steps
    grid = find_grid("master.wav").frame  # None when nothing gathers anywhere
    for step in find_steps("master.wav", grid):
        print(step.seconds, step.kind, step.size, step.limited)

A lost block leaves a step only where the music on its two sides does not run on smoothly:
in dense full-band music (a distorted guitar and cymbals) about half of the lost blocks
make no step larger than the music's own sample-to-sample surprises, and no step finder
can tell those from the music.
"""
import wave
from collections import namedtuple

import numpy as np

# The program's blocks are the JACK period.
BLOCK = 512
# The master limiter, when a block's peak passes full scale, takes the whole block down at
# once to this peak (0.97 of full scale as 16-bit samples): the recording shows its cut as a
# block whose peak is exactly this, and the step where that block starts.
FULL_SCALE = 32767
LIMITED_PEAK = round(FULL_SCALE * 0.97)

# The predictor: this many past samples.
ORDER = 32
# The predictor of a block is fitted on it, its neighbours and half of the blocks beyond:
# on less, it misses the music's own turns by as much as a lost block's joint.
FIT_REACH = (1.0, 0.5)
# The prediction misses are judged against their own level before and after the place (a
# stretch of this many samples on each side, a few samples away), so that an attack, after
# which the music is louder and wilder, does not count as a step.
SPAN = 256
GAP = 8
# The miss of two samples (the step's first, and the next whose prediction leans on it),
# as a power ratio to that level, that makes a step at a block's start; and, stricter, a
# jump inside a block.
AT_BLOCK = 20.0
INSIDE = 1000.0
# And as a power ratio to the largest miss of the blocks around (at a block's start: the
# two blocks on each side, its edges left out; inside a block: the two blocks on each side
# of its own): music whose waveform breaks by itself (a synthesiser's raw sawtooth, a drum
# machine's click) breaks again nearby, a fault of the program stands alone.
OVER_NEARBY = 8.0
OVER_NEARBY_INSIDE = 8.0
# Nothing quieter than this (in 16-bit steps) is a step: the prediction of near silence
# misses by a step or two of dither, and a step this small is far below hearing.
MIN_STEP = 24.0
# A block that repeats the one before it to within this share of its power; a block this
# quiet (its swing's RMS in 16-bit steps) can repeat by itself (silence, a held value).
REPEAT_SHARE = 1e-6
REPEAT_MIN_RMS = 8.0
# Steps this near each other (frames) are one.
MERGE = 64
# Where no log gives the grid: the place in a block where steps and repeated blocks gather,
# at least this many, and this many times as many as at any other place (its neighbours
# aside: a step shows in the frame before it too). A program's faults, the starts of its
# decks and its limiter's cuts all fall on its grid; the music's own surprises fall
# anywhere, a few in an hour at any one place.
GRID_MIN_STEPS = 3
GRID_OVER = 2.0

Step = namedtuple("Step", "frame seconds kind size limited")
# kind: "block" (a step at a block's start), "repeat" (the block repeats the one before),
# "inside" (a jump inside a block). size: the miss as a power ratio to the music's level
# there (a repeat: the RMS of the block's swing). limited: a block at the step is the
# limiter's cut.
Grid = namedtuple("Grid", "frame steps elsewhere")
# frame: where the first whole block begins (None: nothing gathers enough); steps: the
# steps and repeats at that place in a block; elsewhere: the most at any other place.


def _levinson(r, order):
    """Prediction-error filters (rows: 1, a1 .. a_order) from autocorrelation rows."""
    a = np.zeros((r.shape[0], order + 1))
    a[:, 0] = 1
    err = r[:, 0].copy()
    for i in range(1, order + 1):
        acc = r[:, i] + (a[:, 1:i] * r[:, i - 1:0:-1]).sum(axis=1)
        k = -acc / err
        prev = a[:, 1:i].copy()
        a[:, 1:i] = prev + k[:, None] * prev[:, ::-1]
        a[:, i] = k
        err = err * (1 - k * k)
    return a


def prediction_miss(x):
    """What a linear prediction from the samples before misses, sample by sample. x: one
    channel, whole blocks, as floats. Each block's predictor is fitted on that block and
    what FIT_REACH takes of the blocks around, so it follows the music's colour as it
    changes."""
    blocks = len(x) // BLOCK
    padded = np.concatenate([np.zeros(ORDER), x])

    def lagged(i):
        return padded[ORDER - i:ORDER - i + blocks * BLOCK].reshape(blocks, BLOCK)

    here = x.reshape(blocks, BLOCK)
    r = np.empty((blocks, ORDER + 1))
    for i in range(ORDER + 1):
        sums = (here * lagged(i)).sum(axis=1)
        r[:, i] = sums
        for d, weight in enumerate(FIT_REACH, 1):
            r[d:, i] += weight * sums[:-d]
            r[:-d, i] += weight * sums[d:]
    # A lag window and a little white noise keep the fit well conditioned where the music
    # is nearly a pure tone (an ill-conditioned predictor misses wildly at a block's end).
    r *= np.exp(-0.5 * (2 * np.pi * 0.002 * np.arange(ORDER + 1)) ** 2)[None, :]
    r[:, 0] = r[:, 0] * 1.001 + 1.0
    a = _levinson(r, ORDER)
    e = here.copy()
    for i in range(1, ORDER + 1):
        e += a[:, i:i + 1] * lagged(i)
    return e.reshape(-1)


def _window_sums(v, start, length):
    """For every n, the sum of v[n + start : n + start + length] (nothing outside v);
    exact for integers."""
    c = np.concatenate([np.zeros(1, v.dtype), np.cumsum(v)])
    n = np.arange(len(v))
    lo = np.clip(n + start, 0, len(v))
    hi = np.clip(n + start + length, 0, len(v))
    return c[hi] - c[lo]


def surprise(samples):
    """For every frame, the miss of the prediction at it and the next frame: against the
    level of the misses before and after it, against the largest misses of the blocks
    around at a block's start, and against those of the blocks around its own block inside
    one (power ratios, the mean over the channels); and the miss itself (RMS in 16-bit
    steps, the largest channel's). samples: frames x channels, whole blocks."""
    blocks = len(samples) // BLOCK
    ratio = np.zeros(len(samples))
    at_start = np.zeros(len(samples))
    inside = np.zeros(len(samples))
    miss = np.zeros(len(samples))
    for c in range(samples.shape[1]):
        e2 = prediction_miss(samples[:, c].astype(np.float64)) ** 2
        here = _window_sums(e2, 0, 2) / 2
        before = _window_sums(e2, -GAP - SPAN, SPAN) / SPAN
        after = _window_sums(e2, 2 + GAP, SPAN) / SPAN
        ratio += here / np.maximum(np.maximum(before, after), 1.0)
        miss = np.maximum(miss, np.sqrt(here))
        # Each block's largest miss away from its edges, and around each block.
        core = np.concatenate([[0.0, 0.0], here.reshape(blocks, BLOCK)[:, GAP:BLOCK - GAP].max(axis=1),
                               [0.0, 0.0]])
        k = np.arange(blocks) + 2
        near_start = np.maximum(np.maximum(core[k - 2], core[k - 1]), np.maximum(core[k], core[k + 1]))
        near_block = np.maximum(np.maximum(core[k - 2], core[k - 1]), np.maximum(core[k + 1], core[k + 2]))
        at_start += here / np.maximum(np.repeat(near_start, BLOCK), 1.0)
        inside += here / np.maximum(np.repeat(near_block, BLOCK), 1.0)
    count = samples.shape[1]
    return ratio / count, at_start / count, inside / count, miss


def _repeating(samples):
    """For every frame n, whether the block's length of frames from n repeats the one
    before it, and the RMS of that stretch's swing about its own mean. samples: frames x
    channels of 16-bit samples. Sums in integers, so that a repeat is exact however loud
    the music."""
    x = samples.astype(np.int64)
    count = len(x)
    width = BLOCK * x.shape[1]
    d2 = np.zeros(count, dtype=np.int64)
    d2[BLOCK:] = ((x[BLOCK:] - x[:-BLOCK]) ** 2).sum(axis=1)
    diff = _window_sums(d2, 0, BLOCK)
    # Only a stretch with content of its own can be played twice where the eye can see it:
    # a held value (a master driven flat against full scale, a constant offset) repeats by
    # itself, so the power counted is the swing about the stretch's own mean, and a
    # stretch mostly at full scale has none that is the music's.
    swing = np.zeros(count)
    for c in range(x.shape[1]):
        s1 = _window_sums(x[:, c], 0, BLOCK)
        s2 = _window_sums(x[:, c] ** 2, 0, BLOCK)
        swing += (BLOCK * s2 - s1 * s1) / float(BLOCK * BLOCK)
    swing /= x.shape[1]
    flat = _window_sums((np.abs(x) >= FULL_SCALE - 1).sum(axis=1), 0, BLOCK) >= 0.5 * width
    n = np.arange(count)
    same = ((n >= BLOCK) & (n + BLOCK <= count) & (diff <= REPEAT_SHARE * swing * width)
            & (swing >= REPEAT_MIN_RMS ** 2) & ~flat)
    return same, np.sqrt(np.maximum(swing, 0.0))


def find_steps_in(samples, rate, offset=0, judge=None):
    """Steps in frames x channels of 16-bit samples whose first frame is `offset` frames
    into the recording (a block's start). Only frames in the range `judge` (relative, whole
    blocks; all by default) are judged; the rest give the frames judged their context."""
    blocks = len(samples) // BLOCK
    samples = samples[:blocks * BLOCK]
    lo, hi = judge or (0, blocks * BLOCK)
    ratio, over_start, over_inside, miss = surprise(samples)
    peaks = np.abs(samples.astype(np.int32)).reshape(blocks, BLOCK, -1).max(axis=(1, 2))
    limited = np.abs(peaks - LIMITED_PEAK) <= 1
    same, swing_rms = _repeating(samples)
    same, block_rms = same[::BLOCK], swing_rms[::BLOCK]
    # A block that repeats a block that itself repeated is a stretch that repeats by
    # nature (a held waveform whose period divides the block), not a block played twice.
    repeated = same.copy()
    repeated[1:] &= ~same[:-1]

    found = []
    n = np.arange(len(ratio))
    audible = miss >= MIN_STEP
    # The first frames given have nothing before them to be predicted from (at the
    # recording's start, or at its first whole block when it began inside one).
    judged = (n >= lo) & (n < hi) & (n >= ORDER)
    starts = judged & (n % BLOCK == 0) & audible & (ratio > AT_BLOCK) & (over_start > OVER_NEARBY)
    # A step at a block's start shows in the ratio of the frame before it as well (the
    # two-frame miss takes it in): those frames belong to the block's start.
    inside = (judged & audible & (ratio > INSIDE) & (over_inside > OVER_NEARBY_INSIDE)
              & (n % BLOCK != 0) & ((n + 1) % BLOCK != 0))
    for i in np.nonzero(starts)[0]:
        k = i // BLOCK
        found.append((i, "block", float(ratio[i]), bool(limited[k] or (k > 0 and limited[k - 1]))))
    for k in np.nonzero(repeated)[0]:
        i = k * BLOCK
        if lo <= i < hi:
            found.append((i, "repeat", float(block_rms[k]), bool(limited[k] or limited[k - 1])))
    for i in np.nonzero(inside)[0]:
        found.append((i, "inside", float(ratio[i]), bool(limited[i // BLOCK])))
    found.sort()
    steps = []
    for i, kind, size, cut in found:
        if steps and i + offset - steps[-1].frame < MERGE:
            last = steps[-1]
            # One step: a block's start or a repeat names it better than a jump beside it.
            if last.kind == "inside" and kind != "inside":
                steps[-1] = Step(i + offset, (i + offset) / rate, kind, size, cut or last.limited)
            else:
                steps[-1] = last._replace(limited=last.limited or cut)
            continue
        steps.append(Step(int(i + offset), (i + offset) / rate, kind, size, cut))
    return steps


def _read(path):
    """The frames x channels of a 16-bit WAV recording, and its rate."""
    with wave.open(path, "rb") as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        if width != 2:
            raise ValueError("%s: not 16-bit" % path)
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, channels), rate


def _stretches(data, grid, chunk_blocks):
    """The whole blocks of data from frame `grid` on, a stretch (chunk_blocks) at a time,
    each with a few blocks of its neighbours around it: the predictor's fit and the level
    a frame is judged against reach that far. Yields (samples, the frame of the recording
    they begin at, the range judged in them)."""
    margin = 2 + (SPAN + GAP + ORDER) // BLOCK
    total = (len(data) - grid) // BLOCK
    for first in range(0, total, chunk_blocks):
        last = min(total, first + chunk_blocks)
        a = max(0, first - margin)
        b = min(total, last + margin)
        yield (data[grid + a * BLOCK:grid + b * BLOCK], grid + a * BLOCK,
               ((first - a) * BLOCK, (last - a) * BLOCK))


def find_steps(path, grid, chunk_blocks=1720):
    """The steps in a 16-bit WAV recording whose first whole block begins at frame `grid`,
    read a stretch (about 20 s) at a time. The frames before the grid are not judged."""
    data, rate = _read(path)
    steps = []
    for part, offset, judge in _stretches(data, grid, chunk_blocks):
        for s in find_steps_in(part, rate, offset, judge):
            if steps and s.frame - steps[-1].frame < MERGE:
                continue
            steps.append(s)
    return steps


def _steps_anywhere(samples, offset, judge):
    """Frames of the recording where a step begins or a repeat of the stretch before it
    does, at any place in a block. samples: as find_steps_in has them, on any grid."""
    lo, hi = judge
    ratio, _, _, miss = surprise(samples)
    here = miss * miss
    n = np.arange(len(ratio))
    judged = (n >= lo) & (n < hi) & (n >= ORDER)
    found = []
    candidates = np.nonzero(judged & (miss >= MIN_STEP) & (ratio > AT_BLOCK))[0]
    # A step shows in the two-frame miss of the frame before it as well; its own is the
    # largest, taking in its first frame and the next, whose prediction leans on it.
    groups = np.split(candidates, np.nonzero(np.diff(candidates) >= MERGE)[0] + 1)
    for group in (g for g in groups if len(g)):
        i = int(group[np.argmax(ratio[group])])
        # It stands alone: the music's largest misses in the two blocks on each side,
        # the step's own frames left out, are far smaller.
        near = np.concatenate([here[max(0, i - 2 * BLOCK):max(0, i - GAP)],
                               here[i + GAP:i + 2 * BLOCK]])
        if here[i] > OVER_NEARBY * max(near.max(initial=0.0), 1.0):
            found.append(i)
    # A stretch that repeats by nature repeats at its neighbours' places too.
    same, _ = _repeating(samples)
    alone = same.copy()
    alone[1:] &= ~same[:-1]
    alone[:-1] &= ~same[1:]
    found += [int(i) for i in np.nonzero(judged & alone)[0]]
    return [i + offset for i in found]


def find_grid(path, chunk_blocks=1720):
    """Where in a 16-bit WAV recording the program's blocks begin, from where in a block
    the steps and repeated blocks gather (Grid)."""
    data, _ = _read(path)
    counts = np.zeros(BLOCK, dtype=int)
    for part, offset, judge in _stretches(data, 0, chunk_blocks):
        for frame in _steps_anywhere(part, offset, judge):
            counts[frame % BLOCK] += 1
    best = int(np.argmax(counts))
    others = np.abs((np.arange(BLOCK) - best + BLOCK // 2) % BLOCK - BLOCK // 2) > 1
    elsewhere = int(counts[others].max())
    found = counts[best] >= GRID_MIN_STEPS and counts[best] >= GRID_OVER * elsewhere
    return Grid(best if found else None, int(counts[best]), elsewhere)
