// What a long set keeps per track loaded. The main object (headless: no skin, no sound
// device) loads short tracks into its four decks in turn the way a set does: the load on
// the deck's own loading thread, the analysis to its end, the cover drawn at the deck's
// size, the UI thread's queued work and ticks, the track marked played; the next load
// closes it (markers, waveform and play into the library). After a warm-up, the heap in
// use (glibc's count over every arena) and the resident size are read before and after
// the measured loads; their growth per load is the figure.
//
// Two jobs in one process, on the same files made at start (MP3, FLAC, WAV, Ogg and M4A,
// with covers in the tag or beside the file):
// - "different": every load a track the run has not loaded yet, as in a night's set;
// - "same" (the peer): one track loaded as often, so the difference is what the program
//   keeps per distinct track rather than per load.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Corvane.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "platform/secret/MemorySecretStore.h"
#include "tags/CoverArt.h"
#include "tags/ID3v2Tag.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWarmUpLoads = 40;
constexpr int kMeasuredLoads = 160;
constexpr double kTrackSeconds = 3;
// The deck's cover as the default skin draws it.
constexpr int kCoverSide = 180;

const char* const kFormats[] = {"mp3", "flac", "wav", "ogg", "m4a"};

// Under AddressSanitizer its allocator keeps the count; glibc's says nothing then.
double heapInUse() {
#ifdef __SANITIZE_ADDRESS__
    return double(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
#endif
}

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// The tracks, made once by ffmpeg in a private folder (3 in parallel): a sine of its own
// pitch per track, title and artist tags, a 500x500 JPEG cover in the tag of the MP3, FLAC
// and M4A files and beside the WAV files.
struct Tracks {
    testsupport::TempDir dir{"cvn-bench-load-growth"};
    std::vector<std::string> paths;
    bool ok = false;

    Tracks() {
        const int count = kWarmUpLoads + kMeasuredLoads;
        const std::string cover = dir.file("cover.jpg");
        int status = -1;
        testsupport::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=500x500 -frames:v 1 '" +
                                    cover + "' 2>&1",
                                &status);
        if (status != 0) return;
        std::string script;
        for (int i = 0; i < count; ++i) {
            const std::string ext = kFormats[i % 5];
            const std::string path = dir.file("track" + std::to_string(i) + "." + ext);
            paths.push_back(path);
            const bool embedded = ext == "mp3" || ext == "flac" || ext == "m4a";
            std::string line = "ffmpeg -v error -y -f lavfi -i sine=frequency=" +
                               std::to_string(200 + 7 * i) +
                               ":duration=" + std::to_string(kTrackSeconds) + " ";
            if (embedded) line += "-i '" + cover + "' -map 0:a -map 1:v -c:v mjpeg -disposition:v attached_pic ";
            line += "-ac 2 -ar 44100 -metadata title='Track " + std::to_string(i) +
                    "' -metadata artist='Bench' '" + path + "'";
            if (ext == "wav") line += " && cp '" + cover + "' '" + dir.file("track" + std::to_string(i) + ".jpg") + "'";
            script += line + "\n";
        }
        const std::string list = dir.file("make.txt");
        std::ofstream(list) << script;
        testsupport::runCommand("xargs -P 3 -d '\\n' -I{} sh -c '{}' < '" + list + "' 2>&1", &status);
        ok = status == 0;
    }
};

Tracks& tracks() {
    static Tracks t;
    return t;
}

// A home of its own, so the run reads and writes nothing of the user's.
void useOwnHome(const std::string& home) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_MUSIC_DIR", (home + "/Music").c_str(), 1);
}

template <typename Done>
bool waitFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One track through a deck as a set plays it; the step that did not happen, or empty.
std::string playThrough(corvane::Corvane& app, CorvanePlayer& deck, const std::string& path) {
    // The load thread is counted before loadSong returns.
    deck.loadSong(path, true, false, true);
    if (!waitFor([&] {
            CID3v2Tag* tag = deck.getTag();
            return !deck.isLoading() && deck.trackLoaded && tag && tag->path == path;
        }))
        return "load";
    Player* engine = deck.getEngine();
    if (!engine) return "engine";
    // A track whose waveform the library holds streams and is not analysed again.
    const double frames = engine->getProperty(kPropLength, 0);
    if (!engine->isStreaming() &&
        !waitFor([&] { return engine->getAnalysisPosition() + 1 >= frames; }))
        return "analysis";
    for (int i = 0; i < 3; ++i) app.tick();
    CID3v2Tag* tag = deck.getTag();
    const bool hasCover = path.substr(path.size() - 3) != "ogg";
    if (hasCover && !tag->getCoverPicture(kCoverSide, kCoverSide)) return "cover";
    CorvanePlayer::markAsPlayed(nullptr, &deck, 0);
    app.tick();
    return {};
}

void loadGrowth(benchmark::State& state, bool different) {
    Tracks& t = tracks();
    if (!t.ok) {
        state.SkipWithError("the tracks could not be made (ffmpeg)");
        return;
    }
    testsupport::TempDir home{"cvn-bench-load-home"};
    useOwnHome(home.path());
    for (auto _ : state) {
        auto app = std::make_unique<corvane::Corvane>(home.file("user/Corvane"), home.file("program"));
        app->secretStore = std::make_unique<secret::MemorySecretStore>();
        double heapStart = 0, residentStart = 0;
        for (int i = 0; i < kWarmUpLoads + kMeasuredLoads; ++i) {
            if (i == kWarmUpLoads) {
                malloc_trim(0);
                heapStart = heapInUse();
                residentStart = residentBytes();
            }
            const std::string& path = t.paths[different ? size_t(i) : 0];
            const std::string failed = playThrough(*app, *app->players[size_t(i % 4)], path);
            if (!failed.empty()) {
                state.SkipWithError(("a load did not complete (" + failed + "): " + path).c_str());
                return;
            }
        }
        malloc_trim(0);
        const double heapEnd = heapInUse(), residentEnd = residentBytes();
        state.counters["heap_per_load_KiB"] = (heapEnd - heapStart) / kMeasuredLoads / 1024;
        state.counters["rss_per_load_KiB"] = (residentEnd - residentStart) / kMeasuredLoads / 1024;
        // Decoded covers still held after every load: the decks' own at most.
        state.counters["covers_held"] = CID3v2Tag::getHeldCoverCount();
        state.counters["heap_after_warmup_MiB"] = heapStart / 1048576;
        app.reset();
    }
}

}  // namespace

BENCHMARK_CAPTURE(loadGrowth, different, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(loadGrowth, same, false)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
