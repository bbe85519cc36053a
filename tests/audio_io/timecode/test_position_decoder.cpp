// The position decoder on its own: configuration, code-word post-processing and the block
// decoding's rules (refused blocks, out-of-range speeds, direction changes, thresholds,
// symbol phase, loose acceptance), fed generated signals with speeds given per hop.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "audio_io/timecode/PositionDecoder.h"
#include "audio_io/timecode/TimecodeDecoder.h"
#include "common/Lock.h"
#include "tests/fixtures/timecode/SignalEncoder.h"

namespace {

constexpr int kHop = 32;
constexpr int kBlock = 256;  // 8 hops

// A position decoder configured by a context for `type`, fed directly.
struct Direct {
    explicit Direct(int type) : context(createTimecodeDecoder(512, 44100)) {
        setTimecodeSignalType(context, type);
    }
    ~Direct() { destroyTimecodeDecoder(context); }
    PositionDecoder& decoder() { return context->positionDecoder(); }

    // One block at one speed; returns decode's result.
    int feed(const float* left, const float* right, int n, double speed, int speedCount = -1,
             double rate = 44100) {
        speedCount = speedCount < 0 ? (n + kHop - 1) / kHop : speedCount;
        std::vector<double> speeds(size_t(std::max(speedCount, 1)), speed);
        std::vector<std::int32_t> spreads(speeds.size(), 0);
        return decoder().decode(left, right, n, speeds.data(), spreads.data(), speedCount, kHop, 32,
                                0, phasorRe, phasorIm, 0, 0, &symbols, codes, errors, positions,
                                &results, rate);
    }
    // The whole signal in blocks; calls `each` after every block.
    template <typename F>
    void feedAll(const pilot::Stereo& s, double speed, F each) {
        for (int at = 0; at + kBlock <= s.frames(); at += kBlock) {
            ASSERT_EQ(feed(s.left.data() + at, s.right.data() + at, kBlock, speed), 0);
            each(at);
        }
    }

