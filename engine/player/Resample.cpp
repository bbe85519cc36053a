#include "engine/player/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/CpuFeatures.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
typedef float Vec4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// The samples of two stereo frames as (right frame's channel 0, left frame's channel 0,
// right frame's channel 1, left frame's channel 1). A frame's two samples are read as one
// little-endian word, channel 0 in its low half.
Vec4 framePair(const int16_t* right, const int16_t* left) {
    uint32_t wr, wl;
    std::memcpy(&wr, right, 4);
    std::memcpy(&wl, left, 4);
    const Int4 w = {static_cast<int32_t>(wr << 16), static_cast<int32_t>(wl << 16),
                    static_cast<int32_t>(wr), static_cast<int32_t>(wl)};
    return __builtin_convertvector(w >> 16, Vec4);
}

// Whether runs may be read with the wider vectors; they give the same values.
std::atomic<bool> wideReadsAllowed{true};

bool wideReads() {
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool present = cpuHas(CpuFeature::kAvx2);
    return present && wideReadsAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// The pi the table was designed with; kept so tables match to the last bit.
constexpr double kPi = 3.1415926535897922;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    double sum = 1, term = 1, half = x / 2;
    for (int k = 1; k < 1000; ++k) {
        double t = half / k;
        term *= t * t;
        sum += term;
        if (term < sum * 1e-21) break;
    }
    return sum;
}

// A sinc read stronger than this comes from a broken buffer or an unstable sum; the
// polynomial's bounded answer is used instead.
constexpr float kSincLimit = 80000.0f;
}  // namespace

void Resample::allowWideReads(bool allow) {
    wideReadsAllowed.store(allow, std::memory_order_relaxed);
}

Resample::Resample() {
    buildTable(0);
}

Resample::~Resample() = default;

void Resample::buildTable(int newTaps) {
    newTaps = std::clamp(newTaps, kMinTaps, kMaxTaps);
    if (tableReady && newTaps == taps) return;
    const int length = (newTaps - 1) * (kTablePeriod / 2);
    const double fc = newTaps < 13 ? 0.45 : newTaps < 30 ? 0.455 : 0.46;
    const double beta = newTaps < 9 ? 6.0 : 6.0 + (newTaps - 9) * 2.5 / 26.0;
    const double i0Beta = besselI0(beta);
    std::unique_ptr<float[]> table(new float[length]);
    table[0] = static_cast<float>(2 * fc);
    for (int i = 1; i < length; ++i) {
        double t = i * kPi / kTablePeriod;
        double h = std::sin(2 * fc * t) / t;
        double e = static_cast<double>(i) / (length - 1);
        h *= besselI0(beta * std::sqrt(std::max(0.0, 1 - e * e))) / i0Beta;
        table[i] = static_cast<float>(h);
    }
    // Two sets of phase rows: the first as the left half reads the table (up to its
    // end), the second as the right half does (short of its last entry), each zero past
    // its limit, so a tap past a half's length adds nothing.
    // Rows of a whole number of eight values: whole vectors of the widest reads.
    const int width = ((length + kTablePeriod - 1) / kTablePeriod + 1 + 7) / 8 * 8;
    const size_t rows = kTablePeriod + 1;
    std::unique_ptr<float[]> phases(new float[2 * rows * width]);
    for (size_t half = 0; half < 2; ++half)
        for (int j = 0; j <= kTablePeriod; ++j)
            for (int k = 0; k < width; ++k) {
                const int64_t at = j + static_cast<int64_t>(k) * kTablePeriod;
                phases[(half * rows + j) * width + k] =
                    at < length - static_cast<int>(half) ? table[at] : 0.0f;
            }
    sincTable = std::move(table);
    phaseTable = std::move(phases);
    phaseWidth = width;
    for (TapPlan& p : plans) p.frac = -1;  // their table values are the old table's
    taps = newTaps;
    tableLength = length;
    tableReady = true;
}

void Resample::bind(uint32_t length, uint32_t decoded, const int16_t* s, int channelStride) {
    const int32_t readable = static_cast<int32_t>(
        std::min<uint64_t>(std::min(length, decoded), static_cast<uint64_t>(INT32_MAX)));
    bool changed = s != samples.load(std::memory_order_relaxed) ||
                   readable != readableFrames.load(std::memory_order_relaxed) ||
                   channelStride != stride.load(std::memory_order_relaxed);
    changed = changed || ring.load(std::memory_order_relaxed);
    ring.store(false, std::memory_order_relaxed);
    samples.store(s, std::memory_order_relaxed);
    stride.store(channelStride, std::memory_order_relaxed);
    lengthFrames.store(length, std::memory_order_relaxed);
    if (changed) generation.fetch_add(1, std::memory_order_relaxed);
    readableFrames.store(readable, std::memory_order_release);
}

void Resample::bindRing(uint32_t frames, const int16_t* s, int channelStride) {
    const int32_t size =
        static_cast<int32_t>(std::min<uint64_t>(frames, static_cast<uint64_t>(INT32_MAX)));
    ring.store(true, std::memory_order_relaxed);
    samples.store(s, std::memory_order_relaxed);
    stride.store(channelStride, std::memory_order_relaxed);
    lengthFrames.store(frames, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_relaxed);
    readableFrames.store(size, std::memory_order_release);
}

