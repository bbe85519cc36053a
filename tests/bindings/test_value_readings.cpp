// Reading the application's values from real decks, the master section and the effect
// chains.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bindings/values/EffectParameterTable.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Clock.h"
#include "controllers/HIDDevice.h"
#include "dsp/EffectGroup.h"
#include "engine/player/Player.h"
#include "library/TagCache.h"
#include "skin/interface/SkinValueIds.h"
#include "tests/bindings/ValueRig.h"

using namespace valuetest;

namespace {

struct ReadingCase {
    const char* what;
    int32_t id;
    const char* spec;
    double expected;
};

void expectReadings(ValueRig& rig, const std::vector<ReadingCase>& cases, double tolerance = 1e-9) {
    for (const ReadingCase& c : cases)
        EXPECT_NEAR(rig.get(c.id, c.spec), c.expected, tolerance) << c.what;
}

}  // namespace

// Times and the platter from a deck's position; a track length of a sox-made file.
TEST(ValueReadings, TimesOfALoadedTrack) {
    ValueRig rig;
    const std::string path = rig.makeTrack("tone.wav", "synth 70.25 sine 440 vol 0.1");
    const double lengthMs = ValueRig::soxLengthMs(path);
    CorvanePlayer& d = rig.load(0, path);
    ASSERT_NEAR(d.getLengthMs(), lengthMs, 0.5);

    d.seekMs(false, 61500);
    ASSERT_NEAR(d.getPositionMs(), 61500, 0.05);
    const double remaining = lengthMs - d.getPositionMs();
    expectReadings(rig, {
                            {"elapsed ss", kTimeElapsed, "ss", 1},
                            {"elapsed ff", kTimeElapsed, "ff", 50},
                            {"elapsed mm", kTimeElapsed, "mm", 1},
                            {"elapsed", kTimeElapsed, "", d.getPositionMs()},
                            {"remaining", kTimeRemaining, "", remaining},
                            {"remaining ss", kTimeRemaining, "ss", double(int(remaining / 1000) % 60)},
                            {"length mm", kTrackLength, "mm", 1},
                            {"length ss", kTrackLength, "ss", 10},
                            {"length ff", kTrackLength, "ff", 25},
                        },
                   0.01);
    // The plain length is the skin engine's reading; its range is the track.
    EXPECT_EQ(rig.get(kTrackLength, ""), rig.base(kTrackLength, ""));
    EXPECT_NEAR(rig.ui->getMaxValue(kTrackLength, "", 0), lengthMs, 0.5);
    EXPECT_EQ(rig.ui->getMaxValue(kTimeElapsed, "ss", 0), 60);
    EXPECT_EQ(rig.ui->getMaxValue(kTimeElapsed, "ff", 0), 100);

    d.seekMs(false, 2000);
    EXPECT_NEAR(rig.get(kDisc, ""), 0.5, 1e-6);  // 666.67 ms into the second turn at 45 rpm
    EXPECT_NEAR(rig.get(kDisc, "ss"), 2, 1e-9);
}

