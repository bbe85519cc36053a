// Resampling a picture into a new one: a box average for whole-factor reductions, bilinear,
// Spline36 and Lanczos-8. The filters sample without half-pixel centring (output pixel 0
// lies on source pixel 0), their weights are not normalised and their sums are truncated,
// in single precision: skins were drawn against exactly these results.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "video/Picture.h"

namespace {

// Taps that fall outside the picture repeat its border pixel. The size must be at least 1: with 0
// the result could be -1.
int clampIndex(int i, int size) {
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

struct FilterShape {
    int first;  // offset of the first tap from floor(x)
    int taps;
};

// Spline36 reaches from -2 to 3 around floor(x), Lanczos from -8 to 8. An unknown filter gets the
// Lanczos shape too, but scaleFiltered returns before using it.
FilterShape shapeOf(int filter) {
    switch (filter) {
        case kScaleBilinear:
            return {0, 2};
        case kScaleSpline36:
            return {-2, 6};
        default:
            return {-8, 17};
    }
}

// The distance d is absolute. The two bilinear taps lie at fx and 1 - fx, so 1 - d gives them 1 -
// fx and fx, never a negative weight.
float weightOf(int filter, float d) {
    switch (filter) {
        case kScaleBilinear:
            return 1.0f - d;
        case kScaleSpline36:
            return spline36Weight(d);
        default:
            return lanczos8Weight(d);
    }
}

}  // namespace

float spline36Weight(float d) {
    constexpr float a1 = 13.0f / 11.0f, b1 = 453.0f / 209.0f, c1 = 3.0f / 209.0f;
    constexpr float a2 = 270.0f / 209.0f, b2 = 6.0f / 11.0f, c2 = 156.0f / 209.0f;
    constexpr float a3 = 1.0f / 11.0f, b3 = 45.0f / 209.0f, c3 = 26.0f / 209.0f;
    if (d <= 1.0f) return ((a1 * d - b1) * d - c1) * d + 1.0f;
    if (d <= 2.0f) {
        // Each outer piece is written in the distance from its inner end, where the weight is 0,
        // so the pieces join without a jump.
        const float e = d - 1.0f;
        return ((a2 - b2 * e) * e - c2) * e;
    }
    const float e = d - 2.0f;
    return ((a3 * e - b3) * e + c3) * e;
}

float lanczos8Weight(float d) {
    constexpr float kPi = 3.14159265358979f;
    // The tap at offset -8 lies at 8 + fx, so this cut-off gives it weight 0.
    if (d >= 8.0f) return 0.0f;
    // Distance 0 occurs whenever an output pixel lands exactly on a source pixel; without the test
    // it would divide 0 by 0.
    auto sinc = [](float t) { return t == 0.0f ? 1.0f : std::sin(kPi * t) / (kPi * t); };
    return sinc(d) * sinc(d / 8.0f);
}

// Averages blocks of bw by bh source pixels, counted from the top left. The division drops the
// remainder: 10 columns into 3 make blocks of 3, and the last source column is not read.
void scaleBox(const Picture& source, Picture& result) {
    if (!source.hasPixels() || !result.hasPixels()) return;
    const int bw = source.width / result.width, bh = source.height / result.height;
    if (bw < 1 || bh < 1) {
        // Enlarging: a block of 0 pixels has no mean, so the picture is interpolated.
        scaleFiltered(source, result, kScaleBilinear);
        return;
    }
    const unsigned n = unsigned(bw) * unsigned(bh);
    // The fourth byte of an opaque picture carries no alpha, so it is left out of the mean and
    // written as 0 below.
    const int channels = source.alphaState == PictureAlpha::opaque ? 3 : 4;
    for (int r = 0; r < result.height; ++r) {
        uint8_t* out = result.row(r);
        for (int c = 0; c < result.width; ++c, out += 4) {
            unsigned sum[4] = {0, 0, 0, 0};
            for (int y = r * bh; y < r * bh + bh; ++y) {
                const uint8_t* s = source.row(y) + size_t(c) * bw * 4;
                for (int x = 0; x < bw; ++x, s += 4)
                    for (int k = 0; k < channels; ++k) sum[k] += s[k];
            }
            // Adding n / 2 rounds to nearest: a 2 by 2 block with sum 10 gives (10 + 2) / 4 = 3,
            // where plain division would give 2.
            for (int k = 0; k < channels; ++k) out[k] = uint8_t((sum[k] + n / 2) / n);
            if (channels == 3) out[3] = 0;
        }
    }
    result.alphaState = source.alphaState;
}

void scaleFiltered(const Picture& source, Picture& result, int filter) {
    if (filter == kScaleBox) {
        scaleBox(source, result);
        return;
    }
    // Set before the pixel check, so the result takes over the state even when there is nothing to
    // scale.
    result.alphaState = source.alphaState;
    if (!source.hasPixels() || !result.hasPixels()) return;
    const bool known =
        filter == kScaleBilinear || filter == kScaleSpline36 || filter == kScaleLanczos8;
    const int channels = source.alphaState == PictureAlpha::opaque ? 3 : 4;
    const FilterShape shape = shapeOf(filter);
    // Source pixels per result pixel: 10 columns into 4 give 2.5, so the samples lie at 0, 2.5, 5
    // and 7.5. The tap count does not grow with the step, so a strong reduction skips source
    // pixels; scaled runs the box first for that reason.
    const double stepX = double(source.width) / result.width;
    const double stepY = double(source.height) / result.height;
    const size_t taps = size_t(shape.taps);
    // The horizontal weights and columns are the same on every row: worked out once.
    std::vector<float> wx(known ? size_t(result.width) * taps : 0);
    std::vector<int> cols(wx.size());
    double x = 0;
    for (int j = 0; j < result.width && known; ++j, x += stepX) {
        const int x0 = int(std::floor(x));
        const float fx = float(x - x0);
        for (size_t t = 0; t < taps; ++t) {
            const int k = shape.first + int(t);
            wx[size_t(j) * taps + t] = weightOf(filter, std::fabs(float(k) - fx));
            // The weight is computed from the unclamped offset, the column from the clamped one.
            // Widening 4 columns to 8, the last sample at 3.5 reads columns 3 and 3 with 0.5 each,
            // which keeps the edge colour.
            cols[size_t(j) * taps + t] = clampIndex(x0 + k, source.width);
        }
    }
    // An unknown filter gives a blank result: the channels in use are cleared, and an opaque
    // picture's fourth byte is left untouched.
    if (!known) {
        for (int i = 0; i < result.height; ++i) {
            uint8_t* out = result.row(i);
            for (int j = 0; j < result.width; ++j)
                std::memset(out + size_t(j) * 4, 0, size_t(channels));
        }
        if (result.alphaState == PictureAlpha::colourKey) result.alphaState = PictureAlpha::straight;
        return;
    }
    // Separably: every source row a result row reaches is filtered along once, into floats
    // (four per result column), and each result row sums its taps' filtered rows.
    const size_t rowFloats = size_t(result.width) * 4;
    std::vector<float> wy(size_t(result.height) * taps);
    std::vector<int> rows(wy.size());
    // Marks the source rows that some tap reads. Reducing 100 rows to 10 bilinearly touches only
    // rows 0, 1, 10, 11 and so on, 20 in all.
    std::vector<char> needed(size_t(source.height), 0);
    double y = 0;
    for (int i = 0; i < result.height; ++i, y += stepY) {
        const int y0 = int(std::floor(y));
        const float fy = float(y - y0);
        for (size_t t = 0; t < taps; ++t) {
            const int k = shape.first + int(t);
            wy[size_t(i) * taps + t] = weightOf(filter, std::fabs(float(k) - fy));
            rows[size_t(i) * taps + t] = clampIndex(y0 + k, source.height);
            needed[size_t(rows[size_t(i) * taps + t])] = 1;
        }
    }
    // Has room for every source row, so a row is found by its own index; rows not needed stay zero
    // and are never read.
    std::vector<float> along(size_t(source.height) * rowFloats);
    for (int r = 0; r < source.height; ++r) {
        if (!needed[size_t(r)]) continue;
        const uint8_t* line = source.row(r);
        float* h = &along[size_t(r) * rowFloats];
        for (int j = 0; j < result.width; ++j, h += 4) {
            const float* weights = &wx[size_t(j) * taps];
            const int* columns = &cols[size_t(j) * taps];
            float sum[4] = {0, 0, 0, 0};
            for (size_t u = 0; u < taps; ++u) {
                const float w = weights[u];
                const uint8_t* px = line + size_t(columns[u]) * 4;
                for (int c = 0; c < 4; ++c) sum[c] += w * float(px[c]);
            }
            // Kept as unclamped floats: negative weights can push a value below 0 or above 255
            // here, and the vertical pass may bring it back.
            for (int c = 0; c < 4; ++c) h[c] = sum[c];
        }
    }
    std::vector<float> sum(rowFloats);
    for (int i = 0; i < result.height; ++i) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (size_t v = 0; v < taps; ++v) {
            const float w = wy[size_t(i) * taps + v];
            const float* h = &along[size_t(rows[size_t(i) * taps + v]) * rowFloats];
            for (size_t k = 0; k < rowFloats; ++k) sum[k] += w * h[k];
        }
        uint8_t* out = result.row(i);
        // The clamp must come before the conversion, since a float outside the byte's range has no
        // defined result. The fraction is dropped: 127.9 becomes 127.
        for (int j = 0; j < result.width; ++j, out += 4)
            for (int c = 0; c < channels; ++c)
                out[c] = uint8_t(std::clamp(sum[size_t(j) * 4 + c], 0.0f, 255.0f));
    }
    // Filtering makes intermediate alpha values along the edges of a colour key.
    if (result.alphaState == PictureAlpha::colourKey) result.alphaState = PictureAlpha::straight;
}

