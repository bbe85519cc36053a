/*
 * Turns a two-channel timecode signal into codes, error figures and a running position, one result
 * per hop of input. decode checks each hop's speed and passes usable hops to runSymbolPath, which
 * resamples them to nominal speed, stores them in history_ and finds where symbols end. For a
 * found symbol, symbolPhasors compares the channels' spectra and decodeSymbol turns the phasors
 * into a code. position_ outlives the hop and the call: an accepted symbol places it, and other
 * hops move it on by the speed. A change of direction or an unusable speed resets the signal path
 * but leaves position_ standing.
 */
#include "audio_io/timecode/PositionDecoder.h"

#include <algorithm>
#include <cmath>

namespace {

// Reverses the order of the three low bits.
constexpr int reversed3(int v) {
    // Bits 0 and 2 trade places and bit 1 stays: 1 gives 4, 3 gives 6, and 2 and 5 give
    // themselves.
    return ((v & 1) << 2) | (v & 2) | ((v >> 2) & 1);
}

// The 8-point code with 16 states and two bits per point.
struct EightPointTable {
    static constexpr int kPoints = 8, kStates = 16, kBranches = 4;
    double re[kPoints], im[kPoints];
    std::int32_t output[kStates * kBranches], next[kStates * kBranches];
    EightPointTable() {
        for (int j = 0; j < kPoints; ++j) {
            re[j] = std::cos(j * M_PI / 4);
            im[j] = std::sin(j * M_PI / 4);
        }
        // Branch c leads to the state in its low four bits. All three output terms fit in three
        // bits, so their XOR is a valid point index. For c = 41 the state is 9 and the output is 4
        // ^ 4 ^ 4 = 4.
        for (int c = 0; c < kStates * kBranches; ++c) {
            next[c] = c % 16;
            output[c] = reversed3(c % 8) ^ reversed3((c / 8) % 4) ^ (c >= 32 ? 4 : 0);
        }
    }
};

// The 16-point code with 64 states and three bits per point.
struct SixteenPointTable {
    static constexpr int kPoints = 16, kStates = 64, kBranches = 8;
    double re[kPoints], im[kPoints];
    std::int32_t output[kStates * kBranches], next[kStates * kBranches];
    SixteenPointTable() {
        static constexpr int kX[kPoints] = {1, -1, 3, -3, -3, 3, -1, 1, -3, 3, -1, 1, 1, -1, 3, -3};
        static constexpr int kY[kPoints] = {-1, -1, -3, -3, -1, -1, -3, -3, 3, 3, 1, 1, 3, 3, 1, 1};
        static constexpr int kBaseRows[8][16] = {
            {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15},
            {8, 0, 12, 4, 10, 2, 14, 6, 9, 1, 13, 5, 11, 3, 15, 7},
            {4, 12, 6, 14, 0, 8, 2, 10, 5, 13, 7, 15, 1, 9, 3, 11},
            {12, 4, 14, 6, 8, 0, 10, 2, 13, 5, 15, 7, 9, 1, 11, 3},
            {2, 10, 0, 8, 6, 14, 4, 12, 3, 11, 1, 9, 7, 15, 5, 13},
            {10, 2, 8, 0, 14, 6, 12, 4, 11, 3, 9, 1, 15, 7, 13, 5},
            {6, 14, 2, 10, 4, 12, 0, 8, 7, 15, 3, 11, 5, 13, 1, 9},
            {14, 6, 10, 2, 12, 4, 8, 0, 15, 7, 11, 3, 13, 5, 9, 1}};
        // XORed into the row number, which permutes the eight base rows for each quarter of the
        // branches instead of storing 32 rows. Every entry is below 8, so the result stays a valid
        // row.
        static constexpr int kRowFlip[4] = {0, 1, 7, 6};
        for (int j = 0; j < kPoints; ++j) {
            // Dividing by 3 gives the radii ratioWeight maps to: (1,1) lands at 0.4714, (3,1) at
            // 1.0541 and (3,3) at 1.4142.
            re[j] = kX[j] / 3.0;
            im[j] = kY[j] / 3.0;
        }
        // For c = 300, r is 18: row 2 ^ 7 = 5, column 12, so the output is 15 and the next state
        // is 300 % 64 = 44.
        for (int c = 0; c < kStates * kBranches; ++c) {
            const int r = c / 16;
            next[c] = c % 64;
            output[c] = kBaseRows[(r % 8) ^ kRowFlip[r / 8]][c % 16];
        }
    }
};

// Left magnitude over right magnitude mapped onto the radii of the 16-point code
// (0.4714, 1.0541, 1.4142 at ratios 0.5, 1 and 2), continuous in between.
double ratioWeight(double rho) {
    // Above 2 the weight rises by only 1/16 per unit of ratio, so a very weak right channel can't
    // blow the phasor up: ratio 18 gives about 2.41.
    if (rho > 2) return rho / 16 + 1.28921356237;
    if (rho > 1) return 0.36012100898 * rho + 0.69397154441;
    if (rho > 0.5) return 1.1653760652 * rho - 0.11128351181;
    return 0.94280904158 * rho;
}

}  // namespace

