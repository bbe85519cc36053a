#include "dsp/StereoEffects.h"

void StereoEffects::process(float* left, float* right) {
    const float w = width.load(std::memory_order_relaxed);
    const float l = *left, r = *right;
    const float leftSide = l - r;
    const float rightSide = r - l;
    *left = leftSide * w + (1 - w) * l;
    *right = (1 - w) * r + w * rightSide;
}

void StereoEffects::setParameter(int id, double value) {
    if (id == 0) width.store(float(value), std::memory_order_relaxed);
}

double StereoEffects::getParameter(int id) const {
    return id == 0 ? width.load(std::memory_order_relaxed) : 0;
}