    TimecodeDecoder* context;
    double phasorRe[704] = {}, phasorIm[704] = {};
    std::int32_t codes[256] = {};
    double errors[256] = {}, positions[256] = {};
    int symbols = -5, results = -5;
};

tcsignal::Options at(double speed, double start) {
    tcsignal::Options o;
    o.speed = speed;
    o.startSymbols = start;
    return o;
}

TEST(TimecodePositionDecoder, CodeWordPostProcessing) {
    struct Case {
        std::uint32_t in, deinterleaved, reversed, parity;
    } const cases[] = {
        {1u << 1, 1u << 9, 1u << 15, 1}, {1u << 16, 1u << 8, 1u, 1},
        {0x1FFFF, 0x1FFFF, 0x1FFFF, 1},  {1, 1, 0x10000, 1},
        {3, 1u | (1u << 9), 0x18000, 0}, {7, 3u | (1u << 9), 0x1C000, 1},
        {0xFFFE0000u, 0, 0, 0},  // bits at and above 17 are dropped
    };
    for (const Case& c : cases) {
        std::uint32_t out = 0;
        PositionDecoder::deinterleaveBits(&c.in, &out, 1, 17);
        EXPECT_EQ(out, c.deinterleaved) << std::hex << c.in;
        PositionDecoder::reverseBits(&c.in, &out, 1, 17);
        EXPECT_EQ(out, c.reversed) << std::hex << c.in;
        PositionDecoder::checkParity(&c.in, &out, 1, 17);
        EXPECT_EQ(out, c.parity) << std::hex << c.in;
    }
    // Whole arrays, in place.
    std::uint32_t words[3] = {1u << 1, 1u << 16, 5};
    PositionDecoder::deinterleaveBits(words, words, 3, 17);
    EXPECT_EQ(words[0], 1u << 9);
    EXPECT_EQ(words[1], 1u << 8);
    EXPECT_EQ(words[2], 3u);
}

TEST(TimecodePositionDecoder, ConfigurationOperations) {
    Direct d(0);
    PositionDecoder& p = d.decoder();
    EXPECT_EQ(p.getResampleRoom(), 1920);
    EXPECT_EQ(p.getHistoryLength(), 4096);
    EXPECT_EQ(p.getPrefilterStateSize(), 11);
    // Index 2 is no threshold.
    p.setThreshold(0.7, 2);
    EXPECT_EQ(p.getThreshold(0), 0.2);
    EXPECT_EQ(p.getThreshold(1), 0.6);
    // (8, 7) is no modulation: the phase code goes and nothing takes its place.
    ASSERT_NE(p.bitDecoder(), nullptr);
    p.setModulation(8, 7);
    EXPECT_EQ(p.bitDecoder(), nullptr);
    // The table-driven codes: 16 states with 4 branches, 64 states with 8.
    struct Kind {
        int bits, kind, states;
    } const kinds[] = {{8, 5, 16}, {16, 6, 64}, {8, 3, 8}, {8, 4, 16}, {16, 4, 16}, {16, 3, 8}};
    for (const Kind& k : kinds) {
        p.setModulation(k.bits, k.kind);
        ASSERT_NE(p.bitDecoder(), nullptr) << k.kind;
        EXPECT_EQ(p.bitDecoder()->getStates(), k.states) << k.kind;
    }
    // The range narrows; the buffers keep the size they were built with.
    p.setSpeedRange(0.4, 2.0);
    EXPECT_EQ(p.getMinSpeed(), 0.4);
    EXPECT_EQ(p.getMaxSpeed(), 2.0);
    EXPECT_EQ(p.getResampleRoom(), 1920);
    // What the context sets for type 5.
    Direct five(5);
    EXPECT_EQ(five.decoder().getSymbolLength(), 256);
    EXPECT_EQ(five.decoder().getCodeBits(), 20);
    EXPECT_EQ(five.decoder().getPrefilterStages(), 0);
    EXPECT_EQ(five.decoder().getBinCount(), 8);
    EXPECT_TRUE(five.decoder().getParityCheck());
}

TEST(TimecodePositionDecoder, RefusesABlockLongerThanItsSpeeds) {
    Direct d(0);
    const pilot::Stereo s = tcsignal::encode(0, kBlock);
    // 8 speeds of 32-sample hops cover 256 samples, not 257.
    EXPECT_EQ(d.feed(s.left.data(), s.right.data(), kBlock, 1.0, 7), -1);
    EXPECT_EQ(d.results, -5);
    EXPECT_EQ(d.symbols, -5);
    EXPECT_EQ(d.feed(s.left.data(), s.right.data(), kBlock, 1.0, 8), 0);
    EXPECT_EQ(d.results, 8);
}

TEST(TimecodePositionDecoder, NoPositionBeforeTheFirstAcceptedSymbol) {
    // Loose acceptance only: the first two symbols pass the median without setting the
    // position, the third sets it; until then every hop reads -1 at a valid speed.
    Direct d(0);
    d.decoder().setThreshold(-1.0, 0);
    d.decoder().setThreshold(1.0, 1);
    const tcsignal::Options o = at(1.0, 500.5);
    int decoded = 0;
    bool placed = false;
    d.feedAll(tcsignal::encode(0, 44100 / 2, o), 1.0, [&](int) {
        decoded += d.symbols;
        for (int i = 0; i < d.results; ++i) {
            if (decoded < 3) {
                ASSERT_EQ(d.positions[i], -1.0) << decoded;
            }
        }
        if (decoded >= 3 && d.positions[d.results - 1] >= 0) placed = true;
    });
    EXPECT_TRUE(placed);
    // The median of three successive codes still places the newest one, not the one before.
    EXPECT_NEAR(d.decoder().getPosition(), tcsignal::positionAt(0, 44100 / 2 / kBlock * kBlock, o),
                0.2);
}

TEST(TimecodePositionDecoder, OutOfRangeSpeedCarriesThePosition) {
    Direct d(0);
    const tcsignal::Options o = at(1.0, 200.5);
    d.feedAll(tcsignal::encode(0, 44100 / 4, o), 1.0, [](int) {});
    const double placed = d.decoder().getPosition();
    ASSERT_GT(placed, 200);
    EXPECT_EQ(d.decoder().getDirection(), 3);
    // At 3.0, above the range: no symbol path, the position moves by the speed alone.
    const pilot::Stereo fast = tcsignal::encode(0, kBlock, at(3.0, placed));
    ASSERT_EQ(d.feed(fast.left.data(), fast.right.data(), kBlock, 3.0), 0);
    EXPECT_EQ(d.symbols, 0);
    EXPECT_EQ(d.decoder().getDirection(), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d.codes[i], -32767);
        EXPECT_EQ(d.errors[i], 10000.0);
        EXPECT_NEAR(d.positions[i], placed + (i + 1) * 32 * 3.0 / 512, 1e-9);
    }
    // At 48 kHz a hop of 32 samples spans 32 * 44100 / 48000 nominal samples of the record.
    const double before = d.decoder().getPosition();
    ASSERT_EQ(d.feed(fast.left.data(), fast.right.data(), kBlock, 3.0, -1, 48000), 0);
    EXPECT_NEAR(d.positions[7], before + 8 * 32 * (44100.0 / 48000) * 3.0 / 512, 1e-9);
}