PositionDecoder::PositionDecoder(int symbolLength, const float* window, const float* kernelCos,
                                 const float* kernelSin, int maxHop, double minSpeed,
                                 double maxSpeed, int bitsKind, int modulationKind,
                                 int decoderWindow, int codeBits, int symbolSlots, int binCount,
                                 const std::int32_t* bins, double nominalRate)
    : history_(256 * (symbolSlots + 8)),
      correlatorLeft_(kernelCos, kernelSin),
      correlatorRight_(kernelCos, kernelSin),
      trackerLeft_(symbolSlots),
      trackerRight_(symbolSlots),
      minSpeed_(minSpeed),
      maxSpeed_(maxSpeed),
      maxHop_(maxHop),
      symbolLength_(symbolLength),
      decoderWindow_(decoderWindow),
      codeBits_(codeBits),
      resampleRoom_(int(std::ceil(maxSpeed * maxHop))),
      symbolScale_(256.0 / symbolLength),
      symbolSlots_(symbolSlots),
      resampledLeft_(size_t(std::max(resampleRoom_, 1))),
      resampledRight_(size_t(std::max(resampleRoom_, 1))),
      nominalRate_(nominalRate) {
    // The window must hold 256 values, one for each sample symbolPhasors transforms.
    std::copy(window, window + 256, window_);
    setModulation(bitsKind, modulationKind);
    setBins(binCount, bins);
    reset();
}

// Empties everything that holds signal from earlier hops. direction_, position_ and quality_ are
// left alone: the caller sets the direction, and the position can still be carried on by the
// speed.
void PositionDecoder::reset() {
    history_.clear();
    correlatorLeft_.reset();
    correlatorRight_.reset();
    trackerLeft_.reset();
    trackerRight_.reset();
    resampler_.reset();
    prefilter_.reset();
    clockFilter_.reset();
    codeMedian_.reset();
    symbolsSinceReset_ = 0;
    pending_ = 0;
}

int PositionDecoder::getResamplerStateLeft(float* pair, int size) const {
    return resampler_.getStateLeft(pair, size);
}
int PositionDecoder::getResamplerStateRight(float* pair, int size) const {
    return resampler_.getStateRight(pair, size);
}
int PositionDecoder::setResamplerStateLeft(const float* pair, int size) {
    return resampler_.setStateLeft(pair, size);
}
int PositionDecoder::setResamplerStateRight(const float* pair, int size) {
    return resampler_.setStateRight(pair, size);
}

// Layout: the A state of both channels, the B state of both, the two held samples, then the phase.
// With orders 2 and 3 the held samples sit at 10 and 11 and the phase at 12. The caller provides
// getPrefilterStateSize() values, and setPrefilterState reads the same layout, so the three must
// change together.
void PositionDecoder::getPrefilterState(double* values) const {
    const int a = prefilter_.getOrderA(), b = prefilter_.getOrderB();
    prefilter_.getStateA(0, values, values + a);
    prefilter_.getStateB(0, values + 2 * a, values + 2 * a + b);
    values[2 * (a + b)] = prefilter_.getHeldLeft(0);
    values[2 * (a + b) + 1] = prefilter_.getHeldRight(0);
    values[2 * (a + b) + 2] = prefilter_.getPhase();
}

