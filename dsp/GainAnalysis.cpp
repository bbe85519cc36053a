/*
 * Turns a stream of stereo frames into one loudness gain for the track. The constructor picks a
 * coefficient row and a block length from the sample rate, and both feeding methods hand their
 * frames to the same filter step, which keeps the recursive history, adds up squared output and
 * files each finished block in a histogram. Reading the gain scans that histogram from the loud
 * end, then wipes it together with the filter state, so feed a whole track before asking for its
 * gain. All of this state belongs to the object and has no locking.
 */
#include "dsp/GainAnalysis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "common/Clock.h"

namespace {
// The position of a rate here is the row used in both coefficient tables, so the three must stay
// in the same order. Row 0 also serves rates that are not listed.
constexpr int kRates[9] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Equal-loudness filter coefficients per rate row, from the published ReplayGain design,
// interleaved as b0, a1, b1, a2, b2, ... (feed-forward b, feedback a).
constexpr float kYule[9][21] = {
    {0.03857599435200,  -3.84664617118067,  -0.02160367184185, 7.81501653005538,
     -0.00123395316851, -11.34170355132042, -0.00009291677959, 13.05504219327545,
     -0.01655260341619, -12.28759895145294, 0.02161526843274,  9.48293806319790,
     -0.02074045215285, -5.87257861775999,  0.00594298065125,  2.75465861874613,
     0.00306428023191,  -0.86984376593551,  0.00012025322027,  0.13919314567432,
     0.00288463683916},
    {0.05418656406430,  -3.47845948550071, -0.02911007808948, 6.36317777566148,  -0.00848709379851,
     -8.54751527471874, -0.00851165645469, 9.47693607801280,  -0.00834990904936, -8.81498681370155,
     0.02245293253339,  6.85401540936998,  -0.02596338512915, -4.39470996079559, 0.01624864962975,
     2.19611684890774,  -0.00240879051584, -0.75104302451432, 0.00674613682247,  0.13149317958808,
     -0.00187763777362},
    {0.15457299681924,  -2.37898834973084, -0.09331049056315, 2.84868151156327,  -0.06247880153653,
     -2.64577170229825, 0.02163541888798,  2.23697657451713,  -0.05588393329856, -1.67148153367602,
     0.04781476674921,  1.00595954808547,  0.00222312597743,  -0.45953458054983, 0.03174092540049,
     0.16378164858596,  -0.01390589421898, -0.05032077717131, 0.00651420667831,  0.02347897407020,
     -0.00881362733839},
    {0.30296907319327,  -1.61273165137247, -0.22613988682123, 1.07977492259970,  -0.08587323730772,
     -0.25656257754070, 0.03282930172664,  -0.16276719120440, -0.00915702933434, -0.22638893773906,
     -0.02364141202522, 0.39120800788284,  -0.00584456039913, -0.22138138954925, 0.06276101321749,
     0.04500235387352,  -0.00000828086748, 0.02005851806501,  0.00205861885564,  0.00302439095741,
     -0.02950134983287},
    {0.33642304856132,  -1.49858979367799, -0.25572241425570, 0.87350271418188,  -0.11828570177555,
     0.12205022308084,  0.11921148675203,  -0.80774944671438, -0.07834489609479, 0.47854794562326,
     -0.00469977914380, -0.12453458140019, -0.00589500224440, -0.04067510197014, 0.05724228140351,
     0.08333755284107,  0.00832043980773,  -0.04237348025746, -0.01635381384540, 0.02977207319925,
     -0.01760176568150},
    {0.44915256608450,  -0.62820619233671, -0.14351757464547, 0.29661783706366,  -0.22784394429749,
     -0.37256372942400, -0.01419140100551, 0.00213767857124,  0.04078262797139,  -0.42029820170918,
     -0.12398163381748, 0.22199650564824,  0.04097565135648,  0.00613424350682,  0.10478503600251,
     0.06747620744683,  -0.01863887810927, 0.05784820375801,  -0.03193428438915, 0.03222754072173,
     0.00541907748707},
    {0.56619470757641,  -1.04800335126349, -0.75464456939302, 0.29156311971249,  0.16242137742230,
     -0.26806001042947, 0.16744243493672,  0.00819999645858,  -0.18901604199609, 0.45054734505008,
     0.30931782841830,  -0.33032403314006, -0.27562961986224, 0.06739368333110,  0.00647310677246,
     -0.04784254229033, 0.08647503780351,  0.01639907836189,  -0.03788984554840, 0.01807364323573,
     -0.00588215443421},
    {0.58100494960553,  -0.51035327095184, -0.53174909058578, -0.31863563325245, -0.14289799034253,
     -0.20256413484477, 0.17520704835522,  0.14728154134330,  0.02377945217615,  0.38952639978999,
     0.15558449135573,  -0.23313271880868, -0.25344790059353, -0.05246019024463, 0.01628462406333,
     -0.02505961724053, 0.06920467763959,  0.02442357316099,  -0.03721611395801, 0.01818801111503,
     -0.00749618797172},
    {0.53648789255105,  -0.25049871956020, -0.42163034350696, -0.43193942311114, -0.00275953611929,
     -0.03424681017675, 0.04267842219415,  -0.04678328784242, -0.10214864179676, 0.26408300200955,
     0.14590772289388,  0.15113130533216,  -0.02459864859345, -0.17556493366449, -0.11202315195388,
     -0.18823009262115, -0.04060034127000, 0.05477720428674,  0.04788665548180,  0.04704409688120,
     -0.02217936801134}};

// Rows follow kRates and use the interleaving of the table above: b0, a1, b1, a2, b2.
constexpr float kButter[9][5] = {
    {0.98621192462708, -1.97223372919527, -1.97242384925416, 0.97261396931306, 0.98621192462708},
    {0.98500175787242, -1.96977855582618, -1.97000351574484, 0.97022847566350, 0.98500175787242},
    {0.97938932735214, -1.95835380975398, -1.95877865470428, 0.95920349965459, 0.97938932735214},
    {0.97531843204928, -1.95002759149878, -1.95063686409857, 0.95124613669835, 0.97531843204928},
    {0.97316523498161, -1.94561023566527, -1.94633046996323, 0.94705070426118, 0.97316523498161},
    {0.96454515552826, -1.92783286977036, -1.92909031105652, 0.93034775234268, 0.96454515552826},
    {0.96009142950541, -1.91858953033784, -1.92018285901082, 0.92177618768381, 0.96009142950541},
    {0.95856916599601, -1.91542108074780, -1.91713833199203, 0.91885558323625, 0.95856916599601},
    {0.94597685600279, -1.88903307939452, -1.89195371200558, 0.89487434461664, 0.94597685600279}};

// Loudness of the reference pink noise at 89 dB SPL on this scale.
constexpr double kReference = 64.85;
// Tied to the factor 1000 in filter(): 1000 x log10 of a mean square is 100 steps for each dB.
// Changing one without the other would skew the gain.
constexpr double kStepsPerDb = 100;
constexpr double kPercentile = 0.95;
// The histogram scans yield the processor for 1 ms every so many steps.
constexpr int kPauseEvery = 600;

// Step 0 counts too, so a full pass over the 12000 steps sleeps 20 times.
void pauseAt(int step) {
    if (step % kPauseEvery == 0) sleepMs(1);
}

// Filter state that decays toward zero is flushed rather than left in denormals.
float flushed(double y) {
    // The magnitude is compared, so tiny negative values become 0 as well. The cast rounds the
    // rest to float precision before they enter the history.
    return std::fabs(y) < FLT_MIN ? 0.0f : static_cast<float>(y);
}
}  // namespace

