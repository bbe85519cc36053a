// The FFmpeg video engine beside a plain libavcodec + swscale loop in the same process, on
// the same clips (H.264 720p and 1080p): every picture of the clip decoded and converted to
// BGRA, through decodeAhead and drawVideo on our side, through av_read_frame,
// avcodec_send_packet / receive_frame and sws_scale (the same conversion, the decoder's
// default thread count on both sides) on the peer's. A first, untimed pass of each side is
// the warm-up and the proof of output: both sides must give the same pictures, byte for
// byte, in the same order, or the benchmark fails. Then the passes alternate and each
// figure is the median of its passes, in pictures per CPU second of the whole process
// (our engine's decoder thread decodes ahead beside the caller).
//
// A 1080p30 deck played in real time (the play position follows the clock, the screen
// draws at 60 Hz, the loader fills the sound) reports the share of one core it takes and
// how far its picture fell behind the play position.
//
// The latency of jumpTo inside and outside the picture cache is reported as before.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/Medians.h"
#include "video/VideoPlayerAVCodec.h"

namespace {

constexpr double kSeconds = 6;
constexpr uint32_t kRingFrames = 1 << 20;
constexpr int kPasses = 5;

// Clips made once per run in a private folder, keyed by height and frame rate.
std::string clipFor(int height, int fps = 25) {
    static std::string folder;
    static std::map<int, std::string> clips;
    if (folder.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "cvn-bench-video-XXXXXX").string();
        if (mkdtemp(pattern.data())) folder = pattern;
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    const int key = height * 1000 + fps;
    auto it = clips.find(key);
    if (it != clips.end()) return it->second;
    const int width = height * 16 / 9;
    const std::string path =
        folder + "/clip" + std::to_string(height) + "p" + std::to_string(fps) + ".mp4";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=" + std::to_string(fps) +
        ":duration=" + std::to_string(int(kSeconds)) +
        " -f lavfi -i sine=duration=" + std::to_string(int(kSeconds)) +
        " -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p -c:a aac " + path;
    if (std::system(command.c_str()) != 0) return "";
    clips[key] = path;
    return path;
}

uint64_t hashBytes(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct Engine {
    std::vector<int16_t> ring = std::vector<int16_t>(size_t(kRingFrames) * 2);
    VideoPlayerAVCodec engine{nullptr};
    bool open(const std::string& path) {
        engine.openStream(ring.data(), kRingFrames, 16, "", 0, 0);
        return engine.openVideo(path) == 0;
    }
};

// One pass of our engine over the whole clip from its start: the play position walks one
// picture at a time and each step draws (so decodes and converts) the picture that belongs
// to it. Pictures converted, and their hashes when asked for.
int enginePass(Engine& e, int fps, double& cpu, std::vector<uint64_t>* hashes) {
    const double rate = e.engine.getProperty(kPropSourceRate, 0);
    const int pictures = int(kSeconds * fps);
    const int before = e.engine.getCounters().picturesConverted;
    const double t0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    e.engine.jumpTo(0);
    for (int frame = 0; frame < pictures; ++frame) {
        e.engine.setPosition(frame * rate / fps);
        e.engine.decodeAhead(true);
        e.engine.drawVideo(nullptr, 0, 0, 0, 0, 1, nullptr, 0);
        if (hashes) {
            Picture* p = e.engine.getPicture();
            hashes->push_back(hashBytes(p->pixels, size_t(p->width) * p->height * 4));
        }
    }
    cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
    return e.engine.getCounters().picturesConverted - before;
}

// The peer: a plain decode loop with the same conversion.
struct Plain {
    AVFormatContext* input = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> bgra;
    int stream = -1;
    ~Plain() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&input);
    }
    bool open(const std::string& path) {
        if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(input, nullptr) < 0)
            return false;
        stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        const AVCodecParameters* par = input->streams[stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (!codec || avcodec_parameters_to_context(codec, par) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0)
            return false;
        scaler = sws_getContext(par->width, par->height, AVPixelFormat(par->format), par->width,
                                par->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                nullptr);
        bgra.resize(size_t(par->width) * par->height * 4);
        return scaler != nullptr;
    }
    // Every picture the decoder gives, converted.
    int drain(std::vector<uint64_t>* hashes) {
        int n = 0;
        while (avcodec_receive_frame(codec, frame) == 0) {
            uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
            const int stride[4] = {frame->width * 4, 0, 0, 0};
            if (sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, stride) <=
                0)
                return -1;
            if (hashes) hashes->push_back(hashBytes(bgra.data(), bgra.size()));
            ++n;
        }
        return n;
    }
    // Every picture from the start of the clip.
    int pass(double& cpu, std::vector<uint64_t>* hashes) {
        const double t0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        if (av_seek_frame(input, stream, 0, AVSEEK_FLAG_BACKWARD) < 0) return -1;
        avcodec_flush_buffers(codec);
        int pictures = 0;
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            const int n = drain(hashes);
            if (n < 0) return -1;
            pictures += n;
        }
        avcodec_send_packet(codec, nullptr);
        const int n = drain(hashes);
        cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
        return n < 0 ? -1 : pictures + n;
    }
};

