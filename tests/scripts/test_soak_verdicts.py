#!/usr/bin/python3
"""The long set's memory verdict on made-up evenings, and where it takes the recording's
block grid from the recorder's log.

Memory grows while the set loads files the program has not loaded before: the verdict
judges the slope from the point every file has been loaded once, or over the run's second
half, whichever is later. An evening that grows only with the first loads (here after the
old ten-minute warm-up, as the hour that reported "broken" did) holds; one that keeps
growing after breaks; one that never loads every file, or leaves too short a stretch after,
is not judged. Each case prints the verdict's lines. A block over its period is shown with
what JACK said of the reference client in the same stretch."""
import os
import random
import re
import subprocess
import sys
import tempfile

from soak_module import soak

HOUR = 3600
# An hour's set loads 186 files, one every 19.4 s; the four decks' first loads come before
# the recording begins.
LOAD_EVERY = HOUR / 186
LOADED_BEFORE = 4


def evening(minutes, files, per_first_load=0.25, per_hour=0.0, per_load=0.0, seed=1):
    """Samples as the soak takes them, once a second: (seconds, KiB, loads, files loaded
    once). The set loads its files in turn; memory in MiB is a base, what each file's first
    load takes, a leak per hour and per load, and the allocator's jitter."""
    jitter = random.Random(seed)
    samples = []
    for t in range(int(minutes * 60) + 1):
        loads = LOADED_BEFORE + int(t / LOAD_EVERY)
        loaded = min(loads, files)
        mib = (200 + per_first_load * loaded + per_hour * t / HOUR + per_load * loads
               + jitter.uniform(-0.05, 0.05))
        samples.append((float(t), round(mib * 1024), loads, loaded))
    return samples


# (what, the run's minutes, the set's files, the leak, what the judged line must say, broken)
MEMORY_CASES = [
    ("48 files first loaded in the first 15 minutes, 12 MiB, then a drift of 0.2 MiB an hour",
     60, 48, {"per_hour": 0.2}, "held", False),
    ("as that, and a leak of 2 MiB an hour all evening",
     60, 48, {"per_hour": 2.0}, "broken", True),
    ("as that, and a leak of 0.03 MiB a load", 60, 48, {"per_load": 0.03}, "broken", True),
    ("200 files, every one loaded once only at 63:14 of 90 minutes: judged from there",
     90, 200, {}, "every file of the set loaded once) (bounds 0.02 MiB/load, 1 MiB/hour: held)",
     False),
    ("as that, and a leak of 2 MiB an hour",
     90, 200, {"per_hour": 2.0}, "every file of the set loaded once) (bounds 0.02 MiB/load, "
     "1 MiB/hour: broken)", True),
    ("500 files, never all loaded in an hour",
     60, 500, {"per_hour": 2.0}, "not judged: the set loaded only 190 of its 500", False),
    ("155 files, every one loaded once at 48:43 of 60 minutes: under 15 minutes after",
     60, 155, {"per_hour": 2.0}, "not judged: a stretch under 15 minutes", False),
    ("a 3-minute run only reports", 3, 4, {"per_hour": 50.0}, "only reports", False),
]

# (what, the program's log, the recording, where its first whole block begins)
FILE = "/tmp/cvn-soak-1/master.wav"
GRID_CASES = [
    ("the file began 143 frames into a block",
     "Set started\r\nRecording to %s: began at the first sound, after 143 silent frames\r\n" % FILE,
     FILE, 369),
    ("after whole blocks of silence and 143 frames",
     "Recording to %s: began at the first sound, after 1679 silent frames\r\n" % FILE, FILE, 369),
    ("after whole blocks of silence only",
     "Recording to %s: began at the first sound, after 1024 silent frames\r\n" % FILE, FILE, 0),
    ("no line: the finder must find it", "Set started\r\n", FILE, None),
    ("another recording's line",
     "Recording to /music/other.wav: began at the first sound, after 10 silent frames\r\n",
     FILE, None),
]