TEST(TimecodePositionDecoder, DirectionChangeDecodesFromTheSecondSymbol) {
    Direct d(0);
    d.feedAll(tcsignal::encode(0, 44100 / 4, at(1.0, 300.5)), 1.0, [](int) {});
    ASSERT_EQ(d.decoder().getDirection(), 3);
    const double turnedAt = d.decoder().getPosition();
    // Backwards from there: -1 on the first hop, -2 after the first completed symbol (not
    // decoded), -3 and the first decoded symbol after the second.
    const pilot::Stereo back = tcsignal::encode(0, 44100 / 4, at(-1.0, turnedAt));
    int decoded = 0;
    std::vector<int> directions;
    double carried = turnedAt;
    for (int at = 0; at + kBlock <= back.frames() && decoded == 0; at += kBlock) {
        ASSERT_EQ(d.feed(back.left.data() + at, back.right.data() + at, kBlock, -1.0), 0);
        decoded += d.symbols;
        if (directions.empty() || directions.back() != d.decoder().getDirection())
            directions.push_back(d.decoder().getDirection());
        if (decoded == 0) {
            // Meanwhile the position is carried backwards by the speed.
            carried -= kBlock / 512.0;
            EXPECT_NEAR(d.positions[7], carried, 1e-9);
            EXPECT_EQ(d.codes[7], -32767);
        }
    }
    EXPECT_EQ(directions, (std::vector<int>{-1, -2, -3}));
    EXPECT_EQ(decoded, 1);
}

TEST(TimecodePositionDecoder, AnErrorEqualToTheStrictThresholdIsAccepted) {
    // A noisy signal gives the first decoded symbol some error e; with the strict
    // threshold at e it sets the position, with the threshold just below e it does not
    // (the symbol is decoded all the same: the quality figure holds its error).
    const pilot::Stereo s =
        tcsignal::withNoise(tcsignal::encode(0, 44100 / 4, at(1.0, 700.5)), 44100, 25);
    ASSERT_GT(s.frames(), 0);
    // Feeds blocks until the first symbol is decoded; returns the blocks fed.
    auto untilFirstSymbol = [&](Direct& d, int blocks) {
        int fed = 0;
        for (int at = 0; at + kBlock <= s.frames() && fed < blocks; at += kBlock) {
            d.feed(s.left.data() + at, s.right.data() + at, kBlock, 1.0);
            ++fed;
            if (d.symbols > 0) break;
        }
        return fed;
    };
    auto strictOnly = [](Direct& d, double strict) {
        d.decoder().setThreshold(strict, 0);
        d.decoder().setThreshold(-1.0, 1);
    };
    Direct first(0);
    strictOnly(first, 10.0);
    const int blocks = untilFirstSymbol(first, 1 << 20);
    const double e = first.decoder().getQuality();
    const double position = first.decoder().getPosition();
    ASSERT_GT(e, 0.0);
    ASSERT_GE(position, 0.0);

    Direct equal(0);
    strictOnly(equal, e);
    untilFirstSymbol(equal, blocks);
    EXPECT_EQ(equal.decoder().getPosition(), position);

    Direct below(0);
    strictOnly(below, std::nextafter(e, 0.0));
    untilFirstSymbol(below, blocks);
    EXPECT_EQ(below.decoder().getQuality(), e);
    EXPECT_EQ(below.decoder().getPosition(), -1.0);
}

