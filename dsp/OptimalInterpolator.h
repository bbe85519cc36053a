#pragma once
// The optimal polynomial interpolators for oversampled signals (z-form), reading a ring of
// frames at a fractional position: four points, fourth order (for 4x oversampling) for the
// echo's backwards play; six points, fifth order (8x) for the flanger and the tempo reader.
// Each keeps the coefficients of the last integer position, so reading near the same place
// again only evaluates the polynomial.
//
// Audio thread: read never allocates. Frame k of the ring is data[k * stride].
class FourPointInterpolator {
public:
    // Indices wrap into 0..count - 1.
    float read(const float* data, int stride, int count, double position);

private:
    long long cachedPosition = -1;
    double c[5] = {};
};

class SixPointInterpolator {
public:
    // A negative position gives 0; indices wrap into 0..count - 1.
    float read(const float* data, int stride, int count, double position);

private:
    long long cachedPosition = -1;
    double c[6] = {};
};