GainAnalysis::GainAnalysis(int sampleRate) {
    const int* row = std::find(std::begin(kRates), std::end(kRates), sampleRate);
    int rateRow = 0;
    // An unlisted rate keeps row 0 and its block of 48000 x 0.05 = 2400 frames, so the block's
    // duration shifts with the rate: at 96000 Hz it lasts 25 ms.
    if (row == std::end(kRates)) {
        blockLength = 2400;
    } else {
        rateRow = static_cast<int>(row - std::begin(kRates));
        // Rounded up to whole frames: 11025 Hz gives 551.25, hence 552.
        blockLength = static_cast<unsigned>(std::ceil(sampleRate * 0.05));
    }
    const float* yc = kYule[rateRow];
    yuleB[0] = yuleA[0] = Lanes{yc[0], yc[0]};
    // Coefficient a_k sits at 2k - 1 and b_k at 2k, so k = 10 reads entries 19 and 20, the last of
    // the 21.
    for (int k = 1; k <= kOrder; ++k) {
        yuleB[k] = Lanes{yc[2 * k], yc[2 * k]};
        yuleA[k] = Lanes{yc[2 * k - 1], yc[2 * k - 1]};
    }
    const float* bc = kButter[rateRow];
    butterB[0] = butterA[0] = Lanes{bc[0], bc[0]};
    for (int k = 1; k <= 2; ++k) {
        butterB[k] = Lanes{bc[2 * k], bc[2 * k]};
        butterA[k] = Lanes{bc[2 * k - 1], bc[2 * k - 1]};
    }
    // The history arrays have no initialisers, and the first frame already reads ten past values,
    // so they must be zeroed here.
    clearState();
}

