// Reading the tags of 1,000 small tagged MP3 files: our reader against mutagen and
// ffprobe on the same files, in interleaved rounds. Reports the medians of files per
// second for each; our frames read must be mutagen's, or the benchmark fails.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Medians.h"
#include "common/Files.h"
#include "tags/ID3v2Tag.h"

namespace {

constexpr int kFiles = 1000;
constexpr int kFfprobeFiles = 10;
constexpr int kRounds = 5;

// The source tree, for the fixture script that tags the files: from this file's own path.
std::string sourceDir() {
    std::string self = __FILE__;
    const size_t cut = self.rfind("/bench/");
    return cut == std::string::npos ? std::string(".") : self.substr(0, cut);
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

struct Corpus {
    std::string folder;
    std::vector<std::string> files;

    Corpus() {
        folder = makePrivateTempFolder("cvn-bench-tags");
        if (folder.empty()) return;
        const std::string one = folder + "/one.mp3";
        // A 1-second tone, tagged by mutagen with text, comment, rating, picture and events.
        run("sox -n -r 44100 -c 2 -b 16 '" + folder +
            "/one.wav' synth 1 sine 440 2>/dev/null && "
            "lame --quiet -b 128 '" +
            folder + "/one.wav' '" + one +
            "' && "
            "/usr/bin/python3 '" +
            sourceDir() + "/tests/fixtures/tags_mutagen.py' write '" + one + "' 3 1024");
        for (int i = 0; i < kFiles; ++i) {
            files.push_back(folder + "/f" + std::to_string(i) + ".mp3");
            copyFile(one, files.back());
        }
    }
    ~Corpus() {
        if (!folder.empty()) removeTree(folder);
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

// Our reader over every file of the corpus: seconds of wall time, and the frames read.
double oursRound(const Corpus& c, int64_t& frames) {
    frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& f : c.files) {
        CID3v2Tag tag;
        tag.readFromFile(f);
        frames += tag.getFrameCount();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// mutagen over the same files, timed inside the interpreter (its start-up left out):
// seconds, and the frames it read (the frames it knows and those it keeps raw).
double mutagenRound(const Corpus& c, int64_t& frames) {
    const std::string out =
        run("/usr/bin/python3 -c 'import sys, time, glob\n"
            "from mutagen.id3 import ID3\n"
            "files = sorted(glob.glob(sys.argv[1] + \"/f*.mp3\"))\n"
            "t = time.perf_counter()\n"
            "n = 0\n"
            "for f in files:\n"
            "    tag = ID3(f)\n"
            "    n += len(tag) + len(tag.unknown_frames)\n"
            "print(time.perf_counter() - t, n)' '" +
            c.folder + "'");
    double seconds = -1;
    long long n = -1;
    if (std::sscanf(out.c_str(), "%lf %lld", &seconds, &n) != 2) return -1;
    frames = n;
    return seconds;
}

// ffprobe starts a process per file (a large part of a second on a busy machine), so it
// reads the first kFfprobeFiles of the same files; its process start is part of what a
// caller of it pays. False when a file's output shows no tag.
bool ffprobeRound(const Corpus& c, double& seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    bool tagged = true;
    for (int i = 0; i < kFfprobeFiles; ++i)
        tagged = run("ffprobe -v quiet -show_entries format_tags -of compact '" +
                     c.files[size_t(i)] + "'")
                         .find("tag:") != std::string::npos &&
                 tagged;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return tagged;
}

// Ours, mutagen and ffprobe in turn, kRounds times; medians of files per second. Our
// frames read must equal mutagen's, or the benchmark fails.
void BM_ReadTags(benchmark::State& state) {
    Corpus& c = corpus();
    if (c.files.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    Medians m;
    for (auto _ : state)
        for (int round = 0; round < kRounds; ++round) {
            int64_t ours = 0, peers = 0;
            const double oursS = oursRound(c, ours);
            const double mutagenS = mutagenRound(c, peers);
            double ffprobeS = 0;
            const bool ffprobeTagged = ffprobeRound(c, ffprobeS);
            if (mutagenS <= 0 || !ffprobeTagged) {
                state.SkipWithError(mutagenS <= 0 ? "mutagen read no tags" : "ffprobe read no tags");
                return;
            }
            if (ours != peers || ours < int64_t(c.files.size())) {
                const std::string e = "frames read: ours " + std::to_string(ours) +
                                      ", mutagen " + std::to_string(peers);
                state.SkipWithError(e.c_str());
                return;
            }
            const double files = double(c.files.size());
            m.add("ours_files_per_s", files / oursS);
            m.add("mutagen_files_per_s", files / mutagenS);
            m.add("ffprobe_files_per_s", kFfprobeFiles / ffprobeS);
            m.add("mutagen_over_ours", mutagenS / oursS);
        }
    m.report(state);
    state.SetLabel(std::to_string(kRounds) + " interleaved rounds, medians");
}
BENCHMARK(BM_ReadTags)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