// The ring's reads: the same filters, with every neighbour index taken modulo the ring.
float Resample::readRing(int32_t n, double frac, double step, const int16_t* s, int st,
                         int32_t frames, int channel) const {
    auto at = [&](int64_t k) {
        k %= frames;
        if (k < 0) k += frames;
        return static_cast<float>(s[k * st + channel]);
    };
    const double a = step > 1 ? std::clamp(kTablePeriod / step, 1.0, double(kTablePeriod))
                              : static_cast<double>(kTablePeriod);
    // A filter longer than the ring would read some slots twice; the polynomial then.
    if (tableLength / a < frames / 2 - 1) {
        const float* h = sincTable.get();
        const int len = tableLength;
        float right = 0, left = 0;
        for (int k = 0;; ++k) {
            int idx = static_cast<int>((1 - frac) * a + k * a);
            if (idx >= len - 1) break;
            right += at(static_cast<int64_t>(n) + 1 + k) * h[idx];
        }
        for (int k = 0;; ++k) {
            int idx = static_cast<int>(frac * a + k * a);
            if (idx >= len) break;
            left += at(static_cast<int64_t>(n) - k) * h[idx];
        }
        float result = left + right;
        if (step > 1) result *= static_cast<float>(a / kTablePeriod);
        if (result <= kSincLimit && result >= -kSincLimit) return result;
    }
    double y[6];
    for (int i = 0; i < 6; ++i) y[i] = at(static_cast<int64_t>(n) - 2 + i);
    const double even1 = y[3] + y[2], odd1 = y[3] - y[2];
    const double even2 = y[4] + y[1], odd2 = y[4] - y[1];
    const double even3 = y[5] + y[0], odd3 = y[5] - y[0];
    const double c0 =
        0.4268598340937938 * even1 + 0.0723812351117003 * even2 + 0.00075893079450573 * even3;
    const double c1 =
        0.3583177234889326 * odd1 + 0.20451644554758297 * odd2 + 0.00562658797241955 * odd3;
    const double c2 =
        -0.21700917722129243 * even1 + 0.20051376594086157 * even2 + 0.01649541128040211 * even3;
    const double c3 =
        -0.2511271534374099 * odd1 + 0.04223025992200458 * odd2 + 0.02488727472995134 * odd3;
    const double c4 =
        0.04166946673533273 * even1 - 0.06250420114356986 * even2 + 0.02083473440841799 * even3;
    const double c5 =
        0.08349799235675044 * odd1 - 0.04174912841630993 * odd2 + 0.00834987866042734 * odd3;
    const double z = frac - 0.5;
    return static_cast<float>(((((c5 * z + c4) * z + c3) * z + c2) * z + c1) * z + c0);
}

float Resample::sinc(int32_t n, double frac, double a, const int16_t* s, int st,
                     int channel) const {
    const float* h = sincTable.get();
    const int len = tableLength;
    // Right half: frames n+1, n+2, ... at table distance (1 - frac), (2 - frac), ...
    float right = 0;
    const int16_t* p = s + static_cast<int64_t>(n + 1) * st + channel;
    for (int k = 0;; ++k) {
        int idx = static_cast<int>((1 - frac) * a + k * a);
        if (idx >= len - 1) break;
        right += static_cast<float>(*p) * h[idx];
        p += st;
    }
    // Left half: frames n, n-1, ... at table distance frac, 1 + frac, ...
    float left = 0;
    p = s + static_cast<int64_t>(n) * st + channel;
    for (int k = 0;; ++k) {
        int idx = static_cast<int>(frac * a + k * a);
        if (idx >= len) break;
        left += static_cast<float>(*p) * h[idx];
        p -= st;
    }
    return left + right;
}

namespace {
// The four sums (right half of channels 0 and 1, left half of channels 0 and 1) run side
// by side in one vector for as many taps as both halves have. Each lane still adds its own
// products one by one in sinc()'s order, so no sum is reordered; the longer half then
// finishes alone. hr(k) and hl(k) are the table values of the k-th tap of each half.
template <typename Right, typename Left>
void sumStereo(const int16_t* pr, const int16_t* pl, int rightTaps, int leftTaps, Right hr, Left hl,
               float& outLeft, float& outRight) {
    const int both = std::min(rightTaps, leftTaps);
    Vec4 sums = {0, 0, 0, 0};  // right 0, left 0, right 1, left 1
    for (int k = 0; k < both; ++k) {
        const float r = hr(k), l = hl(k);
        const Vec4 c = {r, l, r, l};
        sums += framePair(pr, pl) * c;
        pr += 2;
        pl -= 2;
    }
    float right0 = sums[0], left0 = sums[1], right1 = sums[2], left1 = sums[3];
    for (int k = both; k < rightTaps; ++k) {
        right0 += static_cast<float>(pr[0]) * hr(k);
        right1 += static_cast<float>(pr[1]) * hr(k);
        pr += 2;
    }
    for (int k = both; k < leftTaps; ++k) {
        left0 += static_cast<float>(pl[0]) * hl(k);
        left1 += static_cast<float>(pl[1]) * hl(k);
        pl -= 2;
    }
    outLeft = left0 + right0;
    outRight = left1 + right1;
}

// How many taps sinc() takes from a half that starts at table position `at`: the first k
// whose position trunc(at + k a) reaches `limit` (the positions never decrease with k).
int tapsBelow(double at, double a, int limit) {
    int k = std::max(0, static_cast<int>((limit - at) / a) - 1);
    while (k > 0 && static_cast<int>(at + (k - 1) * a) >= limit) --k;
    while (static_cast<int>(at + k * a) < limit) ++k;
    return k;
}
}  // namespace

void Resample::sincStereoDirect(int32_t n, double frac, double a, const int16_t* s, float& outLeft,
                                float& outRight) const {
    const float* h = sincTable.get();
    const int len = tableLength;
    const double rightAt = (1 - frac) * a;
    const double leftAt = frac * a;
    const int16_t* pr = s + static_cast<int64_t>(n + 1) * 2;
    const int16_t* pl = s + static_cast<int64_t>(n) * 2;
    // sinc() takes tap k at table position trunc(at + k a). With a whole a (one table
    // period a frame, as at speeds up to 1), at + k a is the whole number trunc(at) + k a
    // plus at's fraction f, and rounding that sum can reach the next whole number only
    // when f is within half an ulp (far below 2^-20 at these magnitudes) of 1: otherwise
    // the positions are trunc(at) + k a exactly.
    constexpr double kNearlyWhole = 1 - 0x1p-20;
    const int ir = static_cast<int>(rightAt), il = static_cast<int>(leftAt);
    if (a == kTablePeriod && rightAt - ir < kNearlyWhole && leftAt - il < kNearlyWhole) {
        constexpr int step = kTablePeriod;
        // Right taps while the position is below len - 1, left ones while below len.
        const int rightTaps = ir < len - 1 ? (len - 1 - ir + step - 1) / step : 0;
        const int leftTaps = il < len ? (len - il + step - 1) / step : 0;
        // Tap k of a half is table[i + k step]: row i of the phase table, in order.
        const float* hr = phaseTable.get() + static_cast<size_t>(ir) * phaseWidth;
        const float* hl = phaseTable.get() + static_cast<size_t>(il) * phaseWidth;
        sumStereo(
            pr, pl, rightTaps, leftTaps, [&](int k) { return hr[k]; }, [&](int k) { return hl[k]; },
            outLeft, outRight);
        return;
    }
    const int rightTaps = tapsBelow(rightAt, a, len - 1);
    const int leftTaps = tapsBelow(leftAt, a, len);
    sumStereo(
        pr, pl, rightTaps, leftTaps, [&](int k) { return h[static_cast<int>(rightAt + k * a)]; },
        [&](int k) { return h[static_cast<int>(leftAt + k * a)]; }, outLeft, outRight);
}

