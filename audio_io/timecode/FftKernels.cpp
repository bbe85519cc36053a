#include "audio_io/timecode/FftKernels.h"

#include <cmath>
#include <utility>

namespace {

// Up to this size the stages run one after the other over the whole array; above it the
// array is split into eight blocks transformed on their own (each then fits the cache)
// and joined by one radix-8 stage.
constexpr int kIterativeLimit = 1 << 11;

constexpr float kSqrtHalf = 0.70710678118654752f;

struct Cx {
    float re;
    float im;
};

inline Cx load(const float* d, int i) {
    return {d[2 * i], d[2 * i + 1]};
}
inline void store(float* d, int i, Cx v) {
    d[2 * i] = v.re;
    d[2 * i + 1] = v.im;
}
inline Cx add(Cx a, Cx b) {
    return {a.re + b.re, a.im + b.im};
}
inline Cx sub(Cx a, Cx b) {
    return {a.re - b.re, a.im - b.im};
}
inline Cx scaled(Cx a, float s) {
    return {a.re * s, a.im * s};
}
// Multiplication by the quarter turn of the transform's direction: -i forward, +i inverse.
template <bool Inv>
inline Cx quarterTurn(Cx a) {
    return Inv ? Cx{-a.im, a.re} : Cx{a.im, -a.re};
}
// Multiplication by e^(-+i pi/4).
template <bool Inv>
inline Cx eighthTurn(Cx a) {
    return Inv ? Cx{kSqrtHalf * (a.re - a.im), kSqrtHalf * (a.im + a.re)}
               : Cx{kSqrtHalf * (a.re + a.im), kSqrtHalf * (a.im - a.re)};
}
// Multiplication by e^(-+i theta), given c = cos(theta) and s = sin(theta).
template <bool Inv>
inline Cx rotate(Cx a, float c, float s) {
    return Inv ? Cx{a.re * c - a.im * s, a.im * c + a.re * s}
               : Cx{a.re * c + a.im * s, a.im * c - a.re * s};
}

// Cosine and sine of 2*pi*r/T from the quarter-wave table of a size-T transform; a
// transform of T/stride points reads the same table with that stride. T is a power of
// two, so the quadrant is a shift away.
struct Twiddles {
    Twiddles(const float* table, int quarter, int stride)
        : table(table), quarter(quarter), quarterShift(0), stride(stride) {
        while ((1 << quarterShift) < quarter) ++quarterShift;
    }
    const float* table;
    int quarter;
    int quarterShift;
    int stride;
    void at(int r, float& c, float& s) const {
        const int q = r * stride;
        const int t = q & (quarter - 1);
        switch ((q >> quarterShift) & 3) {
            case 0:
                c = table[t], s = table[quarter - t];
                break;
            case 1:
                c = -table[quarter - t], s = table[t];
                break;
            case 2:
                c = -table[t], s = -table[quarter - t];
                break;
            default:
                c = table[quarter - t], s = -table[t];
                break;
        }
    }
};

template <bool Inv>
inline void dft4(Cx& x0, Cx& x1, Cx& x2, Cx& x3) {
    const Cx t0 = add(x0, x2), t1 = sub(x0, x2);
    const Cx t2 = add(x1, x3), t3 = quarterTurn<Inv>(sub(x1, x3));
    x0 = add(t0, t2);
    x2 = sub(t0, t2);
    x1 = add(t1, t3);
    x3 = sub(t1, t3);
}

template <bool Inv>
[[gnu::always_inline]] inline void dft8(Cx* x) {
    Cx e0 = x[0], e1 = x[2], e2 = x[4], e3 = x[6];
    Cx o0 = x[1], o1 = x[3], o2 = x[5], o3 = x[7];
    dft4<Inv>(e0, e1, e2, e3);
    dft4<Inv>(o0, o1, o2, o3);
    o1 = eighthTurn<Inv>(o1);
    o2 = quarterTurn<Inv>(o2);
    o3 = quarterTurn<Inv>(eighthTurn<Inv>(o3));
    x[0] = add(e0, o0);
    x[4] = sub(e0, o0);
    x[1] = add(e1, o1);
    x[5] = sub(e1, o1);
    x[2] = add(e2, o2);
    x[6] = sub(e2, o2);
    x[3] = add(e3, o3);
    x[7] = sub(e3, o3);
}

// The 2-, 4- and 8-point transforms, which need neither a permutation nor a table.
template <bool Inv>
void smallComplex(float* d, int m, float scale) {
    const int n = 1 << m;
    Cx x[8];
    for (int i = 0; i < n; ++i) x[i] = scaled(load(d, i), scale);
    if (m == 1) {
        const Cx a = x[0];
        x[0] = add(a, x[1]);
        x[1] = sub(a, x[1]);
    } else if (m == 2) {
        dft4<Inv>(x[0], x[1], x[2], x[3]);
    } else {
        dft8<Inv>(x);
    }
    for (int i = 0; i < n; ++i) store(d, i, x[i]);
}

// Index n of an m-bit transform with its bits reversed, assembled from the table of the
// (m/2 - 1)-bit reversals: the low and the high half of n are reversed separately and
// swapped (the middle bit of an odd m stays in place).
inline int reverseIndex(int n, int m, const std::uint16_t* table) {
    const int h = m / 2;
    const int halfMask = (1 << h) - 1;
    auto reverseHalf = [&](int x) {
        return (table[x & ((1 << (h - 1)) - 1)] << 1) | (x >> (h - 1));
    };
    const int low = reverseHalf(n & halfMask);
    if ((m & 1) == 0) return (low << h) | reverseHalf(n >> h);
    return (low << (h + 1)) | (((n >> h) & 1) << h) | reverseHalf(n >> (h + 1));
}

// The first pass: the untwiddled radix-2 butterflies of elements half a transform apart,
// then the bit-reversal permutation, which brings each butterfly's pair side by side as a
// decimation-in-time first stage wants them. The scale of the transform is applied here.
void permuteWithRadix2(float* d, int m, const std::uint16_t* table, float scale) {
    const int n = 1 << m;
    const int half = n / 2;
    for (int p = 0; p < half; ++p) {
        const Cx a = load(d, p), b = load(d, p + half);
        store(d, p, scaled(add(a, b), scale));
        store(d, p + half, scaled(sub(a, b), scale));
    }
    for (int i = 0; i < n; ++i) {
        const int j = reverseIndex(i, m, table);
        if (i < j) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
    }
}

// Position of the j-th sub-transform inside a group of `radix`: the bit-reversal
// permutation leaves the sub-transforms of one group in bit-reversed order too.
template <int Radix>
constexpr int groupOrder(int j) {
    constexpr int kOrder4[4] = {0, 2, 1, 3};
    constexpr int kOrder8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return Radix == 2 ? j : Radix == 4 ? kOrder4[j] : kOrder8[j];
}

// One stage joining `radix` neighbouring transforms of `span` points into one of
// radix * span, over a block of `size` points; `top` is the size of the whole transform.
template <bool Inv, int Radix>
void radixStage(float* d, int size, int span, int top, const Twiddles& tw) {
    const int step = top / (Radix * span);
    // The twiddles depend on k only: each is read once and used by every group.
    for (int k = 0; k < span; ++k) {
        float c[Radix], s[Radix];
        for (int j = 1; j < Radix; ++j) tw.at(j * k * step, c[j], s[j]);
        for (int base = 0; base < size; base += Radix * span) {
            Cx x[Radix];
            x[0] = load(d, base + k);
            for (int j = 1; j < Radix; ++j) {
                x[j] = load(d, base + groupOrder<Radix>(j) * span + k);
                if (k != 0) x[j] = rotate<Inv>(x[j], c[j], s[j]);
            }
            if constexpr (Radix == 2) {
                const Cx a = x[0];
                x[0] = add(a, x[1]);
                x[1] = sub(a, x[1]);
            } else if constexpr (Radix == 4) {
                dft4<Inv>(x[0], x[1], x[2], x[3]);
            } else {
                dft8<Inv>(x);
            }
            for (int j = 0; j < Radix; ++j) store(d, base + j * span + k, x[j]);
        }
    }
}

// The stages after the first pass over a block of 2^mBlock points, whose pairs already
// hold 2-point transforms: one radix-2 or radix-4 stage where needed so that the rest
// are radix-8 stages.
template <bool Inv>
void stages(float* d, int mBlock, int top, const Twiddles& tw) {
    const int size = 1 << mBlock;
    if (size > kIterativeLimit) {
        const int sub = size / 8;
        for (int b = 0; b < 8; ++b) stages<Inv>(d + 2 * b * sub, mBlock - 3, top, tw);
        radixStage<Inv, 8>(d, size, sub, top, tw);
        return;
    }
    int span = 2;
    if ((mBlock - 1) % 3 == 1) {
        radixStage<Inv, 2>(d, size, span, top, tw);
        span *= 2;
    } else if ((mBlock - 1) % 3 == 2) {
        radixStage<Inv, 4>(d, size, span, top, tw);
        span *= 4;
    }
    for (; span < size; span *= 8) radixStage<Inv, 8>(d, size, span, top, tw);
}

// One complex transform of 2^m points; the table belongs to a transform of
// 2^m * tableStride points.
template <bool Inv>
void complexOne(float* d, int m, const float* cosTable, int tableStride,
                const std::uint16_t* bitReverse, float scale) {
    if (m <= 0) return;
    if (m <= 3) {
        smallComplex<Inv>(d, m, scale);
        return;
    }
    const int n = 1 << m;
    const Twiddles tw{cosTable, n * tableStride / 4, tableStride};
    permuteWithRadix2(d, m, bitReverse, scale);
    stages<Inv>(d, m, n, tw);
}

// Real transforms of up to 16 points, evaluated directly from the definition.
void smallRealForward(float* d, int m, const float* cosTable) {
    const int n = 1 << m;
    float x[16];
    for (int i = 0; i < n; ++i) x[i] = d[i];
    if (m == 1) {
        d[0] = x[0] + x[1];
        d[1] = x[0] - x[1];
        return;
    }
    const Twiddles tw{cosTable, n / 4, 1};
    float nyquist = 0.0f;
    for (int i = 0; i < n; ++i) nyquist += (i & 1) ? -x[i] : x[i];
    for (int k = 0; k < n / 2; ++k) {
        float re = 0.0f, im = 0.0f;
        for (int i = 0; i < n; ++i) {
            float c, s;
            tw.at((i * k) % n, c, s);
            re += x[i] * c;
            im -= x[i] * s;
        }
        d[2 * k] = re;
        d[2 * k + 1] = k == 0 ? nyquist : im;
    }
}

void smallRealInverse(float* d, int m, const float* cosTable) {
    const int n = 1 << m;
    float spectrum[16];
    for (int i = 0; i < n; ++i) spectrum[i] = d[i];
    if (m == 1) {
        d[0] = 0.5f * (spectrum[0] + spectrum[1]);
        d[1] = 0.5f * (spectrum[0] - spectrum[1]);
        return;
    }
    const Twiddles tw{cosTable, n / 4, 1};
    const float scale = 1.0f / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        float sum = spectrum[0] + ((i & 1) ? -spectrum[1] : spectrum[1]);
        for (int k = 1; k < n / 2; ++k) {
            float c, s;
            tw.at((i * k) % n, c, s);
            sum += 2.0f * (spectrum[2 * k] * c - spectrum[2 * k + 1] * s);
        }
        d[i] = sum * scale;
    }
}

