#pragma once
// The optimal polynomial interpolators for oversampled signals (z-form), reading a ring of
// frames at a fractional position: four points, fourth order (for 4x oversampling) for the
// echo's backwards play; six points, fifth order (8x) for the flanger and the tempo reader.
// Each keeps the coefficients of the last integer position, so reading near the same place
// again only evaluates the polynomial.
//
// Audio thread: read never allocates. Frame k of the six-point reader's ring is
// data[k * stride].
class FourPointInterpolator {
public:
    // Both channels of interleaved stereo frames (frame k's left at data[2k], its right at
    // data[2k + 1]) side by side, each channel's value as it would be alone. Indices wrap into
    // 0..count - 1.
    void read(const float* data, int count, double position, float* left, float* right);

private:
    // Left and right in the two lanes of one vector (SSE2 where there is one).
    using Lanes = double __attribute__((vector_size(16)));
    long long cachedPosition = -1;
    Lanes c[5] = {};
};

class SixPointInterpolator {
public:
    // A negative position gives 0; indices wrap into 0..count - 1.
    float read(const float* data, int stride, int count, double position);
    // first.read(firstData, 1, count, firstAt) and second.read(secondData, 1, count,
    // secondAt), the same values to the last bit, with the two readers' new coefficients
    // worked out side by side in the two lanes of one vector.
    static void readPair(SixPointInterpolator& first, const float* firstData, double firstAt,
                         SixPointInterpolator& second, const float* secondData, double secondAt,
                         int count, float* firstOut, float* secondOut);

    // Reads without the kept coefficients: out[k] = the curve through the six frames around
    // positions[k] of a ring of count frames (frame j at data[j]), the value read gives where
    // it has not read before; a position outside 0..9e15 gives 0. The reads are worked out
    // side by side, each to the same bits as alone.
    static void readEach(const float* data, int count, const double* positions, float* out, int n);

private:
    long long cachedPosition = -1;
    double c[6] = {};
};
