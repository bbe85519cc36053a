#!/usr/bin/python3
"""The long set's count of late cycles, on lines as jackd 1.9 writes them with the dummy
driver. When the driver's own sleep ends late it begins the next cycle at once, and the
clients still inside that cycle's work are reported: those reports are counted apart for
every client, and every other report counts against its client."""
import sys

from soak_module import soak

WAKE = "JackTimedDriver::Process XRun = 119 usec"
NOTE = "JackAudioDriver::ProcessGraphAsyncMaster: Process error"


def report(client, state="Running"):
    return "JackEngine::XRun: client = %s was not finished, state = %s" % (client, state)


# (what the case is, [(seconds read, line)], counted by client, counted apart)
CASES = [
    ("a report right after the driver's late wake is apart",
     [(1.000, WAKE), (1.000, report("Corvane"))], {}, 1),
    ("every client reported at one late wake is apart",
     [(1.000, WAKE), (1.000, report("Corvane", "Triggered")), (1.001, NOTE),
      (1.001, report("cvnmetro", "Triggered"))], {}, 2),
    ("a report at an ordinary cycle counts, with the engine's note after it",
     [(1.000, report("Corvane", "Triggered")), (1.000, NOTE)], {"Corvane": 1}, 0),
    ("a report a period after a late wake that reported nobody counts",
     [(1.000, WAKE), (1.012, report("Corvane"))], {"Corvane": 1}, 0),
    ("a report after another line of jackd's counts",
     [(1.000, WAKE), (1.000, "Jack: some other word"), (1.000, report("Corvane"))],
     {"Corvane": 1}, 0),
    ("the late wake ends with its own reports",
     [(1.000, WAKE), (1.000, report("Corvane")), (1.000, report("cvnmetro")),
      (3.000, report("cvnmetro", "Triggered")), (5.000, report("Corvane"))],
     {"cvnmetro": 1, "Corvane": 1}, 2),
    ("a stalled client is reported at each ordinary cycle it misses",
     [(1.000 + 0.0116 * i, report("Corvane")) for i in range(8)], {"Corvane": 8}, 0),
    ("lines without a report count nothing",
     [(0.5, "JACK server starting in realtime mode with priority 10"), (1.0, WAKE)], {}, 0),
]


# (program, reference client, the chance of that many or more): one small enough to
# sum by hand, and counts of a busy hour whose binomial coefficients overflow a float.
P = 1.2 / 2.2
CHANCES = [
    (2, 1, P ** 3 + 3 * P ** 2 * (1 - P)),
    (0, 0, 1.0),
    (1000, 1000, None),  # near one: the program is late less often than 1.2x
    (3000, 1000, 0.0),
]


def main():
    failed = 0
    for ours, reference, expected in CHANCES:
        try:
            got = soak.late_chance(ours, reference)
        except (OverflowError, ValueError) as error:
            got = error
        good = isinstance(got, float) and (
            0.9 < got <= 1.0 + 1e-9 if expected is None else abs(got - expected) < 1e-9)
        if not good:
            failed += 1
            print("FAILED: late_chance(%d, %d) = %r, expected %r" % (ours, reference, got,
                                                                     expected))
    for what, lines, counted, apart in CASES:
        got = soak.count_late_cycles(lines)
        if got != (counted, apart):
            failed += 1
            print("FAILED: %s: counted %s, apart %d; expected %s, apart %d"
                  % (what, got[0], got[1], counted, apart))
    print("%d of %d cases" % (len(CASES) + len(CHANCES) - failed, len(CASES) + len(CHANCES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
