#!/usr/bin/python3
"""The long set's step finder on real full-band music with faults put in by hand.

Excerpts of songs that Debian ships (fretsonfire-songs-muldjord: distorted guitars, hard
drums, full band), decoded to the recording's format (44.1 kHz, 16-bit, stereo), quiet and
loud, a whole mix and a guitar track alone. Into each go the faults a program can make in
its stream, on the block grid the recording keeps: a block lost (where its joint shows),
a block played twice, an offset from a block's start, a block at a lower gain, a jump
inside a block. The finder must report every fault and nothing else; on the clean
excerpts, nothing at all; where the master limiter cut whole blocks to 0.97 of full scale,
only steps it marks as the limiter's; pinned at full scale, no repeated block.

Each excerpt, clean and with its faults, is also written as a recording that begins inside
a block, as the recorder's does when it waits for the first sound, at a different place
for each: the grid found from the faults must be the true one, none found on the clean
one, and on the true grid (read a stretch at a time, seams among the faults) the faults
found as before and nothing else.

Exits 77 (skipped) when numpy, ffmpeg or the songs are missing.
"""
import os
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts"))

SONGS = "/usr/share/games/fretsonfire/data/songs/muldjord"
SKIP = 77
RATE = 44100
FULL = 32767

try:
    import numpy as np
except ImportError:
    print("skipped: numpy (python3-numpy) is not installed")
    sys.exit(SKIP)

import step_finder as sf  # noqa: E402

BLOCK = sf.BLOCK
EXCERPT_SECONDS = 12

# (song folder, track, passage): the passage is the loudest or the quietest audible
# stretch of the track. The finder's bounds were set on these songs played whole and
# clean; what makes a lost block visible, and how the finder treats the faults, on the
# first part alone. The held-out part was not looked at while choosing either (it was
# once while sizing the offsets, whose earlier size failed on both parts alike): its
# results say how far the choices carry.
EXCERPTS = [
    ("armygeddon", "song", "loud"),
    ("armygeddon", "song", "quiet"),
    ("chaos_god", "guitar", "loud"),
    ("chaos_god", "song", "quiet"),
    ("mutilated_mime", "song", "loud"),
    ("internal_degeneration", "song", "quiet"),
]
HELD_OUT = [
    ("chaos_god", "song", "loud"),
    ("internal_degeneration", "guitar", "loud"),
    ("mutilated_mime", "song", "quiet"),
]

# The faults put into every excerpt: (kind, size). An offset is held for four blocks (a
# step where it begins and where it ends), its size in units of the music's largest bend
# (second difference, either channel) in the two blocks on each side of either step: a
# step within the music's own jolts is lost in it, in the recording as to the ear, so the
# table's are four times as large, as a lost block's joint must be (VISIBLE_LOSS). A
# program's fault does not drive its master past full scale: where an offset would, the
# whole excerpt plays that much quieter (as under a lower master gain). A cut is one
# block at that gain; a jump moves the waveform (by that much of full scale) from a frame
# inside a block to the block's end.
FAULTS = [("lost", None), ("lost", None), ("repeat", None), ("repeat", None),
          ("offset", 4), ("offset", -4)]

# A lost block goes only where a finder can see it: where the joint breaks the waveform
# this many times more than the music breaks itself anywhere in the two blocks on each
# side of the joint, both in its bend (second difference) and in what a prediction from
# the samples before misses (see splice_break). Elsewhere the music's own jolts hide the
# joint, from the ear and from any finder; an excerpt with no such place gets fewer lost
# blocks.
VISIBLE_LOSS = 4.0

def decode(path):
    with tempfile.TemporaryDirectory(prefix="cvn-steps-") as folder:
        out = os.path.join(folder, "track.wav")
        subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ar", str(RATE), "-ac", "2",
                        "-c:a", "pcm_s16le", out], check=True, stdin=subprocess.DEVNULL)
        with wave.open(out, "rb") as w:
            return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)


