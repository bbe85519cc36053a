#pragma once
// The part of the main object that the engine and the sound devices reach: the four decks,
// the master section and mixer state, the sampler and the engine settings. The application's
// `Corvane` derives from it and adds everything above the engine (skin, library, controllers,
// settings file). The mixer step, which runs on the devices' audio threads, sees only this.
//
// Each section below is built by its own part of the program; keep additions inside the
// section they belong to.
#include <array>
#include <string>

#include "engine/CorvanePlayer.h"

class SamplerBank;

class CorvaneCore : public DeckOwner {
public:
    static constexpr int kDeckCount = 4;

    CorvaneCore() = default;
    ~CorvaneCore() override = default;
    CorvaneCore(const CorvaneCore&) = delete;
    CorvaneCore& operator=(const CorvaneCore&) = delete;

    // --- decks, loading and closing ------------------------------------------------------
    std::array<CorvanePlayer*, kDeckCount> players{};
    double masterSampleRate = 44100;
    double getMasterSampleRate() override { return masterSampleRate; }

    // --- master section, mixer step and sampler -------------------------------------------

    // --- deck controls and the tick ---------------------------------------------------------

    // --- sound devices and recording ------------------------------------------------------

    // --- settings ------------------------------------------------------------------------------
};