const Resample::TapPlan* Resample::planFor(double frac, double a) {
    for (int i = 0; i < 2; ++i) {
        const int at = lastPlan ^ i;
        if (plans[at].frac == frac && plans[at].tableStep == a) {
            lastPlan = at;
            return &plans[at];
        }
    }
    for (int i = 0; i < 2; ++i)
        if (missedFrac[i] == frac && missedStep[i] == a) return makePlan(frac, a);
    lastMiss ^= 1;
    missedFrac[lastMiss] = frac;
    missedStep[lastMiss] = a;
    return nullptr;
}

const Resample::TapPlan* Resample::makePlan(double frac, double a) {
    // The table positions exactly as sinc() works them out, tap by tap.
    const float* h = sincTable.get();
    const int len = tableLength;
    const double rightAt = (1 - frac) * a;
    const double leftAt = frac * a;
    TapPlan& p = plans[lastPlan ^ 1];
    p.frac = -1;  // unusable until complete
    int k = 0;
    for (;; ++k) {
        const int ir = static_cast<int>(rightAt + k * a);
        const int il = static_cast<int>(leftAt + k * a);
        if (ir >= len - 1 || il >= len) break;
        if (k == kPlanTaps) return nullptr;
        p.pair[k][0] = p.pair[k][2] = h[ir];
        p.pair[k][1] = p.pair[k][3] = h[il];
    }
    p.both = k;
    int rest = 0;
    for (int j = k;; ++j, ++rest) {
        const int idx = static_cast<int>(rightAt + j * a);
        if (idx >= len - 1) break;
        if (rest == kPlanTaps) return nullptr;
        p.rest[rest] = h[idx];
    }
    p.rightRest = rest;
    if (rest == 0) {
        for (int j = k;; ++j, ++rest) {
            const int idx = static_cast<int>(leftAt + j * a);
            if (idx >= len) break;
            if (rest == kPlanTaps) return nullptr;
            p.rest[rest] = h[idx];
        }
    }
    p.leftRest = p.rightRest ? 0 : rest;
    p.frac = frac;
    p.tableStep = a;
    lastPlan ^= 1;
    return &p;
}

void Resample::sincStereo(int32_t n, double frac, double a, const int16_t* s, float& outLeft,
                          float& outRight) {
    // A filter too long for a plan (a far stretched one) is not looked up.
    const TapPlan* plan = tableLength / a < kPlanTaps - 2 ? planFor(frac, a) : nullptr;
    if (!plan) {
        sincStereoDirect(n, frac, a, s, outLeft, outRight);
        return;
    }
    // As sincStereoDirect sums, with the table values taken from the plan.
    const int16_t* pr = s + static_cast<int64_t>(n + 1) * 2;
    const int16_t* pl = s + static_cast<int64_t>(n) * 2;
    Vec4 sums = {0, 0, 0, 0};  // right 0, left 0, right 1, left 1
    for (int k = 0; k < plan->both; ++k) {
        Vec4 c;
        std::memcpy(&c, plan->pair[k], sizeof c);
        sums += framePair(pr, pl) * c;
        pr += 2;
        pl -= 2;
    }
    float right0 = sums[0], left0 = sums[1], right1 = sums[2], left1 = sums[3];
    for (int j = 0; j < plan->rightRest; ++j) {
        right0 += static_cast<float>(pr[0]) * plan->rest[j];
        right1 += static_cast<float>(pr[1]) * plan->rest[j];
        pr += 2;
    }
    for (int j = 0; j < plan->leftRest; ++j) {
        left0 += static_cast<float>(pl[0]) * plan->rest[j];
        left1 += static_cast<float>(pl[1]) * plan->rest[j];
        pl -= 2;
    }
    outLeft = left0 + right0;
    outRight = left1 + right1;
}

