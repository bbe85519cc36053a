#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SyntheticTrack.h"
#include "ToneMeasure.h"
#include "engine/player/Player.h"
#include "engine/player/Resample.h"

using namespace enginetest;

namespace {

constexpr double kRate = 44100;
constexpr double kTone = 1000;

// Keylocked playback of a pure tone at `pitch` to the end of the track.
struct KeylockRun {
    std::vector<float> out;
    int framesToEnd = 0;
};

KeylockRun playKeylocked(Player& p, double pitch, size_t maxFrames) {
    p.setProperty(kPropKeylock, 1, 0);
    p.setSpeed(pitch, 0);
    p.setMode(1);
    KeylockRun run;
    run.out.reserve(maxFrames);
    while (p.getMode() == 1 && run.out.size() < maxFrames) {
        float l, r;
        p.renderFrame(l, r);
        run.out.push_back(l);
    }
    run.framesToEnd = int(run.out.size());
    return run;
}

// The largest deviation of a signal from a pure tone of angular step w, relative to its
// amplitude: a sine satisfies y[n+1] + y[n-1] = 2 cos(w) y[n], so a splice that breaks
// the waveform shows as a spike of this residual.
double worstToneDeviation(const std::vector<float>& y, size_t from, size_t to, double w,
                          double amplitude) {
    double worst = 0;
    const double k = 2 * std::cos(w);
    for (size_t n = from + 1; n + 1 < to; ++n)
        worst = std::max(worst, std::fabs(y[n + 1] + y[n - 1] - k * y[n]));
    return worst / amplitude;
}

// The largest deviation of the local amplitude of a tone from `amplitude`, relative:
// for a sine, y[n]^2 + ((y[n+1] - y[n-1]) / (2 sin w))^2 is the squared amplitude, so a
// crossfade between two heads out of phase shows as a dip.
double worstAmplitudeDeviation(const std::vector<float>& y, size_t from, size_t to, double w,
                               double amplitude) {
    double worst = 0;
    const double s = 2 * std::sin(w);
    for (size_t n = from + 1; n + 1 < to; ++n) {
        const double q = (y[n + 1] - y[n - 1]) / s;
        worst = std::max(worst, std::fabs(std::sqrt(y[n] * y[n] + q * q) - amplitude));
    }
    return worst / amplitude;
}

TEST(PlayerKeylock, PitchStaysAndDurationScales) {
    const uint32_t frames = uint32_t(kRate * 8);
    struct Case {
        double pitch;
        // A 48 kHz device reads the 44.1 kHz track at fractional steps.
        double outputRate;
        // The largest splice artefact measured on a pure tone (residual above), pinned as
        // a regression bound with some room: about 0.004 measured, 1e-4 without splices.
        double artefactBound;
        // The largest dip of the tone's level, likewise measured and pinned (about 0.02).
        double dipBound;
    } cases[] = {{0.92, 44100, 0.01, 0.04}, {1.08, 44100, 0.01, 0.04}, {1.5, 44100, 0.01, 0.05},
                 {0.92, 48000, 0.01, 0.04}, {1.08, 48000, 0.01, 0.04}, {1.25, 48000, 0.01, 0.04}};
    for (const auto& c : cases) {
        auto t = loadTrack(TrackFormat{frames}, sinePcm(frames, 2, kTone, kRate));
        t.player->setProperty(kPropOutputRate, c.outputRate, 0);
        const double played = frames * c.outputRate / kRate / c.pitch;
        auto run = playKeylocked(*t.player, c.pitch, size_t(played * 1.5));
        // The track plays in length / pitch of its time, at the device's rate.
        EXPECT_NEAR(run.framesToEnd, played, played * 0.01) << c.pitch << " " << c.outputRate;
        const size_t n = 65536;
        ASSERT_GT(run.out.size(), 20000 + n);
        const double f = dominantFrequency(run.out, 20000, n, c.outputRate);
        EXPECT_NEAR(cents(f, kTone), 0, 5)
            << "pitch " << c.pitch << " at " << c.outputRate << ": " << f << " Hz";

        float amplitude = 0;
        for (size_t i = 20000; i < run.out.size() - 2000; ++i)
            amplitude = std::max(amplitude, std::fabs(run.out[i]));
        const double w = 2 * M_PI * kTone / c.outputRate;
        const double artefact =
            worstToneDeviation(run.out, 20000, run.out.size() - 2000, w, amplitude);
        // The steady level: the median of the local amplitude.
        std::vector<double> env;
        for (size_t i = 20001; i < 60000; ++i) {
            const double q = (run.out[i + 1] - run.out[i - 1]) / (2 * std::sin(w));
            env.push_back(std::sqrt(run.out[i] * run.out[i] + q * q));
        }
        std::nth_element(env.begin(), env.begin() + env.size() / 2, env.end());
        const double dip =
            worstAmplitudeDeviation(run.out, 20000, run.out.size() - 2000, w, env[env.size() / 2]);
        std::printf(
            "pitch %.2f at %.0f Hz: %.3f Hz, %d frames, worst splice click %.5f, level dip %.5f\n",
            c.pitch, c.outputRate, f, run.framesToEnd, artefact, dip);
        EXPECT_LT(artefact, c.artefactBound) << c.pitch << " " << c.outputRate;
        EXPECT_LT(dip, c.dipBound) << c.pitch << " " << c.outputRate;
    }
}

// The power outside +-5 Hz of the partials over the power inside, in dB: Hann-windowed
// spectra of 32768 frames averaged over y[from, to), half overlapping. A splice out of
// phase spreads a steady chord's power into the bins between its partials.
double chordArtefactDb(const std::vector<float>& y, size_t from, size_t to, double rate,
                       const std::vector<double>& partials) {
    constexpr size_t n = 32768;
    std::vector<double> power(n / 2 + 1, 0);
    std::vector<std::complex<double>> a(n);
    for (size_t at = from; at + n <= to; at += n / 2) {
        for (size_t i = 0; i < n; ++i)
            a[i] = y[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
        fftInPlace(a);
        for (size_t k = 0; k <= n / 2; ++k) power[k] += std::norm(a[k]);
    }
    double inside = 0, outside = 0;
    for (size_t k = 1; k <= n / 2; ++k) {
        bool near = false;
        for (double hz : partials) near = near || std::fabs(double(k) * rate / n - hz) <= 5;
        (near ? inside : outside) += power[k];
    }
    return 10 * std::log10(std::max(outside, 1e-30) / std::max(inside, 1e-30));
}

// A four-note chord, where every splice's phase error is heard, at the speeds DJs use most
// and on both device rates. Measured -30.4 to -31.3 dB (SoundTouch's default stretch: -28.8
// to -30.7 on the same measure); splices judged over a window as short as a 128-frame
// crossfade, joined by such a fade, gave -27.5 to -30, and comparisons that drifted a frame
// apart at a 48 kHz device's fractional steps made it -23 at 0.92.
TEST(PlayerKeylock, ChordStaysCleanAtBothDeviceRates) {
    const std::vector<double> chord = {261.63, 329.63, 392.0, 523.25};
    const uint32_t frames = uint32_t(kRate * 10);
    const auto pcm = makePcm(frames, 2, [&](uint32_t i, int) {
        double x = 0;
        for (double hz : chord) x += 6000 * std::sin(2 * M_PI * hz * i / kRate);
        return int16_t(std::lround(x));
    });
    for (double rate : {44100.0, 48000.0}) {
        for (double pitch : {0.92, 1.08, 1.25}) {
            auto t = loadTrack(TrackFormat{frames}, pcm);
            Player& p = *t.player;
            p.setProperty(kPropOutputRate, rate, 0);
            p.setProperty(kPropKeylock, 1, 0);
            p.setSpeed(pitch, 0);
            p.setMode(1);
            std::vector<float> out(size_t(7 * rate)), right(out.size());
            for (size_t done = 0; done < out.size(); done += 512) {
                const int n = int(std::min<size_t>(512, out.size() - done));
                p.renderBlock(out.data() + done, right.data() + done, n);
            }
            const double db =
                chordArtefactDb(out, size_t(rate), out.size() - size_t(rate / 2), rate, chord);
            std::printf("chord at %.2f, %.0f Hz: artefacts %.1f dB\n", pitch, rate, db);
            EXPECT_LT(db, -29.8) << pitch << " at " << rate << " Hz";
        }
    }
}

// The splice searches read the buffer directly; an engine that finds its frames through
// getSample (as a streaming engine does) must plan the same splices and play the same
// frames, bit for bit, including searches that reach before the start and past the end.
class ThroughGetSample : public Player {
public:
    using Player::Player;
    // Out of the loading thread's reach before this part of the engine goes.
    ~ThroughGetSample() override { retireFromLoading(); }
    bool isStreaming() const override { return true; }
};

TEST(PlayerKeylock, DirectSpliceReadsPlayAsGetSampleDoes) {
    const uint32_t frames = 60000;
    auto pcm = makePcm(frames, 2, [](uint32_t i, int c) {
        return int16_t(std::lround(9000 * std::sin(i * (c ? 0.031 : 0.047)) +
                                   5000 * std::sin(i * 0.0071 + c)));
    });
    for (double pitch : {0.92, 1.25}) {
        auto direct = loadTrack(TrackFormat{frames}, pcm);
        auto checked = loadTrack<ThroughGetSample>(TrackFormat{frames}, pcm);
        for (Player* p : {direct.player.get(), checked.player.get()}) {
            p->setProperty(kPropKeylock, 1, 0);
            p->setSpeed(pitch, 0);
            p->setMode(1);
        }
        int frame = 0;
        for (; frame < 80000 && direct.player->getMode() == 1; ++frame) {
            // A seek near the start and speed changes make searches reach outside.
            if (frame == 20000)
                for (Player* p : {direct.player.get(), checked.player.get()}) p->seek(100);
            if (frame % 7000 == 0)
                for (Player* p : {direct.player.get(), checked.player.get()})
                    p->setSpeed(pitch + (frame / 7000 % 2) * 0.03, 100);
            float l1, r1, l2, r2;
            direct.player->renderFrame(l1, r1);
            checked.player->renderFrame(l2, r2);
            ASSERT_EQ(l1, l2) << "pitch " << pitch << ", frame " << frame;
            ASSERT_EQ(r1, r2) << "pitch " << pitch << ", frame " << frame;
        }
        EXPECT_GT(frame, 40000) << pitch;
    }
}

// Tempo changes under keylock search the best read position near the play position;
// the splice there must stay in phase.
TEST(PlayerKeylock, SearchedSplicesStayInPhase) {
    const uint32_t frames = uint32_t(kRate * 8);
    auto t = loadTrack(TrackFormat{frames}, sinePcm(frames, 2, kTone, kRate));
    Player& p = *t.player;
    p.setProperty(kPropKeylock, 1, 0);
    p.setMode(1);
    std::vector<float> out;
    for (int i = 0; i < 300000 && p.getMode() == 1; ++i) {
        if (i % 5000 == 0) p.setSpeed((i / 5000) % 2 ? 1.08 : 1.0801, 100);
        float l, r;
        p.renderFrame(l, r);
        out.push_back(l);
    }
    const double w = 2 * M_PI * kTone / kRate;
    const double level = 16000 * 1.0014 * std::pow(2, std::log(1.08) * 3.7712 / 6);
    const double dip = worstAmplitudeDeviation(out, 20000, out.size(), w, level);
    const double click = worstToneDeviation(out, 20000, out.size(), w, level);
    std::printf("searched splices: level dip %.5f, click %.5f\n", dip, click);
    // Measured about 0.02 and 0.003; a splice out of phase dips by 0.13 or more.
    EXPECT_LT(dip, 0.05);
    EXPECT_LT(click, 0.01);
}

TEST(PlayerKeylock, EqualSpeedsNeedNoSplice) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, kTone, kRate));
    Player& p = *t.player;
    p.setProperty(kPropKeylock, 1, 0);
    p.setSpeed(1, 0);
    EXPECT_EQ(p.computeNextSplice(true), 0);
    // Without splices the keylocked output is the plain pitch-1 output.
    p.setMode(1);
    std::vector<float> out;
    for (int i = 0; i < 4000; ++i) {
        float l, r;
        p.renderFrame(l, r);
        out.push_back(l);
    }
    EXPECT_EQ(p.getReadHead(), p.getPosition());
    float amplitude = 0;
    for (int i = 1000; i < 4000; ++i) amplitude = std::max(amplitude, std::fabs(out[i]));
    EXPECT_LT(worstToneDeviation(out, 1000, 4000, 2 * M_PI * kTone / kRate, amplitude), 1e-3);
}

