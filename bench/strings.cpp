// The string and path helpers a library scan calls for every file, beside what the
// standard library offers for the same job, on the same inputs in the same run.
// Benchmarks come in pairs "<job>/ours" and "<job>/std"; the ratio std/ours is printed
// at the end (above 1: ours is faster). Before a pair runs, both sides' results are
// compared on every input; a pair that disagrees fails instead of timing.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "common/Strings.h"

namespace {

// Paths shaped like a music collection: nested folders, mixed case, spaces, extensions.
const std::vector<std::string>& samplePaths() {
    // Built once, on the first call, and then shared by reference, so the benchmarks and the
    // checks read the very same strings.
    static const std::vector<std::string> paths = [] {
        const char* artists[] = {"Daft Punk",  "The Chemical Brothers", "Boards of Canada",
                                 "Underworld", "Massive Attack",        "LCD Soundsystem"};
        const char* albums[] = {"Discovery (2001)", "Dig Your Own Hole",      "Music Has the Right",
                                "Second Toughest",  "Mezzanine [Remastered]", "Sound of Silver"};
        const char* extensions[] = {".mp3", ".MP3", ".flac", ".m4a", ".ogg", ".wav"};
        // The fixed seed makes repeated runs of a build work on the same paths, so their figures
        // can be compared.
        std::mt19937 random(1);
        std::vector<std::string> out;
        for (int i = 0; i < 1000; ++i) {
            char track[64];
            // Track numbers run from 01 to 20 and start over, while the running number keeps all
            // paths different: i = 999 gives "20 - Track Title Number 999", well within the 64
            // bytes.
            snprintf(track, sizeof track, "%02d - Track Title Number %d", i % 20 + 1, i);
            out.push_back(std::string("/home/dj/Music/") + artists[random() % 6] + "/" +
                          albums[random() % 6] + "/" + track + extensions[random() % 6]);
        }
        return out;
    }();
    return paths;
}

// Pairs of paths to compare: half equal but for case, half different.
std::vector<std::pair<std::string, std::string>> comparePairs() {
    const auto& paths = samplePaths();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Even entries pair a path with its own upper-case copy. Odd ones take the path seven
        // places on, wrapping at the end, so entry 999 is compared with path 6. Those two share at
        // least the "/home/dj/Music/" prefix, so a difference is never found at the first
        // character.
        std::string other = i % 2 ? paths[(i + 7) % paths.size()] : paths[i];
        if (i % 2 == 0) std::transform(other.begin(), other.end(), other.begin(), ::toupper);
        pairs.emplace_back(paths[i], other);
    }
    return pairs;
}

// A tag-cache style record line per file.
std::vector<std::string> sampleRecords() {
    std::vector<std::string> records;
    // Splitting on '|' gives 13 fields, the ninth of them empty, so both splitters must keep an
    // empty field in the middle.
    for (const std::string& path : samplePaths())
        records.push_back(path + "|Artist Name|Some Title|Album|2001|Electronic|128.00|Am|" +
                          "|comment text|0|5|44100");
    return records;
}

// The standard library's way of each job, shared by its benchmark and by the check that
// its results are ours.
std::string toLowerStdOne(const std::string& p) {
    std::string lowered(p.size(), '\0');
    // Characters pass as unsigned char because tolower() is undefined for negative values other
    // than EOF, which plain char can hold for non-ASCII bytes.
    std::transform(p.begin(), p.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(::tolower(c)); });
    return lowered;
}

// Reduces a comparison result to -1, 0 or 1. Only the sign of strcasecmp() has a meaning, so 32
// and 1 must count as the same answer.
int sign(int v) {
    return (v > 0) - (v < 0);
}

bool equalsStdOne(const std::string& a, const std::string& b) {
    // Comparing sizes first settles unequal lengths without reading the text, and keeps
    // strncasecmp() within both strings.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string> splitStdOne(const std::string& r) {
    std::vector<std::string> pieces;
    size_t offset = 0, found;
    // Pieces between separators are kept even when empty: "a||b" gives "a", "" and "b".
    while ((found = r.find('|', offset)) != std::string::npos) {
        pieces.push_back(r.substr(offset, found - offset));
        offset = found + 1;
    }
    // The rest after the last separator is added only if there is any, so "a|" gives just "a" and
    // an empty input gives no pieces.
    if (offset < r.size()) pieces.push_back(r.substr(offset));
    return pieces;
}

