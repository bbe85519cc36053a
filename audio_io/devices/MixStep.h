#pragma once
// The mixer step every device runs once per block on its audio thread, with the
// device lock held. The engine installs the real step at start-up; until one is
// installed the step leaves silence in the device's block buffers.
class CorvaneAudioDevice;
class agc_limiter;

using MixDeviceBufferFn = void (*)(CorvaneAudioDevice* device);

// Main thread, before any device opens.
void setMixDeviceBuffer(MixDeviceBufferFn step);
// Audio thread.
void mixDeviceBuffer(CorvaneAudioDevice* device);

// The per-deck limiters a device owns are made by the mixer step; the engine that
// makes them says how they are deleted. Main thread.
using DeckLimiterDeleter = void (*)(agc_limiter* limiter);
void setDeckLimiterDeleter(DeckLimiterDeleter deleter);
// Deletes and clears each non-null limiter (without a deleter they are left alone).
void destroyDeckLimiters(agc_limiter** limiters, int count);
