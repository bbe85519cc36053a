/*
 * Packs a colour into 0x00BBGGRR: a share of 0.5 becomes 128, 1.2 becomes 255.
 */
#include "video/ColorFloat.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t packShare(double share) {
    return uint32_t(std::clamp(std::floor(share * 255 + 0.5), 0.0, 255.0));
}

}  // namespace

uint32_t ColorFloat::pack() const {
    return packShare(r) | packShare(g) << 8 | packShare(b) << 16;
}
