// The string and path helpers a library scan calls for every file, beside what the
// standard library offers for the same job, on the same inputs in the same run.
// Benchmarks come in pairs "<job>/ours" and "<job>/std"; the ratio std/ours is printed
// at the end (above 1: ours is faster).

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
    static const std::vector<std::string> paths = [] {
        const char* artists[] = {"Daft Punk",  "The Chemical Brothers", "Boards of Canada",
                                 "Underworld", "Massive Attack",        "LCD Soundsystem"};
        const char* albums[] = {"Discovery (2001)", "Dig Your Own Hole",      "Music Has the Right",
                                "Second Toughest",  "Mezzanine [Remastered]", "Sound of Silver"};
        const char* extensions[] = {".mp3", ".MP3", ".flac", ".m4a", ".ogg", ".wav"};
        std::mt19937 random(1);
        std::vector<std::string> out;
        for (int i = 0; i < 1000; ++i) {
            char track[64];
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
        std::string other = i % 2 ? paths[(i + 7) % paths.size()] : paths[i];
        if (i % 2 == 0) std::transform(other.begin(), other.end(), other.begin(), ::toupper);
        pairs.emplace_back(paths[i], other);
    }
    return pairs;
}

// A tag-cache style record line per file.
std::vector<std::string> sampleRecords() {
    std::vector<std::string> records;
    for (const std::string& path : samplePaths())
        records.push_back(path + "|Artist Name|Some Title|Album|2001|Electronic|128.00|Am|" +
                          "|comment text|0|5|44100");
    return records;
}

void toLowerOurs(benchmark::State& state) {
    const auto& paths = samplePaths();
    for (auto _ : state)
        for (const std::string& p : paths) benchmark::DoNotOptimize(toLowerCase(p));
    state.SetItemsProcessed(state.iterations() * paths.size());
}

void toLowerStd(benchmark::State& state) {
    const auto& paths = samplePaths();
    for (auto _ : state)
        for (const std::string& p : paths) {
            std::string lowered(p.size(), '\0');
            std::transform(p.begin(), p.end(), lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(::tolower(c)); });
            benchmark::DoNotOptimize(lowered);
        }
    state.SetItemsProcessed(state.iterations() * paths.size());
}

void compareOurs(benchmark::State& state) {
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
        for (const auto& [a, b] : pairs)
            benchmark::DoNotOptimize(a.size() == b.size() &&
                                     strncasecmp(a.data(), b.data(), a.size()) == 0);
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
        for (const std::string& r : records) {
            std::vector<std::string> pieces;
            size_t offset = 0, found;
            while ((found = r.find('|', offset)) != std::string::npos) {
                pieces.push_back(r.substr(offset, found - offset));
                offset = found + 1;
            }
            if (offset < r.size()) pieces.push_back(r.substr(offset));
            benchmark::DoNotOptimize(pieces);
        }
    state.SetItemsProcessed(state.iterations() * records.size());
}

void pathPiecesOurs(benchmark::State& state) {
    const auto& paths = samplePaths();
    for (auto _ : state)
        for (const std::string& p : paths) {
            benchmark::DoNotOptimize(getFileName(p));
            benchmark::DoNotOptimize(getFolder(p));
        }
    state.SetItemsProcessed(state.iterations() * paths.size());
}

void pathPiecesStd(benchmark::State& state) {
    const auto& paths = samplePaths();
    for (auto _ : state)
        for (const std::string& p : paths) {
            std::filesystem::path path(p);
            benchmark::DoNotOptimize(path.filename().string());
            benchmark::DoNotOptimize(path.parent_path().string());
        }
    state.SetItemsProcessed(state.iterations() * paths.size());
}

// "Artist/Album/Track.ext", relative to the music folder.
std::vector<std::string> relativeNames() {
    const std::string root = "/home/dj/Music/";
    std::vector<std::string> names;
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
    const std::filesystem::path folder = "/mnt/usb/Music";
    for (auto _ : state)
        for (const std::string& n : names) benchmark::DoNotOptimize((folder / n).string());
    state.SetItemsProcessed(state.iterations() * names.size());
}

}  // namespace

int main(int argc, char** argv) {
    struct Pair {
        const char* job;
        void (*ours)(benchmark::State&);
        void (*peer)(benchmark::State&);
    } const pairs[] = {
        {"toLowerCase", toLowerOurs, toLowerStd},
        {"compareNoCase", compareOurs, compareStd},
        {"equalsNoCase", equalsOurs, equalsStd},
        {"splitString", splitOurs, splitStd},
        {"getFileName+Folder", pathPiecesOurs, pathPiecesStd},
        {"joinPath", joinOurs, joinStd},
    };
    for (const Pair& p : pairs) {
        benchmark::RegisterBenchmark((std::string(p.job) + "/ours").c_str(), p.ours);
        benchmark::RegisterBenchmark((std::string(p.job) + "/std").c_str(), p.peer);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