float Resample::polynomial(int32_t n, double frac, const int16_t* s, int st, int32_t readable,
                           int channel) {
    PolyCache& cache = caches[channel & 1];
    const uint32_t gen = generation.load(std::memory_order_relaxed);
    if (cache.frame != n || cache.generation != gen) {
        double y[6];  // y[0] is frame n-2 ... y[5] frame n+3
        for (int i = 0; i < 6; ++i) {
            int64_t k = static_cast<int64_t>(n) - 2 + i;
            y[i] = (s && k >= 0 && k < readable) ? s[k * st + channel] : 0;
        }
        const double even1 = y[3] + y[2], odd1 = y[3] - y[2];
        const double even2 = y[4] + y[1], odd2 = y[4] - y[1];
        const double even3 = y[5] + y[0], odd3 = y[5] - y[0];
        double* c = cache.c;
        c[0] =
            0.4268598340937938 * even1 + 0.0723812351117003 * even2 + 0.00075893079450573 * even3;
        c[1] = 0.3583177234889326 * odd1 + 0.20451644554758297 * odd2 + 0.00562658797241955 * odd3;
        c[2] = -0.21700917722129243 * even1 + 0.20051376594086157 * even2 +
               0.01649541128040211 * even3;
        c[3] = -0.2511271534374099 * odd1 + 0.04223025992200458 * odd2 + 0.02488727472995134 * odd3;
        c[4] =
            0.04166946673533273 * even1 - 0.06250420114356986 * even2 + 0.02083473440841799 * even3;
        c[5] = 0.08349799235675044 * odd1 - 0.04174912841630993 * odd2 + 0.00834987866042734 * odd3;
        cache.frame = n;
        cache.generation = gen;
    }
    const double* c = cache.c;
    const double z = frac - 0.5;
    return static_cast<float>(((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0]);
}

float Resample::read(double position, double step, int channel) {
    const int32_t readable = readableFrames.load(std::memory_order_acquire);
    const int16_t* s = samples.load(std::memory_order_relaxed);
    const int st = stride.load(std::memory_order_relaxed);
    if (st == 1) channel = 0;
    // Positions beyond the int range only occur on corrupt input; they read as silence.
    if (!(position > -2147483000.0 && position < 2147483000.0)) return 0;
    const int32_t n = static_cast<int32_t>(position);  // truncation, as the reads expect
    const double frac = position - std::floor(position);
    if (ring.load(std::memory_order_relaxed)) {
        // A negative slot is a track position the ring does not hold: silence.
        if (!s || position < 0 || n >= readable) return 0;
        const int margin = tableLength;
        // Away from the wrap point the plain reads are the same and cheaper.
        const bool inside =
            static_cast<int64_t>(n) - margin > 0 && static_cast<int64_t>(n) + margin < readable;
        if (!inside) return readRing(n, frac, step, s, st, readable, channel);
    }
    float result = 0;
    bool haveSinc = false;
    if (s && step > 1 && static_cast<int64_t>(n) - tableLength > 0 &&
        static_cast<int64_t>(n) + tableLength < readable) {
        // Speeds beyond 4096 (a < 1) would walk past the margin checked above.
        const double a = std::clamp(kTablePeriod / step, 1.0, static_cast<double>(kTablePeriod));
        // The stretched filter's sum grows with the speed; scale it back so the level
        // of a sound does not depend on how fast it is played.
        result = sinc(n, frac, a, s, st, channel) * static_cast<float>(a / kTablePeriod);
        haveSinc = true;
    } else if (s && static_cast<int64_t>(n) - taps > 0 &&
               static_cast<int64_t>(n) + taps < readable) {
        result = sinc(n, frac, kTablePeriod, s, st, channel);
        haveSinc = true;
    } else if (position < 0) {
        return 0;
    }
    if (haveSinc && result <= kSincLimit && result >= -kSincLimit) return result;
    return polynomial(n, frac, s, st, readable, channel);
}

void Resample::readStereo(double position, double step, float& left, float& right) {
    const int32_t readable = readableFrames.load(std::memory_order_acquire);
    const int16_t* s = samples.load(std::memory_order_relaxed);
    // A mono buffer, a ring and positions outside the int range take the one-channel
    // reads, which handle them.
    // A ring read further than the longest filter from its ends is the plain read (see
    // read()), which is taken for both channels at once.
    const int st = stride.load(std::memory_order_relaxed);
    const bool inRange = position > -2147483000.0 && position < 2147483000.0;
    const bool wrapping =
        ring.load(std::memory_order_relaxed) &&
        !(inRange && s && position >= 0 && static_cast<int64_t>(position) - tableLength > 0 &&
          static_cast<int64_t>(position) + tableLength < readable);
    if (st != 2 || wrapping || !inRange) {
        left = read(position, step, 0);
        // A mono buffer's one channel plays on both sides: read once.
        right = st == 1 ? left : read(position, step, 1);
        return;
    }
    const int32_t n = static_cast<int32_t>(position);
    const double frac = position - std::floor(position);
    bool haveSinc = false;
    if (s && step > 1 && static_cast<int64_t>(n) - tableLength > 0 &&
        static_cast<int64_t>(n) + tableLength < readable) {
        const double a = std::clamp(kTablePeriod / step, 1.0, static_cast<double>(kTablePeriod));
        sincStereo(n, frac, a, s, left, right);
        const float scale = static_cast<float>(a / kTablePeriod);
        left *= scale;
        right *= scale;
        haveSinc = true;
    } else if (s && static_cast<int64_t>(n) - taps > 0 &&
               static_cast<int64_t>(n) + taps < readable) {
        sincStereo(n, frac, kTablePeriod, s, left, right);
        haveSinc = true;
    } else if (position < 0) {
        left = right = 0;
        return;
    }
    // Each channel falls back on its own, as read() decides for it.
    if (!haveSinc || !(left <= kSincLimit && left >= -kSincLimit))
        left = polynomial(n, frac, s, 2, readable, 0);
    if (!haveSinc || !(right <= kSincLimit && right >= -kSincLimit))
        right = polynomial(n, frac, s, 2, readable, 1);
}

namespace {
// Channels 0 and 1 of the four stereo frames from `frame` on, one frame a lane.
void fourFrames(const int16_t* frame, Vec4& channel0, Vec4& channel1) {
    Int4 w;
    std::memcpy(&w, frame, sizeof w);
    channel0 = __builtin_convertvector((w << 16) >> 16, Vec4);
    channel1 = __builtin_convertvector(w >> 16, Vec4);
}

typedef double Double4 __attribute__((vector_size(32)));

// A stereo frame's two samples as one little-endian word, channel 0 in its low half.
int32_t wordAt(const int16_t* frame) {
    int32_t w;
    std::memcpy(&w, frame, sizeof w);
    return w;
}

// Two neighbouring 32-bit values from each of four places, as two vectors: v[j] holds
// the j-th value of every place.
template <typename V, typename T>
void twoTaps(const T* a, const T* b, const T* c, const T* d, V (&v)[2]) {
    using Pair = long long __attribute__((vector_size(16)));
    uint64_t q[4];
    std::memcpy(&q[0], a, 8);
    std::memcpy(&q[1], b, 8);
    std::memcpy(&q[2], c, 8);
    std::memcpy(&q[3], d, 8);
    const Pair ab = {static_cast<long long>(q[0]), static_cast<long long>(q[1])};
    const Pair cd = {static_cast<long long>(q[2]), static_cast<long long>(q[3])};
    V x, y;
    std::memcpy(&x, &ab, sizeof x);
    std::memcpy(&y, &cd, sizeof y);
    v[0] = __builtin_shuffle(x, y, Int4{0, 2, 4, 6});
    v[1] = __builtin_shuffle(x, y, Int4{1, 3, 5, 7});
}

// Rows become columns: v[i][j] moves to v[j][i].
template <typename V>
void transpose(V (&v)[4]) {
    const V t0 = __builtin_shuffle(v[0], v[1], Int4{0, 4, 1, 5});
    const V t1 = __builtin_shuffle(v[0], v[1], Int4{2, 6, 3, 7});
    const V t2 = __builtin_shuffle(v[2], v[3], Int4{0, 4, 1, 5});
    const V t3 = __builtin_shuffle(v[2], v[3], Int4{2, 6, 3, 7});
    v[0] = __builtin_shuffle(t0, t2, Int4{0, 1, 4, 5});
    v[1] = __builtin_shuffle(t0, t2, Int4{2, 3, 6, 7});
    v[2] = __builtin_shuffle(t1, t3, Int4{0, 1, 4, 5});
    v[3] = __builtin_shuffle(t1, t3, Int4{2, 3, 6, 7});
}
}  // namespace

inline void Resample::settleFrame(float sincLeft, float sincRight, int32_t n, double frac,
                                  const int16_t* s, int32_t readable, float& left,
                                  float& right) {
    // Each channel falls back on its own, as readStereo decides for it.
    left = sincLeft <= kSincLimit && sincLeft >= -kSincLimit
               ? sincLeft
               : polynomial(n, frac, s, 2, readable, 0);
    right = sincRight <= kSincLimit && sincRight >= -kSincLimit
                ? sincRight
                : polynomial(n, frac, s, 2, readable, 1);
}

void Resample::settle(const float* sincLeft, const float* sincRight, const int32_t* n,
                      const double* frac, int count, const int16_t* s, int32_t readable,
                      float* left, float* right) {
    for (int f = 0; f < count; ++f)
        settleFrame(sincLeft[f], sincRight[f], n[f], frac[f], s, readable, left[f], right[f]);
}

void Resample::readStereoRun(const double* at, int count, double step, float* left, float* right) {
    int i = 0;
    const int32_t readable = readableFrames.load(std::memory_order_acquire);
    const int16_t* s = samples.load(std::memory_order_relaxed);
    // The run qualifies when readStereo would read every position with the unstretched
    // sinc: a stereo buffer, not a ring, every frame inside the margin.
    if (count >= 4 && s && step <= 1 && stride.load(std::memory_order_relaxed) == 2 &&
        !ring.load(std::memory_order_relaxed) && at[0] > 0 && at[count - 1] < 2147483000.0) {
        const int32_t n0 = static_cast<int32_t>(at[0]);
        const double frac = at[0] - std::floor(at[0]);
        bool steady = static_cast<int64_t>(n0) - taps > 0 &&
                      static_cast<int64_t>(n0) + count + taps < readable;
        for (int j = 1; steady && j < count; ++j)
            steady = static_cast<int32_t>(at[j]) == n0 + j && at[j] - std::floor(at[j]) == frac;
        constexpr double a = kTablePeriod;
        const TapPlan* plan = nullptr;
        if (steady && tableLength / a < kPlanTaps - 2) {
            plan = planFor(frac, a);
            if (!plan) plan = makePlan(frac, a);
        }
        if (plan) {
            // As sincStereo sums each frame (every lane adds its products in the same
            // order), eight frames at a time with the wider vectors, then four: lane f is
            // frame n0 + i + f.
            if (count >= 8 && wideReads())
                i = readPlanEightWide(*plan, n0, frac, count, s, readable, left, right);
            for (; i + 4 <= count; i += 4) {
                const int32_t n = n0 + i;
                const int16_t* pr = s + static_cast<int64_t>(n + 1) * 2;
                const int16_t* pl = s + static_cast<int64_t>(n) * 2;
                Vec4 right0 = {0, 0, 0, 0}, left0 = right0, right1 = right0, left1 = right0;
                Vec4 c0, c1;
                for (int k = 0; k < plan->both; ++k) {
                    const float hr = plan->pair[k][0], hl = plan->pair[k][1];
                    fourFrames(pr, c0, c1);
                    right0 += c0 * hr;
                    right1 += c1 * hr;
                    fourFrames(pl, c0, c1);
                    left0 += c0 * hl;
                    left1 += c1 * hl;
                    pr += 2;
                    pl -= 2;
                }
                for (int j = 0; j < plan->rightRest; ++j) {
                    fourFrames(pr, c0, c1);
                    right0 += c0 * plan->rest[j];
                    right1 += c1 * plan->rest[j];
                    pr += 2;
                }
                for (int j = 0; j < plan->leftRest; ++j) {
                    fourFrames(pl, c0, c1);
                    left0 += c0 * plan->rest[j];
                    left1 += c1 * plan->rest[j];
                    pl -= 2;
                }
                const Vec4 outLeft = left0 + right0, outRight = left1 + right1;
                for (int f = 0; f < 4; ++f)
                    settleFrame(outLeft[f], outRight[f], n + f, frac, s, readable, left[i + f],
                                right[i + f]);
            }
        }
    }
    // The rest as readStereo reads them; inside the margin at a speed up to 1, the
    // unstretched sinc straight away (the plans only save the same sums' table lookups).
    const bool plain = s && step <= 1 && stride.load(std::memory_order_relaxed) == 2 &&
                       !ring.load(std::memory_order_relaxed);
    // Four frames at a time where each is inside the margin at whole table steps (see
    // sincStereoDirect), every lane summing its own taps in sincStereoDirect's order. Every
    // lane takes as many taps as a half can have at all: its phase row is zero past its
    // own, and adding a zero product changes no sum (x + 0 is x, and a sum begun at +0
    // never becomes -0). Four taps of the four lanes are read as four rows of each and
    // turned a quarter, rather than sixteen values one by one.
    const float* leftRows = phaseTable.get();
    const float* rightRows = leftRows + static_cast<size_t>(kTablePeriod + 1) * phaseWidth;
    constexpr double kNearlyWhole = 1 - 0x1p-20;
    const int len = tableLength;
    const int rightTaps = len > 1 ? (len - 1 + kTablePeriod - 1) / kTablePeriod : 0;
    const int leftTaps = (len + kTablePeriod - 1) / kTablePeriod;
    const int width = phaseWidth;
    if (plain && count - i >= 8 && wideReads())
        i += readEightWide(at + i, count - i, s, readable, left + i, right + i);
    for (; plain && i + 4 <= count; i += 4) {
        Double4 x;
        std::memcpy(&x, at + i, sizeof x);
        if (!(x[0] > 0 && x[1] > 0 && x[2] > 0 && x[3] > 0 && x[0] < 2147483000.0 &&
              x[1] < 2147483000.0 && x[2] < 2147483000.0 && x[3] < 2147483000.0))
            break;
        // Truncation is the floor of a positive position, so its fraction is x - n.
        const Int4 n = __builtin_convertvector(x, Int4);
        const Double4 frac = x - __builtin_convertvector(n, Double4);
        const Double4 rightAt = (1 - frac) * kTablePeriod, leftAt = frac * kTablePeriod;
        const Int4 ir = __builtin_convertvector(rightAt, Int4);
        const Int4 il = __builtin_convertvector(leftAt, Int4);
        const Double4 rightPart = rightAt - __builtin_convertvector(ir, Double4);
        const Double4 leftPart = leftAt - __builtin_convertvector(il, Double4);
        bool whole = true;
        for (int f = 0; f < 4; ++f)
            whole = whole && n[f] - taps > 0 && n[f] + taps < readable &&
                    rightPart[f] < kNearlyWhole && leftPart[f] < kNearlyWhole;
        if (!whole) break;
        const float* hr[4];
        const float* hl[4];
        for (int f = 0; f < 4; ++f) {
            hr[f] = rightRows + static_cast<size_t>(ir[f]) * width;
            hl[f] = leftRows + static_cast<size_t>(il[f]) * width;
        }
        const int16_t* sr[4];
        const int16_t* sl[4];
        for (int f = 0; f < 4; ++f) {
            sr[f] = s + (static_cast<int64_t>(n[f]) + 1) * 2;
            sl[f] = s + static_cast<int64_t>(n[f]) * 2;
        }
        // Mostly the four frames are neighbours (a step just under 1 repeats a frame about
        // once in twelve): a tap's four words then lie side by side and are read at once.
        const bool neighbours = n[1] == n[0] + 1 && n[2] == n[0] + 2 && n[3] == n[0] + 3;
        auto side = [](const int16_t* first) {
            Int4 w;
            std::memcpy(&w, first, sizeof w);
            return w;
        };
        // One half's taps into its two sums: tap k of lane f is frame first[f] + k dir,
        // its table value rows[f][k]; taken in order k = 0, 1, ...
        auto sumHalf = [&](const float* const* rows, const int16_t* const* first, int dir,
                           int count, Vec4& sum0, Vec4& sum1) {
            auto add = [&](Int4 w, Vec4 c) {
                sum0 += __builtin_convertvector((w << 16) >> 16, Vec4) * c;
                sum1 += __builtin_convertvector(w >> 16, Vec4) * c;
            };
            int k = 0;
            for (; k + 4 <= count; k += 4) {
                Vec4 c[4];
                Int4 w[4];
                for (int f = 0; f < 4; ++f) std::memcpy(&c[f], rows[f] + k, sizeof c[f]);
                transpose(c);
                if (neighbours) {
                    for (int j = 0; j < 4; ++j) w[j] = side(first[0] + dir * 2 * (k + j));
                } else {
                    // Each lane's four frames are read forwards, last first on the way back.
                    for (int f = 0; f < 4; ++f) {
                        std::memcpy(&w[f], first[f] + (dir > 0 ? 2 * k : -2 * (k + 3)),
                                    sizeof w[f]);
                        if (dir < 0) w[f] = __builtin_shuffle(w[f], Int4{3, 2, 1, 0});
                    }
                    transpose(w);
                }
                for (int j = 0; j < 4; ++j) add(w[j], c[j]);
            }
            for (; k + 2 <= count; k += 2) {
                Vec4 c[2];
                Int4 w[2];
                twoTaps(rows[0] + k, rows[1] + k, rows[2] + k, rows[3] + k, c);
                if (neighbours) {
                    for (int j = 0; j < 2; ++j) w[j] = side(first[0] + dir * 2 * (k + j));
                } else {
                    const int at = dir > 0 ? 2 * k : -2 * (k + 1);
                    twoTaps(first[0] + at, first[1] + at, first[2] + at, first[3] + at, w);
                    if (dir < 0) std::swap(w[0], w[1]);
                }
                for (int j = 0; j < 2; ++j) add(w[j], c[j]);
            }
            for (; k < count; ++k) {
                const int at = dir * 2 * k;
                add(neighbours ? side(first[0] + at)
                               : Int4{wordAt(first[0] + at), wordAt(first[1] + at),
                                      wordAt(first[2] + at), wordAt(first[3] + at)},
                    Vec4{rows[0][k], rows[1][k], rows[2][k], rows[3][k]});
            }
        };
        Vec4 right0 = {0, 0, 0, 0}, left0 = right0, right1 = right0, left1 = right0;
        sumHalf(hr, sr, 1, rightTaps, right0, right1);
        sumHalf(hl, sl, -1, leftTaps, left0, left1);
        const Vec4 outLeft = left0 + right0, outRight = left1 + right1;
        const Int4 inside = (outLeft <= kSincLimit) & (outLeft >= -kSincLimit) &
                            (outRight <= kSincLimit) & (outRight >= -kSincLimit);
        if (inside[0] & inside[1] & inside[2] & inside[3]) {
            std::memcpy(left + i, &outLeft, sizeof outLeft);
            std::memcpy(right + i, &outRight, sizeof outRight);
            continue;
        }
        float sums[2][4];
        int32_t frames[4];
        double fractions[4];
        std::memcpy(sums[0], &outLeft, sizeof sums[0]);
        std::memcpy(sums[1], &outRight, sizeof sums[1]);
        std::memcpy(frames, &n, sizeof frames);
        std::memcpy(fractions, &frac, sizeof fractions);
        settle(sums[0], sums[1], frames, fractions, 4, s, readable, left + i, right + i);
    }
    for (; i < count; ++i) {
        const double x = at[i];
        // Converted only once it is known to fit (a NaN or huge position reads as
        // readStereo reads it).
        const int32_t n = x > 0 && x < 2147483000.0 ? static_cast<int32_t>(x) : 0;
        if (!plain || n == 0 || static_cast<int64_t>(n) - taps <= 0 ||
            static_cast<int64_t>(n) + taps >= readable) {
            readStereo(x, step, left[i], right[i]);
            continue;
        }
        const double frac = x - std::floor(x);
        float l, r;
        sincStereoDirect(n, frac, kTablePeriod, s, l, r);
        settleFrame(l, r, n, frac, s, readable, left[i], right[i]);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
namespace {
// Rows become columns: r[i][j] moves to r[j][i], for eight rows of eight. Always inlined:
// as a call it took its eight vectors through memory and back, four times per eight frames.
__attribute__((target("avx2"), always_inline)) inline void transposeEight(__m256 (&r)[8]) {
    __m256 t[8], u[8];
    for (int q = 0; q < 8; q += 2) {
        t[q] = _mm256_unpacklo_ps(r[q], r[q + 1]);
        t[q + 1] = _mm256_unpackhi_ps(r[q], r[q + 1]);
    }
    for (int q = 0; q < 8; q += 4) {
        u[q] = _mm256_shuffle_ps(t[q], t[q + 2], 0x44);
        u[q + 1] = _mm256_shuffle_ps(t[q], t[q + 2], 0xee);
        u[q + 2] = _mm256_shuffle_ps(t[q + 1], t[q + 3], 0x44);
        u[q + 3] = _mm256_shuffle_ps(t[q + 1], t[q + 3], 0xee);
    }
    for (int q = 0; q < 4; ++q) {
        r[q] = _mm256_permute2f128_ps(u[q], u[q + 4], 0x20);
        r[q + 4] = _mm256_permute2f128_ps(u[q], u[q + 4], 0x31);
    }
}
}  // namespace

// As the four-frame reads in readStereoRun, eight frames a vector: every lane adds its own
// products in the same order (the right half's taps, then the left half's, then the two
// halves), so each frame is the same to the last bit. Only the wider vectors are asked
// for, not fused multiply-adds, which would round differently. Eight taps of the eight
// lanes are read as eight rows of each and turned a quarter, so a filter with up to eight
// taps a half (and a margin of eight frames) qualifies.
__attribute__((target("avx2"))) int Resample::readEightWide(const double* at, int count,
                                                            const int16_t* s, int32_t readable,
                                                            float* left, float* right) {
    typedef float Vec8 __attribute__((vector_size(32)));
    typedef int32_t Int8 __attribute__((vector_size(32)));
    const int len = tableLength;
    const int rightTaps = len > 1 ? (len - 1 + kTablePeriod - 1) / kTablePeriod : 0;
    const int leftTaps = (len + kTablePeriod - 1) / kTablePeriod;
    if (rightTaps > 8 || leftTaps > 8 || phaseWidth < 8 || taps < 8) return 0;
    const float* leftRows = phaseTable.get();
    const float* rightRows = leftRows + static_cast<size_t>(kTablePeriod + 1) * phaseWidth;
    constexpr double kNearlyWhole = 1 - 0x1p-20;
    int i = 0;
    // Each frame's place as the scalar reads work it out (truncation, the fraction, the
    // table rows), four doubles at a time: the same operations in the same order.
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(2147483000.0);
    const __m256d one = _mm256_set1_pd(1.0), period = _mm256_set1_pd(kTablePeriod);
    const __m256d nearlyWhole = _mm256_set1_pd(kNearlyWhole);
    // The margin in 32 bits: a position under 2147483000 leaves room for kMaxTaps.
    static_assert(2147483000LL + kMaxTaps < INT32_MAX);
    const __m128i tapCount = _mm_set1_epi32(taps), limit = _mm_set1_epi32(readable);
    for (; i + 8 <= count; i += 8) {
        int32_t n[8], ir[8], il[8];
        double frac[8];
        bool whole = true;
        for (int q = 0; q < 8; q += 4) {
            const __m256d x = _mm256_loadu_pd(at + i + q);
            __m256d ok = _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GT_OQ),
                                       _mm256_cmp_pd(x, top, _CMP_LT_OQ));
            const __m128i whole4 = _mm256_cvttpd_epi32(x);
            const __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(whole4));
            const __m256d rightAt = _mm256_mul_pd(_mm256_sub_pd(one, f), period);
            const __m256d leftAt = _mm256_mul_pd(f, period);
            const __m128i right4 = _mm256_cvttpd_epi32(rightAt);
            const __m128i left4 = _mm256_cvttpd_epi32(leftAt);
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_sub_pd(rightAt, _mm256_cvtepi32_pd(right4)),
                                                 nearlyWhole, _CMP_LT_OQ));
            ok = _mm256_and_pd(ok, _mm256_cmp_pd(_mm256_sub_pd(leftAt, _mm256_cvtepi32_pd(left4)),
                                                 nearlyWhole, _CMP_LT_OQ));
            const __m128i inMargin =
                _mm_and_si128(_mm_cmpgt_epi32(_mm_sub_epi32(whole4, tapCount), _mm_setzero_si128()),
                              _mm_cmpgt_epi32(limit, _mm_add_epi32(whole4, tapCount)));
            if (_mm256_movemask_pd(ok) != 0xf || _mm_movemask_ps(_mm_castsi128_ps(inMargin)) != 0xf) {
                whole = false;
                break;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(n + q), whole4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ir + q), right4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(il + q), left4);
            _mm256_storeu_pd(frac + q, f);
        }
        if (!whole) break;
        bool neighbours = true;
        for (int f = 1; f < 8; ++f) neighbours = neighbours && n[f] == n[0] + f;
        // Each lane's frame as a distance from the first lane's.
        const __m256i lane = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(n)),
                                              _mm256_set1_epi32(n[0]));
        const __m256i withinEight =
            _mm256_and_si256(_mm256_cmpgt_epi32(lane, _mm256_set1_epi32(-1)),
                             _mm256_cmpgt_epi32(_mm256_set1_epi32(8), lane));
        // The reads below reach 16 frames past the first lane's (the others' margins cover
        // less when the lanes bunch up, as at the slowest speeds).
        const bool bunched = _mm256_movemask_ps(_mm256_castsi256_ps(withinEight)) == 0xff &&
                             static_cast<int64_t>(n[0]) + 16 < readable;
        __m256 rc[8], lc[8], rw[8], lw[8];
        for (int f = 0; f < 8; ++f) {
            rc[f] = _mm256_loadu_ps(rightRows + static_cast<size_t>(ir[f]) * phaseWidth);
            lc[f] = _mm256_loadu_ps(leftRows + static_cast<size_t>(il[f]) * phaseWidth);
        }
        transposeEight(rc);
        transposeEight(lc);
        if (neighbours) {
            // Tap k of lane f is frame n + 1 + k + f on the right, n - k + f on the left.
            for (int k = 0; k < rightTaps; ++k)
                std::memcpy(&rw[k], s + (static_cast<int64_t>(n[0]) + 1 + k) * 2, 32);
            for (int k = 0; k < leftTaps; ++k)
                std::memcpy(&lw[k], s + (static_cast<int64_t>(n[0]) - k) * 2, 32);
        } else if (bunched) {
            // A head reading slower than the track (a 48 kHz device, a slowed deck) puts
            // the eight lanes on at most eight frames in a row: tap k of every lane lies in
            // the eight frames from the first lane's tap k on, picked by the lane's
            // distance, where turning sixteen rows a quarter cost three times as much.
            for (int k = 0; k < rightTaps; ++k)
                rw[k] = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                        s + (static_cast<int64_t>(n[0]) + 1 + k) * 2)),
                    lane));
            for (int k = 0; k < leftTaps; ++k)
                lw[k] = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(
                    _mm256_loadu_si256(
                        reinterpret_cast<const __m256i*>(s + (static_cast<int64_t>(n[0]) - k) * 2)),
                    lane));
        } else {
            // Each lane's frames n + 1 ... n + 8 and n - 7 ... n, turned: column j of the
            // left ones is frame n - 7 + j, tap 7 - j.
            for (int f = 0; f < 8; ++f) {
                std::memcpy(&rw[f], s + (static_cast<int64_t>(n[f]) + 1) * 2, 32);
                std::memcpy(&lw[f], s + (static_cast<int64_t>(n[f]) - 7) * 2, 32);
            }
            transposeEight(rw);
            transposeEight(lw);
            for (int k = 0; k < 4; ++k) std::swap(lw[k], lw[7 - k]);
        }
        Vec8 right0 = {}, right1 = {}, left0 = {}, left1 = {};
        for (int k = 0; k < rightTaps; ++k) {
            const Vec8 c = (Vec8)rc[k];
            const Int8 w = (Int8)rw[k];
            right0 += __builtin_convertvector((w << 16) >> 16, Vec8) * c;
            right1 += __builtin_convertvector(w >> 16, Vec8) * c;
        }
        for (int k = 0; k < leftTaps; ++k) {
            const Vec8 c = (Vec8)lc[k];
            const Int8 w = (Int8)lw[k];
            left0 += __builtin_convertvector((w << 16) >> 16, Vec8) * c;
            left1 += __builtin_convertvector(w >> 16, Vec8) * c;
        }
        const Vec8 outLeft = left0 + right0, outRight = left1 + right1;
        const Int8 inside = (outLeft <= kSincLimit) & (outLeft >= -kSincLimit) &
                            (outRight <= kSincLimit) & (outRight >= -kSincLimit);
        if (_mm256_movemask_ps((__m256)inside) == 0xff) {
            std::memcpy(left + i, &outLeft, sizeof outLeft);
            std::memcpy(right + i, &outRight, sizeof outRight);
            continue;
        }
        float sums[2][8];
        std::memcpy(sums[0], &outLeft, sizeof sums[0]);
        std::memcpy(sums[1], &outRight, sizeof sums[1]);
        settle(sums[0], sums[1], n, frac, 8, s, readable, left + i, right + i);
    }
    return i;
}