TEST(PlayerKeylock, SegmentLawFollowsTheSpeeds) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, kTone, kRate));
    Player& p = *t.player;
    p.setProperty(kPropKeylock, 1, 0);
    struct Case {
        double pitch, segment;
    } cases[] = {
        {1.08, 1.08 * 1024},             // S/R above 1: S/R x 1024
        {0.92, 1 / 0.92 * 1024 / 0.92},  // below: (R/S)^2 x 1024
        {2.0, 2048},
        {0.5, 4096},  // R/S = 2: 2 x 2 x 1024
        {1.9, 1.9 * 1024},
        {30, 0.25 * kRate},  // capped at a quarter second
    };
    for (const auto& c : cases) {
        p.setSpeed(c.pitch, 0);
        p.computeNextSplice(true);
        EXPECT_NEAR(p.getSegmentLength(), c.segment, 1e-9) << c.pitch;
    }
    p.setProperty(kPropSpliceCap, 700, 0);
    p.setSpeed(1.5, 0);
    p.computeNextSplice(true);
    EXPECT_EQ(p.getSegmentLength(), 700);
}

TEST(PlayerKeylock, TwentyMinutesStayWithinOneSegmentOfVarispeed) {
    // 20 minutes at 8 kHz mono keep the test's buffer small; the law is the same.
    const double rate = 8000, pitch = 1.08;
    const uint64_t outputFrames = uint64_t(20 * 60 * rate);
    const uint32_t frames = uint32_t(outputFrames * pitch + rate);
    TrackFormat format{frames, 1, float(rate)};
    auto pcm = makePcm(frames, 1, [&](uint32_t i, int) {
        return int16_t(std::lround(9000 * std::sin(2 * M_PI * 440 * i / rate) +
                                   6000 * std::sin(2 * M_PI * 660 * i / rate)));
    });
    auto t = loadTrack(format, std::move(pcm));
    Player& p = *t.player;
    p.setProperty(kPropOutputRate, rate, 0);
    p.setProperty(kPropKeylock, 1, 0);
    p.setSpeed(pitch, 0);
    p.setMode(1);
    double worstDrift = 0;
    float l, r;
    for (uint64_t i = 0; i < outputFrames; ++i) {
        p.renderFrame(l, r);
        worstDrift = std::max(worstDrift, std::fabs(p.getReadHead() - p.getPosition()));
    }
    const double varispeed = double(outputFrames) * pitch;
    EXPECT_NEAR(p.getPosition(), varispeed, 1e-3);
    // What is heard (the read head, reported as the position) stays within a segment.
    const double segment = p.getSegmentLength();
    EXPECT_NEAR(segment, pitch * 1024, 1e-9);
    EXPECT_NEAR(p.getProperty(kPropPosition, 0), varispeed, segment);
    // Between splices the head drifts by up to a segment, plus the crossfade it waits for.
    EXPECT_LE(worstDrift, segment + 129 * (pitch - 1));
}