// Spectrum of 2^m real samples from the complex transform of their 2^(m-1) pairs, which
// the first pass scaled by one half; the split below undoes that half.
void realSplit(float* d, int m, const float* cosTable) {
    const int half = 1 << (m - 1);
    const Twiddles tw{cosTable, (1 << m) / 4, 1};
    const Cx z0 = load(d, 0);
    store(d, 0, {2.0f * (z0.re + z0.im), 2.0f * (z0.re - z0.im)});
    for (int k = 1; k <= half / 2; ++k) {
        const int j = half - k;
        const Cx zk = load(d, k), zj = load(d, j);
        const Cx even{zk.re + zj.re, zk.im - zj.im};
        const Cx odd{zk.im + zj.im, zj.re - zk.re};
        float c, s;
        tw.at(k, c, s);
        const Cx wo = rotate<false>(odd, c, s);
        store(d, k, add(even, wo));
        if (j != k) {
            const Cx diff = sub(even, wo);
            store(d, j, {diff.re, -diff.im});
        }
    }
}

// The reverse of realSplit: the spectrum of the pairs of samples from the packed spectrum.
void realJoin(float* d, int m, const float* cosTable) {
    const int half = 1 << (m - 1);
    const Twiddles tw{cosTable, (1 << m) / 4, 1};
    const Cx x0 = load(d, 0);
    store(d, 0, {0.5f * (x0.re + x0.im), 0.5f * (x0.re - x0.im)});
    for (int k = 1; k <= half / 2; ++k) {
        const int j = half - k;
        const Cx xk = load(d, k), xj = load(d, j);
        const Cx even{0.5f * (xk.re + xj.re), 0.5f * (xk.im - xj.im)};
        const Cx diff{0.5f * (xk.re - xj.re), 0.5f * (xk.im + xj.im)};
        float c, s;
        tw.at(k, c, s);
        const Cx odd = rotate<true>(diff, c, s);
        store(d, k, {even.re - odd.im, even.im + odd.re});
        if (j != k) store(d, j, {even.re + odd.im, odd.re - even.im});
    }
}

}  // namespace

