#pragma once
// The mixer step every device runs once per block on its audio thread, with the
// device lock held. The engine installs the real step at start-up; until one is
// installed the step leaves silence in the device's block buffers.
class CorvaneAudioDevice;

using MixDeviceBufferFn = void (*)(CorvaneAudioDevice* device);

// Main thread, before any device opens.
void setMixDeviceBuffer(MixDeviceBufferFn step);
// Audio thread.
void mixDeviceBuffer(CorvaneAudioDevice* device);