// While another deck plays, a deck near normal speed gets a short splice cap (450
// frames): its splices must still be searched and land in phase. Below normal speed the
// look-ahead alone reached past such a segment, and every splice was forced where the
// drift ran out: a pure tone dipped by 0.2 at each.
TEST(PlayerKeylock, AShortSpliceCapStillSplicesInPhase) {
    const uint32_t frames = uint32_t(kRate * 6);
    for (double pitch : {0.89, 0.92, 0.95, 1.05, 1.11}) {
        auto t = loadTrack(TrackFormat{frames}, sinePcm(frames, 2, kTone, kRate));
        Player& p = *t.player;
        p.setProperty(kPropSpliceCap, 450, 0);
        auto run = playKeylocked(p, pitch, size_t(kRate * 4));
        ASSERT_GT(run.out.size(), 100000u) << pitch;
        EXPECT_EQ(p.getSegmentLength(), 450) << pitch;
        float amplitude = 0;
        for (size_t i = 20000; i < run.out.size(); ++i)
            amplitude = std::max(amplitude, std::fabs(run.out[i]));
        const double w = 2 * M_PI * kTone / kRate;
        const double dip = worstAmplitudeDeviation(run.out, 20000, run.out.size(), w, amplitude);
        const double click = worstToneDeviation(run.out, 20000, run.out.size(), w, amplitude);
        std::printf("cap 450 at %.2f: level dip %.5f, click %.5f\n", pitch, dip, click);
        // Measured below 0.005 and 0.0003, as with the default cap.
        EXPECT_LT(dip, 0.04) << pitch;
        EXPECT_LT(click, 0.01) << pitch;
    }
}

}  // namespace