void PositionDecoder::setPrefilterState(const double* values) {
    const int a = prefilter_.getOrderA(), b = prefilter_.getOrderB();
    prefilter_.setStateA(0, values, values + a);
    prefilter_.setStateB(0, values + 2 * a, values + 2 * a + b);
    prefilter_.setHeld(0, values[2 * (a + b)], values[2 * (a + b) + 1]);
    prefilter_.setPhase(int(values[2 * (a + b) + 2]));
}

int PositionDecoder::getPrefilterStateSize() const {
    return 2 * (prefilter_.getOrderA() + prefilter_.getOrderB()) + 3;
}

void PositionDecoder::getHistory(float* left, float* right) const {
    history_.read(left, right, history_.getLength(), 0);
}

void PositionDecoder::setHistory(const float* left, const float* right) {
    history_.setState(left, right, history_.getLength());
}

void PositionDecoder::setSymbolKernel(const float* kernelCos, const float* kernelSin) {
    correlatorLeft_.setKernel(kernelCos, kernelSin);
    correlatorRight_.setKernel(kernelCos, kernelSin);
}

// Reading the left correlator is enough, as the constructor and setSymbolKernel give both channels
// the same kernel.
void PositionDecoder::getSymbolKernel(float* kernelCos, float* kernelSin) const {
    correlatorLeft_.getKernel(kernelCos, kernelSin);
}

void PositionDecoder::getPhaseTrackerState(double* values, int* position) const {
    trackerLeft_.getState(values, position);
}

void PositionDecoder::setPhaseTrackerState(const double* values, int position) {
    trackerLeft_.setState(values, position);
}

// Limit 0 is the error up to which decodeSymbol trusts a code by itself; limit 1 is the one up to
// which a code counts only through the median. Other indices are ignored.
void PositionDecoder::setThreshold(double value, int index) {
    if (index == 0 || index == 1) thresholds_[index] = value;
}

// A negative count is taken as 0. The phasor arrays are resized along with the bins because
// symbolPhasors writes one entry per bin, and decode's phasor output uses the same count as its
// stride.
void PositionDecoder::setBins(int count, const std::int32_t* bins) {
    count = std::max(count, 0);
    if (count != binCount_) {
        bins_.assign(size_t(count), 0);
        symbolRe_.assign(size_t(count), 0.0);
        symbolIm_.assign(size_t(count), 0.0);
        binCount_ = count;
    }
    std::copy(bins, bins + count, bins_.begin());
}

// The old decoders are all dropped first, because bitDecoder returns the first one it finds and a
// leftover would win over the new choice. A pair that matches no branch leaves no decoder, and
// then no symbol yields a code. The per-state arrays start at zero, sized to the new decoder.
void PositionDecoder::setModulation(int bitsKind, int modulationKind) {
    bitsKind_ = bitsKind;
    decoder8_.reset();
    decoder16_.reset();
    trellisDecoder_.reset();
    decoderBits_.clear();
    decoderBits_.shrink_to_fit();
    decoderError_.clear();
    decoderError_.shrink_to_fit();
    modulationKind_ = modulationKind;
    if (bitsKind == 8 && (modulationKind == 3 || modulationKind == 4)) {
        decoder8_ = std::make_unique<Psk8TrellisCode>(modulationKind);
    } else if (bitsKind == 8 && modulationKind == 5) {
        const EightPointTable t;
        trellisDecoder_ = std::make_unique<TrellisCode>(t.kPoints, t.kStates, t.kBranches, t.re,
                                                        t.im, t.output, t.next);
    } else if (bitsKind == 16 && (modulationKind == 3 || modulationKind == 4)) {
        decoder16_ = std::make_unique<Qam16TrellisCode>(modulationKind);
    } else if (bitsKind == 16 && modulationKind == 6) {
        const SixteenPointTable t;
        trellisDecoder_ = std::make_unique<TrellisCode>(t.kPoints, t.kStates, t.kBranches, t.re,
                                                        t.im, t.output, t.next);
    }
    if (const TrellisCode* d = bitDecoder()) {
        decoderBits_.assign(size_t(d->getStates()), 0);
        decoderError_.assign(size_t(d->getStates()), 0.0);
    }
}

