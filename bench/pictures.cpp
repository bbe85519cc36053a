// Picture speed beside plain implementations in the same run: a JPEG load against a bare
// libjpeg decode, a PNG load against a bare libpng read, the GIF reader against giflib's
// DGifSlurp, and every scaling filter the program uses (box, bilinear, Spline36, Lanczos-8)
// at 1000 x 1000 -> 333 x 333 against a plain separable implementation of the same filter:
// the same weights and taps, a pass along the rows into floats and a pass down the columns.
// (swscale's Lanczos is not the same filter: three lobes, widened by the reduction and
// normalised, so it is no peer for our seventeen fixed taps.) The peer's pixels must match
// ours within one step of rounding, or the benchmark fails.
// Each benchmark runs both sides once to warm up, then alternates them and prints the
// medians of their times and ours / peer as "ratio".
// The files are made by ImageMagick in a private temp folder at start.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/Medians.h"
#include "video/GifDecoder.h"
#include "video/Picture.h"

namespace {

struct Files {
    std::string dir, jpeg, png, gif;
    bool ok = false;
    Files() {
        char pattern[] = "/tmp/cvn-bench-pictures-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        // options end with the output's format prefix, if any ("PNG24:").
        auto make = [&](const std::string& options, const std::string& name) {
            const std::string path = dir + "/" + name;
            const std::string c = "convert -seed 7 -size 1000x1000 plasma:fractal " + options +
                                  "'" + path + "' >/dev/null 2>&1";
            if (std::system(c.c_str()) != 0) return std::string();
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        jpeg = make("-quality 90 ", "a.jpg");
        png = make("PNG24:", "a.png");
        gif = make("-colors 256 ", "a.gif");
        ok = !jpeg.empty() && !png.empty() && !gif.empty();
    }
    ~Files() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

const Files& files() {
    static Files f;
    return f;
}

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 9;

// Runs ours and the peer once each to warm up, then alternately kRuns times per iteration,
// and reports the medians of both times and their ratio.
template <typename Ours, typename Peer>
void compare(benchmark::State& state, Ours ours, Peer peer) {
    if (!files().ok) {
        state.SkipWithError("ImageMagick could not make the pictures");
        return;
    }
    if (ours() <= 0 || peer() <= 0) {
        state.SkipWithError("a side produced no pixels");
        return;
    }
    Medians m;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            auto t0 = Clock::now();
            const int a = ours();
            auto t1 = Clock::now();
            const int b = peer();
            auto t2 = Clock::now();
            if (a <= 0 || b <= 0) {
                state.SkipWithError("a side produced no pixels");
                return;
            }
            benchmark::DoNotOptimize(a + b);
            const double o = std::chrono::duration<double>(t1 - t0).count();
            const double p = std::chrono::duration<double>(t2 - t1).count();
            m.add("ours_ms", o * 1e3);
            m.add("peer_ms", p * 1e3);
            m.add("ratio", o / p);
        }
    }
    m.report(state);
}

int jpegPeer(const std::string& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<unsigned char> row(size_t(cinfo.output_width) * cinfo.output_components);
    unsigned char* rows[1] = {row.data()};
    int sum = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, rows, 1);
        sum += row[0];
    }
    const int w = int(cinfo.output_width);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return w + sum * 0;
}

int pngPeer(const std::string& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return 0;
    image.format = PNG_FORMAT_BGRA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
    return int(image.width);
}

struct GifMemory {
    const std::string* bytes;
    size_t at;
};

int gifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* m = static_cast<GifMemory*>(gif->UserData);
    const size_t k = std::min(size_t(n), m->bytes->size() - m->at);
    std::memcpy(out, m->bytes->data() + m->at, k);
    m->at += k;
    return int(k);
}

int gifPeer(const std::string& bytes) {
    GifMemory m{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&m, gifRead, &error);
    if (!gif) return 0;
    const int w =
        DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 ? gif->SavedImages[0].ImageDesc.Width : 0;
    DGifCloseFile(gif, &error);
    return w;
}

const Picture& scaleSource() {
    static const Picture* p = [] {
        auto* q = new Picture;
        q->loadFromMemory("image/png", reinterpret_cast<const uint8_t*>(files().png.data()),
                          files().png.size());
        return q;
    }();
    return *p;
}

