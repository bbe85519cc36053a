#pragma once
// The mixer step: what every sound device runs for each block it hands to its driver. It
// renders the decks the device carries, mixes them through their gain ramps into the master,
// cue and extra buses (on the main device) or leaves one stereo pair per deck (on the
// others), feeds timecode decoders, live-input and recording decks and forwarded inputs from
// the device's inputs, runs the effect chains, the sampler and the limiters, and feeds the
// recorder.
//
// Threads: the step runs on the device's audio thread with the device lock held by the
// device's cycle (it try-enters it again, which cannot fail on the holding thread). It
// never waits and, once every buffer has reached its size, never allocates: the only
// allocations are the first limiter of each deck pair on a device with separate deck
// outputs and the scratch of a forwarded input at another rate, each grown once.
class CorvaneAudioDevice;
class CorvaneCore;

// Main thread, before the devices run: makes the step mix `core`'s decks on every device
// (null goes back to silence) and has the devices delete the limiters it creates.
void installDeviceMixer(CorvaneCore* core);

// The step itself, for one block of device->blockSize frames.
void mixDeviceBlock(CorvaneAudioDevice* device);