// y[i] = b0 x[i] + sum over k of (b_k x[i-k] - a_k y[i-k]), in double, kept as float;
// first the Yule-Walker filter on the input, then the Butterworth on its output.
void GainAnalysis::filter(Lanes x) {
    // The loops below index back as far as -10 from these pointers, which is why the write
    // position must not drop below kOrder.
    Lanes* xin = input + at;
    Lanes* y = yule + at;
    Lanes* z = final + at;
    xin[0] = x;
    Lanes acc = x * yuleB[0];
    for (int k = 1; k <= kOrder; ++k) acc += xin[-k] * yuleB[k] - y[-k] * yuleA[k];
    y[0] = Lanes{flushed(acc[0]), flushed(acc[1])};

    acc = y[0] * butterB[0];
    for (int k = 1; k <= 2; ++k) acc += y[-k] * butterB[k] - z[-k] * butterA[k];
    z[0] = Lanes{flushed(acc[0]), flushed(acc[1])};
    sum += z[0] * z[0];
    // The position runs from 10 to 73. On reaching 74, slots 64..73 move to 0..9, so history is
    // copied once in 64 frames instead of shifted at each one.
    if (++at == kOrder + kRun) {
        // The last ten values are the history of the next run.
        std::copy(input + kRun, input + kOrder + kRun, input);
        std::copy(yule + kRun, yule + kOrder + kRun, yule);
        std::copy(final + kRun, final + kOrder + kRun, final);
        at = kOrder;
    }
    // Blocks and runs are counted independently. The filter history carries on across a block's
    // end; just the sum and the frame count restart.
    if (++samplesInBlock == blockLength) {
        const double mean = (sum[0] + sum[1]) / blockLength * 0.5;
        // The 1e-37 keeps log10 finite for digital silence, which the clamp then puts in step 0
        // along with any mean square up to 1. A mean square of 10000 is 40 dB and lands in step
        // 4000.
        const int step = static_cast<int>(
            std::clamp(1000 * std::log10(mean + 1e-37), 0.0, static_cast<double>(kSteps - 1)));
        histogram[step] += 1;
        sum = Lanes{0, 0};
        samplesInBlock = 0;
    }
}

// Leaves the histogram alone; getTitleGain empties that itself.
void GainAnalysis::clearState() {
    std::fill(std::begin(input), std::end(input), Lanes{0, 0});
    std::fill(std::begin(yule), std::end(yule), Lanes{0, 0});
    std::fill(std::begin(final), std::end(final), Lanes{0, 0});
    at = kOrder;
    sum = Lanes{0, 0};
    samplesInBlock = 0;
}

int GainAnalysis::analyzeSample(float l, float r) {
    filter(Lanes{l, r});
    return 1;
}

// Interleaved stereo takes stride 2 and right 1. With right 0 both lanes get the same sample, and
// the halved sum in filter() then yields that one channel's level.
void GainAnalysis::analyzeFrames(const int16_t* frames, int stride, int right, int count) {
    for (int i = 0; i < count; ++i, frames += stride)
        filter(Lanes{double(frames[0]), double(frames[right])});
}

float GainAnalysis::getTitleGain() {
    uint64_t total = 0;
    for (int i = 0; i < kSteps; ++i) {
        pauseAt(i);
        total += histogram[i];
    }
    float gain = 0;
    if (total > 0) {
        // The number of loudest blocks to pass, at least 1 here. With 50 blocks it is 2.5 rounded
        // up to 3: if step 7000 holds two blocks and step 6500 one, the scan stops at 6500, or 65
        // dB, and the gain is -0.15 dB. If the scan runs down to step 0, the gain is the full
        // 64.85 dB.
        int64_t upper = static_cast<int64_t>(std::ceil(total * (1 - kPercentile)));
        int s = kSteps - 1;
        for (; s > 0; --s) {
            pauseAt(s);
            upper -= histogram[s];
            if (upper <= 0) break;
        }
        gain = static_cast<float>(kReference - s / kStepsPerDb);
    }
    for (int i = 0; i < kSteps; ++i) {
        pauseAt(i);
        histogram[i] = 0;
    }
    // Drops the unfinished block and the filter tail, so the next track does not inherit sound
    // from this one.
    clearState();
    return gain;
}