TEST(ValueReadings, PitchKeyLimiterAndMeters) {
    ValueRig rig;
    CorvanePlayer& d = rig.deck(0);
    d.pitch = 1.08;
    d.pitchRange = 8;
    EXPECT_NEAR(rig.get(kPitch, ""), 8, 1e-9);
    EXPECT_NEAR(rig.ui->getMaxValue(kPitch, "", 0), 8, 1e-12);
    EXPECT_NEAR(rig.ui->getMinValue(kPitch, "", 0), -8, 1e-12);
    d.pitch = 2.0;
    EXPECT_NEAR(rig.get(kMusicalKey, ""), 12, 1e-9);
    d.pitch = 0.005;
    EXPECT_EQ(rig.get(kMusicalKey, ""), -80);
    // With the tempo effect on the key follows its factor, not the pitch.
    d.tempoEffectOn = true;
    d.tempoEffectFactor = 0.5;
    EXPECT_NEAR(rig.get(kMusicalKey, ""), -12, 1e-9);

    // A deck beyond the four reads no gain reduction.
    EXPECT_EQ(rig.get(kLimiterCurrent, "7"), 0);
    // Loud peaks through the deck's limiter: the reading is its gain in dB.
    EffectGroup& chain = *d.getMainEffects();
    chain.setParameter(EffectGroup::kLimiter, 8, 0, 1);
    const float peak = 2 * 32767.0f * 0.97f;
    std::vector<float> left(4096), right(4096);
    float* pair[2] = {left.data(), right.data()};
    for (int i = 0; i < 4; ++i) {
        std::fill(left.begin(), left.end(), peak);
        std::fill(right.begin(), right.end(), -peak);
        chain.process(pair, 4096);
    }
    const double g = chain.getParameter(EffectGroup::kLimiter, 10);
    ASSERT_GT(g, 0);
    EXPECT_NEAR(rig.get(kLimiterCurrent, "pl"), -20 * std::log10(g), 1e-9);
    EXPECT_NEAR(rig.get(kLimiterCurrent, "0"), -20 * std::log10(g), 1e-9);
    EXPECT_EQ(rig.get(kLimiterCurrent, "1"), 0);
    // The whole reduction is the product of the master's and every deck's gain.
    const double master = rig.app->masterEffects->getParameter(EffectGroup::kLimiter, 10);
    EXPECT_NEAR(rig.get(kLimiterCurrent, ""), -20 * std::log10((master > 0 ? master : 1) * g), 1e-9);

    // The spectrum has 32 bands; a 33rd is the skin engine's.
    EXPECT_EQ(rig.get(kSpectrum, "32"), rig.base(kSpectrum, "32"));
    EXPECT_TRUE(std::isfinite(rig.get(kSpectrum, "0")));
    // A plug-in reading names slot and parameter; "main" reads the master chain.
    EXPECT_EQ(rig.get(kEffectVst, "01x03main"),
              rig.app->masterEffects->getParameter(EffectGroup::kFirstSlot + 1, 3));
    EXPECT_EQ(rig.get(kEffectVst, "01x0"), 0);
}

TEST(ValueReadings, MixerSamplerAndBounds) {
    ValueRig rig;
    rig.app->setMasterVolume(0.7);
    rig.app->setCrossfader(false, 0.2);
    rig.app->setCrossfader(true, 0.9);
    rig.deck(1).setCrossfaderAssign(2);
    rig.app->sampler->setSlotVolume(5, 0.25);
    rig.app->sampler->setSlotTargetDeck(6, 2);
    rig.deck(2).pitchRange = 16;
    EXPECT_NEAR(rig.get(kVolumeMaster, ""), 0.7, 1e-12);
    EXPECT_NEAR(rig.get(kCrossfader, ""), 0.2, 1e-12);
    EXPECT_NEAR(rig.get(kCrossfaderTo, ""), 0.9, 1e-12);
    EXPECT_EQ(rig.get(kCrossfaderSelection, "", 1), 2);
    EXPECT_NEAR(rig.get(kSamplerCc, "volume", 5), 0.25, 1e-12);
    EXPECT_EQ(rig.get(kSamplerCc, "outputtoplayer", 6), 2);
    // Sampler slots 4 to 7 take the pitch range of deck slot - 4.
    EXPECT_NEAR(rig.ui->getMaxValue(kSamplerCc, "pitch", 6), 1.16, 1e-12);
    EXPECT_NEAR(rig.ui->getMinValue(kSamplerCc, "pitch", 2), 0.84, 1e-12);
    EXPECT_EQ(rig.ui->getMinValue(kSamplerCc, "eq_low", 1), -1);
    EXPECT_EQ(rig.ui->getMaxValue(kSamplerCc, "outputchannel", 1), 3);
    EXPECT_EQ(rig.ui->getMinValue(kCrossfaderSpeed, "", 0), -5);
    EXPECT_EQ(rig.ui->getMaxValue(kCrossfaderSpeed, "", 0), 30);
    EXPECT_EQ(rig.ui->getMaxValue(kVolumeMaster, "", 0), 1);
}

