#pragma once
// The table-driven timecode decoder: follows a turntable playing the timecode record of one
// of several record kinds. Speed and direction come from the spacing and the order of the
// carrier's peaks on the two channels; the absolute position from code words read off the
// strong and weak peaks and looked up in the kind's table (TimecodeTable.h; the system's
// own record, kind 4, carries its position in the word itself).
//
// A cycle here is the interval between two successive peaks of one channel (half a carrier
// period); cycle counts and samples per cycle use that unit. Raw positions are in 1/48 ms
// (1/44.1 ms for kind 5).
//
// Threads: processSample and the follower's getters belong to the audio thread that feeds
// the deck; they never allocate, lock, log or open files (every ring is a fixed member).
// setParameter and getParameter come from the UI thread without a lock: each setting is
// one word or double written whole, and a read-out may be one sample old; the reset and
// the capture (ids 21 and 25) are carried out by the audio thread at its next sample.
#include <array>
#include <atomic>
#include <cstdint>

#include "dsp/filter.h"
#include "engine/Shared.h"
#include "engine/player/VinylControl.h"

class TimecodeTable;

class TableDecoder : public FinalScratch {
public:
    static constexpr int kRingCapacity = 250;
    static constexpr int kRingLength = 130;
    static constexpr int kCaptureValues = 2048;
    static constexpr int kRegisterEntries = 152;
    // Raw positions of the two sides of a Serato or Traktor record: the second side's
    // positions lie this much higher in the table.
    static constexpr int32_t kSecondSide = 57600000;

    explicit TableDecoder(double rate);
    ~TableDecoder() override = default;

    double getTimecodeLength() override;
    double getPosition() override;
    int setParameter(int id, double value) override;
    double getParameter(int id, int index) override;
    void setSampleRate(double rate) override;

    void processSample(float left, float right) override;
    int getMode() override { return mode; }
    double getPositionMs() override;
    double getSamplesPerCycle() override;
    double getSpeed() override { return speed; }
    bool hasNewCycle() override;
    bool hasNewPosition() override;
    bool hasNewStableSpeed() override;
    double getStableSpeed() override { return stableSpeed; }
    double partialEstimate(int i) const { return partial[i]; }

    // The raw block's peak hysteresis (after each 2880-sample window).
    int getHysteresis() const { return raw.hysteresis; }
    int getPolarityVote() const { return polarityVote; }
    int getSideVote() const { return sideVote; }
    // Takes code words (a, b) decoding to position d (1/48 ms), anchored at symbol index v,
    // as the code-word step does. Public so the acceptance rule can be checked without
    // building a record for every distance.
    void acceptDecoded(int32_t a, int32_t b, int v, int32_t d) {
        codeA = a;
        codeB = b;
        acceptPosition(v, d);
    }
    void setDirection(int d) { direction = d < 0 ? -1 : 1; }
    // Decodes with this table instead of the process's table of the kind (a test or a
    // benchmark that compares tables); null returns to the process's.
    void setTable(const TimecodeTable* t) { ownTable = t; }

private:
    struct PeakChannel {
        std::array<float, kRingCapacity> value{};
        std::array<int32_t, kRingCapacity> time{};
        int index = 0;
    };
    struct PeakBlock {
        std::array<PeakChannel, 2> channel;
        int hysteresis = 500;
        float windowMin = 0, windowMax = 0;
        int windowCount = 0;
        float amplitude = 0;
        bool newPeak = false;
    };
    struct KindConstants {
        double samplesPerCycle;  // at 44100 Hz
        double msPerCycle;
        double leadOffsetMs;
    };