// The folder keeps its closing '/', as ours does.
std::string folderStdOne(const std::string& p) {
    return std::filesystem::path(p).parent_path().string() + "/";
}

void toLowerOurs(benchmark::State& state) {
    const auto& paths = samplePaths();
    // DoNotOptimize keeps the compiler from dropping calls whose results are not used.
    for (auto _ : state)
        for (const std::string& p : paths) benchmark::DoNotOptimize(toLowerCase(p));
    // One iteration goes through the whole list, so it counts as 1000 items and the reported rate
    // is per string, not per pass.
    state.SetItemsProcessed(state.iterations() * paths.size());
}

void toLowerStd(benchmark::State& state) {
    const auto& paths = samplePaths();
    for (auto _ : state)
        for (const std::string& p : paths) benchmark::DoNotOptimize(toLowerStdOne(p));
    state.SetItemsProcessed(state.iterations() * paths.size());
}

void compareOurs(benchmark::State& state) {
    // The pairs are built before the loop, so making the copies and upper-casing them stays out of
    // the timing.
    const auto pairs = comparePairs();
    for (auto _ : state)
        for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(compareNoCase(a, b));
    state.SetItemsProcessed(state.iterations() * pairs.size());
}

void compareStd(benchmark::State& state) {
    const auto pairs = comparePairs();
    for (auto _ : state)
        for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(strcasecmp(a.c_str(), b.c_str()));
    state.SetItemsProcessed(state.iterations() * pairs.size());
}

void equalsOurs(benchmark::State& state) {
    const auto pairs = comparePairs();
    for (auto _ : state)
        for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(equalsNoCase(a, b));
    state.SetItemsProcessed(state.iterations() * pairs.size());
}

void equalsStd(benchmark::State& state) {
    const auto pairs = comparePairs();
    for (auto _ : state)
        for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(equalsStdOne(a, b));
    state.SetItemsProcessed(state.iterations() * pairs.size());
}

void splitOurs(benchmark::State& state) {
    const auto records = sampleRecords();
    for (auto _ : state)
        for (const std::string& r : records) benchmark::DoNotOptimize(splitString(r, "|"));
    state.SetItemsProcessed(state.iterations() * records.size());
}

void splitStd(benchmark::State& state) {
    const auto records = sampleRecords();
    for (auto _ : state)
        for (const std::string& r : records) benchmark::DoNotOptimize(splitStdOne(r));
    state.SetItemsProcessed(state.iterations() * records.size());
}

void pathPiecesOurs(benchmark::State& state) {
    const auto& paths = samplePaths();
    for (auto _ : state)
        for (const std::string& p : paths) {
            // One item here is two calls, the name and the folder of the same path.
            benchmark::DoNotOptimize(getFileName(p));
            benchmark::DoNotOptimize(getFolder(p));
        }
    state.SetItemsProcessed(state.iterations() * paths.size());
}

void pathPiecesStd(benchmark::State& state) {
    const auto& paths = samplePaths();
    for (auto _ : state)
        for (const std::string& p : paths) {
            // A path object is built for each of the two calls, as our side also starts from the
            // plain string twice.
            benchmark::DoNotOptimize(std::filesystem::path(p).filename().string());
            benchmark::DoNotOptimize(folderStdOne(p));
        }
    state.SetItemsProcessed(state.iterations() * paths.size());
}

// "Artist/Album/Track.ext", relative to the music folder.
std::vector<std::string> relativeNames() {
    const std::string root = "/home/dj/Music/";
    std::vector<std::string> names;
    // Cuts off the 15 characters of the root, its closing slash included. The names must not begin
    // with '/', because filesystem's operator/ would then throw away the folder on its left.
    for (const std::string& p : samplePaths()) names.push_back(p.substr(root.size()));
    return names;
}

