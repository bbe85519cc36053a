// The absolute position of a timecode record. Every symbol period (512 input samples at
// 44100 Hz, 256 for one signal type) the signal carries one code word: within the symbol,
// the phase of the left channel against the right one (and, for the 16-point code, their
// amplitude ratio) at a set of spectrum bins holds the points of a trellis-coded word.
// The decoder stretches the signal back to nominal speed with the speed detector's
// results, finds the symbol boundaries with a tone correlator per channel, takes the
// spectrum of each whole symbol, decodes its points with a Viterbi decoder and reports
// positions in symbols with a fractional part; between decoded symbols the position is
// carried along by the speed.
//
// Threads: decode runs on the thread that decodes blocks and allocates nothing. The
// configuration operations that allocate (construction, setModulation, setBins) belong to
// whoever holds the owning context's reconfiguration lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_io/timecode/Fft256.h"
#include "audio_io/timecode/HalfbandDecimator.h"
#include "audio_io/timecode/LinearResampler.h"
#include "audio_io/timecode/RunningMedian.h"
#include "audio_io/timecode/StereoDelayLine.h"
#include "audio_io/timecode/SymbolPhaseTracker.h"
#include "audio_io/timecode/ToneCorrelator.h"
#include "audio_io/timecode/TrellisCode.h"

class PositionDecoder {
public:
    // Symbols whose phasors fit the caller's arrays in one decode call.
    static constexpr int kPhasorSymbols = 64;
    // Code and error of a hop in which no symbol was accepted.
    static constexpr std::int32_t kNoCode = -32767;
    static constexpr double kNoError = 10000.0;

    // window: 256 values; kernelCos/kernelSin: 128 values each; bins: binCount values.
    PositionDecoder(int symbolLength, const float* window, const float* kernelCos,
                    const float* kernelSin, int maxHop, double minSpeed, double maxSpeed,
                    int bitsKind, int modulationKind, int decoderWindow, int codeBits,
                    int symbolSlots, int binCount, const std::int32_t* bins, double nominalRate);

    // Clears the symbol path (history, correlators, trackers, resampler, filters, code
    // median). The position, quality, direction and last good code survive.
    void reset();

    double getResamplerPhase() const { return resampler_.getPhase(); }
    void setResamplerPhase(double phase) { resampler_.setPhase(phase); }
    int getResamplerStateLeft(float* pair, int size) const;
    int getResamplerStateRight(float* pair, int size) const;
    int setResamplerStateLeft(const float* pair, int size);
    int setResamplerStateRight(const float* pair, int size);

    // 0 passes the signal on at the resampled rate, 1 halves it first.
    void setPrefilterStages(int stages) { prefilter_.setStages(stages); }
    // Snapshot: branch-A memory left then right, branch-B memory left then right, the
    // held pair, then the phase counter; getPrefilterStateSize values.
    void getPrefilterState(double* values) const;
    void setPrefilterState(const double* values);
    int getPrefilterStateSize() const;

    int getHistoryLength() const { return history_.getLength(); }
    // The whole ring, oldest sample first.
    void getHistory(float* left, float* right) const;
    void setHistory(const float* left, const float* right);

    void setSymbolKernel(const float* kernelCos, const float* kernelSin);
    void getSymbolKernel(float* kernelCos, float* kernelSin) const;
    void getPhaseTrackerState(double* values, int* position) const;
    void setPhaseTrackerState(const double* values, int position);
    int getDirection() const { return direction_; }
    void setDirection(int direction) { direction_ = direction; }

    // One block of n samples per channel; speeds/spreads: the speed detector's results,
    // one per hop of `hop` input samples. Writes per hop a code (kNoCode), an error
    // (kNoError) and a position (-1 when none is known), and the phasors of every
    // decoded symbol. Returns -1 and writes nothing when n > speedCount * hop.
    int decode(const float* left, const float* right, int n, const double* speeds,
               const std::int32_t* spreads, int speedCount, int hop, int clockHop, int spareA,
               double* phasorRe, double* phasorIm, int spareB, int spareC, int* symbolCount,
               std::int32_t* codes, double* errors, double* positions, int* resultCount,
               double sampleRate);

    double getPosition() const { return position_; }
    // Index 0: the strict error threshold, 1: the loose one; others are ignored.
    void setThreshold(double value, int index);
    double getThreshold(int index) const { return thresholds_[index]; }
    // A running average of the decoder's error; smaller is better, -1 before any symbol.
    double getQuality() const { return quality_; }
    int getBinCount() const { return binCount_; }
    void setBins(int count, const std::int32_t* bins);
    void setDecoderWindow(int window) { decoderWindow_ = window; }
    // Builds the bit decoder: (8, 3), (8, 4) the phase codes, (16, 3), (16, 4) the
    // 16-point codes, (8, 5) and (16, 6) the table-driven codes; other pairs build none.
    void setModulation(int bitsKind, int modulationKind);
    void setCodeBits(int bits) { codeBits_ = bits; }
    bool getBitReverse() const { return bitReverse_; }
    void setBitReverse(bool on) { bitReverse_ = on; }
    bool getInvertBits() const { return invertBits_; }
    void setInvertBits(bool on) { invertBits_ = on; }
    void setParityCheck(bool on) { parityCheck_ = on; }
    bool getAlternateRatio() const { return alternateRatio_; }
    void setAlternateRatio(bool on) { alternateRatio_ = on; }
    void setSymbolLength(int length);
    double getMinSpeed() const { return minSpeed_; }
    double getMaxSpeed() const { return maxSpeed_; }
    // Narrows or widens the decoded range; the resampled buffers keep their size.
    void setSpeedRange(double minSpeed, double maxSpeed);