// The keylock's output, pinned bit for bit: its filter and splice searches may be made
// faster, never different. Each case plays a music-like stereo track (partials, a
// vibrato and noise bursts, the channels differing) keylocked and hashes every rendered
// sample; the hashes were taken from the plain one-sample-at-a-time form of the code.
// Half the cases are played through renderBlock in the sizes a device asks for, which
// must give the same frames as renderFrame.
uint32_t hashFloats(uint32_t h, float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xff)) * 16777619u;
    return h;
}

std::vector<int16_t> musicLikePcm(uint32_t frames, int channels) {
    uint32_t noise = 12345;
    std::vector<int16_t> v(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = i / kRate;
        const double burst = std::exp(-std::fmod(t, 0.25) * 40) * ((noise >> 16) / 65536.0 - 0.5);
        for (int c = 0; c < channels; ++c) {
            const double x =
                7000 * std::sin(2 * M_PI * (220 + 3 * c) * t) +
                4000 * std::sin(2 * M_PI * 331 * t + 0.5 * std::sin(2 * M_PI * 5 * t)) +
                2500 * std::sin(2 * M_PI * (1760 - 40 * c) * t) + 9000 * burst;
            v[size_t(i) * channels + c] = int16_t(std::lround(x));
        }
    }
    return v;
}