// setModulation leaves at most one decoder in place, so the order of the tests doesn't matter. The
// result is null when there is none.
const TrellisCode* PositionDecoder::bitDecoder() const {
    if (decoder8_) return decoder8_.get();
    if (decoder16_) return decoder16_.get();
    return trellisDecoder_.get();
}

void PositionDecoder::setSymbolLength(int length) {
    symbolLength_ = length;
    // Kept in step with the length for decode's hop time: 256 gives 1.0, 512 gives 0.5.
    symbolScale_ = 256.0 / length;
}

void PositionDecoder::setSpeedRange(double minSpeed, double maxSpeed) {
    minSpeed_ = minSpeed;
    maxSpeed_ = maxSpeed;
}

// Packs the even bits into the low part of the word and the odd bits above them. With 5 bits, bits
// 0, 2, 4 go to 0, 1, 2 and bits 1, 3 go to 3, 4. Bits from position bits upward are dropped. Each
// word is built aside before it is stored, so input and output may be the same array, as in
// decodeSymbol.
void PositionDecoder::deinterleaveBits(const std::uint32_t* input, std::uint32_t* output, int count,
                                       int bits) {
    for (int i = 0; i < count; ++i) {
        std::uint32_t w = 0;
        for (int j = 0; j < bits && j < 32; ++j) {
            if (((input[i] >> j) & 1u) == 0) continue;
            const int to = j % 2 == 0 ? j / 2 : (bits + 1) / 2 + (j - 1) / 2;
            w |= 1u << to;
        }
        output[i] = w;
    }
}

void PositionDecoder::reverseBits(const std::uint32_t* input, std::uint32_t* output, int count,
                                  int bits) {
    for (int i = 0; i < count; ++i) {
        std::uint32_t w = 0;
        for (int j = 0; j < bits && j < 32; ++j) {
            // With 4 bits, 0011 becomes 1100. Higher input bits are dropped.
            if ((input[i] >> j) & 1u) w |= 1u << (bits - 1 - j);
        }
        output[i] = w;
    }
}

void PositionDecoder::checkParity(const std::uint32_t* input, std::uint32_t* output, int count,
                                  int bits) {
    for (int i = 0; i < count; ++i) {
        std::uint32_t p = 0;
        // Ends as 1 for an odd number of set bits: 0111 gives 1, 0101 gives 0.
        for (int j = 0; j < bits && j < 32; ++j) p ^= (input[i] >> j) & 1u;
        output[i] = p;
    }
}