// The next beat, the next bar and the beat in the bar on a 120 BPM click track whose grid
// the user set, with the grid's marker behind the play position and ahead of it: the walk
// counts from the grid beat nearest the position, not from the marker the grid hangs on.
TEST(ValueReadings, NextBeatAndNextMeasure) {
    ValueRig rig;
    const std::string path =
        rig.makeTrack("clicks.wav", "synth 0.01 sine 1000 pad 0 0.49 repeat 39");
    CorvanePlayer& d = rig.load(1, path);
    // The beat analysis runs to its end first: finishing later, it would publish its own
    // grid over the one set here.
    Player* e = d.getEngine();
    ASSERT_NE(e, nullptr);
    const double length = e->getProperty(kPropLength, 0);
    const double giveUp = getTimeMs() + 60000 * testsupport::machineLoadStretch();
    while (e->getAnalysisPosition() < length && getTimeMs() < giveUp) {
        e->fillBuffer(0);
        sleepMs(2);
    }
    ASSERT_GE(e->getAnalysisPosition(), length);
    d.setBpm(120, false);
    d.bpmLockLevel = 200;
    for (double mark : {250.0, 15250.0}) {
        d.userBeatMarks = {mark};
        d.pushBeatMarkers();
        ASSERT_NEAR(d.findBeatMs(nullptr, mark), mark, 0.1);
        for (double at : {3100.0, 4260.0, 9990.0, 12345.0, 17600.0}) {
            d.seekMs(false, at);
            const double p = d.getPositionMs();
            // Beats lie 500 ms apart from the marker, which is a bar's first beat.
            const double beats = (p - mark) / 500;
            const double beat = mark + 500 * std::ceil(beats);
            const double bar = mark + 2000 * std::ceil((p - mark) / 2000);
            EXPECT_NEAR(rig.get(kTimeRemaining, "nextbeat", 1), beat - p, 0.01)
                << mark << " " << at;
            EXPECT_NEAR(rig.get(kTimeRemaining, "nextmeasure", 1), bar - p, 0.01)
                << mark << " " << at;
            rig.now += 40;
            d.update();
            const int inBar = int(std::floor(beats)) % 4;
            EXPECT_EQ(rig.get(kBeatLeds, "", 1), (inBar + 4) % 4 + 1) << mark << " " << at;
        }
    }
    EXPECT_NEAR(rig.ui->getMaxValue(kTimeRemaining, "nextbeat", 1), 500, 1e-9);
    EXPECT_NEAR(rig.ui->getMaxValue(kTimeRemaining, "nextmeasure", 1), 2000, 1e-9);
}

TEST(ValueReadings, BeatSyncNeedsTwoPlayingDecks) {
    ValueRig rig;
    const std::string path = rig.makeTrack("tone.wav", "synth 10 sine 440 vol 0.1");
    CorvanePlayer& a = rig.load(0, path);
    CorvanePlayer& b = rig.load(1, path);
    a.togglePlay();
    EXPECT_EQ(rig.get(kBeatSync, ""), 0);
    EXPECT_EQ(rig.get(kBeatSync, "", 3), 0);  // decks 1 and 2 whatever the player
    b.togglePlay();
    const double phase = rig.get(kBeatSync, "");
    EXPECT_TRUE(std::isfinite(phase));
    EXPECT_LE(std::fabs(phase), 2);
    // A deck at the end of a full pitch range stands still: no division by its pitch.
    b.pitch = 0;
    EXPECT_TRUE(std::isfinite(rig.get(kBeatSync, "")));
}

