#pragma once
// The millisecond clock every timer and time-out uses: monotonic, about 0 at the
// first call in the process. Safe to call from any thread, the audio thread too.
double getTimeMs();
// Sleeps until getTimeMs() reaches the target, on the monotonic clock with an
// absolute deadline, so early wake-ups and signals never shorten or lengthen it.
void sleepUntilMs(double targetMs);
void sleepMs(double ms);
