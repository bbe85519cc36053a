// Resampling: the box, bilinear, Spline36 and Lanczos-8 filters as this program draws them
// (no centring, unnormalised weights, truncated sums), film strips and two-stage reductions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "PictureTestUtil.h"

using namespace pictest;

namespace {

std::unique_ptr<Picture> ramp(int w, int h, PictureAlpha state = PictureAlpha::opaque) {
    auto p = std::make_unique<Picture>(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p->row(y) + x * 4;
            q[0] = uint8_t(x * 255 / std::max(w - 1, 1));
            q[1] = uint8_t(y * 255 / std::max(h - 1, 1));
            q[2] = uint8_t((x * 7 + y * 13) % 256);
            q[3] = uint8_t(x % 2 ? 255 : 0);
        }
    }
    p->alphaState = state;
    return p;
}

std::vector<int> blues(const Picture& p) {
    std::vector<int> b;
    for (int x = 0; x < p.width; ++x) b.push_back(pixel(p, x, 0)[0]);
    return b;
}

bool samePixels(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels, b.pixels, size_t(a.width) * a.height * 4) == 0;
}

// The kernels written out again in double precision, as independent arithmetic.
double s36(double d) {
    if (d <= 1) return ((13.0 / 11 * d - 453.0 / 209) * d - 3.0 / 209) * d + 1;
    if (d <= 2) {
        const double e = d - 1;
        return ((270.0 / 209 - 6.0 / 11 * e) * e - 156.0 / 209) * e;
    }
    const double e = d - 2;
    return ((1.0 / 11 * e - 45.0 / 209) * e + 26.0 / 209) * e;
}
double l8(double d) {
    auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
    return d < 8 ? sinc(d) * sinc(d / 8) : 0;
}

}  // namespace

TEST(PictureScaling, KeepAspectFitsInsideTheBox) {
    const struct {
        int sw, sh, w, h, wantW, wantH;
    } cases[] = {
        {400, 200, 100, 100, 100, 50},
        {200, 400, 100, 100, 50, 100},
        {300, 300, 100, 50, 50, 50},
        {3, 1, 100, 100, 100, 33},  // truncated
    };
    for (const auto& c : cases) {
        for (int filter = 0; filter <= 3; ++filter) {
            Picture p(c.sw, c.sh);
            auto r = p.scaledCopy(c.w, c.h, filter, true);
            EXPECT_EQ(r->width, c.wantW) << c.sw << "x" << c.sh << " filter " << filter;
            EXPECT_EQ(r->height, c.wantH) << c.sw << "x" << c.sh << " filter " << filter;
        }
    }
    auto none = Picture().scaledCopy(10, 10, kScaleSpline36, true);
    EXPECT_EQ(none->width, 10);
}

TEST(PictureScaling, BoxAveragesWholeBlocksWithRounding) {
    Picture p(4, 4);
    const int blue[2][2] = {{1, 2}, {3, 4}};
    p.fillRectAlpha(0, 0, 4, 4, 0, 77);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            p.row(y)[x * 4] = uint8_t(blue[y % 2][x % 2] + (x / 2) * 100 + (y / 2) * 50);
    auto r = p.scaledCopy(2, 2, kScaleBox, false);
    // (1 + 2 + 3 + 4 + 2) / 4 = 3, plus each block's offset; an opaque source writes alpha 0.
    EXPECT_EQ(pixel(*r, 0, 0), (std::array<int, 4>{3, 0, 0, 0}));
    EXPECT_EQ(pixel(*r, 1, 0)[0], 103);
    EXPECT_EQ(pixel(*r, 0, 1)[0], 53);
    EXPECT_EQ(pixel(*r, 1, 1)[0], 153);

    // Any other state averages the alpha bytes too and keeps the state, a key included.
    p.alphaState = PictureAlpha::colourKey;
    p.row(0)[3] = 0;  // one of four alpha bytes: (0 + 77 * 3 + 2) / 4 = 58
    r = p.scaledCopy(2, 2, kScaleBox, false);
    EXPECT_EQ(pixel(*r, 0, 0)[3], 58);
    EXPECT_EQ(pixel(*r, 1, 1)[3], 77);
    EXPECT_EQ(r->alphaState, PictureAlpha::colourKey);

    // Not a whole factor: 5 -> 2 averages blocks of 2, the last column is not read.
    Picture q(5, 1);
    for (int x = 0; x < 5; ++x) q.row(0)[x * 4] = uint8_t(10 * x + 10);
    r = q.scaledCopy(2, 1, kScaleBox, false);
    EXPECT_EQ(pixel(*r, 0, 0)[0], 15);  // (10 + 20 + 1) / 2
    EXPECT_EQ(pixel(*r, 1, 0)[0], 35);
    // Enlarging with the box (a block of 0) interpolates instead.
    auto big = q.scaledCopy(10, 3, kScaleBox, false);
    auto bilinear = q.scaledCopy(10, 3, kScaleBilinear, false);
    EXPECT_TRUE(samePixels(*big, *bilinear));
}

