// The application tick: everything on the UI thread that needs time to pass, scaled by the
// real time since the previous tick: the crossfader glides, queued actions, the skin's
// scripts, the decks, the sampler, automix, the controllers, the remote session, the frame
// rate and the sound devices' watchdogs.
#include <algorithm>
#include <cmath>

#include "app/Corvane.h"
#include "engine/player/Player.h"
#include "engine/sampler/Sampler.h"
#include "skin/interface/SkinInterface.h"

namespace corvane {

namespace {

// Keylock splices of engines near normal speed are kept short while several decks sound
// together, so their beats stay tight; otherwise long splices sound smoother.
constexpr double kTightSpliceFrames = 450;
constexpr double kLooseSpliceFrames = 22000;
constexpr double kTightSplicePitchRange = 0.12;
// The frame-rate governor gives the audio threads room above this load, and returns to
// the full rate below the lower one.
constexpr double kHighAudioLoad = 0.6;
constexpr double kLowAudioLoad = 0.3;
constexpr float kReducedFps = 25;
constexpr float kFullFps = 30;

bool isAudible(CorvanePlayer& deck) {
    return deck.getEngineValue(kPropPlaying, 0) != 0 && deck.getOutputGain() > 0;
}

}  // namespace

float Corvane::governFrameRate(float targetFps, double audioLoad) {
    if (audioLoad > kHighAudioLoad && targetFps > kReducedFps) return kReducedFps;
    if (audioLoad < kLowAudioLoad && targetFps < kFullFps) return kFullFps;
    return targetFps;
}

void Corvane::tick() {
    const double now = clockMs();
    double dt = now - lastTickTime;
    if (dt > kLongestTickMs) dt = kStallTickMs;
    lastTickTime = now;
    const double step = dt / (std::max(crossfaderSpeed, kShortestGlideSeconds) * 1000);

    // The crossfader glide; its end stops the side an immediate mix faded out and gives
    // back a fade time automix shortened.
    automix.glideCrossfader(dt);

    if (videoCrossfader != videoCrossfaderTarget)
        setVideoCrossfader(false, glideTowards(videoCrossfader, videoCrossfaderTarget, step));

    if (videoCrossfaderAuto && players[0] && players[1]) {
        CorvanePlayer& one = *players[0];
        CorvanePlayer& two = *players[1];
        const bool audible1 = isAudible(one), audible2 = isAudible(two);
        const double g1 = one.getOutputGain(), g2 = two.getOutputGain();
        int side = -1;
        if (audible1 && !audible2) {
            side = 0;
        } else if (audible2 && !audible1) {
            side = 1;
        } else if (audible1 && audible2) {
            if (!crossfaderDisabled && !useExternalMixer) {
                if (g1 > 1.1 * g2)
                    side = 0;
                else if (g2 > 1.1 * g1)
                    side = 1;
            } else {
                // The gains do not show the DJ's fader: while both are comparably loud,
                // the deck that started later is shown.
                const double p1 = one.getPositionMs(), p2 = two.getPositionMs();
                if (g1 > 0.8 * g2 && p2 > p1)
                    side = 0;
                else if (g2 > 0.8 * g1 && p1 > p2)
                    side = 1;
                else if (g1 > 0.8 * g2)
                    side = 0;
                else if (g2 > 0.8 * g1)
                    side = 1;
            }
        }
        if (side >= 0) setVideoCrossfader(true, side == 0 ? 0.0 : 1.0);
    }

    // Deck actions other threads queued for the UI thread (the stress test's).
    runQueuedActions();
    if (skinHooks.tick) skinHooks.tick();

    int audible = 0;
    bool keylockDeck = false;
    for (CorvanePlayer* deck : players) {
        if (!deck) continue;
        deck->update();
        if (deck->getOutputGain() > 0 && deck->isPlaying()) ++audible;
        if (deck->keylockOn && !deck->dropKeylock) keylockDeck = true;
    }
    if (keylockDeck && audible > 0) {
        for (CorvanePlayer* deck : players) {
            if (!deck || !deck->getEngine()) continue;
            const bool tight =
                audible > 1 && std::fabs(deck->getPitch(false) - 1) <= kTightSplicePitchRange;
            deck->setEngineValue(kPropSpliceCap, tight ? kTightSpliceFrames : kLooseSpliceFrames,
                                 0);
        }
    }

    if (sampler) sampler->update(this);
    if (automix.isOn()) automix.automixStep();
    // The controllers' outputs, OSC input and due tab returns; an action may rebuild the
    // list, so it is walked by index.
    for (size_t i = 0; i < liveDevices.size(); ++i) liveDevices[i]->update();
    remoteSession();

    // The main loop paces its frames to the skin interface's target.
    if (gSkinInterface)
        gSkinInterface->targetFps = governFrameRate(gSkinInterface->targetFps, getAudioLoad());
    // Each device's watchdog (a device restarts itself), then the now-playing notices with
    // their own 2 s rhythm.
    pollSoundDevices();
}

}  // namespace corvane