// Every row of the effect table reads its effect and parameter of the deck's main chain,
// with the range written in the table.
TEST(ValueReadings, EffectParameterTable) {
    struct Expected {
        const char* spec;
        int effect, parameter;
        double min, max;
    };
    const Expected chainRows[] = {
        {"eq_low", 18, 0, -1, 1},         {"eq_mid", 18, 3, -1, 1},
        {"eq_high", 18, 6, -1, 1},        {"eq_lowfreq", 18, 1, 10, 20000},
        {"eq_midfreq", 18, 4, 10, 20000}, {"eq_highfreq", 18, 7, 10, 20000},
        {"filter_position", 15, 100, 0, 1}, {"filter_bandwidth", 15, 3, 0.15, 3},
        {"flanger_auto", 9, 2, 0, 1},     {"flanger_strength", 9, 1, 0, 1},
        {"flanger_sound", 9, 7, 0, 1},    {"flanger_speed", 9, 3, 300, 176400},
        {"flanger_mode", 9, 5, 0, 1},     {"flanger_highpass", 9, 6, 0, 11000},
        {"flanger_stereo_offset", 9, 4, -150, 150}, {"flanger_position", 9, 0, 0, 1},
        {"echo_length", 8, 1, 88.2, 110025}, {"echo_echo", 8, 2, 0, 1},
        {"echo_echo_mutemax", 8, 2, 0, 1}, {"echo_source", 8, 3, 0, 1},
        {"echo_highpass", 8, 5, 5, 2500}, {"echo_lowpass", 8, 4, 150, 20000},
        {"echo_stereo_offset", 8, 7, -2500, 2500}, {"echo_lock_buffer", 8, 6, 0, 1},
        {"echo_stereo_pingpong", 8, 8, 0, 1}, {"echo_source_end", 8, 9, 0, 1},
        {"gapper_length", 12, 0, 5, 88200}, {"gapper_strength", 12, 1, 0, 1},
        {"gapper_shape", 12, 3, 0, 1},    {"gapper_stereo_offset", 12, 4, -8000, 8000},
        {"bitcrusher_downsample", 17, 1, 1, 40}, {"bitcrusher_bits", 17, 0, 0, 16},
        {"bitcrusher_overdrive", 17, 2, 0, 1}, {"amp_set", 4, 0, 0.1, 4},
        {"reverb_roomsize", 13, 0, 0, 1}, {"reverb_strength", 13, 1, 0, 1},
        {"reverb_brightness", 13, 2, 0, 1}, {"reverb_damping", 13, 3, 0, 1},
        {"reverb_feedback", 13, 4, 0, 1}, {"reverb_diffusion", 13, 5, 0, 1},
        {"reverb_wetonly", 13, 6, 0, 1},
    };
    ValueRig rig;
    CorvanePlayer& d = rig.deck(2);
    EffectGroup& chain = *d.getMainEffects();
    int rowCount = 0;
    corvane::effectParameterRows(&rowCount);
    EXPECT_EQ(rowCount, int(std::size(chainRows)) + 4);
    for (const Expected& e : chainRows) {
        // A value inside the range, away from the ends.
        chain.setParameter(e.effect, e.parameter, 0, e.min + (e.max - e.min) * 0.37);
        EXPECT_EQ(rig.get(kEffect, e.spec, 2), chain.getParameter(e.effect, e.parameter)) << e.spec;
        EXPECT_EQ(rig.ui->getMinValue(kEffect, e.spec, 2), e.min) << e.spec;
        EXPECT_EQ(rig.ui->getMaxValue(kEffect, e.spec, 2), e.max) << e.spec;
    }
    d.tempoEffectFactor = 1.25;
    d.tempoEffectAmount = 0.4;
    EXPECT_EQ(rig.get(kEffect, "tempo_tempo", 2), 1.25);
    EXPECT_EQ(rig.ui->getMinValue(kEffect, "tempo_tempo", 2), 0.05);
    EXPECT_EQ(rig.ui->getMaxValue(kEffect, "tempo_tempo", 2), 2);
    EXPECT_EQ(rig.get(kEffect, "tempo_amount", 2), 0.4);
    EXPECT_EQ(rig.ui->getMinValue(kEffect, "loop_length", 2), 88.2);
    EXPECT_EQ(rig.ui->getMaxValue(kEffect, "loop_length", 2), 110025);
    // A specifier the table does not hold reads the skin engine's value.
    EXPECT_EQ(rig.get(kEffect, "no_such", 2), rig.base(kEffect, "no_such", 2));
}

