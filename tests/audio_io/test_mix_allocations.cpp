// Counts the allocations the mixer step makes on its audio thread. Every form of operator
// new and delete of this test program is replaced (consistently, over malloc and free) so
// that each allocation on a counting thread is seen; other threads are not counted.
#include <gtest/gtest.h>

#include "tests/audio_io/test_mix_support.h"
#include "tests/support/CountingAllocator.h"

using namespace mixtest;

TEST(MixAllocations, TenThousandBlocksAllocateNothingOnTheAudioThread) {
    MixRig rig;
    for (int d = 0; d < 4; ++d) {
        rig.load(d, stereoSine(44100, 220.0 * (d + 1), 12000));
        rig.decks[d]->crossfaderSide = d % 3;
        rig.decks[d]->cueLevel = d == 2 ? 1 : 0;
        rig.play(d);
    }
    // Keylock, a loop and the cue offset take their own paths through the engines.
    rig.decks[0]->setEngineValue(kPropKeylock, 1, 0);
    rig.decks[0]->setEngineValue(kPropPitch, 1.06, 0);
    rig.decks[1]->setEngineValue(kPropLoopIn, 1000, 0);
    rig.decks[1]->setEngineValue(kPropLoopOut, 5000, 0);
    rig.decks[1]->setEngineValue(kPropLoopActive, 1, 0);
    rig.core.cueOffsetMs = 50;
    rig.core.updateAllGains();

    CorvaneAudioDevice main("main", &rig.host);
    setUpMainDevice(main, 128, 44100);
    main.busChannels[1] = {4, 5};
    CorvaneAudioDevice second("second", &rig.host);
    second.sampleRate = 44100;
    second.allocateBuffers(128);
    second.deckRouted[2] = second.deckRouted[3] = true;
    second.deckChannels[2] = second.deckChannels[3] = {0, 1};
    main.deckRouted[2] = main.deckRouted[3] = false;
    // An input handed to a device at another rate goes through the step's rate conversion.
    second.sampleRate = 48000;
    main.setInputForwardDevice(1, &second);

    long allocations = -1;
    onAudioThread([&] {
        // The first blocks may size scratch and limiters once.
        for (int b = 0; b < 8; ++b) {
            mixDeviceBlock(&main);
            mixDeviceBlock(&second);
        }
        // The counter itself sees an allocation on this thread.
        tCounting = true;
        int* volatile probe = new int(1);
        delete probe;
        tCounting = false;
        if (tAllocations != 1) return;
        tAllocations = 0;
        tCounting = true;
        for (int b = 0; b < 10000; ++b) {
            mixDeviceBlock(&main);
            mixDeviceBlock(&second);
        }
        tCounting = false;
        allocations = tAllocations;
    });
    EXPECT_EQ(allocations, 0);
}
