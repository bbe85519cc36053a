#include "audio_io/timecode/SpectralPeakInterpolator.h"

namespace {

// The two one-sided estimates g (from the lower neighbour) and h (from the upper one),
// and l, the one the mixed and quadratic corrections lean on: h when both are positive.
struct Sides {
    double g;
    double h;
    double l;
};

Sides sides(const SpectralPeakInterpolator& self, double aRe, double aIm, double pRe, double pIm,
            double uRe, double uIm) {
    double alpha1, alpha2, unused;
    self.divide(pRe, pIm, aRe, aIm, &alpha1, &unused);
    self.divide(uRe, uIm, aRe, aIm, &alpha2, &unused);
    const double g = alpha1 / (1.0 - alpha1);
    const double h = -alpha2 / (1.0 - alpha2);
    return {g, h, (g > 0.0 && h > 0.0) ? h : g};
}

// (3m + 2) / (3m^2 + 6m + 1) with m = l^2.
double correction(double l) {
    const double m = l * l;
    return (3.0 * m + 2.0) / (3.0 * m * m + 6.0 * m + 1.0);
}

}  // namespace

void SpectralPeakInterpolator::estimateMixed(double aRe, double aIm, double pRe, double pIm,
                                             double uRe, double uIm, double* delta) const {
    const Sides s = sides(*this, aRe, aIm, pRe, pIm, uRe, uIm);
    *delta = correction(s.l) * s.l * (s.h - s.g) + (s.g + s.h) / 2.0;
}

void SpectralPeakInterpolator::estimateMean(double aRe, double aIm, double pRe, double pIm,
                                            double uRe, double uIm, double* delta) const {
    const Sides s = sides(*this, aRe, aIm, pRe, pIm, uRe, uIm);
    *delta = (s.g + s.h) / 2.0;
}

void SpectralPeakInterpolator::estimateQuadratic(double aRe, double aIm, double pRe, double pIm,
                                                 double uRe, double uIm, double* delta) const {
    const Sides s = sides(*this, aRe, aIm, pRe, pIm, uRe, uIm);
    *delta = (correction(s.l) * (s.h * s.h - s.g * s.g) + (s.g + s.h)) / 2.0;
}

void SpectralPeakInterpolator::divide(double xRe, double xIm, double yRe, double yIm, double* re,
                                      double* im) const {
    const double d = yRe * yRe + yIm * yIm;
    *re = (xRe * yRe + xIm * yIm) / d;
    *im = (xIm * yRe - xRe * yIm) / d;
}