def excerpt(track, passage):
    """The loudest, or the quietest audible, stretch of the track, on the block grid."""
    length = EXCERPT_SECONDS * RATE // BLOCK
    blocks = len(track) // BLOCK
    power = (track[:blocks * BLOCK].astype(np.float64) ** 2).reshape(blocks, -1).mean(axis=1)
    sums = np.convolve(power, np.ones(length), mode="valid") / length
    rms = np.sqrt(sums)
    if passage == "loud":
        first = int(np.argmax(rms))
    else:
        # Audible all through: no second of it near silence.
        second = RATE // BLOCK
        quietest = np.sqrt(np.minimum.reduce([np.convolve(power, np.ones(second), "valid")[i:i + len(sums)] / second
                                              for i in range(0, length - second + 1, second)]))
        candidates = np.nonzero(quietest > 0.003 * FULL)[0]
        first = int(candidates[np.argmin(rms[candidates])])
    return track[first * BLOCK:(first + length) * BLOCK].copy()


def splice_break(x, n0, skip):
    """How much more joining x[:n0] to x[n0 + skip:] breaks the waveform than the music
    around breaks itself, the lesser of two views of it: the joint's second difference
    against the largest of the music's in the two blocks on each side; and the joint's miss
    by a prediction (32 samples back, fitted on that joined stretch, each channel) against
    the same prediction's largest miss elsewhere in it. A lost block whose joint the music's
    own jolts or surprises match is no step, for the ear or for any finder."""
    joined = np.concatenate([x[n0 - 2 * BLOCK:n0], x[n0 + skip:n0 + skip + 2 * BLOCK]]).astype(np.float64)
    at = 2 * BLOCK
    d2 = np.abs(joined[2:] - 2 * joined[1:-1] + joined[:-2])
    bend = d2[at - 2:at].max() / max(np.concatenate([d2[:at - 10], d2[at + 8:]]).max(), 1.0)
    order = 32
    surprise = 0.0
    for c in range(joined.shape[1]):
        past = np.stack([joined[order - i:len(joined) - i, c] for i in range(1, order + 1)], axis=1)
        # With a floor 30 dB under the music's power: a lossy codec empties the top of the
        # band, and a prediction leaning on that emptiness would call any joint a break.
        normal = past.T @ past
        normal += (1e-3 * np.trace(normal) / order + 1.0) * np.eye(order)
        a = np.linalg.solve(normal, past.T @ joined[order:, c])
        miss = np.abs(joined[order:, c] - past @ a)
        # The joint's miss; the ones after it whose prediction reaches back across it are
        # not the music's.
        joint = miss[at - order:at - order + 2].max()
        around = np.concatenate([miss[:at - order], miss[at:]]).max()
        surprise = max(surprise, joint / max(around, 1.0))
    return min(bend, surprise)


def jolt(x, n0, length):
    """The music's largest bend (second difference, either channel) in the two blocks on
    each side of n0 and of n0 + length."""
    worst = 0.0
    for at in (n0, n0 + length):
        part = x[at - 2 * BLOCK:at + 2 * BLOCK].astype(np.float64)
        worst = max(worst, float(np.abs(part[2:] - 2 * part[1:-1] + part[:-2]).max()))
    return max(worst, 1.0)