std::unique_ptr<Picture> Picture::scaledCopy(int w, int h, int filter, bool keepAspect) const {
    if (keepAspect && hasPixels()) {
        const double sw = width, sh = height;
        // w / sw is the scale that fills the width. A 200 by 100 picture asked for at 100 by 100
        // has scale 0.5, and 100 / 0.5 exceeds 100, so h becomes 50. Asked for at 300 by 100, it
        // keeps h and w becomes 200.
        if (h / (w / sw) > sh) {
            h = int(sh * (w / sw));
        } else {
            w = int(h / sh * sw);
        }
    }
    auto result = std::make_unique<Picture>(w, h);
    if (filter == kScaleBox) {
        scaleBox(*this, *result);
    } else {
        scaleFiltered(*this, *result, filter);
    }
    return result;
}

// Not const: for a film strip the picture's own alphaState is changed while the frames are copied,
// so nothing else may use the picture meanwhile.
std::unique_ptr<Picture> Picture::scaled(int w, int h, int filter) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (frameColumns > 1 || frameRows > 1) {
        // A film strip: every frame alone, so no frame takes colour from its neighbours.
        const int columns = std::max(frameColumns, 1), rowsOfFrames = std::max(frameRows, 1);
        auto result = std::make_unique<Picture>(w, h);
        if (alphaState == PictureAlpha::premultiplied) result->fillRectAlpha(0, 0, w, h, 0, 255);
        const int fw = width / columns, fh = height / rowsOfFrames;
        Picture frame(fw, fh);
        const PictureAlpha saved = alphaState;
        // Positions use the fractional step, sizes the whole quotient. A width of 101 over 3
        // columns gives frames 33 wide at 0, 33 and 67, so columns 66 and 100 are covered by no
        // frame.
        const float stepX = float(w) / float(columns), stepY = float(h) / float(rowsOfFrames);
        for (int i = 0; i < columns; ++i) {
            for (int j = 0; j < rowsOfFrames; ++j) {
                alphaState = PictureAlpha::opaque;
                blit(&frame, 0, 0, fw, fh, i * fw, j * fh);
                // The frame needs the real state back before scaling, because it decides whether
                // the fourth byte is resampled.
                frame.alphaState = saved;
                std::unique_ptr<Picture> one = frame.scaled(w / columns, h / rowsOfFrames, filter);
                one->alphaState = PictureAlpha::opaque;
                one->blit(result.get(), int(float(i) * stepX), int(float(j) * stepY), one->width,
                          one->height, 0, 0);
            }
        }
        alphaState = saved;
        result->alphaState = saved;
        return result;
    }
    if (width > 0) {
        // The width alone decides on the box step and its factor; the height is divided by the
        // same k.
        const float r = float(w) / float(width);
        if (r < 0.5f) {
            // A strong reduction goes through the cheap box first, so the expensive
            // filters see only about twice the target size.
            const int k = int(1.0f / r);
            // From 1000 to 300 columns r is 0.3 and k is 3, so the box yields 333 columns and the
            // chosen filter does the rest.
            const int e = width / k, f = height / k;
            if (w != e || h != f) {
                std::unique_ptr<Picture> step = scaledCopy(e, f, kScaleBox, false);
                return step->scaledCopy(w, h, filter, false);
            }
            // The box lands exactly on the target, as for 1000 by 400 to 250 by 100 with k = 4, so
            // the requested filter is not used at all.
            filter = kScaleBox;
        }
    }
    return scaledCopy(w, h, filter, false);
}
