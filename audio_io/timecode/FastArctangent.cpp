#include "audio_io/timecode/FastArctangent.h"

#include <cmath>

#include "common/Lock.h"

namespace {

// atan(a) ~ a * (c1 a^2 + c0) / (c2 a^2 + 1) for 0 <= a <= tan(pi/12).
constexpr double kC0 = 0.999999020228907;
constexpr double kC1 = 0.257977658811405;
constexpr double kC2 = 0.59120450521312;

// Plain values, not atomics: the first instance is made before any evaluation runs.
int gInstances = 0;
struct Constants {
    double sixthPi;
    double tanSixthPi;
    double twelfthPi;  // kept with the others; the evaluation reduces by pi/6 only
    double tanTwelfthPi;
    double halfPi;
};
Constants gConstants{};

}  // namespace

FastArctangent::FastArctangent() {
    assertNotAudioThread("FastArctangent construction");
    if (gInstances++ > 0) return;
    // The constants stay for the life of the process once made.
    gConstants.sixthPi = 0.5235987755982988;
    gConstants.tanSixthPi = std::tan(gConstants.sixthPi);
    gConstants.twelfthPi = 0.2617993877991492;
    gConstants.tanTwelfthPi = std::tan(gConstants.twelfthPi);
    gConstants.halfPi = 1.570796326794895;
}

FastArctangent::~FastArctangent() {
    assertNotAudioThread("FastArctangent destruction");
    if (--gInstances < 0) gInstances = 0;
}

double FastArctangent::atan(double x) const {
    const Constants& k = gConstants;
    double a = std::fabs(x);
    const bool inverted = a > 1.0;
    if (inverted) a = 1.0 / a;
    const bool reduced = a > k.tanTwelfthPi;
    if (reduced) a = (a - k.tanSixthPi) / (a * k.tanSixthPi + 1.0);
    const double a2 = a * a;
    double e = a * (a2 * kC1 + kC0) / (a2 * kC2 + 1.0);
    if (reduced) e += k.sixthPi;
    if (inverted) e = k.halfPi - e;
    return x < 0.0 ? -e : e;
}