    // Code-word post-processing over `count` words of `bits` bits.
    static void deinterleaveBits(const std::uint32_t* input, std::uint32_t* output, int count,
                                 int bits);
    static void reverseBits(const std::uint32_t* input, std::uint32_t* output, int count, int bits);
    // Per word: the exclusive or of its `bits` low bits (0 for even parity).
    static void checkParity(const std::uint32_t* input, std::uint32_t* output, int count, int bits);

    // Which bit decoder setModulation built (null when none).
    const TrellisCode* bitDecoder() const;
    int getBitsKind() const { return bitsKind_; }
    int getModulationKind() const { return modulationKind_; }
    std::int32_t getLastGoodCode() const { return lastGoodCode_; }
    // The resampled buffers' length, fixed at construction.
    int getResampleRoom() const { return resampleRoom_; }
    int getSymbolLength() const { return symbolLength_; }
    int getCodeBits() const { return codeBits_; }
    int getDecoderWindow() const { return decoderWindow_; }
    bool getParityCheck() const { return parityCheck_; }
    int getPrefilterStages() const { return prefilter_.getStages(); }

private:
    // Stretches, filters and clocks `available` samples of one hop; decodes every symbol
    // the clock completes. Returns whether a symbol was accepted.
    bool runSymbolPath(const float* left, const float* right, int available, double step,
                       bool forward, int hopIndex, double* phasorRe, double* phasorIm, int* symbols,
                       std::int32_t* codes, double* errors);
    // Decodes the symbol that the trackers just completed; returns whether it set the
    // position.
    bool decodeSymbol(bool forward, int symbolIndex, int hopIndex, double* phasorRe,
                      double* phasorIm, std::int32_t* codes, double* errors);
    void symbolPhasors(bool forward);

    Fft256 symbolFft_;
    alignas(32) float frame_[512] = {};
    StereoDelayLine history_;
    ToneCorrelator correlatorLeft_;
    ToneCorrelator correlatorRight_;
    SymbolPhaseTracker trackerLeft_;
    SymbolPhaseTracker trackerRight_;
    std::unique_ptr<Psk8TrellisCode> decoder8_;
    std::unique_ptr<Qam16TrellisCode> decoder16_;
    std::unique_ptr<TrellisCode> trellisDecoder_;
    LinearResampler resampler_;
    HalfbandDecimator prefilter_{1};
    HalfbandDecimator clockFilter_{1};
    RunningMedian3i codeMedian_;
    float window_[256] = {};
    double minSpeed_;
    double maxSpeed_;
    int frameLength_ = 256;
    int maxHop_;
    int symbolLength_;
    int bitsKind_ = 0;
    int modulationKind_ = 0;
    int decoderWindow_;
    int codeBits_;
    int resampleRoom_;
    int direction_ = 0;
    std::int32_t lastGoodCode_ = -1;
    double position_ = -1.0;
    double quality_ = -1.0;
    double scoreLeft_[2] = {};
    double scoreRight_[2] = {};
    double symbolPhase_[2] = {};
    double symbolScale_;
    std::int32_t offsetLeft_[2] = {};
    std::int32_t offsetRight_[2] = {};
    int pending_ = 0;
    // Symbols decoded since the last reset: the code median's trend.
    int symbolsSinceReset_ = 0;
    // Prefiltered samples per correlator tick, as the last decode call gave it.
    int clockHop_ = 32;
    double slotScale_ = 1.0 / 256;
    int symbolSlots_;
    std::vector<std::int32_t> decoderBits_;
    float frameLeft_[256] = {};
    float frameRight_[256] = {};
    float spectrumRe_[256] = {};
    float spectrumIm_[256] = {};
    std::vector<float> resampledLeft_;
    std::vector<float> resampledRight_;
    std::vector<double> decoderError_;
    double thresholds_[2] = {0.2, 1.0};
    std::vector<std::int32_t> bins_;
    int binCount_ = 0;
    // One symbol's phasors, whether or not the caller's arrays have room for them.
    std::vector<double> symbolRe_;
    std::vector<double> symbolIm_;
    bool bitReverse_ = false;
    bool parityCheck_ = false;
    bool invertBits_ = false;
    bool alternateRatio_ = false;
    double nominalRate_;
};