// Splits n frames into hops, the last one possibly shorter: 100 frames at hop 32 make 32, 32, 32
// and 4. speeds and spreads are read, and codes, errors and positions written, once per hop. The
// phasor arrays need room for kPhasorSymbols times the bin count.
int PositionDecoder::decode(const float* left, const float* right, int n, const double* speeds,
                            const std::int32_t* spreads, int speedCount, int hop, int clockHop,
                            int /*spareA*/, double* phasorRe, double* phasorIm, int /*spareB*/,
                            int /*spareC*/, int* symbolCount, std::int32_t* codes, double* errors,
                            double* positions, int* resultCount, double sampleRate) {
    const double ratio = nominalRate_ / sampleRate;
    hop = std::min(hop, maxHop_);
    // Every hop needs its own speed, so too few of them are refused before any output is written.
    // The check follows the cap on hop, since a smaller hop needs more speeds. The product is
    // taken in 64 bits so that it can't overflow.
    if (hop < 1 || n > std::int64_t(speedCount) * hop) return -1;
    // At least 2, because runSymbolPath halves it and a tick hop of 0 would never advance.
    clockHop_ = std::max(clockHop, 2);
    int consumed = 0, hops = 0, symbols = 0;
    for (int f = 0; consumed < n; ++f, ++hops) {
        const int j = std::min(n - consumed, hop);
        const double hopTime = j * slotScale_ * symbolScale_;
        // Speed relative to the nominal rate: with nominal 44100 and input at 88200 the ratio is
        // 0.5, so speed 1 gives 0.5 and two input samples are read per output sample.
        const double s = std::abs(ratio * speeds[f]);
        const bool forward = speeds[f] >= 0;
        bool produced = false;
        if (s < minSpeed_ || s > maxSpeed_ || spreads[f] > 2) {
            // Resets only on the first unusable hop of a run; direction_ is then 0 and the
            // following ones skip it.
            if (direction_ != 0) {
                reset();
                direction_ = 0;
            }
        } else {
            // The sign of direction_ is the playing direction and its size the number of symbols
            // confirming it, up to 3. A flip resets, because history and trackers filled one way
            // can't be used the other way.
            if (direction_ > 0 && !forward) {
                reset();
                direction_ = -1;
            } else if (direction_ < 0 && forward) {
                reset();
                direction_ = 1;
            } else if (direction_ == 0) {
                direction_ = forward ? 1 : -1;
            }
            // The record turns s times faster than nominal: reading 1/s input samples per
            // output sample brings it back to nominal speed at the nominal rate.
            produced = runSymbolPath(left + consumed, right + consumed, j, 1.0 / s, forward, f,
                                     phasorRe, phasorIm, &symbols, codes, errors);
        }
        consumed += j;
        // A negative position_ means none is known, so there is nothing to carry on.
        if (!produced && position_ >= 0) {
            // The speed is the record's; at another input rate a hop spans ratio times
            // as much of the record as its sample count says.
            position_ += hopTime * ratio * speeds[f];
        }
        // Playing backwards past the start also takes position_ below 0; it then reads -1 until a
        // symbol places it again.
        positions[f] = position_ >= 0 ? position_ : -1.0;
        // decodeSymbol writes its code and error before it decides whether to accept them, so a
        // hop without an accepted symbol has them replaced here.
        if (!produced) {
            codes[f] = kNoCode;
            errors[f] = kNoError;
        }
    }
    *symbolCount = symbols;
    *resultCount = hops;
    return 0;
}

bool PositionDecoder::runSymbolPath(const float* left, const float* right, int available,
                                    double step, bool forward, int hopIndex, double* phasorRe,
                                    double* phasorIm, int* symbols, std::int32_t* codes,
                                    double* errors) {
    bool produced = false;
    const int tickHop = clockHop_ / 2;
    // A speed range widened after construction can stretch a hop beyond the buffers: it
    // then goes through in pieces.
    while (available > 0) {
        // Both counts go in as limits, samples available and output room, and come back as samples
        // used and produced.
        int taken = available, k = resampleRoom_;
        resampler_.process(left, right, resampledLeft_.data(), resampledRight_.data(), &taken, &k,
                           step);
        left += taken;
        right += taken;
        available -= taken;
        // Without progress on either side the loop would never end.
        if (taken == 0 && k == 0) break;
        float* l = resampledLeft_.data();
        float* r = resampledRight_.data();
        int p = 0, q = 0;
        prefilter_.process(l, r, l, r, k, &p);
        history_.write(l, r, p);
        // Counts the history samples newer than the clock path has reached. The clock signal runs
        // at half the rate, so each of its samples takes 2 off: after 64 new samples and 10 clock
        // samples, 44 remain. symbolPhasors needs this to find the symbol in the history.
        pending_ += p;
        clockFilter_.process(l, r, l, r, p, &q);
        for (int at = 0; at < q;) {
            int takenLeft = q - at, takenRight = q - at;
            correlatorLeft_.push(l + at, &takenLeft, tickHop);
            const bool ticked = correlatorRight_.push(r + at, &takenRight, tickHop);
            at += takenRight;
            pending_ -= 2 * takenRight;
            if (!ticked) continue;
            // Both trackers are pushed before either result is tested; joining the calls with &&
            // would skip the right one whenever the left isn't done, and the two would fall out of
            // step.
            const bool leftDone =
                trackerLeft_.push(correlatorLeft_.power(), offsetLeft_, scoreLeft_, symbolPhase_);
            const bool rightDone = trackerRight_.push(correlatorRight_.power(), offsetRight_,
                                                      scoreRight_, symbolPhase_);
            if (!leftDone || !rightDone) continue;
            // After a start or a flip direction_ is 1 or -1, so the first symbol found only raises
            // it to 2 and decoding begins with the second.
            direction_ = std::clamp(direction_ + (forward ? 1 : -1), -3, 3);
            if (direction_ != 3 && direction_ != -3) continue;
            if (decodeSymbol(forward, *symbols, hopIndex, phasorRe, phasorIm, codes, errors)) {
                produced = true;
            }
            // Rejected symbols count too, since the number selects the row of the phasor output.
            ++*symbols;
        }
    }
    return produced;
}

