// The master section of the main object: master volume, cue mix, crossfaders, equaliser type
// and the master spectrum, and the deck gains they drive.
#include <algorithm>
#include <cmath>

#include "common/Clock.h"
#include "dsp/VolumeRamp.h"
#include "engine/CorvaneCore.h"

namespace {

constexpr int kEqualiserEffect = 6;
constexpr int kEqualiserModeParameter = 8;
// A headphone level below this is not "on" when set for all decks at once.
constexpr double kLowestCueLevelAll = 0.05;

}  // namespace

std::unique_ptr<EffectGroup> CorvaneCore::makeMasterEffects(double rate) {
    auto chain = std::make_unique<EffectGroup>(rate);
    // The master limits hard at full scale; the clamp (with the DC blocker before it) catches
    // what a limiter switched off by the user would let through.
    chain->setEnabled(EffectGroup::kLimiter, 1);
    chain->setParameter(EffectGroup::kLimiter, 9, 0, 1);
    chain->setParameter(EffectGroup::kLimiter, 8, 0, 1);
    chain->setEnabled(EffectGroup::kClamp, 1);
    return chain;
}

std::unique_ptr<agc_limiter> CorvaneCore::makeCueLimiter(double rate) {
    auto limiter = std::make_unique<agc_limiter>(rate);
    limiter->setParameter(9, 1.0);
    limiter->setParameter(8, 1.0);
    return limiter;
}

void CorvaneCore::setMixerSampleRate(double rate) {
    if (masterEffects) masterEffects->setSampleRate(rate);
    if (cueLimiter) cueLimiter->setSampleRate(rate);
    if (sampler) sampler->setSampleRate(rate);
}

void CorvaneCore::updateAllGains() {
    for (CorvanePlayer* deck : players)
        if (deck) deck->updateGains(0, deck->volume);
}

void CorvaneCore::setMasterVolume(double v) {
    masterVolume = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
    updateAllGains();
}

void CorvaneCore::setCueMasterVolume(double v) {
    cueMix = v;
    updateAllGains();
}

double CorvaneCore::getCueLevelAll() const {
    return players[0] ? players[0]->lastCueLevel : 0;
}

void CorvaneCore::setCueLevelAll(double v) {
    v = std::max(v, kLowestCueLevelAll);
    for (CorvanePlayer* deck : players) {
        if (!deck) continue;
        deck->lastCueLevel = v;
        if (deck->cueLevel > 0) deck->setCueLevel(v);
    }
}

void CorvaneCore::setCrossfader(bool target, double x) {
    if (crossfaderDisabled && !automixRunning) {
        crossfader = 0.5;
        crossfaderTarget = 0.5;
        updateAllGains();
    } else if (!target) {
        crossfader = x;
        updateAllGains();
    } else {
        crossfaderTarget = x;
    }
    if (videoCrossfaderLinked) setVideoCrossfader(target, x);
}

void CorvaneCore::setVideoCrossfader(bool target, double x) {
    if (target) {
        videoCrossfaderTarget = x;
        return;
    }
    // Leaving an end picks, per deck, which of the two transitions its video plays: the
    // decks of the side whose end the fader left use "transition_a".
    int leftSide = 0;
    if (videoCrossfader == 0 && x != 0) leftSide = kCrossfaderSideLeft;
    if (videoCrossfader == 1 && x != 1) leftSide = kCrossfaderSideRight;
    if (leftSide)
        for (CorvanePlayer* deck : players)
            if (deck && deck->videoRenderer)
                deck->videoRenderer->setTransitionSide(deck->getCrossfaderAssign() == leftSide);
    videoCrossfader = x;
}

double CorvaneCore::computeCrossfaderGain(double x, int curve, int side) const {
    return ::computeCrossfaderGain(x, curve, side, crossfaderCurve, crossfaderShape);
}

void CorvaneCore::setEqType(int t) {
    eqType = t;
    const int mode = equaliserModeForEqType(t);
    for (CorvanePlayer* deck : players)
        if (deck && deck->getMainEffects())
            deck->getMainEffects()->setParameter(kEqualiserEffect, kEqualiserModeParameter, 0,
                                                 mode);
    if (sampler) sampler->setEqualiserMode(mode);
}

const std::array<float, 32>& CorvaneCore::computeMasterSpectrum() {
    std::array<DeckSpectrumShare, MasterSpectrum::kDecks> shares{};
    for (int d = 0; d < kDeckCount && d < MasterSpectrum::kDecks; ++d) {
        CorvanePlayer* deck = players[d];
        if (!deck) continue;
        shares[d].crossfaderGain = computeCrossfaderGain(crossfader, -1, deck->crossfaderSide);
        shares[d].volume = deck->volume;
        shares[d].bands32 = deck->spectrumBands.data();
        shares[d].bands16 = deck->spectrumSmallBands.data();
    }
    return masterSpectrum.computeMasterSpectrum(clockMs ? clockMs() : getTimeMs(), shares);
}

void CorvanePlayer::updateGains(int which, double value) {
    if (which == 0)
        volume = value;
    else
        secondVolume = value;

    CorvaneCore* core = getCore();
    const double xfader = core ? core->getCrossfader(false) : 0.5;
    const double g =
        core ? core->computeCrossfaderGain(xfader, -1, crossfaderSide)
             : ::computeCrossfaderGain(xfader, -1, crossfaderSide, kCrossfaderCurveFullMiddle, 0);
    // The cue level is taken as it stands: scaling it by the deck's amplifier with the cue
    // before the effects needs the skin interface, which the core does not have.
    const DeckGainTargets t =
        computeDeckGainTargets(g, core ? core->masterVolume : 1, core ? core->cueMix : 0, volume,
                               secondVolume, panFrontRear, cueLevel);
    getRamp(kMasterRamp)->setTarget(t.master);
    getRamp(kRearRamp)->setTarget(t.rear);
    getRamp(kCueRamp)->setTarget(t.cue);
}
