// Counts the allocations the mixer step makes on its audio thread.
#include <gtest/gtest.h>

#include "dsp/EffectGroup.h"
#include "tests/audio_io/test_mix_support.h"
#include "tests/support/AllocationCounter.h"

using namespace mixtest;
using allocationcount::tAllocations;
using allocationcount::tCounting;

TEST(MixAllocations, TenThousandBlocksAllocateNothingOnTheAudioThread) {
    MixRig rig;
    for (int d = 0; d < 4; ++d) {
        // Decks 2 and 3 share one output pair of the second device, loud enough to limit.
        rig.load(d, stereoSine(44100, 220.0 * (d + 1), d >= 2 ? 20000 : 12000));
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
    // Deck 3's main chain runs every effect (the analyser with its beat detection), deck 0's
    // a live filter and a kill; the master keeps its own chain.
    for (int id : {1, 7, 9, 11, 12, 13, 17}) rig.decks[3]->getMainEffects()->setEnabled(id, 1);
    rig.decks[3]->getMainEffects()->setParameter(8, 2, 0, 0.5);
    rig.decks[0]->getMainEffects()->setParameter(15, 100, 0, 0.3);
    rig.decks[0]->getMainEffects()->setParameter(18, 2, 0, 1);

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

    // The second device's deck outputs pass limiters made when it opened, not by the step.
    ASSERT_TRUE(second.deckLimiters[2] && second.deckLimiters[3]);

    long allocations = -1;
    double limiterGain = -1;
    onAudioThread([&] {
        // The first blocks may size scratch once.
        for (int b = 0; b < 8; ++b) {
            mixDeviceBlock(&main);
            mixDeviceBlock(&second);
        }
        limiterGain = second.deckLimiters[2]->getParameter(10);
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
    // The limiters did work: the loud sum of two decks on one pair was held down.
    EXPECT_LT(limiterGain, 1.0);
}
