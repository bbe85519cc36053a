// Decoding speed: our decoder against the plain libraries on the same files, in seconds
// of audio per CPU second, and the mean time of a random seek followed by one read.
// The files (30 s of a tone and noise) are made by sox, lame, flac, oggenc and ffmpeg in
// a private temp folder at start. Every side does the same work: decode to interleaved
// 16-bit PCM (the plain FFmpeg side converts with libswresample as ours does; both FLAC
// sides verify the stream's MD5, as our back end asks libFLAC to). Before a pair is timed
// each side decodes the file once into a check: the length must be the file's (within an
// encoder's padding) and the output must not be silent, or the benchmark fails.
#include <FLAC/stream_decoder.h>
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <stdlib.h>
#include <time.h>
#include <vorbis/vorbisfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/Medians.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

namespace {

constexpr double kSeconds = 30.0;

struct Files {
    std::string dir, mp3, flac, ogg, m4a;
    bool ok = false;
    Files() {
        char pattern[] = "/tmp/cvn-bench-decoder-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        std::string wav = dir + "/src.wav";
        mp3 = dir + "/a.mp3";
        flac = dir + "/a.flac";
        ogg = dir + "/a.ogg";
        m4a = dir + "/a.m4a";
        std::string q = "'";
        auto run = [](const std::string& c) {
            return std::system(("{ " + c + " ; } >/dev/null 2>&1").c_str()) == 0;
        };
        ok = run("sox -R -n -r 44100 -c 2 -b 16 " + q + wav + q + " synth " +
                 std::to_string(kSeconds) + " sine 440 pinknoise vol 0.5") &&
             run("lame -S -b 192 " + q + wav + q + " " + q + mp3 + q) &&
             run("flac -s -f " + q + wav + q + " -o " + q + flac + q) &&
             run("oggenc -Q -q 5 " + q + wav + q + " -o " + q + ogg + q) &&
             run("ffmpeg -v error -y -i " + q + wav + q + " -c:a aac -b:a 192k " + q + m4a + q);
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

// What a side decoded: frames and the sum of squares of its 16-bit samples. Checks are
// filled by the untimed check run only.
struct Decoded {
    int64_t frames = 0;
    double power = 0;
    void add(const int16_t* pcm, int64_t count) {  // interleaved stereo frames
        frames += count;
        for (int64_t i = 0; i < 2 * count; ++i) power += double(pcm[i]) * pcm[i];
    }
};

// Empty when the decoded output is the file's whole length (an encoder's priming and
// padding, under 4096 frames, allowed) and carries sound; else what is wrong.
std::string checkDecoded(const Decoded& d) {
    const double expected = kSeconds * 44100;
    if (std::abs(double(d.frames) - expected) > 4096)
        return "decoded " + std::to_string(d.frames) + " frames of " +
               std::to_string(int64_t(expected));
    const double rms = d.frames > 0 ? std::sqrt(d.power / (2.0 * double(d.frames))) : 0;
    if (rms < 100) return "the decoded output is silent";
    return "";
}

void reportRate(benchmark::State& state, double audioSeconds) {
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// --- ours ----------------------------------------------------------------------------

// Seconds of audio in the file, or a negative value when it does not open.
double decodeOursOnce(const std::string& path, Decoded* check = nullptr) {
    static std::vector<uint8_t> buffer(1 << 20);
    AudioDecoder d;
    if (d.open(path, false) != 0) return -1;
    int64_t bytes = 0;
    for (int got; (got = d.read(buffer.data(), 4608)) > 0;) {
        bytes += got;
        if (check) check->add(reinterpret_cast<const int16_t*>(buffer.data()), got / 4);
    }
    benchmark::DoNotOptimize(bytes);
    return double(bytes) / (4.0 * d.getSampleRate());
}

// False (and the benchmark failed) when the fixtures are missing or one decode of the
// file by `decode` is not the file's sound.
template <typename Decode>
bool outputReal(benchmark::State& state, Decode decode) {
    if (!files().ok) {
        state.SkipWithError("fixture tools missing");
        return false;
    }
    Decoded check;
    if (decode(&check) < 0) {
        state.SkipWithError("open failed");
        return false;
    }
    const std::string wrong = checkDecoded(check);
    if (!wrong.empty()) state.SkipWithError(wrong.c_str());
    return wrong.empty();
}

void decodeOurs(benchmark::State& state, const std::string& path) {
    if (!outputReal(state, [&](Decoded* c) { return decodeOursOnce(path, c); })) return;
    double seconds = 0;
    for (auto _ : state) {
        seconds = decodeOursOnce(path);
        if (seconds < 0) {
            state.SkipWithError("open failed");
            return;
        }
    }
    reportRate(state, seconds);
}

void seekOurs(benchmark::State& state, const std::string& path) {
    if (!files().ok) {
        state.SkipWithError("fixture tools missing");
        return;
    }
    AudioDecoder d;
    if (d.open(path, true) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<uint8_t> buffer(1 << 20);
    std::mt19937 rng(1);
    std::uniform_int_distribution<uint32_t> pick(0, d.getLength() - 1);
    for (auto _ : state) {
        d.seek(pick(rng));
        benchmark::DoNotOptimize(d.read(buffer.data(), 4608));
    }
}

// --- the plain libraries ---------------------------------------------------------------

double decodePlainMpg123Once(Decoded* check = nullptr) {
    static std::vector<unsigned char> buffer(65536);
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0.0);  // gapless off, like ours
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h, files().mp3.c_str()) != MPG123_OK) {
        mpg123_delete(h);
        return -1;
    }
    size_t done = 0, total = 0;
    for (;;) {
        int r = mpg123_read(h, buffer.data(), buffer.size(), &done);
        total += done;
        if (check) check->add(reinterpret_cast<const int16_t*>(buffer.data()), int64_t(done / 4));
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(h);
    mpg123_delete(h);
    return double(total) / (4.0 * 44100);
}

void decodePlainMpg123(benchmark::State& state) {
    mpg123_init();
    if (!outputReal(state, decodePlainMpg123Once)) return;
    double seconds = 0;
    for (auto _ : state) seconds = decodePlainMpg123Once();
    reportRate(state, seconds);
}

// The plain FLAC side interleaves each block into 16-bit PCM, as ours hands it out.
struct FlacSink {
    std::vector<int16_t> pcm;
    uint64_t frames = 0;
    Decoded* check = nullptr;
};

FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const channel[], void* client) {
    auto& sink = *static_cast<FlacSink*>(client);
    const unsigned n = frame->header.blocksize;
    const bool stereo = frame->header.channels > 1;
    if (sink.pcm.size() < 2 * size_t(n)) sink.pcm.resize(2 * size_t(n));
    for (unsigned i = 0; i < n; ++i) {
        sink.pcm[2 * i] = int16_t(channel[0][i]);
        sink.pcm[2 * i + 1] = int16_t(channel[stereo ? 1 : 0][i]);
    }
    benchmark::DoNotOptimize(sink.pcm.data());
    sink.frames += n;
    if (sink.check) sink.check->add(sink.pcm.data(), n);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void flacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

double decodePlainFlacOnce(Decoded* check = nullptr) {
    FlacSink sink;
    sink.check = check;
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(d, true);
    const bool ok = FLAC__stream_decoder_init_file(d, files().flac.c_str(), flacWrite, nullptr,
                                                   flacError, &sink) ==
                        FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    return ok ? double(sink.frames) / 44100 : -1;
}

void decodePlainFlac(benchmark::State& state) {
    if (!outputReal(state, decodePlainFlacOnce)) return;
    double seconds = 0;
    for (auto _ : state) seconds = decodePlainFlacOnce();
    reportRate(state, seconds);
}

double decodePlainVorbisOnce(Decoded* check = nullptr) {
    static std::vector<char> buffer(4608);
    OggVorbis_File vf;
    if (ov_fopen(files().ogg.c_str(), &vf) != 0) return -1;
    int stream = 0;
    int64_t bytes = 0;
    for (long got; (got = ov_read(&vf, buffer.data(), int(buffer.size()), 0, 2, 1, &stream)) > 0;) {
        bytes += got;
        if (check) check->add(reinterpret_cast<const int16_t*>(buffer.data()), got / 4);
    }
    ov_clear(&vf);
    return double(bytes) / (4.0 * 44100);
}

void decodePlainVorbis(benchmark::State& state) {
    if (!outputReal(state, decodePlainVorbisOnce)) return;
    double seconds = 0;
    for (auto _ : state) seconds = decodePlainVorbisOnce();
    reportRate(state, seconds);
}

// Demux and decode with libavformat and libavcodec, and convert to interleaved 16-bit
// with libswresample as ours does: seconds of audio, negative when the file does not open.
double decodePlainFfmpegOnce(Decoded* check = nullptr) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, files().m4a.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(in, nullptr);
    int s = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(in->streams[s]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, in->streams[s]->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    std::vector<int16_t> pcm;
    int64_t frames = 0;
    while (av_read_frame(in, p) >= 0) {
        if (p->stream_index == s && avcodec_send_packet(c, p) >= 0)
            while (avcodec_receive_frame(c, f) == 0) {
                if (!swr &&
                    (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, f->sample_rate,
                                         &f->ch_layout, AVSampleFormat(f->format),
                                         f->sample_rate, 0, nullptr) < 0 ||
                     swr_init(swr) < 0))
                    break;
                const int room = swr_get_out_samples(swr, f->nb_samples);
                if (pcm.size() < 2 * size_t(room)) pcm.resize(2 * size_t(room));
                uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
                const int got = swr_convert(swr, out, room,
                                            const_cast<const uint8_t**>(f->extended_data),
                                            f->nb_samples);
                if (got > 0) {
                    frames += got;
                    if (check) check->add(pcm.data(), got);
                }
            }
        av_packet_unref(p);
    }
    swr_free(&swr);
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&c);
    avformat_close_input(&in);
    return double(frames) / 44100;
}

void decodePlainFfmpeg(benchmark::State& state) {
    if (!outputReal(state, decodePlainFfmpegOnce)) return;
    double seconds = 0;
    for (auto _ : state) {
        seconds = decodePlainFfmpegOnce();
        if (seconds < 0) {
            state.SkipWithError("open failed");
            return;
        }
    }
    reportRate(state, seconds);
}

// AAC: ours and plain FFmpeg decode the file in turn, kAacRuns times; the ratio is the
// median of the runs' ratios (plain CPU time over ours: above 1 ours is faster), as the
// machine's other work makes single runs noisy.
constexpr int kAacRuns = 15;

void aacAgainstPlainFfmpeg(benchmark::State& state) {
    if (!outputReal(state, [](Decoded* c) { return decodeOursOnce(files().m4a, c); }) ||
        !outputReal(state, decodePlainFfmpegOnce))
        return;
    Medians m;
    for (auto _ : state) {
        for (int run = 0; run < kAacRuns; ++run) {
            double t0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            const bool oursOk = decodeOursOnce(files().m4a) > 0;
            const double a = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
            t0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            const bool plainOk = decodePlainFfmpegOnce() > 0;
            const double b = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - t0;
            if (!oursOk || !plainOk) {
                state.SkipWithError("open failed");
                return;
            }
            m.add("ours_cpu_ms", a * 1000);
            m.add("plain_cpu_ms", b * 1000);
            m.add("plain_over_ours", b / a);
        }
    }
    m.report(state);
    state.SetLabel(std::to_string(kAacRuns) + " interleaved runs, medians");
}

}  // namespace

BENCHMARK_CAPTURE(decodeOurs, mp3, files().mp3)->Unit(benchmark::kMillisecond);
BENCHMARK(decodePlainMpg123)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeOurs, flac, files().flac)->Unit(benchmark::kMillisecond);
BENCHMARK(decodePlainFlac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeOurs, ogg, files().ogg)->Unit(benchmark::kMillisecond);
BENCHMARK(decodePlainVorbis)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeOurs, m4a, files().m4a)->Unit(benchmark::kMillisecond);
BENCHMARK(decodePlainFfmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(aacAgainstPlainFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(seekOurs, mp3, files().mp3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(seekOurs, flac, files().flac)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(seekOurs, ogg, files().ogg)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(seekOurs, m4a, files().m4a)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