void PositionDecoder::symbolPhasors(bool forward) {
    // The symbol that ended at the strongest tick of the channel that heard it better.
    const int slot = scoreLeft_[0] > scoreRight_[0] ? offsetLeft_[0] : offsetRight_[0];
    const int length = history_.getLength();
    // Counts back from the newest sample: the ticks after the chosen slot, the samples the clock
    // path hasn't reached, and the frame itself. With 8 slots, slot 5, clock hop 32, 20 pending, a
    // frame of 256 and a history of 4096, the start is 4096 - 64 - 20 - 256 = 3756.
    int start = length - (symbolSlots_ - slot - 1) * clockHop_ - pending_ - frameLength_;
    while (start < 0) start += length;
    history_.read(frameLeft_, frameRight_, frameLength_, start % length);
    // Left goes in as the real part and right as the imaginary part, so one transform serves both
    // channels.
    for (int i = 0; i < 256; ++i) {
        frame_[2 * i] = frameLeft_[i] * window_[i];
        frame_[2 * i + 1] = frameRight_[i] * window_[i];
    }
    symbolFft_.forward(frame_);
    for (int i = 0; i < 256; ++i) {
        spectrumRe_[i] = frame_[2 * i];
        spectrumIm_[i] = frame_[2 * i + 1];
    }
    for (int w = 0; w < binCount_; ++w) {
        // The bins are taken from last to first. The mask keeps the index within the 256 points,
        // and bin 0 is its own mirror.
        const int k = bins_[size_t(binCount_ - 1 - w)] & 255;
        const int m = (256 - k) & 255;
        // Sums and differences with the mirror bin separate the channels again: a and d are twice
        // the left's real and imaginary parts, c is twice the right's real part and b is minus
        // twice its imaginary part.
        const double a = double(spectrumRe_[k]) + spectrumRe_[m];
        const double b = double(spectrumRe_[k]) - spectrumRe_[m];
        const double c = double(spectrumIm_[k]) + spectrumIm_[m];
        const double d = double(spectrumIm_[k]) - spectrumIm_[m];
        // Four times the left spectrum times the conjugate of the right one.
        const double q = c * a - d * b;
        double r = d * c + b * a;
        double g = 1.0;
        if (bitsKind_ == 16) {
            // A silent right channel reads as ratio 0 rather than a division by zero,
            // whose NaN would stay in the quality average for good.
            const double rightPower = b * b + c * c;
            double rho = rightPower > 0 ? std::sqrt((a * a + d * d) / rightPower) : 0.0;
            if (alternateRatio_) {
                // Odd entries use right over left instead of left over right; a ratio of 0 stays 0
                // rather than being divided by.
                if (w % 2 == 1) rho = rho > 0 ? 1.0 / rho : 0.0;
                g = rho;
            } else {
                g = ratioWeight(rho);
            }
        }
        // Keeps only the phase difference between the channels and gives it the length g. The
        // small term makes a silent bin come out as zero instead of NaN.
        const double scale = g / (std::sqrt(q * q + r * r) + 1e-16);
        // Playing backwards conjugates both spectra, apart from a shift common to both that the
        // product cancels, so a sign change restores the forward phase.
        if (!forward) r = -r;
        symbolRe_[size_t(w)] = q * scale;
        symbolIm_[size_t(w)] = r * scale;
    }
}

