// Reading the tags of 1,000 small tagged MP3 files: our reader against mutagen and
// ffprobe on the same files. Prints files per second for each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Files.h"
#include "tags/ID3v2Tag.h"

namespace {

constexpr int kFiles = 1000;
constexpr int kFfprobeFiles = 50;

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

void BM_ReadTags(benchmark::State& state) {
    Corpus& c = corpus();
    if (c.files.empty()) {
        state.SkipWithError("no corpus");
        return;
    }
    for (auto _ : state) {
        for (const std::string& f : c.files) {
            CID3v2Tag tag;
            tag.readFromFile(f);
            benchmark::DoNotOptimize(tag.getFrameCount());
        }
    }
    state.counters["files_per_second"] = benchmark::Counter(
        double(state.iterations()) * double(c.files.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTags)->Unit(benchmark::kMillisecond);

// The peers run once each over the same files; the interpreter's start-up is left out
// of mutagen's time, ffprobe's process start is part of what a caller of it pays.
void reportPeers() {
    Corpus& c = corpus();
    if (c.files.empty()) return;
    const std::string mutagen =
        run("/usr/bin/python3 -c 'import sys, time, glob\n"
            "from mutagen.id3 import ID3\n"
            "files = sorted(glob.glob(sys.argv[1] + \"/f*.mp3\"))\n"
            "t = time.perf_counter()\n"
            "for f in files: ID3(f)\n"
            "print(len(files) / (time.perf_counter() - t))' '" +
            c.folder + "'");
    // ffprobe starts a process per file (a large part of a second on a busy machine), so it
    // reads the first kFfprobeFiles of the same files.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFfprobeFiles; ++i) {
        run("ffprobe -v quiet -show_entries format_tags -of compact '" + c.files[size_t(i)] +
            "' >/dev/null");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("mutagen:  %.0f files per second\n", std::atof(mutagen.c_str()));
    std::printf("ffprobe:  %.1f files per second (%d files)\n", kFfprobeFiles / seconds,
                kFfprobeFiles);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportPeers();
    benchmark::Shutdown();
    return 0;
}
