#pragma once
// Golden-image comparison of the pixel tests: each back end's picture must match the
// golden one (made once with the reference rasteriser and looked at) within a small
// tolerance; on a mismatch the actual picture is written beside the golden one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/gfx/PngFile.h"

namespace golden {

struct Difference {
    int maxChannel = 0;
    int pixelsOver = 0;  // pixels whose largest channel difference exceeds 8
    double mean = 0;     // mean absolute channel difference
};

inline Difference compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Difference d;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24;
             shift += 8) {  // colour only: alpha of a target is not shown
            const int diff = std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                      static_cast<int>((b[i] >> shift) & 0xFF));
            worst = std::max(worst, diff);
            sum += diff;
        }
        d.maxChannel = std::max(d.maxChannel, worst);
        if (worst > 8) ++d.pixelsOver;
    }
    d.mean = sum / (a.size() * 3.0);
    return d;
}

// With CVN_WRITE_GOLDEN set, the reference back end writes the golden image instead.
inline void check(const std::vector<uint32_t>& actual, int width, int height,
                  const std::string& goldenPath, const std::string& backEnd) {
    if (std::getenv("CVN_WRITE_GOLDEN") && backEnd == "reference") {
        ASSERT_TRUE(pngfile::write(goldenPath, actual, width, height));
        GTEST_SKIP() << "golden image written: look at it before keeping it";
    }
    std::vector<uint32_t> expected;
    int w = 0, h = 0;
    ASSERT_TRUE(pngfile::read(goldenPath, expected, w, h)) << goldenPath;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    ASSERT_EQ(actual.size(), expected.size());
    const Difference d = compare(actual, expected);
    // Anti-aliased edges and filtered texels may round differently on hardware; the
    // shapes, colours and blending must not.
    const bool ok = d.pixelsOver <= static_cast<int>(expected.size() / 200) && d.mean < 1.0;
    if (!ok) {
        const std::string out =
            goldenPath.substr(0, goldenPath.size() - 4) + "." + backEnd + ".actual.png";
        pngfile::write(out, actual, width, height);
        ADD_FAILURE() << backEnd << ": " << d.pixelsOver << " pixels differ by more than 8, mean "
                      << d.mean << ", worst " << d.maxChannel << "; actual written to " << out;
    }
}

}  // namespace golden
