// Estimates the fractional position of a spectral peak from three neighbouring complex
// bins: the centre bin A = (aRe, aIm), its lower neighbour P and its upper neighbour U.
// Each estimator writes the peak's offset from the centre bin in bins (negative towards
// the lower neighbour). No checks: a zero centre bin, or a neighbour ratio of exactly 1,
// gives an infinite or undefined estimate that the caller must avoid. Stateless.
#pragma once

class SpectralPeakInterpolator {
public:
    void estimateMixed(double aRe, double aIm, double pRe, double pIm, double uRe, double uIm,
                       double* delta) const;
    void estimateMean(double aRe, double aIm, double pRe, double pIm, double uRe, double uIm,
                      double* delta) const;
    void estimateQuadratic(double aRe, double aIm, double pRe, double pIm, double uRe, double uIm,
                           double* delta) const;
    // The complex quotient x / y.
    void divide(double xRe, double xIm, double yRe, double yIm, double* re, double* im) const;
};
