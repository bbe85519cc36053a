// Our resampler against libsamplerate, our keylock against SoundTouch and Rubber Band, and
// our track loading against mpg123's whole-file decode, in the same run.
//
// Resampling: a multi-tone signal at 44.1 kHz read at a step of 0.91875 (44.1 -> 48 kHz)
// and 1.08 (a deck at +8 %); the ideal output is the same tones evaluated at the exact
// positions, so the SNR of each is measured against it. Keylock and loading: see their
// sections below.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <mpg123.h>
#include <rubberband/RubberBandStretcher.h>
#include <samplerate.h>
#include <soundtouch/SoundTouch.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Medians.h"
#include "common/AlignedMemory.h"
#include "common/Clock.h"
#include "common/System.h"
#include "engine/player/PcmSource.h"
#include "engine/player/Player.h"
#include "engine/player/Resample.h"
#include "engine/track/TrackLoading.h"

namespace {

constexpr double kRate = 44100;
constexpr int kFrames = 441000;  // 10 s
constexpr int kBlock = 512;
constexpr double kTones[][2] = {{440, 6000}, {1000, 6000}, {5000, 5000}, {12000, 4000}};

double tone(double t) {
    double v = 0;
    for (const auto& k : kTones) v += k[1] * std::sin(2 * M_PI * k[0] * t / kRate);
    return v;
}

const std::vector<int16_t>& input() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> v(size_t(kFrames) * 2);
        for (int i = 0; i < kFrames; ++i) v[2 * i] = v[2 * i + 1] = int16_t(std::lround(tone(i)));
        return v;
    }();
    return pcm;
}