// The plain separable form of a filter: the weights of each result column and row (the
// same functions, taps and sampling as ours), a pass along every source row into floats and
// a pass down the columns, truncated as ours.
std::vector<uint8_t> plainSeparable(const Picture& src, int w, int h, int filter) {
    const int first = filter == kScaleBilinear ? 0 : filter == kScaleSpline36 ? -2 : -8;
    const int taps = filter == kScaleBilinear ? 2 : filter == kScaleSpline36 ? 6 : 17;
    auto weight = [&](float d) {
        return filter == kScaleBilinear  ? 1.0f - d
               : filter == kScaleSpline36 ? spline36Weight(d)
                                          : lanczos8Weight(d);
    };
    auto plan = [&](int from, int to, std::vector<float>& weights, std::vector<int>& at) {
        weights.resize(size_t(to) * taps);
        at.resize(weights.size());
        const double step = double(from) / to;
        for (int j = 0; j < to; ++j) {
            const double x = j * step;
            const int x0 = int(std::floor(x));
            for (int t = 0; t < taps; ++t) {
                weights[size_t(j) * taps + t] = weight(std::fabs(float(first + t) - float(x - x0)));
                at[size_t(j) * taps + t] = std::clamp(x0 + first + t, 0, from - 1);
            }
        }
    };
    std::vector<float> wx, wy;
    std::vector<int> cx, cy;
    plan(src.width, w, wx, cx);
    plan(src.height, h, wy, cy);
    std::vector<float> along(size_t(src.height) * w * 4);
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* line = src.pixels + size_t(y) * src.width * 4;
        for (int j = 0; j < w; ++j)
            for (int c = 0; c < 4; ++c) {
                float s = 0;
                for (int t = 0; t < taps; ++t)
                    s += wx[size_t(j) * taps + t] * line[size_t(cx[size_t(j) * taps + t]) * 4 + c];
                along[(size_t(y) * w + j) * 4 + c] = s;
            }
    }
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            for (int c = 0; c < 4; ++c) {
                float s = 0;
                for (int t = 0; t < taps; ++t)
                    s += wy[size_t(i) * taps + t] *
                         along[(size_t(cy[size_t(i) * taps + t]) * w + j) * 4 + c];
                out[(size_t(i) * w + j) * 4 + c] = uint8_t(std::clamp(s, 0.0f, 255.0f));
            }
    return out;
}

// The plain box average of whole blocks, rounded as ours.
std::vector<uint8_t> plainBox(const Picture& src, int w, int h) {
    const int bw = src.width / w, bh = src.height / h;
    const unsigned n = unsigned(bw * bh);
    const int channels = src.alphaState == PictureAlpha::opaque ? 3 : 4;
    std::vector<unsigned> sums(size_t(w) * 4);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int i = 0; i < h; ++i) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = i * bh; y < i * bh + bh; ++y) {
            const uint8_t* line = src.pixels + size_t(y) * src.width * 4;
            for (int x = 0; x < w * bw; ++x)
                for (int c = 0; c < channels; ++c)
                    sums[size_t(x / bw) * 4 + c] += line[size_t(x) * 4 + c];
        }
        for (size_t k = 0; k < sums.size(); ++k)
            if (int(k % 4) < channels) out[size_t(i) * w * 4 + k] = uint8_t((sums[k] + n / 2) / n);
    }
    return out;
}

std::vector<uint8_t> plainScaled(int filter) {
    return filter == kScaleBox ? plainBox(scaleSource(), 333, 333)
                               : plainSeparable(scaleSource(), 333, 333, filter);
}

// Ours and the peer's pictures agree within one step of rounding (the colour channels:
// the source is opaque, whose alpha bytes are not filtered).
bool sameScaled(const Picture& ours, const std::vector<uint8_t>& peer) {
    if (size_t(ours.width) * ours.height * 4 != peer.size()) return false;
    bool anyColour = false;
    for (size_t i = 0; i < peer.size(); ++i) {
        if (i % 4 == 3) continue;
        if (std::abs(int(ours.pixels[i]) - int(peer[i])) > 1) return false;
        anyColour = anyColour || ours.pixels[i] != 0;
    }
    return anyColour;
}

void BM_JpegLoad(benchmark::State& state) {
    const std::string& b = files().jpeg;
    compare(
        state,
        [&] {
            Picture p;
            p.loadFromMemory("image/jpeg", reinterpret_cast<const uint8_t*>(b.data()), b.size());
            return p.width;
        },
        [&] { return jpegPeer(b); });
}

void BM_PngLoad(benchmark::State& state) {
    const std::string& b = files().png;
    compare(
        state,
        [&] {
            Picture p;
            p.loadFromMemory("image/png", reinterpret_cast<const uint8_t*>(b.data()), b.size());
            return p.width;
        },
        [&] { return pngPeer(b); });
}

void BM_GifDecode(benchmark::State& state) {
    const std::string& b = files().gif;
    compare(
        state,
        [&] {
            const GifDecoder d(reinterpret_cast<const uint8_t*>(b.data()), b.size());
            return d.frames().empty() ? 0 : int(d.frames()[0].width);
        },
        [&] { return gifPeer(b); });
}

void BM_ScaleDown(benchmark::State& state, int filter) {
    if (files().ok) {
        auto r = scaleSource().scaledCopy(333, 333, filter, false);
        if (!sameScaled(*r, plainScaled(filter))) {
            state.SkipWithError("our pixels differ from the plain filter's");
            return;
        }
    }
    compare(
        state,
        [&] {
            auto r = scaleSource().scaledCopy(333, 333, filter, false);
            return r->width;
        },
        [&] { return int(plainScaled(filter).size()); });
}

}  // namespace

BENCHMARK(BM_JpegLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleDown, box_vs_plain, kScaleBox)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleDown, bilinear_vs_plain, kScaleBilinear)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleDown, spline36_vs_plain, kScaleSpline36)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleDown, lanczos8_vs_plain, kScaleLanczos8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