void fftCosineTable(int m, float* table) {
    const int n = 1 << m;
    const int quarter = n / 4;
    table[0] = 1.0f;
    for (int i = 1; i < quarter; ++i)
        table[i] = static_cast<float>(std::cos(2.0L * 3.14159265358979323846264338327950288L *
                                               static_cast<long double>(i) / n));
    if (quarter > 0) table[quarter] = 0.0f;
}

void fftBitReverseTable(int m, std::uint16_t* table) {
    const int bits = m / 2 - 1;
    for (int i = 0; i < fftBitReverseTableSize(m); ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        table[i] = static_cast<std::uint16_t>(r);
    }
}

void fftComplexForward(float* data, int m, int count, const float* cosTable,
                       const std::uint16_t* bitReverse) {
    for (int t = 0; t < count; ++t)
        complexOne<false>(data + 2 * (t << m), m, cosTable, 1, bitReverse, 1.0f);
}

void fftComplexInverse(float* data, int m, int count, const float* cosTable,
                       const std::uint16_t* bitReverse) {
    const float scale = 1.0f / static_cast<float>(1 << m);
    for (int t = 0; t < count; ++t)
        complexOne<true>(data + 2 * (t << m), m, cosTable, 1, bitReverse, scale);
}

void fftRealForward(float* data, int m, int count, const float* cosTable,
                    const std::uint16_t* bitReverseHalf) {
    for (int t = 0; t < count; ++t) {
        float* d = data + (t << m);
        if (m <= 4) {
            smallRealForward(d, m, cosTable);
            continue;
        }
        complexOne<false>(d, m - 1, cosTable, 2, bitReverseHalf, 0.5f);
        realSplit(d, m, cosTable);
    }
}

void fftRealInverse(float* data, int m, int count, const float* cosTable,
                    const std::uint16_t* bitReverseHalf) {
    const float scale = 1.0f / static_cast<float>(1 << (m - 1));
    for (int t = 0; t < count; ++t) {
        float* d = data + (t << m);
        if (m <= 4) {
            smallRealInverse(d, m, cosTable);
            continue;
        }
        realJoin(d, m, cosTable);
        complexOne<true>(d, m - 1, cosTable, 2, bitReverseHalf, scale);
    }
}