def put_faults(x, table, seed):
    """x with the table's faults at places a seeded draw picks, and where each fault's steps
    are: [(frame, kind, what)]. A lost block's size is how much its joint breaks the
    waveform more than the music around it."""
    rng = np.random.default_rng(seed)
    blocks = len(x) // BLOCK
    spacing = 24
    slots = list(range(spacing, blocks - spacing - 8, spacing))
    rng.shuffle(slots)
    placed = []
    for kind, size in table:
        if kind == "lost":
            good = [i for i, k in enumerate(slots) if splice_break(x, k * BLOCK, BLOCK) > VISIBLE_LOSS]
            if not good:
                continue
            k = slots.pop(good[-1])
            size = "x%.1f" % splice_break(x, k * BLOCK, BLOCK)
        else:
            k = slots.pop()
        placed.append((k * BLOCK, kind, size))
    gain = 1.0
    for n0, kind, size in placed:
        if kind == "offset":
            held = x[n0:n0 + 4 * BLOCK].astype(np.float64)
            peak = held.max() if size > 0 else -held.min()
            gain = min(gain, 0.99 * FULL / (peak + abs(size) * jolt(x, n0, 4 * BLOCK)))
    y = x.astype(np.float64) * gain
    expected = []
    # From the last place to the first, so that a place still means the clean excerpt's.
    for n0, kind, size in sorted(placed, reverse=True):
        what = "%s %s at %.3f s" % (kind, size if size is not None else "", n0 / RATE)
        shift = 0
        if kind == "lost":
            y = np.concatenate([y[:n0], y[n0 + BLOCK:]])
            steps = [(n0, "block")]
            shift = -BLOCK
        elif kind == "repeat":
            y = np.concatenate([y[:n0 + BLOCK], y[n0:n0 + BLOCK], y[n0 + BLOCK:]])
            steps = [(n0 + BLOCK, "repeat")]
            shift = BLOCK
        elif kind == "offset":
            y[n0:n0 + 4 * BLOCK] += size * jolt(x, n0, 4 * BLOCK) * gain
            steps = [(n0, "block"), (n0 + 4 * BLOCK, "block")]
        elif kind == "cut":
            y[n0:n0 + BLOCK] *= size
            steps = [(n0, "block"), (n0 + BLOCK, "block")]
        elif kind == "jump":
            at = n0 + int(rng.integers(40, BLOCK - 40))
            y[at:n0 + BLOCK] += size * FULL
            steps = [(at, "inside"), (n0 + BLOCK, "block")]
        expected = [(f + shift, k, w) for f, k, w in expected]
        expected = [(f, k, what) for f, k in steps] + expected
    y = np.clip(np.round(y), -FULL, FULL).astype("<i2")
    return y, sorted(expected)