TEST(PlayerKeylock, OutputIsPinned) {
    struct Case {
        const char* name;
        double pitch;
        double outputRate;  // 48 kHz reads at fractional steps of the source
        int channels;
        float trackRate;    // above the output rate the filter is stretched
        bool tempoChanges;  // ramped tempo changes make the best-splice search run
        uint32_t expected;
    } cases[] = {
        {"0.92", 0.92, 44100, 2, 44100, false, 0x6023891f},
        {"1.08", 1.08, 44100, 2, 44100, false, 0x9a28961a},
        {"1.25", 1.25, 44100, 2, 44100, false, 0xbe460446},
        {"1.5", 1.5, 44100, 2, 44100, false, 0x4f828c72},
        {"0.7", 0.7, 44100, 2, 44100, false, 0xed746f37},
        {"1.08 at 48 kHz", 1.08, 48000, 2, 44100, false, 0x66ecb094},
        {"0.92 at 48 kHz", 0.92, 48000, 2, 44100, false, 0xf6878232},
        {"1.08, a 48 kHz track", 1.08, 44100, 2, 48000, false, 0xb29d2e08},
        {"1.08 with tempo changes", 1.08, 44100, 2, 44100, true, 0x9cbefe05},
        {"0.95 with tempo changes at 48 kHz", 0.95, 48000, 2, 44100, true, 0xdbeeb610},
        {"1.12 mono", 1.12, 44100, 1, 44100, true, 0x03c39031},
    };
    const uint32_t frames = uint32_t(kRate * 3);
    const int blockSizes[] = {512, 64, 1, 333};
    // Runs may be read eight frames at once where the processor allows: the same frames
    // as four at once, which is pinned as well.
    for (bool wide : {true, false}) {
        Resample::allowWideReads(wide);
        int caseIndex = 0;
        for (const auto& c : cases) {
            auto t = loadTrack(TrackFormat{frames, c.channels, c.trackRate},
                               musicLikePcm(frames, c.channels));
            Player& p = *t.player;
            p.setProperty(kPropOutputRate, c.outputRate, 0);
            p.setProperty(kPropKeylock, 1, 0);
            p.setSpeed(c.pitch, 0);
            p.setMode(1);
            const bool blocks = caseIndex++ % 2 == 1;
            uint32_t h = 2166136261u;
            std::vector<float> left(512), right(512);
            int done = 0, block = 0;
            while (done < 100000 && p.getMode() == 1) {
                const int n = blockSizes[block++ % 4];
                if (c.tempoChanges && done / 6000 != (done + n) / 6000)
                    p.setSpeed(c.pitch + ((done / 6000) % 3) * 0.021, 200);
                if (blocks) {
                    p.renderBlock(left.data(), right.data(), n);
                } else {
                    for (int i = 0; i < n; ++i) p.renderFrame(left[size_t(i)], right[size_t(i)]);
                }
                for (int i = 0; i < n; ++i)
                    h = hashFloats(hashFloats(h, left[size_t(i)]), right[size_t(i)]);
                done += n;
            }
            EXPECT_GT(done, 60000) << c.name;
            std::printf("keylock %s%s: %08x\n", c.name, wide ? "" : " (four frames at once)", h);
            EXPECT_EQ(h, c.expected)
                << c.name << (wide ? "" : " (four frames at once)") << std::hex << ": 0x" << h;
        }
    }
    Resample::allowWideReads(true);
}