void BM_DecodeAndConvert(benchmark::State& state) {
    const int height = int(state.range(0));
    const std::string clip = clipFor(height);
    const int fps = 25, expected = int(kSeconds * fps);
    if (clip.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    // Both sides open the clip once and pass over it from its start each time, as a deck
    // playing a long file would: their buffers are made in the first pass, the warm-up,
    // which also proves the output: the same pictures on both sides.
    Engine e;
    Plain plain;
    if (!e.open(clip) || !plain.open(clip)) {
        state.SkipWithError("the clip does not open");
        return;
    }
    std::vector<uint64_t> ours, theirs;
    double cpu = 0;
    if (enginePass(e, fps, cpu, &ours) != expected || plain.pass(cpu, &theirs) != expected) {
        state.SkipWithError("a side did not give every picture of the clip");
        return;
    }
    if (ours != theirs) {
        state.SkipWithError("our pictures differ from libavcodec + swscale's");
        return;
    }
    Medians m;
    for (auto _ : state) {
        for (int i = 0; i < kPasses; ++i) {
            double oursCpu = 0, theirCpu = 0;
            if (enginePass(e, fps, oursCpu, nullptr) != expected ||
                plain.pass(theirCpu, nullptr) != expected) {
                state.SkipWithError("a pass lost pictures");
                return;
            }
            m.add("ours pictures/s", expected / oursCpu);
            m.add("plain pictures/s", expected / theirCpu);
            m.add("ours/plain", theirCpu / oursCpu);
        }
    }
    m.report(state);
}
BENCHMARK(BM_DecodeAndConvert)->Arg(720)->Arg(1080)->Iterations(1)->Unit(benchmark::kSecond);

// A 1080p30 deck played in real time for the length of the clip: the play position follows
// the clock, the screen draws at 60 Hz and the loader's fill runs beside it, as in the
// program. Share of one core (the whole process) and the largest lag of the picture shown.
void BM_RealTimeDeck1080p30(benchmark::State& state) {
    const int fps = 30;
    const std::string clip = clipFor(1080, fps);
    Engine e;
    if (clip.empty() || !e.open(clip)) {
        state.SkipWithError("no clip");
        return;
    }
    const double rate = e.engine.getProperty(kPropSourceRate, 0);
    const double tb = e.engine.getTimeBase();
    Medians m;
    for (auto _ : state) {
        e.engine.jumpTo(0);
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        double lagMax = 0, seconds = 0;
        const int converted0 = e.engine.getCounters().picturesConverted;
        for (int tick = 1; seconds < kSeconds - 0.5; ++tick) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(tick * 16667));
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            e.engine.setPosition(seconds * rate);
            e.engine.fillBuffer(2);
            e.engine.drawVideo(nullptr, 0, 0, 0, 0, 1, nullptr, 0);
            const double shown = double(e.engine.getLastShownPts()) * tb;
            if (tick > 2) lagMax = std::max(lagMax, seconds - shown);
        }
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        m.add("core share", cpu / seconds);
        m.add("largest lag ms", lagMax * 1000);
        m.add("pictures/s", (e.engine.getCounters().picturesConverted - converted0) / seconds);
    }
    m.report(state);
    if (m.median("largest lag ms") > 2000.0 / fps)
        state.SkipWithError("the picture fell behind the play position");
}
BENCHMARK(BM_RealTimeDeck1080p30)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// Jumps between two times: 0.4 s apart after a key frame they stay in the cache, 2.5 s
// apart they seek each time.
void BM_EngineJump(benchmark::State& state) {
    const std::string clip = clipFor(720);
    Engine e;
    if (clip.empty() || !e.open(clip)) {
        state.SkipWithError("no clip");
        return;
    }
    const double rate = e.engine.getProperty(kPropSourceRate, 0);
    const bool inside = state.range(0) == 1;
    const double a = 3.0, b = inside ? 2.6 : 0.5;
    // Fill the cache from the key frame at 2 s up to the first time.
    e.engine.jumpTo(a * rate);
    for (int i = 0; i < 100 && e.engine.decodeAhead(true) == 1; ++i) {
    }
    const int seeksBefore = e.engine.getCounters().demuxerSeeks;
    bool flip = false;
    for (auto _ : state) {
        const double t = flip ? a : b;
        flip = !flip;
        e.engine.jumpTo(t * rate);
        for (int i = 0; i < 100 && e.engine.decodeAhead(true) == 1; ++i) {
        }
        e.engine.drawVideo(nullptr, 0, 0, 0, 0, 1, nullptr, 0);
    }
    state.counters["demuxer seeks"] = e.engine.getCounters().demuxerSeeks - seeksBefore;
}
BENCHMARK(BM_EngineJump)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
