#pragma once
// The time the calling thread spent in blocking waits (CriticalSection::enter,
// Event::wait, Semaphore::acquire) while it was marked as an audio thread, in
// milliseconds since it started. The audio thread should take none: a long block's
// record reads it before and after to say how much of the block was waiting.
double audioThreadWaitMs();