// The plan's four-frame reads in readStereoRun, eight frames a vector: lane f is frame
// n0 + i + f, and each lane adds the same products in the same order (no fused
// multiply-adds), so the frames are the same to the last bit.
__attribute__((target("avx2"))) int Resample::readPlanEightWide(const TapPlan& plan, int32_t n0,
                                                                double frac, int count,
                                                                const int16_t* s, int32_t readable,
                                                                float* left, float* right) {
    typedef float Vec8 __attribute__((vector_size(32)));
    typedef int32_t Int8 __attribute__((vector_size(32)));
    // Channels 0 and 1 of the eight stereo frames from `frame` on, one frame a lane.
    auto eightFrames = [](const int16_t* frame, Vec8& channel0, Vec8& channel1) {
        Int8 w;
        std::memcpy(&w, frame, sizeof w);
        channel0 = __builtin_convertvector((w << 16) >> 16, Vec8);
        channel1 = __builtin_convertvector(w >> 16, Vec8);
    };
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const int32_t n = n0 + i;
        const int16_t* pr = s + (static_cast<int64_t>(n) + 1) * 2;
        const int16_t* pl = s + static_cast<int64_t>(n) * 2;
        Vec8 right0 = {}, left0 = {}, right1 = {}, left1 = {};
        Vec8 c0, c1;
        for (int k = 0; k < plan.both; ++k) {
            const float hr = plan.pair[k][0], hl = plan.pair[k][1];
            eightFrames(pr, c0, c1);
            right0 += c0 * hr;
            right1 += c1 * hr;
            eightFrames(pl, c0, c1);
            left0 += c0 * hl;
            left1 += c1 * hl;
            pr += 2;
            pl -= 2;
        }
        for (int j = 0; j < plan.rightRest; ++j) {
            eightFrames(pr, c0, c1);
            right0 += c0 * plan.rest[j];
            right1 += c1 * plan.rest[j];
            pr += 2;
        }
        for (int j = 0; j < plan.leftRest; ++j) {
            eightFrames(pl, c0, c1);
            left0 += c0 * plan.rest[j];
            left1 += c1 * plan.rest[j];
            pl -= 2;
        }
        const Vec8 outLeft = left0 + right0, outRight = left1 + right1;
        const Int8 inside = (outLeft <= kSincLimit) & (outLeft >= -kSincLimit) &
                            (outRight <= kSincLimit) & (outRight >= -kSincLimit);
        if (_mm256_movemask_ps((__m256)inside) == 0xff) {
            std::memcpy(left + i, &outLeft, sizeof outLeft);
            std::memcpy(right + i, &outRight, sizeof outRight);
            continue;
        }
        for (int f = 0; f < 8; ++f)
            settleFrame(outLeft[f], outRight[f], n + f, frac, s, readable, left[i + f],
                        right[i + f]);
    }
    return i;
}
#else
int Resample::readEightWide(const double*, int, const int16_t*, int32_t, float*, float*) {
    return 0;
}
int Resample::readPlanEightWide(const TapPlan&, int32_t, double, int, const int16_t*, int32_t,
                                float*, float*) {
    return 0;
}
#endif