void joinOurs(benchmark::State& state) {
    const auto names = relativeNames();
    const std::string folder = "/mnt/usb/Music";
    for (auto _ : state)
        for (const std::string& n : names) benchmark::DoNotOptimize(joinPath(folder, n));
    state.SetItemsProcessed(state.iterations() * names.size());
}

void joinStd(benchmark::State& state) {
    const auto names = relativeNames();
    // Converted to a path once, outside the loop; only the joining and the conversion back to a
    // string are timed.
    const std::filesystem::path folder = "/mnt/usb/Music";
    for (auto _ : state)
        for (const std::string& n : names) benchmark::DoNotOptimize((folder / n).string());
    state.SetItemsProcessed(state.iterations() * names.size());
}

// Each job's results, ours against the standard library's on every input of the run:
// a job whose two sides disagree measures nothing and fails instead of timing.
bool lowerAgrees() {
    for (const std::string& p : samplePaths())
        if (toLowerCase(p) != toLowerStdOne(p)) return false;
    return true;
}
bool compareAgrees() {
    // Only the order has to match, not the size of the number returned, hence the signs.
    for (const auto& [a, b] : comparePairs())
        if (sign(compareNoCase(a, b)) != sign(strcasecmp(a.c_str(), b.c_str()))) return false;
    return true;
}
bool equalsAgrees() {
    for (const auto& [a, b] : comparePairs())
        if (equalsNoCase(a, b) != equalsStdOne(a, b)) return false;
    return true;
}
bool splitAgrees() {
    // Compares whole lists, so the number of pieces, their order and the empty ones all have to
    // match.
    for (const std::string& r : sampleRecords())
        if (splitString(r, "|") != splitStdOne(r)) return false;
    return true;
}
bool pathPiecesAgree() {
    for (const std::string& p : samplePaths())
        if (getFileName(p) != std::filesystem::path(p).filename().string() ||
            getFolder(p) != folderStdOne(p))
            return false;
    return true;
}
bool joinAgrees() {
    const std::filesystem::path folder = "/mnt/usb/Music";
    for (const std::string& n : relativeNames())
        if (joinPath(folder.string(), n) != (folder / n).string()) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // One row per job. The job's name becomes the common part of both benchmark names, and agrees
    // decides whether either side may be timed.
    struct Pair {
        const char* job;
        void (*ours)(benchmark::State&);
        void (*peer)(benchmark::State&);
        bool (*agrees)();
    } const pairs[] = {
        {"toLowerCase", toLowerOurs, toLowerStd, lowerAgrees},
        {"compareNoCase", compareOurs, compareStd, compareAgrees},
        {"equalsNoCase", equalsOurs, equalsStd, equalsAgrees},
        {"splitString", splitOurs, splitStd, splitAgrees},
        {"getFileName+Folder", pathPiecesOurs, pathPiecesStd, pathPiecesAgree},
        {"joinPath", joinOurs, joinStd, joinAgrees},
    };
    for (const Pair& p : pairs) {
        // Checked once per job while registering, before any benchmark starts, so the cost of the
        // check is in no figure.
        const bool agrees = p.agrees();
        // Registers ours first, then the peer, under names such as "joinPath/ours" and
        // "joinPath/std".
        for (auto [side, fn] : {std::pair{"/ours", p.ours}, std::pair{"/std", p.peer}})
            benchmark::RegisterBenchmark((std::string(p.job) + side).c_str(),
                                         [agrees, fn](benchmark::State& state) {
                                             // The lambda runs long after this loop has ended, so
                                             // it holds copies of the check's result and the
                                             // function pointer. A failed check skips both sides
                                             // of the pair.
                                             if (!agrees) {
                                                 state.SkipWithError(
                                                     "ours and std give different results");
                                                 return;
                                             }
                                             fn(state);
                                         });
    }
    benchmark::Initialize(&argc, argv);
    // Arguments that the library did not take end the program with status 1 before anything is
    // timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need both sides of a pair, so they are printed after all benchmarks have run.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