    // A new position is accepted when it lies ahead of the previous one by less than 4000
    // units (83 ms) in the direction of travel (any change for kind 2).
    void acceptPosition(int v, int32_t d);
    void pickPeak(PeakBlock& block, int c, float x, bool isRaw);
    // Value and time stamp of the peak k back on channel c (1 = the newest confirmed one;
    // the ring's newest entry is the extreme still being followed, whose value and time
    // are not yet a peak's, so no decision reads it).
    float peakValue(const PeakBlock& b, int c, int k) const;
    int32_t peakTime(const PeakBlock& b, int c, int k) const;
    bool isMaximum(const PeakBlock& b, int c, int k) const;
    void directionAndCycles();
    void measureSpeed(int c);
    void measureSpeedMethod2(int c);
    void measureSpeedSpan();
    void computeThresholds(int c);
    void classifyPeak(int c);
    void shiftIn(int bit);
    // The code word of the newest channel-1 raw peak: its anchor index v (0 = none) and the
    // position D it decodes to.
    int decodeWord(int32_t& position);
    int decodeKind0(int32_t& position);
    int decodeKind1(int32_t& position);
    int decodeKind2(int32_t& position);
    int decodeKind4(int32_t& position);
    int decodeKind5(int32_t& position);
    int decodeKind6(int32_t& position);
    bool readPair(int start, int step, int32_t& first, int32_t& second) const;
    // The 29-bit word at register entries start + 2k (k = 0..28), each equal to the entry
    // `pair` away; false when a pair differs.
    bool readWord(int start, int stride, int pair, int bitCount, int32_t& word) const;
    int32_t sideVoted(int32_t position);
    // The index of channel c's raw peak that comes right after (after = true) or right
    // before the peak of channel 1 - c at index i; 0 when there is none.
    int alignedIndex(int c, int i, bool after) const;
    KindConstants constants() const;
    double sidePosition() const;
    const TimecodeTable* table() const;
    void resetHistory();

    filter lowPass;
    filter highPass;

    // Shared with the UI thread (single relaxed accesses; read-outs may be a sample old).
    Shared<double> sampleRate{44100};
    Shared<double> rateFactor{1};
    Shared<double> msPerSample{1000.0 / 44100};

    PeakBlock raw;
    PeakBlock filtered;
    int ringLength = kRingLength;
    Shared<int32_t> sampleCounter{0};
    Shared<int32_t> lastFilteredPeak{0};
    Shared<float> rawAmplitude{0};

    std::array<std::array<int32_t, kRingCapacity>, 2> symbols{};
    std::array<std::array<int32_t, kRingCapacity>, 2> strong{};
    std::array<int32_t, kRegisterEntries> bits{};

    float highestMax = -80000, lowestMax = 80000, highestMin = -80000, lowestMin = 80000;
    float midMax = 0, midMin = 0;

    std::array<double, 4> partial{};
    Shared<double> speed{0};
    Shared<double> stableSpeed{0};
    Shared<int> direction{1};
    std::array<int, 2> phaseStates{};
    Shared<int32_t> cycleCount{0};

    Shared<int32_t> codeA{0}, codeB{0};
    int32_t codeC = 0, codeD = 0;
    int32_t lastA = 0, lastB = 0;
    Shared<int32_t> anchor{0};
    Shared<double> rawPosition{0};
    double previousPosition = 0;

    int polarityVote = 0;
    Shared<bool> inverted{false};
    Shared<int> sideVote{0};

    std::array<Shared<int16_t>, kCaptureValues> capture{};
    int captureIndex = 0;
    bool capturing = false;
    // Requests from the UI thread, carried out by the audio thread at its next sample.
    std::atomic<bool> captureRequested{false};
    std::atomic<bool> resetRequested{false};

    Shared<bool> newCycle{false}, newPosition{false}, newStableSpeed{false};
    Shared<int32_t> accepted{0}, decodes{0};
    Shared<int32_t> averageAmplitude{0};

    Shared<double> cycleThresholdMs{7};
    Shared<bool> sparse{false};
    Shared<int> mode{0};
    Shared<bool> filtersOn{true};
    Shared<double> speedMultiplier{1};
    Shared<double> leadInMs{2000};
    Shared<float> gain{1};
    Shared<int> kind{0};
    Shared<int> method{2};
    Shared<int> minHysteresis{350};
    Shared<int> maxHysteresis{4000};
    int peaksSinceAccepted = 320;
    const TimecodeTable* ownTable = nullptr;
};

// The consistency checks of successive table positions: three Serato words (each one code
// bit older than the one before) must fall back by less than 150 units each; for Traktor
// two words. 0 when they do not.
int32_t seratoPosition(int32_t p1, int32_t p2, int32_t p3);
int32_t traktorPosition(int32_t p1, int32_t p2);