TEST(TimecodePositionDecoder, SymbolPhaseAddsForwardsAndSubtractsBackwards) {
    // Forwards a decoded code c places the position at c + 1 + phase, backwards at
    // c - phase, the phase being a whole number of eighths of a symbol (the clock ticks
    // eight times per symbol). Across start offsets the phase takes the value 0.25.
    for (const double speed : {1.0, -1.0}) {
        bool sawQuarter = false;
        for (int eighth = 0; eighth < 8; ++eighth) {
            Direct d(0);
            const tcsignal::Options o = at(speed, 900 + eighth / 8.0 + 0.03);
            d.feedAll(tcsignal::encode(0, 44100 / 8, o), speed, [&](int) {
                for (int i = 0; i < d.results; ++i) {
                    if (d.codes[i] == -32767) continue;
                    const double phase =
                        speed > 0 ? d.positions[i] - d.codes[i] - 1 : d.codes[i] - d.positions[i];
                    ASSERT_GE(phase, 0.0);
                    ASSERT_LT(phase, 1.0);
                    ASSERT_EQ(phase * 8, std::round(phase * 8)) << phase;
                    if (phase == 0.25) sawQuarter = true;
                }
            });
        }
        EXPECT_TRUE(sawQuarter) << speed;
    }
}

TEST(TimecodePositionDecoder, WithoutABitDecoderEverySymbolIsCarried) {
    Direct d(0);
    d.feedAll(tcsignal::encode(0, 44100 / 4, at(1.0, 100.5)), 1.0, [](int) {});
    const double placed = d.decoder().getPosition();
    ASSERT_GT(placed, 100);
    d.decoder().setModulation(8, 7);
    const pilot::Stereo s = tcsignal::encode(0, 44100 / 4, at(1.0, placed));
    int decoded = 0;
    d.feedAll(s, 1.0, [&](int) {
        decoded += d.symbols;
        for (int i = 0; i < d.results; ++i) ASSERT_EQ(d.codes[i], -32767);
    });
    EXPECT_GT(decoded, 10);  // symbols still complete and yield phasors
    EXPECT_NEAR(d.decoder().getPosition(), placed + double(s.frames() / kBlock * kBlock) / 512,
                1e-6);
}

}  // namespace

