// Loading a 50 MB iTunes library: our line scanner beside Python's plistlib parsing the
// same file in a child process (the child's start-up, about 20 ms, is measured without a
// file and subtracted). Prints lines per second and the ratio plistlib / ours.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/RatioReporter.h"
#include "library/ItunesLibrary.h"

namespace {

// The line count is kept while writing, so both benchmarks compute their rates from the same
// number without reading the file back.
struct LibraryFile {
    std::string folder, path;
    long lines = 0;
};

// Tracks of about 600 bytes each, as iTunes writes them, and 20 playlists of 5,000 tracks.
const LibraryFile& libraryFile() {
    // The file is written on the first call and shared by every later one. main() makes that first
    // call, so the writing falls outside the benchmarks.
    static LibraryFile file = [] {
        LibraryFile f;
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/cvn-bench-itunes-XXXXXX";
        f.folder = mkdtemp(pattern) ? pattern : "/tmp";
        f.path = f.folder + "/iTunes Music Library.xml";
        std::ofstream out(f.path);
        // Each call must pass exactly one line of text, or the count drifts from the file. In all
        // it comes to 1,420,131 lines: 14 for each track, 15,006 for each playlist and 11 around
        // them.
        auto line = [&](const std::string& text) {
            out << text << '\n';
            ++f.lines;
        };
        line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        line("<plist version=\"1.0\">");
        line("<dict>");
        line("\t<key>Tracks</key>");
        line("\t<dict>");
        const int tracks = 80000;
        for (int i = 1; i <= tracks; ++i) {
            const std::string id = std::to_string(i);
            line("\t\t<key>" + id + "</key>");
            line("\t\t<dict>");
            line("\t\t\t<key>Track ID</key><integer>" + id + "</integer>");
            line("\t\t\t<key>Name</key><string>A Song Title Number " + id + "</string>");
            line("\t\t\t<key>Artist</key><string>Some Artist</string>");
            line("\t\t\t<key>Album</key><string>Some Album</string>");
            line("\t\t\t<key>Genre</key><string>House</string>");
            line("\t\t\t<key>Kind</key><string>MPEG audio file</string>");
            line("\t\t\t<key>Size</key><integer>8123456</integer>");
            line("\t\t\t<key>Total Time</key><integer>254000</integer>");
            line("\t\t\t<key>Bit Rate</key><integer>256</integer>");
            line("\t\t\t<key>Sample Rate</key><integer>44100</integer>");
            line("\t\t\t<key>Location</key><string>file://localhost/Users/dj/Music/Some%20Artist/"
                 "Some%20Album/" + id + "%20A%20Song%20Title.mp3</string>");
            line("\t\t</dict>");
        }
        line("\t</dict>");
        line("\t<key>Playlists</key>");
        line("\t<array>");
        for (int p = 0; p < 20; ++p) {
            line("\t\t<dict>");
            line("\t\t\t<key>Name</key><string>Playlist " + std::to_string(p) + "</string>");
            line("\t\t\t<key>Playlist Items</key>");
            line("\t\t\t<array>");
            for (int k = 0; k < 5000; ++k) {
                line("\t\t\t\t<dict>");
                // The remainder keeps every ID within 1 to 80,000, so each entry names a track
                // that exists: playlist 1, entry 2 gives 5015, and playlist 19 wraps round to
                // start at 15001. Steps of 7 never repeat a track within one playlist.
                line("\t\t\t\t\t<key>Track ID</key><integer>" +
                     std::to_string(1 + (p * 5000 + k * 7) % tracks) + "</integer>");
                line("\t\t\t\t</dict>");
            }
            line("\t\t\t</array>");
            line("\t\t</dict>");
        }
        line("\t</array>");
        line("</dict>");
        line("</plist>");
        // The stream is closed as the lambda ends, so the text is flushed before any caller gets
        // the path.
        return f;
    }();
    return file;
}

void loadOurs(benchmark::State& state) {
    const LibraryFile& f = libraryFile();
    ItunesLibrary library;
    library.setLibraryPath(f.path);
    for (auto _ : state) {
        library.load();
        benchmark::DoNotOptimize(library.getPlaylistCount());
    }
    // The library multiplies the lines by the iterations and divides by the time: at half a second
    // per load, about 2.8 million lines per second.
    state.counters["lines/s"] =
        benchmark::Counter(double(f.lines), benchmark::Counter::kIsIterationInvariantRate);
}

// Returns the wall-clock seconds of the whole child, shell included, or -1 when it exits with an
// error. The script is put between single quotes for the shell, so it must contain none itself;
// the caller quotes its Python strings with double quotes.
double runPython(const std::string& script) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(("python3 -c '" + script + "'").c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void loadPlistlib(benchmark::State& state) {
    const LibraryFile& f = libraryFile();
    // The import is part of this baseline, so what remains after the subtraction is opening and
    // parsing the file.
    const double startup = runPython("import plistlib");
    for (auto _ : state) {
        const double seconds = runPython("import plistlib; plistlib.load(open(\"" + f.path +
                                         "\", \"rb\"))");
        // A run of 3.02 s with a start-up of 0.02 s counts as 3 s. The floor keeps the reported
        // time above zero when the difference is not. This value is used only because the
        // benchmark is registered with UseManualTime.
        state.SetIterationTime(std::max(1e-6, seconds - startup));
    }
    state.counters["lines/s"] =
        benchmark::Counter(double(f.lines), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    libraryFile();
    benchmark::RegisterBenchmark("load/ours", loadOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/plistlib", loadPlistlib)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("plistlib");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the results of both sides, so they are printed after the run.
    reporter.printRatios();
    benchmark::Shutdown();
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(libraryFile().path.c_str());
    rmdir(libraryFile().folder.c_str());
    return 0;
}