bool PositionDecoder::decodeSymbol(bool forward, int symbolIndex, int hopIndex, double* phasorRe,
                                   double* phasorIm, std::int32_t* codes, double* errors) {
    symbolPhasors(forward);
    // Only the first kPhasorSymbols symbols of a call are handed out; later ones are decoded all
    // the same.
    if (symbolIndex < kPhasorSymbols) {
        std::copy(symbolRe_.begin(), symbolRe_.end(), phasorRe + binCount_ * symbolIndex);
        std::copy(symbolIm_.begin(), symbolIm_.end(), phasorIm + binCount_ * symbolIndex);
    }
    // Without a bit decoder no symbol yields a word: the position is carried along.
    TrellisCode* decoder = decoder8_    ? static_cast<TrellisCode*>(decoder8_.get())
                           : decoder16_ ? static_cast<TrellisCode*>(decoder16_.get())
                                        : trellisDecoder_.get();
    if (!decoder) return false;
    std::uint32_t word = decoder->decode(symbolRe_.data(), symbolIm_.data(), binCount_,
                                         decoderWindow_, decoderError_.data(), decoderBits_.data());
    const double e = decoderError_[0];
    // This also sets the bits above codeBits_, which deinterleaveBits then drops.
    if (invertBits_) word = ~word;
    deinterleaveBits(&word, &word, 1, codeBits_);
    if (bitReverse_) reverseBits(&word, &word, 1, codeBits_);
    std::uint32_t parityError = 0, code = word;
    // Bit 0 is the parity bit and the whole word must have an even number of ones: 1010 passes and
    // gives code 5, 1011 fails.
    if (parityCheck_) {
        checkParity(&word, &parityError, 1, codeBits_);
        code = word >> 1;
    }
    errors[hopIndex] = e;
    // The average starts at the first symbol's error: averaging from the -1 that stands
    // for "none yet" would keep the figure negative, as if nothing were decoded, for the
    // first hundred symbols of a clean signal.
    quality_ = quality_ < 0 ? e : 0.1 * e + 0.9 * quality_;
    if (e <= thresholds_[1] && parityError == 0) lastGoodCode_ = std::int32_t(code);
    codes[hopIndex] = std::int32_t(code);
    // The fraction of a symbol played since the frame's end, from the channel whose slot
    // placed the frame: the two trackers may pick neighbouring slots on either side of
    // their window's edge, and the other channel's fraction is then 7/8 symbol away.
    const int slot = scoreLeft_[0] > scoreRight_[0] ? offsetLeft_[0] : offsetRight_[0];
    // With 8 slots and slot 5 this is 0.25. Forwards the symbol has been played to its end, so
    // code 100 gives 101.25; backwards it has been played to its start, giving 99.75.
    const double phase = double(symbolSlots_ - 1 - slot) / symbolSlots_;
    auto placeAt = [&](std::uint32_t c) {
        position_ = forward ? double(c) + 1 + phase : double(c) - phase;
    };
    // Successive symbols carry successive codes: the median runs over the codes less the
    // symbols counted since the reset, so that in steady play it gives the newest code
    // rather than the one before it (a position one symbol behind).
    const std::uint32_t trend = std::uint32_t(forward ? symbolsSinceReset_ : -symbolsSinceReset_);
    // Counted before any rejection, so a bad symbol doesn't shift the trend of those after it.
    ++symbolsSinceReset_;
    if (parityError != 0) return false;
    // In steady play this stays constant: codes 500, 501, 502 less 0, 1, 2 all give 500, and
    // backwards 500, 499, 498 less 0, -1, -2 do too. The unsigned arithmetic wraps, so the
    // negative trend works out.
    std::int32_t median = std::int32_t(code - trend);
    // A small error places the position from the code itself; the median is still fed so that it
    // is current when a doubtful symbol follows.
    if (e <= thresholds_[0]) {
        placeAt(code);
        codeMedian_.process(&median, &median, nullptr, 1);
        return true;
    }
    // A doubtful code only takes part in the median. If 900 is read where 502 was due, the reduced
    // codes 500, 500, 898 have the median 500, and adding the trend of 2 places the position at
    // 502.
    if (e <= thresholds_[1]) {
        const int held = codeMedian_.process(&median, &median, nullptr, 1);
        if (held == 3) {
            placeAt(std::uint32_t(median) + trend);
            return true;
        }
    }
    // The position isn't placed here, and decode moves it on by the speed if no other symbol of
    // the hop is accepted.
    return false;
}