// Players outside the decks (or the sampler slots) read the skin engine's value, as do an
// axis bound to an axis.
TEST(ValueReadings, PlayersOutsideTheDecksReadTheBase) {
    ValueRig rig;
    const char* specs[] = {"", "1", "pl", "mm", "nextbeat", "volume", "eq_low", "01x03main", "vu"};
    for (const corvane::AppName& name : corvane::appValueNames()) {
        const bool sampler = name.id >= kSampler && name.id <= kSamplerText;
        for (int player : {-1, sampler ? 8 : 4, 9})
            for (const char* spec : specs) {
                EXPECT_EQ(rig.get(name.id, spec, player), rig.base(name.id, spec, player))
                    << name.name << " " << player << " " << spec;
                EXPECT_EQ(rig.ui->getMinValue(name.id, spec, player),
                          rig.ui->SkinInterface::getMinValue(name.id, spec, player));
                EXPECT_EQ(rig.ui->getMaxValue(name.id, spec, player),
                          rig.ui->SkinInterface::getMaxValue(name.id, spec, player));
            }
    }
    CorvanePlayer& d = rig.deck(0);
    d.touchPadValue[0] = kTouchPadX;
    d.touchPadValue[1] = kTouchPadX;
    EXPECT_EQ(rig.get(kTouchPadX, ""), rig.base(kTouchPadX, ""));
    EXPECT_EQ(rig.get(kTouchPadY, ""), rig.base(kTouchPadY, ""));
    // A real binding reads the bound value's position.
    d.touchPadValue[0] = kPitch;
    d.pitch = 1.04;
    EXPECT_NEAR(rig.get(kTouchPadX, ""), 0.75, 1e-9);
}

// A bar bound to the background worker moves while a job runs, in step with the job's text.
TEST(ValueReadings, BackgroundWorkerProgress) {
    ValueRig rig;
    auto worker = std::make_shared<corvane::CorvaneBackgroundWorker>();
    worker->autoStart = false;  // the test runs the jobs
    rig.app->backgroundWorker = worker;
    struct Seen {
        double value;
        std::string text;
    };
    std::vector<Seen> seen;
    worker->purchaseJob = [&](corvane::CorvaneBackgroundWorker& w, corvane::BackgroundTask& task) {
        w.setStatusText(task, "Analyzing " + task.src + "...");
        task.progress = 0.5;
        seen.push_back(
            {rig.get(kBackgroundWorker, ""), rig.ui->getValueText(kBackgroundWorker, "", 0)});
    };
    for (const char* name : {"one.mp3", "two.mp3"})
        worker->addTask(corvane::kTaskMedianetDownload, name, "", "<purchase_ccv>1</purchase_ccv>");
    EXPECT_EQ(rig.get(kBackgroundWorker, ""), 0) << "two jobs waiting";
    while (worker->runNextTask()) {
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NEAR(seen[0].value, 0.25, 1e-9);  // half of the first of two
    EXPECT_EQ(seen[0].text, "Analyzing one.mp3...");
    EXPECT_NEAR(seen[1].value, 0.75, 1e-9);
    EXPECT_EQ(seen[1].text, "Analyzing two.mp3...");
    EXPECT_EQ(rig.get(kBackgroundWorker, ""), 1);

    // Without a worker the library's scan alone moves it.
    rig.app->backgroundWorker.reset();
    ASSERT_TRUE(rig.app->library);
    EXPECT_EQ(rig.get(kBackgroundWorker, ""), rig.app->library->getProgress());
}

// The deck a player's controls reach on the last live controller, as its deck swap leaves it.
TEST(ValueReadings, ControllerDeckOfAPlayer) {
    ValueRig rig;
    constexpr int32_t kDeckMap = skinvalues::kDevicePlayerMap;
    EXPECT_EQ(rig.get(kDeckMap, "", 1), rig.base(kDeckMap, "", 1)) << "no controller";
    for (int offset : {0, 2}) {
        auto device = std::make_unique<corvane::HIDDevice>(rig.ui.get());
        for (int i = 0; i < 4; ++i) device->deckMap[i] = (offset + i) % 4;
        rig.app->liveDevices.push_back(std::move(device));
    }
    EXPECT_EQ(rig.get(kDeckMap, "", 1), 3) << "the last controller's";
    rig.app->liveDevices.back()->deckMap[1] = 0;
    EXPECT_EQ(rig.get(kDeckMap, "", 1), 0);
    rig.app->destroyDevices();
}
