// Picture speed beside the plain libraries in the same run: a JPEG load against a bare
// libjpeg decode, a PNG load against a bare libpng read, the GIF reader against giflib's
// DGifSlurp, and Spline36 and Lanczos-8 at 1000 x 1000 -> 333 x 333 against swscale's
// Lanczos. Each benchmark times both sides and prints ours / peer as "ratio".
// The files are made by ImageMagick in a private temp folder at start.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Runs ours and the peer once each per iteration and reports both times and their ratio.
template <typename Ours, typename Peer>
void compare(benchmark::State& state, Ours ours, Peer peer) {
    if (!files().ok) {
        state.SkipWithError("ImageMagick could not make the pictures");
        return;
    }
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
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
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = oursSeconds * 1e3 / n;
    state.counters["peer_ms"] = peerSeconds * 1e3 / n;
    state.counters["ratio"] = oursSeconds / peerSeconds;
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

int swscalePeer() {
    const Picture& src = scaleSource();
    SwsContext* sws = sws_getContext(src.width, src.height, AV_PIX_FMT_BGRA, 333, 333,
                                     AV_PIX_FMT_BGRA, SWS_LANCZOS, nullptr, nullptr, nullptr);
    if (!sws) return 0;
    std::vector<uint8_t> out(333 * 333 * 4);
    const uint8_t* srcPlanes[1] = {src.pixels};
    const int srcStride[1] = {src.width * 4};
    uint8_t* dstPlanes[1] = {out.data()};
    const int dstStride[1] = {333 * 4};
    const int h = sws_scale(sws, srcPlanes, srcStride, 0, src.height, dstPlanes, dstStride);
    sws_freeContext(sws);
    return h;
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
    compare(
        state,
        [&] {
            auto r = scaleSource().scaledCopy(333, 333, filter, false);
            return r->width;
        },
        [&] { return swscalePeer(); });
}

}  // namespace

BENCHMARK(BM_JpegLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleDown, spline36_vs_swscale_lanczos, kScaleSpline36)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScaleDown, lanczos8_vs_swscale_lanczos, kScaleLanczos8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