// renderBlock reads a splice's crossfade as a run of both heads side by side: the frames,
// positions and read heads must be renderFrame's, bit for bit, through the fades, at the
// track's rate and at fractional steps, with the track running ahead of the head and
// behind it, and through what ends such a run (a seek inside a splice's fade, whose own
// shorter fade takes over, a tempo change, the direction mute, the track's end).
TEST(PlayerKeylock, BlocksMatchFramesThroughSpliceCrossfades) {
    struct Case {
        double pitch, outputRate;
    } cases[] = {{0.92, 44100}, {1.25, 48000}, {1.5, 44100}};
    const uint32_t frames = 90000;
    const int blockSizes[] = {512, 64, 1, 333, 128};
    for (bool wide : {true, false}) {
        Resample::allowWideReads(wide);
        for (const auto& c : cases) {
            auto byFrame = loadTrack(TrackFormat{frames}, musicLikePcm(frames, 2));
            auto byBlock = loadTrack(TrackFormat{frames}, musicLikePcm(frames, 2));
            for (Player* p : {byFrame.player.get(), byBlock.player.get()}) {
                p->setProperty(kPropOutputRate, c.outputRate, 0);
                p->setProperty(kPropKeylock, 1, 0);
                p->setSpeed(c.pitch, 0);
                p->setMode(1);
            }
            std::vector<float> frameLeft(512), frameRight(512), blockLeft(512), blockRight(512);
            int done = 0, fadeFrames = 0;
            bool seekDone = false;
            for (int block = 0; done < 150000 && byFrame.player->getMode() == 1; ++block) {
                const int n = blockSizes[block % 5];
                // The seek lands inside the first splice fade after 20000 frames.
                const bool fading = byFrame.player->getCrossfadeLeft() > 300;
                for (Player* p : {byFrame.player.get(), byBlock.player.get()}) {
                    if (!seekDone && done > 20000 && fading) p->seek(30000);
                    if (block == 200) p->setSpeed(c.pitch * 1.03, 300);
                    if (block == 260) p->setProperty(kPropDirectionMute, 2, 0);
                    if (block == 270) p->setProperty(kPropDirectionMute, 0, 0);
                }
                seekDone = seekDone || (done > 20000 && fading);
                for (int i = 0; i < n; ++i)
                    byFrame.player->renderFrame(frameLeft[i], frameRight[i]);
                byBlock.player->renderBlock(blockLeft.data(), blockRight.data(), n);
                const std::string at = std::to_string(c.pitch) + " at " +
                                       std::to_string(int(c.outputRate)) + ", block " +
                                       std::to_string(block) + (wide ? "" : " (four at once)");
                ASSERT_EQ(std::memcmp(frameLeft.data(), blockLeft.data(), sizeof(float) * n), 0)
                    << at;
                ASSERT_EQ(std::memcmp(frameRight.data(), blockRight.data(), sizeof(float) * n), 0)
                    << at;
                ASSERT_EQ(byFrame.player->getPosition(), byBlock.player->getPosition()) << at;
                ASSERT_EQ(byFrame.player->getReadHead(), byBlock.player->getReadHead()) << at;
                if (byFrame.player->getCrossfadeLeft() > 0) fadeFrames += n;
                done += n;
            }
            EXPECT_TRUE(seekDone) << c.pitch;
            // Several splices' fades were played, not only frames between them.
            EXPECT_GT(fadeFrames, 3 * Player::kSpliceCrossfadeFrames) << c.pitch;
        }
    }
    Resample::allowWideReads(true);
}