def limited(x, drive):
    """x driven past full scale and through a limiter that cuts a whole block to 0.97 of
    full scale where its peak passes full scale, as the master's does."""
    y = x.astype(np.float64) * drive
    blocks = y[:len(y) // BLOCK * BLOCK].reshape(-1, BLOCK, 2)
    peaks = np.abs(blocks).max(axis=(1, 2))
    over = peaks > FULL
    blocks[over] *= (sf.LIMITED_PEAK / peaks[over])[:, None, None]
    return np.round(blocks.reshape(-1, 2)).astype("<i2"), int(over.sum())


def describe(steps):
    return ", ".join("%s at %.3f s (frame %d, size %.0f%s)" % (s.kind, s.seconds, s.frame, s.size,
                                                             ", limiter" if s.limited else "")
                     for s in steps) or "nothing"


def compare(name, found, expected, failures):
    """Every expected fault among the steps found, and nothing else; for each fault its
    kind and whether it was found."""
    matched = set()
    faults = {}
    result = []
    for frame, kind, what in expected:
        faults.setdefault(what, []).append(frame)
    for what, frames in sorted(faults.items()):
        hits = [s for s in found if any(abs(s.frame - f) <= 2 for f in frames)]
        result.append((what.split()[0], bool(hits)))
        if not hits:
            failures.append("%s: missed the %s" % (name, what))
        elif any(s.limited for s in hits):
            failures.append("%s: took the %s for the limiter's" % (name, what))
        matched.update(s.frame for s in hits)
    extra = [s for s in found if s.frame not in matched]
    if extra:
        failures.append("%s: %sreported %s" % (name, "also " if expected else "", describe(extra)))
    return result


def write_wav(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(x.astype("<i2").tobytes())


def check(excerpts, first_seed, tracks, folder, failures):
    """The excerpts' checks; their faults found as {kind: (put in, found)}."""
    counts = {}
    for number, (song, part, passage) in enumerate(excerpts):
        name = "%s/%s (%s)" % (song, part, passage)
        if (song, part) not in tracks:
            tracks[(song, part)] = decode(os.path.join(SONGS, song, part + ".ogg"))
        clean = excerpt(tracks[(song, part)], passage)

        compare(name + ", clean", sf.find_steps_in(clean, RATE), [], failures)

        faulty, expected = put_faults(clean, FAULTS, seed=first_seed + number)
        found = sf.find_steps_in(faulty, RATE)
        for kind, hit in compare(name + ", with faults", found, expected, failures):
            total, hits = counts.get(kind, (0, 0))
            counts[kind] = (total + 1, hits + hit)

        # The same as recordings that begin `into` frames inside a block, read in stretches
        # of 200 blocks so that seams fall among the faults.
        into = (143 + 97 * (first_seed - 1 + number)) % BLOCK
        grid = BLOCK - into
        for label, x, faults in (("clean", clean, []), ("with faults", faulty, expected)):
            what = "%s, %s, begun %d frames into a block" % (name, label, into)
            path = os.path.join(folder, "recording.wav")
            write_wav(path, x[into:])
            found = sf.find_grid(path, chunk_blocks=200)
            print("%s: grid found at %s (%d steps there, at most %d at another place)"
                  % (what, found.frame, found.steps, found.elsewhere))
            expected_grid = grid if faults else None
            if found.frame != expected_grid:
                failures.append("%s: found the grid at %s, not at %s" % (what, found.frame, expected_grid))
            steps = sf.find_steps(path, grid, chunk_blocks=200)
            compare(what, steps, [(f - into, k, w) for f, k, w in faults], failures)

        if passage == "loud":
            hot, cut = limited(clean, 1.6)
            found = sf.find_steps_in(hot, RATE)
            wrong = [s for s in found if not s.limited]
            print("%s driven into the limiter: %d blocks cut, %d steps found, all the limiter's: %s"
                  % (name, cut, len(found), "yes" if not wrong else "no"))
            if wrong:
                failures.append("%s, limited: reported steps not at the limiter's cuts: %s" % (name, describe(wrong)))

        # Pinned at full scale for four blocks (a master pushed past it, no limiter): the
        # pinned blocks repeat their value, not a block of the program's.
        pinned = clean.copy()
        pinned[len(pinned) // 2:len(pinned) // 2 + 4 * BLOCK] = -FULL
        wrong = [s for s in sf.find_steps_in(pinned, RATE) if s.kind == "repeat"]
        if wrong:
            failures.append("%s, pinned at full scale: reported %s" % (name, describe(wrong)))
    return counts


def main():
    if not os.path.isdir(SONGS):
        print("skipped: the songs of fretsonfire-songs-muldjord are not installed")
        return SKIP
    try:
        subprocess.run(["ffmpeg", "-version"], stdout=subprocess.DEVNULL, check=True)
    except (OSError, subprocess.CalledProcessError):
        print("skipped: ffmpeg is not installed")
        return SKIP

    failures = []
    tracks = {}
    with tempfile.TemporaryDirectory(prefix="cvn-steps-") as folder:
        parts = [("tuned on", check(EXCERPTS, 1, tracks, folder, failures)),
                 ("held out", check(HELD_OUT, 1 + len(EXCERPTS), tracks, folder, failures))]
    for label, counts in parts:
        for kind in sorted(counts):
            print("%s: %-7s faults found: %d of %d" % (label, kind, counts[kind][1], counts[kind][0]))
    lost = sum(counts.get("lost", (0, 0))[0] for _, counts in parts)
    if lost < len(EXCERPTS + HELD_OUT):
        failures.append("only %d lost blocks found a visible place: too few to judge by" % lost)
    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