TEST(PictureScaling, BilinearSamplesWithoutCentring) {
    Picture p(2, 1);
    p.row(0)[0] = 0;
    p.row(0)[4] = 100;
    auto r = p.scaledCopy(4, 1, kScaleBilinear, false);
    // Samples at x = 0, 0.5, 1, 1.5; the tap right of the last pixel is the edge pixel.
    EXPECT_EQ(blues(*r), (std::vector<int>{0, 50, 100, 100}));
    for (int w : {3, 7, 50}) {
        auto src = ramp(17, 9);
        auto out = src->scaledCopy(w, 5, kScaleBilinear, false);
        EXPECT_EQ(pixel(*out, 0, 0), pixel(*src, 0, 0)) << w;
    }
}

TEST(PictureScaling, Spline36AndLanczos8FollowTheirKernels) {
    // One row, so the vertical taps all clamp to it and their weights sum to 1; the
    // horizontal sums are worked out here in double precision and truncated.
    const int blue[9] = {0, 200, 30, 255, 90, 10, 160, 250, 40};
    Picture p(9, 1);
    for (int x = 0; x < 9; ++x) p.row(0)[x * 4] = uint8_t(blue[x]);
    for (int filter : {kScaleSpline36, kScaleLanczos8}) {
        for (int w : {4, 6, 13}) {
            auto r = p.scaledCopy(w, 1, filter, false);
            for (int j = 0; j < w; ++j) {
                const double x = j * (9.0 / w);
                const int x0 = int(std::floor(x));
                const int reach = filter == kScaleSpline36 ? 3 : 8;
                double sum = 0;
                for (int k = x0 - reach + (filter == kScaleSpline36 ? 1 : 0); k <= x0 + reach;
                     ++k) {
                    const double d = std::fabs(k - x);
                    sum += (filter == kScaleSpline36 ? s36(d) : l8(d)) * blue[std::clamp(k, 0, 8)];
                }
                const int want = int(std::clamp(sum, 0.0, 255.0));
                EXPECT_NEAR(pixel(*r, j, 0)[0], want, 1)
                    << "filter " << filter << " width " << w << " at " << j;
            }
        }
    }
    EXPECT_FLOAT_EQ(lanczos8Weight(0), 1.0f);
    EXPECT_FLOAT_EQ(lanczos8Weight(8), 0.0f);
    EXPECT_NEAR(lanczos8Weight(2.5f), l8(2.5), 1e-6);
    EXPECT_NEAR(spline36Weight(0.25f), s36(0.25), 1e-6);
    EXPECT_NEAR(spline36Weight(1.5f), s36(1.5), 1e-6);
    EXPECT_NEAR(spline36Weight(2.75f), s36(2.75), 1e-6);
}

TEST(PictureScaling, FiltersOnOneColourComeCloseButTruncate) {
    for (int filter : {kScaleSpline36, kScaleLanczos8}) {
        int differing = 0;
        for (const auto& size :
             {std::pair{17, 13}, std::pair{7, 5}, std::pair{45, 31}, std::pair{64, 41}}) {
            Picture p(30, 20);
            p.fillRect(0, 0, 30, 20, 0x00C86432);  // blue 200, green 100, red 50
            auto r = p.scaledCopy(size.first, size.second, filter, false);
            for (int y = 0; y < r->height; ++y) {
                for (int x = 0; x < r->width; ++x) {
                    const auto q = pixel(*r, x, y);
                    EXPECT_NEAR(q[0], 200, 12);
                    EXPECT_NEAR(q[1], 100, 6);
                    EXPECT_NEAR(q[2], 50, 3);
                    EXPECT_EQ(q[3], 0) << "an opaque result keeps the alpha bytes it was made with";
                    differing += q[0] != 200 || q[1] != 100 || q[2] != 50;
                }
            }
        }
        // Spline36's weights sum to a hair under 1 in single precision, so truncation shows;
        // Lanczos-8's sums stay at or a hair over 1 at these sizes.
        if (filter == kScaleSpline36) {
            EXPECT_GT(differing, 0) << "weights are not normalised, sums are truncated";
        }
    }
}