# The program's lines for two long blocks, and jackd's around them: the first stalled
# every client (the reference late too), the second the program alone.
LONG_LOG = (
    'Sound device "JACK - cvn": a block took 103.0 ms, 890 % of its 11.6 ms period (from '
    '100.000 s on the monotonic clock): the rest 1.0 ms; the thread ran 2.0 ms of it, not '
    'running for 101.0 ms\r\n'
    'Sound device "JACK - cvn": a block took 24.0 ms, 207 % of its 11.6 ms period (from '
    '200.000 s on the monotonic clock): decks 23.5 ms\r\n'
    'Sound device "JACK - cvn": 3 more blocks ran over their period, not described\r\n')
LONG_JACK = [
    (99.0, "JackEngine::XRun: client = cvnmetro was not finished, state = Running"),
    (100.05, "JackTimedDriver::Process XRun = 95000 usec"),
    (100.06, "JackEngine::XRun: client = cvnmetro was not finished, state = Running"),
    (100.07, "JackEngine::XRun: client = Corvane was not finished, state = Running"),
    (200.02, "JackEngine::XRun: client = Corvane was not finished, state = Running"),
]
LONG_EXPECTED = [
    "long blocks: 5 ran over the period, 3 of them not described (worst 103.0 ms)",
    "  103.0 ms: the rest 1.0 ms; the thread ran 2.0 ms of it, not running for 101.0 ms; "
    "JACK meanwhile: the reference client late 1 times, the driver's timer late 1 times",
    "  24.0 ms: decks 23.5 ms; JACK meanwhile: the reference client late 0 times, the "
    "driver's timer late 0 times",
]


def main():
    failed = 0
    got = soak.long_blocks(LONG_LOG, LONG_JACK)
    print("long blocks:\n  " + "\n  ".join(got))
    if got != LONG_EXPECTED or soak.long_blocks("", []) != ["long blocks: none ran over its period"]:
        failed += 1
        print("FAILED: the long blocks' lines")
    for what, minutes, files, leak, says, broken in MEMORY_CASES:
        lines, got = soak.memory_verdict(evening(minutes, files, **leak), files, minutes)
        print("%s:\n  %s" % (what, "\n  ".join(lines)))
        if says not in lines[0] or got != broken:
            failed += 1
            print("FAILED: expected '%s', %s" % (says, "broken" if broken else "not broken"))
    # The evening that holds would have broken on the whole run's slope, and on the old
    # verdict's after a ten-minute warm-up: the first loads are what the judged stretch
    # leaves out.
    samples = evening(60, 48, per_hour=0.2)
    lines, _ = soak.memory_verdict(samples, 48, 60)
    whole = float(re.search(r"whole run: ([-+][\d.]+) MiB/hour", lines[1]).group(1))
    late = [(t, kib / 1024) for t, kib, _, _ in samples if t >= 600]
    after_warm_up = soak.fit([t / HOUR for t, _ in late], [m for _, m in late])
    if whole < soak.MIB_PER_HOUR or after_warm_up < soak.MIB_PER_HOUR:
        failed += 1
        print("FAILED: the first evening grows by only %+.2f MiB/hour in all, %+.2f after ten "
              "minutes: it does not show what the verdict leaves out" % (whole, after_warm_up))

    for what, log, recording, grid in GRID_CASES:
        got = soak.logged_grid(log, recording)
        if got != grid:
            failed += 1
            print("FAILED: %s: the grid at %s, expected %s" % (what, got, grid))
    # A music folder that holds one song in three formats: each format once in the set, the
    # ones it lacks made, nothing made over a file of the folder's own.
    with tempfile.TemporaryDirectory() as top:
        source = os.path.join(top, "music")
        os.makedirs(source)
        for ext in ("flac", "mp3", "wav"):
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=440:d=0.5",
                            os.path.join(source, "song." + ext)], check=True,
                           stdin=subprocess.DEVNULL)
        tracks = soak.prepare_music(os.path.join(top, "set"), source)
        got = sorted(os.path.basename(t) for t in tracks)
        if got != ["song.flac", "song.mp3", "song.ogg", "song.wav"]:
            failed += 1
            print("FAILED: one song in three formats makes the set %s" % got)
    total = len(MEMORY_CASES) + 3 + len(GRID_CASES)
    print("%d of %d cases" % (total - failed, total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