// SNR in dB of out[i] against the tones at position i x step, away from both ends.
double snrDb(const std::vector<float>& out, double step) {
    double signal = 0, noise = 0;
    const size_t margin = 4096;
    for (size_t i = margin; i + margin < out.size(); ++i) {
        const double ideal = tone(i * step);
        signal += ideal * ideal;
        noise += (out[i] - ideal) * (out[i] - ideal);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

void ourResampler(benchmark::State& state) {
    const int taps = int(state.range(0));
    const double step = state.range(1) / 100000.0;
    Resample r;
    r.buildTable(taps);
    r.bind(kFrames, kFrames, input().data(), 2);
    const size_t n = size_t((kFrames - 1) / step);
    std::vector<float> out(n);
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double p = 0;
        for (size_t i = 0; i < n; ++i, p += step) out[i] = r.read(p, step, 0);
        benchmark::DoNotOptimize(out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ns_per_frame"] = seconds * 1e9 / (double(n) * state.iterations());
    state.counters["snr_db"] = snrDb(out, step);
    state.SetLabel("taps " + std::to_string(taps));
}

void libsamplerate(benchmark::State& state) {
    const int converter = int(state.range(0));
    const double step = state.range(1) / 100000.0;
    std::vector<float> in(kFrames);
    for (int i = 0; i < kFrames; ++i) in[i] = float(input()[2 * i]) / 32768;
    const size_t n = size_t((kFrames - 1) / step);
    std::vector<float> out(n + 16);
    long produced = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = kFrames;
        d.data_out = out.data();
        d.output_frames = long(out.size());
        d.src_ratio = 1 / step;
        src_simple(&d, converter, 1);
        produced = d.output_frames_gen;
        benchmark::DoNotOptimize(out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    out.resize(size_t(produced));
    for (auto& x : out) x *= 32768;
    state.counters["ns_per_frame"] = seconds * 1e9 / (double(produced) * state.iterations());
    state.counters["snr_db"] = snrDb(out, step);
    state.SetLabel(converter == SRC_SINC_FASTEST ? "SINC_FASTEST" : "SINC_MEDIUM_QUALITY");
}

// Quality settings 0..3 give 4, 7, 13 and 35 taps.
BENCHMARK(ourResampler)
    ->ArgsProduct({{4, 7, 13, 35}, {91875, 108000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(libsamplerate)
    ->ArgsProduct({{SRC_SINC_FASTEST, SRC_SINC_MEDIUM_QUALITY}, {91875, 108000}})
    ->Unit(benchmark::kMillisecond);

// Keylock ------------------------------------------------------------------------------
//
// Ours, SoundTouch (default settings, setTempo) and Rubber Band (real-time) play a piece at
// 0.92, 1.08 and 1.25 with its pitch kept, on a 44.1 kHz device and on a 48 kHz one (where
// each also converts the rate: ours reads the track at fractional steps, SoundTouch with
// setRate and Rubber Band with its pitch scale). Each is fed and drained in 512-frame
// blocks as a sound device asks for them, into an output that is allocated and touched
// before the clock starts, the same for all three. Two pieces: a four-partial chord (7 s
// of output), whose artefact level is measured -- the power outside +-5 Hz of the
// partials over the power inside, from an averaged spectrum of the steady part of the
// output -- and its pitch error (the largest of the partials', in cents, against the
// exact chord measured alike), and 60 s of real music (a recording Debian ships, at 44.1 kHz stereo), where
// only the CPU time is compared. For each: the CPU time of the rendering thread per
// second of output (thread time, as the machine is shared and wall time would count other
// programs' work). The three run in turn, interleaved, and the figures are the medians,
// with the median of the runs' ratios ours / SoundTouch. Our engine loads the piece
// through its source like a deck loads a file. A render that is silent or short is an
// error, not a fast result. The label shows a hash of our output, to check that a change
// made the keylock faster without changing what it plays.

constexpr double kChord[] = {261.63, 329.63, 392.0, 523.25};
constexpr double kChordAmplitude = 6000;
constexpr int kChordFrames = 441000;  // 10 s of input
constexpr double kChordSeconds = 7;   // of output at every pitch
constexpr double kMusicSeconds = 60;
constexpr int kMusicFrames = 80 * 44100;  // enough input for 60 s at 1.25
// Real music from a Debian package (scripts/deps), read from its middle.
constexpr const char* kMusicFile = "/usr/share/asterisk/moh/macroform-cold_day.wav";
constexpr int kRepeats = 5;

struct Piece {
    std::vector<int16_t> pcm;  // interleaved stereo at 44.1 kHz
    double rms = 0;            // of one channel, in 16-bit units
    bool chord = false;
};

double rmsOf(const std::vector<int16_t>& pcm) {
    double sum = 0;
    for (size_t i = 0; i < pcm.size(); i += 2) sum += double(pcm[i]) * pcm[i];
    return std::sqrt(sum / double(std::max<size_t>(pcm.size() / 2, 1)));
}

const Piece& chord() {
    static const Piece piece = [] {
        Piece p;
        p.chord = true;
        p.pcm.resize(size_t(kChordFrames) * 2);
        for (int i = 0; i < kChordFrames; ++i) {
            double x = 0;
            for (double hz : kChord) x += kChordAmplitude * std::sin(2 * M_PI * hz * i / kRate);
            p.pcm[2 * size_t(i)] = p.pcm[2 * size_t(i) + 1] = int16_t(std::lround(x));
        }
        p.rms = rmsOf(p.pcm);
        return p;
    }();
    return piece;
}

// The recording converted by sox to 44.1 kHz stereo; empty when sox or the file is missing.
const Piece& music() {
    static const Piece piece = [] {
        Piece p;
        const std::string command = std::string("sox -q '") + kMusicFile +
                                    "' -t raw -r 44100 -c 2 -b 16 -e signed -L - trim 20 80";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return p;
        p.pcm.resize(size_t(kMusicFrames) * 2);
        const size_t got = std::fread(p.pcm.data(), 4, size_t(kMusicFrames), pipe);
        if (pclose(pipe) != 0 || got != size_t(kMusicFrames)) p.pcm.clear();
        p.rms = rmsOf(p.pcm);
        return p;
    }();
    return piece;
}

// Serves a piece to the engine as a decoder would, a block per read.
class PieceSource : public PcmSource {
public:
    explicit PieceSource(const Piece& piece) : piece_(piece) {}
    int open(const std::string&, bool) override {
        next_ = 0;
        return 0;
    }
    void seek(uint32_t frame) override { next_ = std::min<uint32_t>(frame, getLength()); }
    int read(uint8_t* buffer, int n) override {
        const uint32_t frames = std::min<uint32_t>(uint32_t(n) / 4, getLength() - next_);
        if (frames == 0) return -1;
        std::memcpy(buffer, piece_.pcm.data() + size_t(next_) * 2, size_t(frames) * 4);
        next_ += frames;
        return int(frames * 4);
    }
    int readFloat(float*) override { return -1; }
    int readRoom(int n) const override { return n; }
    void close() override {}
    float getSampleRate() const override { return float(kRate); }
    uint32_t getLength() const override { return uint32_t(piece_.pcm.size() / 2); }
    int getChannels() const override { return 2; }

private:
    const Piece& piece_;
    uint32_t next_ = 0;
};

// One render: the left channel of the output, prepared before the clock, and the CPU
// time spent filling it.
struct Stretched {
    explicit Stretched(size_t frames) : left(frames, 0.0f) {}
    std::vector<float> left;
    double cpuSeconds = 0;
};

// Hann-windowed power spectra averaged over the output after its first second (the
// stretchers' start-up) and before its last half second.
constexpr int kSpectrumSize = 32768;

std::vector<double> averagedSpectrum(const std::vector<float>& out, double rate) {
    constexpr int n = kSpectrumSize;
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    auto* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, spectrum, FFTW_ESTIMATE);
    std::vector<double> power(n / 2 + 1, 0);
    const size_t first = size_t(rate), last = out.size() - size_t(rate / 2);
    for (size_t at = first; at + n <= last; at += n / 2) {
        for (int i = 0; i < n; ++i)
            in[i] = out[at + size_t(i)] * float(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
        fftwf_execute(plan);
        for (int k = 0; k <= n / 2; ++k)
            power[size_t(k)] +=
                double(spectrum[k][0]) * spectrum[k][0] + double(spectrum[k][1]) * spectrum[k][1];
    }
    fftwf_destroy_plan(plan);
    fftwf_free(spectrum);
    fftwf_free(in);
    return power;
}

// Power outside +-5 Hz of the partials over the power inside, in dB.
double artefactDb(const std::vector<double>& power, double rate) {
    double inside = 0, outside = 0;
    for (int k = 1; k <= kSpectrumSize / 2; ++k) {
        const double hz = k * rate / kSpectrumSize;
        bool near = false;
        for (double partial : kChord) near = near || std::fabs(hz - partial) <= 5;
        (near ? inside : outside) += power[size_t(k)];
    }
    return 10 * std::log10(std::max(outside, 1e-30) / std::max(inside, 1e-30));
}

// Each partial's frequency: the strongest bin within +-5 Hz of it, refined by a parabola
// through the log powers of that bin and its neighbours.
std::vector<double> partialsHz(const std::vector<double>& power, double rate) {
    std::vector<double> found;
    for (double partial : kChord) {
        const int lo = int((partial - 5) * kSpectrumSize / rate);
        const int hi = int((partial + 5) * kSpectrumSize / rate) + 1;
        int best = lo;
        for (int k = lo; k <= hi; ++k)
            if (power[size_t(k)] > power[size_t(best)]) best = k;
        const double a = std::log(std::max(power[size_t(best) - 1], 1e-300));
        const double b = std::log(std::max(power[size_t(best)], 1e-300));
        const double c = std::log(std::max(power[size_t(best) + 1], 1e-300));
        const double bend = a - 2 * b + c;
        const double shift = bend < 0 ? 0.5 * (a - c) / bend : 0;
        found.push_back((best + shift) * rate / kSpectrumSize);
    }
    return found;
}

// The largest pitch error of a partial, in cents: the output's partials against those of
// the exact chord at the device's rate, measured alike (so the measure's own bias cancels).
double pitchErrorCents(const std::vector<double>& power, double rate, size_t frames) {
    static std::map<std::pair<double, size_t>, std::vector<double>> references;
    auto& reference = references[{rate, frames}];
    if (reference.empty()) {
        std::vector<float> exact(frames);
        for (size_t i = 0; i < frames; ++i) {
            double x = 0;
            for (double hz : kChord) x += kChordAmplitude * std::sin(2 * M_PI * hz * double(i) / rate);
            exact[i] = float(x);
        }
        reference = partialsHz(averagedSpectrum(exact, rate), rate);
    }
    const std::vector<double> found = partialsHz(power, rate);
    double worst = 0;
    for (size_t i = 0; i < found.size(); ++i)
        worst = std::max(worst, std::fabs(1200 * std::log2(found[i] / reference[i])));
    return worst;
}

// Whether the steady part's RMS is under a quarter of the piece's own. A stretcher keeps
// the level; a render that stalled, stopped early or lost a channel falls far below.
bool silent(const std::vector<float>& out, double rate, double pieceRms) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = size_t(rate); i + size_t(rate / 2) < out.size(); ++i, ++count)
        sum += double(out[i]) * out[i];
    return count == 0 || std::sqrt(sum / double(count)) < 0.25 * pieceRms;
}

uint32_t hashOf(const std::vector<float>& out) {
    uint32_t h = 2166136261u;  // FNV-1a over the float bits
    for (float x : out) {
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xff)) * 16777619u;
    }
    return h;
}

// A fresh engine per run, so every run plays the same: loaded through its source, fully
// decoded before the first frame is asked for. Its output is in 16-bit units.
std::string renderOurs(const Piece& piece, double pitch, double deviceRate, Stretched& result) {
    std::vector<int16_t> buffer;  // outlives the engine, which the loading thread reads
    Player p(std::make_unique<PieceSource>(piece));
    const int bytes = p.open("piece", 13, 0, 0);
    if (bytes <= 0) return "the engine could not open the piece";
    buffer.assign(size_t(bytes) / 2, 0);
    p.setBuffer(buffer.data(), uint32_t(bytes));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (p.getProperty(kPropDecoding, 0) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return "the piece was not decoded";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (p.getLengthFrames() != uint32_t(piece.pcm.size() / 2)) return "the engine shortened it";
    p.setProperty(kPropOutputRate, deviceRate, 0);
    p.setProperty(kPropKeylock, 1, 0);
    p.setSpeed(pitch, 0);
    p.setMode(1);
    const long frames = long(result.left.size());
    float l[kBlock], r[kBlock];
    const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (long done = 0; done < frames; done += kBlock) {
        const long n = std::min<long>(kBlock, frames - done);
        p.renderBlock(l, r, int(n));  // as the device mixer asks for a deck's block
        std::copy(l, l + n, result.left.begin() + done);
    }
    result.cpuSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    p.close();
    return "";
}

// The peers take floats in [-1, 1): converted before the clock, as our engine's buffer is
// decoded before it. Their output is scaled to 16-bit units after the clock.
std::string renderSoundTouch(const std::vector<float>& stereo, double pitch, double deviceRate,
                             Stretched& result) {
    float out[kBlock * 2];
    soundtouch::SoundTouch st;
    st.setSampleRate(unsigned(kRate));
    st.setChannels(2);
    st.setTempo(pitch);
    if (deviceRate != kRate) st.setRate(kRate / deviceRate);
    const size_t inputFrames = stereo.size() / 2;
    const long frames = long(result.left.size());
    size_t fed = 0;
    const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (long done = 0; done < frames; done += kBlock) {
        const unsigned want = unsigned(std::min<long>(kBlock, frames - done));
        // Feed what the tempo needs for one output block, then take the block.
        unsigned got = 0;
        while (got < want) {
            got += st.receiveSamples(out + got * 2, want - got);
            if (got < want) {
                const size_t n = std::min<size_t>(kBlock, inputFrames - fed);
                if (n == 0) return "SoundTouch ran out of input";
                st.putSamples(stereo.data() + fed * 2, unsigned(n));
                fed += n;
            }
        }
        for (unsigned i = 0; i < got; ++i) result.left[size_t(done) + i] = out[2 * i];
    }
    result.cpuSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    for (float& x : result.left) x *= 32768;
    return "";
}

std::string renderRubberBand(const std::vector<float>& left, const std::vector<float>& right,
                             double pitch, double deviceRate, Stretched& result) {
    using RubberBand::RubberBandStretcher;
    float outL[kBlock], outR[kBlock];
    RubberBandStretcher rb(size_t(kRate), 2, RubberBandStretcher::OptionProcessRealTime);
    rb.setTimeRatio(deviceRate / kRate / pitch);
    if (deviceRate != kRate) rb.setPitchScale(kRate / deviceRate);
    const long frames = long(result.left.size());
    size_t fed = 0;
    const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (long done = 0; done < frames; done += kBlock) {
        const size_t want = size_t(std::min<long>(kBlock, frames - done));
        while (size_t(std::max(rb.available(), 0)) < want) {
            if (fed >= left.size()) return "Rubber Band ran out of input";
            const size_t n = std::clamp<size_t>(rb.getSamplesRequired(), 1, left.size() - fed);
            const float* chans[2] = {left.data() + fed, right.data() + fed};
            rb.process(chans, n, false);
            fed += n;
        }
        float* outs[2] = {outL, outR};
        const size_t got = rb.retrieve(outs, want);
        std::copy(outL, outL + got, result.left.begin() + done);
    }
    result.cpuSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    for (float& x : result.left) x *= 32768;
    return "";
}

// range(0): pitch in hundredths; range(1): the device's rate; range(2): 0 chord, 1 music.
void keylock(benchmark::State& state) {
    const double pitch = double(state.range(0)) / 100;
    const double deviceRate = double(state.range(1));
    const bool isChord = state.range(2) == 0;
    const Piece& piece = isChord ? chord() : music();
    if (piece.pcm.empty()) {
        state.SkipWithError("sox could not read the recording (scripts/deps --test)");
        return;
    }
    std::vector<float> stereo(piece.pcm.size()), left(piece.pcm.size() / 2),
        right(piece.pcm.size() / 2);
    for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = piece.pcm[i] / 32768.0f;
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = stereo[2 * i];
        right[i] = stereo[2 * i + 1];
    }
    const double outputSeconds = isChord ? kChordSeconds : kMusicSeconds;
    const size_t frames = size_t(std::lround(outputSeconds * deviceRate));
    const char* names[3] = {"ours", "soundtouch", "rubberband"};
    const int repeats = isChord ? kRepeats : 3;
    Medians m;
    uint32_t hash = 0;
    for (auto _ : state) {
        for (int rep = 0; rep < repeats; ++rep) {
            double cpu[3] = {};
            for (int which = 0; which < 3; ++which) {
                Stretched s(frames);
                const std::string error =
                    which == 0   ? renderOurs(piece, pitch, deviceRate, s)
                    : which == 1 ? renderSoundTouch(stereo, pitch, deviceRate, s)
                                 : renderRubberBand(left, right, pitch, deviceRate, s);
                if (!error.empty()) {
                    state.SkipWithError((std::string(names[which]) + ": " + error).c_str());
                    return;
                }
                if (silent(s.left, deviceRate, piece.rms)) {
                    state.SkipWithError((std::string(names[which]) + " rendered silence").c_str());
                    return;
                }
                if (which == 0) {
                    const uint32_t h = hashOf(s.left);
                    if (rep > 0 && h != hash) {
                        state.SkipWithError("our keylock played differently in two runs");
                        return;
                    }
                    hash = h;
                }
                cpu[which] = s.cpuSeconds * 1000 / outputSeconds;
                m.add(std::string(names[which]) + "_cpu_ms", cpu[which]);
                if (isChord) {
                    const std::vector<double> power = averagedSpectrum(s.left, deviceRate);
                    m.add(std::string(names[which]) + "_artefact_db", artefactDb(power, deviceRate));
                    m.add(std::string(names[which]) + "_pitch_cents",
                          pitchErrorCents(power, deviceRate, s.left.size()));
                }
            }
            m.add("ours_over_soundtouch", cpu[0] / cpu[1]);
        }
    }
    m.report(state);
    char label[96];
    std::snprintf(label, sizeof label, "%s, pitch %.2f, %.0f Hz, ours %08x",
                  isChord ? "chord" : "music", pitch, deviceRate, hash);
    state.SetLabel(label);
}

// One iteration runs the three stretchers a few times in turn.
BENCHMARK(keylock)
    ->ArgsProduct({{92, 108, 125}, {44100, 48000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Loading -------------------------------------------------------------------------------
//
// A track from open to the first frame that sounds, to the end of decoding and to a
// complete waveform overview, and (in its own benchmark) to the end of the analysis a
// deck's load asks for: BPM with its beat grid, band colours, overview and ReplayGain.
// Both run the real loading thread, as a deck's load sets it up, on a 5-minute and a
// 90-minute MP3 of real music; beside them libmpg123 decodes the same file into memory
// in this process, as our decoder does, in the same run. Every output is checked: the
// same number of frames on both sides, our overview equal to one built from mpg123's
// samples, a BPM read and a gain measured.
//
// The files are made once per run in a private temporary folder: the four songs of a
// Debian package (full band, 44.1 kHz stereo Ogg Vorbis) one after the other, repeated
// to the length, transcoded by lame at 192 kbit/s.

constexpr const char* kSongFolder = "/usr/share/games/fretsonfire/data/songs/muldjord/";
constexpr const char* kSongs[] = {"armygeddon", "chaos_god", "internal_degeneration",
                                  "mutilated_mime"};
constexpr int kSongsMinutes = 13;  // the four together, a little more

std::string musicMp3(int minutes) {
    static std::map<int, std::string> made;
    static std::string dir;
    auto found = made.find(minutes);
    if (found != made.end()) return found->second;
    if (dir.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvn-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return "";
        dir = pattern;
        // The files are large (about 130 MB for 90 minutes): gone when the run ends.
        std::atexit([] { (void)std::system(("rm -rf '" + dir + "'").c_str()); });
    }
    const std::string path = dir + "/music" + std::to_string(minutes) + ".mp3";
    std::string command = "sox -V1 -q";
    for (const char* song : kSongs)
        command += std::string(" '") + kSongFolder + song + "/song.ogg'";
    command += " -t wav - repeat " + std::to_string(minutes / kSongsMinutes + 1) + " trim 0 " +
               std::to_string(minutes * 60) + " | lame --quiet -b 192 - '" + path + "'";
    if (std::system(command.c_str()) != 0) return "";
    made[minutes] = path;
    return path;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// libmpg123 decoding the whole file into memory in this process: every frame, as ours (no
// gapless trimming), into a buffer of the length the stream announces, allocated as a
// deck's buffer is, inside the time.
struct PlainDecode {
    double seconds = 0;
    double cpu = 0;  // this thread's CPU time for it
    size_t frames = 0;
    std::unique_ptr<int16_t, void (*)(void*)> pcm{nullptr, freeAligned16};  // stereo
};

std::string plainDecode(const std::string& path, PlainDecode& r) {
    static const int initialised = mpg123_init();
    (void)initialised;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return "libmpg123 made no decoder";
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0.0);  // gapless off, like ours
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::string error;
    const off_t announced = mpg123_open(h, path.c_str()) == MPG123_OK ? mpg123_length(h) : -1;
    // Room for the frames announced and a few MPEG frames more.
    const size_t capacity = announced > 0 ? size_t(announced) + 8 * 1152 : 0;
    if (capacity == 0) error = "libmpg123 could not open the MP3";
    if (error.empty()) {
        r.pcm.reset(static_cast<int16_t*>(allocTrackBuffer(capacity * 4)));
        if (!r.pcm) error = "no memory for mpg123's output";
    }
    size_t frames = 0;
    while (error.empty()) {
        size_t done = 0;
        const int result = mpg123_read(h, r.pcm.get() + frames * 2, (capacity - frames) * 4, &done);
        frames += done / 4;
        if (result == MPG123_DONE) break;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            error = std::string("libmpg123: ") + mpg123_plain_strerror(result);
        else if (frames == capacity)
            error = "mpg123 decoded more than the stream announced";
    }
    mpg123_close(h);
    mpg123_delete(h);
    r.seconds = secondsSince(t0);
    r.cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    r.frames = frames;
    return error;
}

// The overview is the track's: every point of ours within 0.5 % of the largest from one
// built the same way from mpg123's samples (a point sums |left| + |right| over its
// frames, the frames mapped by our track length), and the frame counts the same. Ours
// takes the length the header announces, which for a constant bit rate may fall a few
// frames short of the last MPEG frame's end: the same frames within one MPEG frame.
std::string checkOverview(Player& p, const PlainDecode& plain) {
    const double frames = p.getDecodedFrames();
    if (std::fabs(frames - double(plain.frames)) > 1152)
        return "ours decoded " + std::to_string(frames) + " frames, mpg123 " +
               std::to_string(plain.frames);
    const int points = int(p.getProperty(kPropWaveformPointCount, 0));
    if (points <= 0 || !(p.getProperty(kPropWaveformMax, 0) > 0)) return "the overview is empty";
    const double pointsPerFrame = points / double(p.getLengthFrames());
    std::vector<double> reference(size_t(points), 0);
    const size_t common = std::min(plain.frames, size_t(p.getLengthFrames()));
    for (size_t f = 0; f < common; ++f) {
        const uint32_t at = uint32_t(double(f) * pointsPerFrame);
        if (at < uint32_t(points))
            reference[at] +=
                std::abs(plain.pcm.get()[2 * f]) + std::abs(plain.pcm.get()[2 * f + 1]);
    }
    const double max = *std::max_element(reference.begin(), reference.end());
    for (int i = 0; i < points; ++i)
        if (!(std::fabs(p.getProperty(kPropWaveformPoint, double(i)) - reference[size_t(i)] / max) <
              0.005))
            return "overview point " + std::to_string(i) + " is not the track's";
    return "";
}

// An engine loading a file as a deck's load does, its buffer fresh for each run (a deck's
// first load) and its analysis set up before the first frame is decoded.
struct DeckLoad {
    // Outlives the engine, which fills it to the end. Not cleared: zeroing 50 MB of a
    // 5-minute track's buffer would cost more than its first decoded block.
    std::unique_ptr<int16_t, void (*)(void*)> buffer{nullptr, freeAligned16};
    Player p;
    // With three processors or more the loader does not pace itself (the setting is the
    // process's, so it goes back when the run ends).
    DeckLoad() { p.setProperty(kPropAdaptiveLoadingOff, getProcessorCount() >= 3 ? 1 : 0, 0); }
    ~DeckLoad() {
        p.close();
        p.setProperty(kPropAdaptiveLoadingOff, 0, 0);
    }
    std::string open(const std::string& path, bool analysis) {
        const int bytes = p.open(path, 13, 0, 0);
        if (bytes <= 0) return "the decoder could not open the MP3";
        buffer.reset(static_cast<int16_t*>(allocTrackBuffer(size_t(bytes))));
        if (!buffer) return "no memory for the track's buffer";
        p.setProperty(kPropAnalyser, analysis ? 1 : 0, 0);
        p.setProperty(kPropOverviewBands, analysis ? 1 : 0, 0);
        p.setProperty(kPropWaveformBands, analysis ? 1 : 0, 0);
        p.setBuffer(buffer.get(), uint32_t(bytes));
        return "";
    }
    bool decoding() { return p.getProperty(kPropDecoding, 0) != 0; }
    bool overviewComplete() {
        return !decoding() && p.getWaveformPosition() >= p.getDecodedFrames();
    }
};

// Open to the complete overview with the real loading thread, which paces itself.
struct LoadTimes {
    double opened = 0, firstAudible = 0, decoded = 0, overview = 0;
    double cpu = 0;  // the process's CPU time meanwhile: mostly the loading thread's
};

std::string loadToOverview(const std::string& path, LoadTimes& t, const PlainDecode& plain) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    DeckLoad load;
    const std::string error = load.open(path, false);
    t.opened = secondsSince(t0);
    if (!error.empty()) return error;
    // The first frame sounds once the interpolator has its neighbours decoded.
    while (load.p.getDecodedFrames() < 64) std::this_thread::yield();
    t.firstAudible = secondsSince(t0);
    // Complete: every decoded frame is in the overview, the last point's too.
    while (!load.overviewComplete()) {
        if (t.decoded == 0 && !load.decoding()) t.decoded = secondsSince(t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.overview = secondsSince(t0);
    if (t.decoded == 0) t.decoded = t.overview;
    t.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    return checkOverview(load.p, plain);
}

// Ours and mpg123 in turn on the MP3 of range(0) minutes, range(1) times: `ours` loads
// the file after mpg123 has decoded it, checks its output against mpg123's and adds its
// figures to `m`, or gives an error, which ends the benchmark instead of a figure.
template <class Ours>
bool againstDecode(benchmark::State& state, Medians& m, Ours ours) {
    const std::string path = musicMp3(int(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("sox, lame or the songs are missing (scripts/deps --test)");
        return false;
    }
    for (auto _ : state) {
        for (int rep = 0; rep < state.range(1); ++rep) {
            PlainDecode plain;
            std::string error = plainDecode(path, plain);
            if (error.empty()) error = ours(path, plain);
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                return false;
            }
            m.add("mpg123_s", plain.seconds);
            m.add("mpg123_cpu_s", plain.cpu);
        }
    }
    return true;
}

// Medians, and the overview's time over the plain decode's (the median of the runs'
// ratios).
void overviewAgainstDecode(benchmark::State& state) {
    Medians m;
    const bool ran =
        againstDecode(state, m, [&](const std::string& path, const PlainDecode& plain) {
            LoadTimes t;
            const std::string error = loadToOverview(path, t, plain);
            if (!error.empty()) return error;
            m.add("open_ms", t.opened * 1000);
            m.add("first_audible_ms", t.firstAudible * 1000);
            m.add("decoded_s", t.decoded);
            m.add("overview_cpu_s", t.cpu);
            m.add("overview_s", t.overview);
            m.add("overview_over_decode", t.overview / plain.seconds);
            m.add("overview_cpu_over_decode_cpu", t.cpu / plain.cpu);
            return error;
        });
    if (!ran) return;
    m.report(state);
    state.SetLabel(std::to_string(state.range(0)) + " min of music, " +
                   std::to_string(state.range(1)) + " runs");
}

BENCHMARK(overviewAgainstDecode)
    ->Args({5, 5})
    ->Args({90, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The CPU seconds of this process's thread named `name` (user and system), 0 when there is
// none. The loading thread starts with the first engine and ends with the last, so within
// a load its figure is that load's: on an idle machine its time is the load's wall time.
double threadCpuSeconds(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string found;
        if (!std::getline(comm, found) || found != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // After the name in parentheses: state, then fields 4 to 13, then utime and stime.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 11; ++i) rest >> field;
        double user = 0, system = 0;
        rest >> user >> system;
        return (user + system) / double(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// Open to the end of the analysis: the BPM is final once the analysis has heard the whole
// track and kept its tempo (a weak one starts a second pass, which the BPM waits for);
// everything is done when the ReplayGain is measured and the overview complete too. Each
// part's own time shows which one the DJ waits for last.
struct AnalysisTimes {
    double bpm = 0, gainDone = 0, overviewDone = 0, done = 0;
    double cpu = 0, loaderCpu = 0;
    double bpmValue = 0, gain = 0;
};

std::string loadToAnalysis(const std::string& path, AnalysisTimes& t, const PlainDecode& plain) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    DeckLoad load;
    const std::string error = load.open(path, true);
    if (!error.empty()) return error;
    Player& p = load.p;
    for (;;) {
        const bool decoding = load.decoding();
        if (t.bpm == 0 && !decoding && p.getAnalysisPosition() >= p.getLengthFrames())
            t.bpm = secondsSince(t0);
        if (t.gainDone == 0 && p.getProperty(kPropGainAnalysisDone, 0) > 0.5)
            t.gainDone = secondsSince(t0);
        if (t.overviewDone == 0 && load.overviewComplete()) t.overviewDone = secondsSince(t0);
        if (t.bpm > 0 && t.gainDone > 0 && t.overviewDone > 0) break;
        if (secondsSince(t0) > 600) return "the analysis did not end within 10 minutes";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.done = secondsSince(t0);
    t.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    t.loaderCpu = threadCpuSeconds("trackLoading");
    t.bpmValue = p.getBpmDetectionValue(0);
    t.gain = p.getProperty(kPropTitleGain, 0);
    if (!(t.bpmValue > 0)) return "the analysis read no BPM";
    if (t.gain == 0) return "the analysis measured no ReplayGain";
    return checkOverview(p, plain);
}

// Medians of the times to the BPM and to the end of the analysis, and of the runs' ratios
// of each over the plain decode; on a busy machine the CPU times' ratios say more than
// the wall times': the process's (the loading thread and its helper) and the loading
// thread's alone, over the decoding thread's. The label shows the BPM and the gain,
// which a change that only makes the analysis faster keeps.
void analysisAgainstDecode(benchmark::State& state) {
    Medians m;
    AnalysisTimes t;
    const bool ran =
        againstDecode(state, m, [&](const std::string& path, const PlainDecode& plain) {
            t = AnalysisTimes{};
            const std::string error = loadToAnalysis(path, t, plain);
            if (!error.empty()) return error;
            m.add("bpm_s", t.bpm);
            m.add("gain_s", t.gainDone);
            m.add("overview_s", t.overviewDone);
            m.add("analysis_s", t.done);
            m.add("analysis_cpu_s", t.cpu);
            m.add("bpm_over_decode", t.bpm / plain.seconds);
            m.add("analysis_over_decode", t.done / plain.seconds);
            m.add("analysis_cpu_over_decode_cpu", t.cpu / plain.cpu);
            m.add("loader_cpu_s", t.loaderCpu);
            m.add("loader_cpu_over_decode_cpu", t.loaderCpu / plain.cpu);
            return error;
        });
    if (!ran) return;
    m.report(state);
    char label[96];
    std::snprintf(label, sizeof label, "%d min of music, %d runs, BPM %.2f, gain %.2f dB",
                  int(state.range(0)), int(state.range(1)), t.bpmValue, t.gain);
    state.SetLabel(label);
}

BENCHMARK(analysisAgainstDecode)
    ->Args({5, 5})
    ->Args({90, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Wake-up jitter: how late the loader's precise wait (on its running target) wakes for a
// 1 ms wait, beside a plain sleep of the same length.
template <typename Wait>
void jitter(benchmark::State& state, Wait wait) {
    std::vector<double> late;
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) late.push_back(wait());
    }
    std::sort(late.begin(), late.end());
    double mean = 0;
    for (double x : late) mean += x;
    state.counters["mean_us"] = mean / double(late.size());
    state.counters["p99_us"] = late[late.size() * 99 / 100];
    state.counters["worst_us"] = late.back();
}

void loaderWaitJitter(benchmark::State& state) {
    LoaderClock& clock = systemLoaderClock();
    jitter(state, [&] {
        const int64_t target = clock.now() + 10000;  // 1 ms in 100 ns units
        clock.waitUntil(target);
        return double(clock.now() - target) / 10;
    });
}

void sleepForJitter(benchmark::State& state) {
    jitter(state, [] {
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                   .count() -
               1000;
    });
}

BENCHMARK(loaderWaitJitter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(sleepForJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