TEST(PictureScaling, AlphaStatesThroughTheFilters) {
    for (int filter : {kScaleBilinear, kScaleSpline36, kScaleLanczos8}) {
        auto key = ramp(20, 10, PictureAlpha::colourKey);
        auto r = key->scaledCopy(15, 7, filter, false);
        EXPECT_EQ(r->alphaState, PictureAlpha::straight) << filter;
        EXPECT_EQ(key->alphaState, PictureAlpha::colourKey) << "the source is not changed";
        bool between = false;
        for (int i = 3; i < r->width * r->height * 4; i += 4)
            between |= r->pixels[i] > 0 && r->pixels[i] < 255;
        EXPECT_TRUE(between) << "filtered alpha has values between 0 and 255";
        auto pre = ramp(20, 10, PictureAlpha::premultiplied);
        EXPECT_EQ(pre->scaledCopy(15, 7, filter, false)->alphaState, PictureAlpha::premultiplied);
    }
    auto key = ramp(20, 10, PictureAlpha::colourKey);
    EXPECT_EQ(key->scaledCopy(10, 5, kScaleBox, false)->alphaState, PictureAlpha::colourKey);
    // An unknown filter writes zeros.
    auto p = ramp(8, 8, PictureAlpha::straight);
    Picture out(4, 4);
    out.fillRect(0, 0, 4, 4, 0xFFFFFF);
    scaleFiltered(*p, out, 7);
    for (int i = 0; i < 4 * 4 * 4; ++i) ASSERT_EQ(out.pixels[i], 0) << i;
}

TEST(PictureScaling, StrongReductionsGoThroughTheBoxFirst) {
    auto src = ramp(1000, 800);
    // 1000 -> 300: the box to 333 x 266 (factor 3), then the filter.
    auto twoStage = src->scaled(300, 240, kScaleSpline36);
    auto viaBox = src->scaledCopy(333, 266, kScaleBox, false);
    auto expected = viaBox->scaledCopy(300, 240, kScaleSpline36, false);
    EXPECT_TRUE(samePixels(*twoStage, *expected));
    // 1000 x 800 -> 250 x 200 is factor 4 exactly: the box alone.
    EXPECT_TRUE(samePixels(*src->scaled(250, 200, kScaleSpline36),
                           *src->scaledCopy(250, 200, kScaleBox, false)));
    // Half the width: filtered in one step.
    EXPECT_TRUE(samePixels(*src->scaled(500, 100, kScaleLanczos8),
                           *src->scaledCopy(500, 100, kScaleLanczos8, false)));
    // Only the width decides.
    EXPECT_TRUE(samePixels(*src->scaled(600, 10, kScaleBilinear),
                           *src->scaledCopy(600, 10, kScaleBilinear, false)));
}

TEST(PictureScaling, FilmStripsScaleFrameByFrame) {
    // Four frames of 20 x 10 side by side, each one colour.
    const uint32_t colours[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF};
    for (PictureAlpha state : {PictureAlpha::opaque, PictureAlpha::premultiplied}) {
        Picture strip(80, 10);
        for (int i = 0; i < 4; ++i) strip.fillRectAlpha(i * 20, 0, i * 20 + 20, 10, colours[i], 0);
        strip.frameColumns = 4;
        strip.alphaState = state;
        // 20 -> 12 pixels a frame: a step of 5/3, so the taps fall between pixels.
        auto r = strip.scaled(48, 5, kScaleLanczos8);
        ASSERT_EQ(r->width, 48);
        EXPECT_EQ(r->alphaState, state);
        EXPECT_EQ(strip.alphaState, state) << "the source state is restored";
        for (int i = 0; i < 4; ++i) {
            const std::array<int, 3> want{int(colours[i] >> 16 & 0xFF), int(colours[i] >> 8 & 0xFF),
                                          int(colours[i] & 0xFF)};
            for (int y = 0; y < 5; ++y) {
                for (int x = i * 12; x < i * 12 + 12; ++x) {
                    const auto q = pixel(*r, x, y);
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(q[c], want[c], 3) << "frame " << i << " at " << x << "," << y;
                }
            }
        }
        // Unframed, the same filter carries colour across the frame edges.
        strip.frameColumns = 1;
        auto whole = strip.scaled(48, 5, kScaleLanczos8);
        int bled = 0;
        for (int x = 0; x < 48; ++x) {
            const auto q = pixel(*whole, x, 2);
            const uint32_t c = colours[x / 12];
            bled += std::abs(q[0] - int(c >> 16 & 0xFF)) > 3 ||
                    std::abs(q[1] - int(c >> 8 & 0xFF)) > 3 || std::abs(q[2] - int(c & 0xFF)) > 3;
        }
        EXPECT_GT(bled, 0) << "unframed, frames take colour from their neighbours";
    }
    // A premultiplied strip whose frames do not cover the result is transparent there.
    Picture odd(9, 2);
    odd.frameColumns = 2;
    odd.alphaState = PictureAlpha::premultiplied;
    auto r = odd.scaled(5, 2, kScaleBilinear);
    EXPECT_EQ(pixel(*r, 4, 0), (std::array<int, 4>{0, 0, 0, 255}));
    // More frames than pixels: frames of 1 x 1, no fault.
    Picture tiny(3, 3);
    tiny.frameColumns = 10;
    tiny.frameRows = 10;
    EXPECT_TRUE(tiny.scaled(5, 5, kScaleSpline36)->hasPixels());
}