namespace {

TEST(TimecodePositionDecoder, ContextReportsQualityAndValueOfItsDecoder) {
    // Tones on the left channel alone at the data bins: every left/right ratio is huge, and
    // for the 16-point code so are the phasors and the decoder's errors. The context passes
    // the figure on, limited to 2.49 for type 5 only; the decoder value is the decoder's
    // position, and both read -1 while positions are off.
    for (const int type : {3, 5}) {
        TimecodeDecoder* context = createTimecodeDecoder(512, 44100);
        setTimecodeSignalType(context, type);
        pilot::Stereo s = pilot::encode(type, 1.0, 44100 / 2);
        const tcsignal::TypeLayout layout = tcsignal::layoutOf(type);
        for (int i = 0; i < s.frames(); ++i)
            for (const int bin : layout.bins)
                s.left[size_t(i)] +=
                    float(0.05 * std::cos(2 * M_PI * bin * i / layout.symbolLength));
        for (int at = 0; at + 64 <= s.frames(); at += 64) {
            double speeds[4], levels[4], positions[4];
            int count = 4;
            decodeTimecodeBlock(context, const_cast<float*>(s.left.data()) + at,
                                const_cast<float*>(s.right.data()) + at, 64, speeds, levels,
                                positions, &count);
        }
        const double raw = context->positionDecoder().getQuality();
        if (type == 5) {
            ASSERT_GT(raw, 2.49);
        }
        EXPECT_EQ(getTimecodeQuality(context), type == 5 ? 2.49 : raw) << type;
        EXPECT_EQ(getTimecodeDecoderValue(context), context->positionDecoder().getPosition());
        enableTimecodePositions(context, false);
        EXPECT_EQ(getTimecodeQuality(context), -1.0);
        EXPECT_EQ(getTimecodeDecoderValue(context), -1.0);
        destroyTimecodeDecoder(context);
    }
    // With a whole signal the value is the decoded position.
    TimecodeDecoder* context = createTimecodeDecoder(512, 44100);
    setTimecodeSignalType(context, 0);
    const tcsignal::Options o = at(1.0, 4321.5);
    const pilot::Stereo s = tcsignal::encode(0, 44100 / 2, o);
    for (int at = 0; at + 64 <= s.frames(); at += 64) {
        double speeds[4], levels[4], positions[4];
        int count = 4;
        decodeTimecodeBlock(context, const_cast<float*>(s.left.data()) + at,
                            const_cast<float*>(s.right.data()) + at, 64, speeds, levels, positions,
                            &count);
    }
    EXPECT_NEAR(getTimecodeDecoderValue(context), tcsignal::positionAt(0, s.frames() - 256, o),
                1.0);
    EXPECT_GE(getTimecodeQuality(context), 0.0);
    EXPECT_LT(getTimecodeQuality(context), 0.05);
    destroyTimecodeDecoder(context);
}

}  // namespace

namespace {

// A device thread decodes a whole signal while the UI thread changes the signal type: no
// block runs against a decoder being reconfigured (ThreadSanitizer watches in its build),
// the device thread never waits (the audio-thread check aborts if it does), and positions
// come back once the type is right again.
TEST(TimecodePositionDecoder, TypeChangesWhileADeviceThreadDecodes) {
    TimecodeDecoder* context = createTimecodeDecoder(512, 44100);
    setTimecodeSignalType(context, 3);
    const tcsignal::Options o = at(1.0, 2500.5);
    pilot::Stereo s = tcsignal::encode(3, 44100, o);
    std::atomic<bool> done{false}, started{false};
    std::atomic<int> blocks{0};
    std::thread device([&] {
        markAudioThread();
        for (int at = 0; blocks.load() * 64 < s.frames() || !done.load();
             at = (at + 64) % (s.frames() - 64)) {
            double speeds[4], levels[4], positions[4];
            int count = 4;
            decodeTimecodeBlock(context, s.left.data() + at, s.right.data() + at, 64, speeds,
                                levels, positions, &count);
            getTimecodeQuality(context);
            getTimecodeDecoderValue(context);
            ++blocks;
            started.store(true);
        }
        markAudioThread(false);
    });
    for (int spins = 0; !started.load() && spins < 100000000; ++spins) std::this_thread::yield();
    for (int n = 0; n < 100; ++n) {
        setTimecodeSignalType(context, n % 7);
        enableTimecodePositions(context, n % 5 != 0);
    }
    setTimecodeSignalType(context, 3);
    enableTimecodePositions(context, true);
    done.store(true);
    device.join();
    EXPECT_GT(blocks.load(), 0);

    double last = -1;
    for (int at = 0; at + 64 <= s.frames(); at += 64) {
        double speeds[4], levels[4], positions[4];
        int count = 4;
        decodeTimecodeBlock(context, s.left.data() + at, s.right.data() + at, 64, speeds, levels,
                            positions, &count);
        if (count > 0) last = positions[count - 1];
    }
    EXPECT_NEAR(last, tcsignal::positionAt(3, s.frames() - context->inputDelay(), o), 1.0);
    destroyTimecodeDecoder(context);
}

}  // namespace
