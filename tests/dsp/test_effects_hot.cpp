// Every frame effect over sox-made pink noise at +18 dB (far past full scale), with settings
// that push each one: the sanitizers of the test build watch every index and conversion, and
// the output must stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/AdvancedEcho.h"
#include "dsp/BitCrusher.h"
#include "dsp/Flanger.h"
#include "dsp/Gapper.h"
#include "dsp/Reverb.h"
#include "dsp/StereoEffects.h"
#include "dsp/tempoControl.h"
#include "tests/dsp/SoxTools.h"

namespace {

using namespace dsptest;
constexpr int kRate = 44100;

struct Effect {
    std::string name;
    // Makes the effect and returns its frame step; `frame` lets it change settings as it runs.
    std::function<std::function<void(float*, float*, int frame)>()> make;
};

template <typename T>
std::shared_ptr<T> share(T* p) {
    return std::shared_ptr<T>(p);
}

TEST(EffectsOnHotNoise, EveryEffectStaysFiniteAndInBounds) {
    testsupport::TempDir dir;
    // sox clips its float output at full scale, so the +18 dB (x 8) is ours; the right channel
    // is the same noise half a second later.
    std::vector<float> left =
        toSixteenBitScale(soxSynth(dir, "pink.f32", kRate, 2, "pinknoise", 0.9));
    ASSERT_EQ(left.size(), size_t(kRate * 2));
    for (float& s : left) s *= 8;
    std::vector<float> right(left.begin() + kRate / 2, left.end());
    left.resize(right.size());
    float hottest = 0;
    for (float s : left) hottest = std::max(hottest, std::fabs(s));
    ASSERT_GT(hottest, 100000);

    const std::vector<Effect> effects = {
        {"echo",
         [] {
             auto e = share(new AdvancedEcho(kRate));
             e->setParameter(2, 0.999);
             e->setParameter(3, 0);
             e->setParameter(1, 3000);
             e->setParameter(5, 400);
             e->setParameter(4, 3000);
             e->setParameter(9, 1);
             return [e](float* l, float* r, int f) {
                 if (f == 20000) e->setParameter(0, -2.5);
                 if (f == 30000) e->setParameter(6, 1);
                 if (f == 40000) e->setParameter(1, 500);
                 if (f == 50000) e->setParameter(7, -1e10);
                 e->process(l, r);
             };
         }},
        {"flanger",
         [] {
             auto e = share(new Flanger(kRate));
             e->setParameter(1, 1);
             e->setParameter(5, 1);
             e->setParameter(7, 1);
             e->setParameter(6, 500);
             e->setParameter(3, 1);
             return [e](float* l, float* r, int f) {
                 if (f == 30000) e->setParameter(4, 2e9);
                 e->process(l, r);
             };
         }},
        {"gate",
         [] {
             auto e = share(new Gapper);
             e->setParameter(1, 1);
             e->setParameter(0, 2e10);
             return [e](float* l, float* r, int f) {
                 if (f == 1000) e->setParameter(0, 333);
                 if (f == 2000) e->setParameter(4, -7e9);
                 if (f == 30000) e->setParameter(3, 1);
                 if (f == 40000) e->setParameter(2, -50);
                 e->process(l, r);
             };
         }},
        {"bit crusher",
         [] {
             auto e = share(new BitCrusher);
             e->setParameter(0, 3);
             e->setParameter(1, 7.3);
             e->setParameter(2, 8);
             return [e](float* l, float* r, int f) {
                 if (f == 30000) e->setParameter(1, 1e12);
                 if (f == 40000) e->setParameter(1, 0.4);
                 e->process(l, r);
             };
         }},
        {"stereo",
         [] {
             auto e = share(new StereoEffects);
             e->setParameter(0, 1);
             return [e](float* l, float* r, int) { e->process(l, r); };
         }},
        {"reverb",
         [] {
             auto e = share(new Reverb(kRate));
             e->setParameter(1, 1);
             e->setParameter(2, 1);
             e->setParameter(3, 0);
             return [e](float* l, float* r, int f) {
                 if (f % 9000 == 100) e->setParameter(0, (f / 9000) % 3 * 0.7);
                 if (f == 20000) e->setParameter(5, 1);
                 e->process(l, r);
             };
         }},
        {"tempo reader, six points at 1.5",
         [] {
             auto e = share(new tempoControl(kRate, 1.5, true));
             return [e](float* l, float* r, int) { e->process(l, r); };
         }},
        {"tempo reader at 0.7",
         [] {
             auto e = share(new tempoControl(kRate, 0.7));
             return [e](float* l, float* r, int) { e->process(l, r); };
         }},
    };
    for (const Effect& effect : effects) {
        SCOPED_TRACE(effect.name);
        auto step = effect.make();
        for (size_t i = 0; i < left.size(); ++i) {
            float l = left[i], r = right[i];
            step(&l, &r, int(i));
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
            // The loudest any of them can make this material: the reverb's wet clamp plus the
            // dry input, the flanger's dry and wet paths with feedback.
            ASSERT_LT(std::fabs(l), 1e6f) << i;
            ASSERT_LT(std::fabs(r), 1e6f) << i;
        }
    }
}

}  // namespace
