// An arctangent by range reduction and a rational approximation, accurate to 4e-8 rad,
// with no transcendental call per evaluation. The reduction constants are process-wide,
// computed by the first instance; instances are made on the UI thread before any block
// is decoded, after which atan may run on the audio thread.
#pragma once

class FastArctangent {
public:
    FastArctangent();
    ~FastArctangent();
    FastArctangent(const FastArctangent&) = delete;
    FastArctangent& operator=(const FastArctangent&) = delete;

    // In (-pi/2, pi/2).
    double atan(double x) const;
};
