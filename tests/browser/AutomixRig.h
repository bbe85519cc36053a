#pragma once
// Automix on four real decks: MP3 tracks made by sox and tagged by eyeD3, a playlist file
// naming them, and a tick the test drives with its own clock. Each tick renders the
// playing decks' audio for the tick's time, glides the crossfader, updates the decks and
// runs the automix step, as the application's tick does.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "browser/Automix.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"
#include "library/TagCache.h"
#include "tags/ID3v2Tag.h"
#include "tests/support/DeckTestDoubles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WholeTrack.h"

namespace automixtest {

constexpr double kRate = 44100;
constexpr double kTickMs = 20;

// Four decks whose tracks take their tags from the library, as the application's do.
struct LibraryCore : testsupport::FourDeckCore {
    explicit LibraryCore(double rate) : FourDeckCore(rate) {}
    CID3v2Tag* getTag(const std::string& path, bool) override {
        return library ? library->getFileTag(path) : nullptr;
    }
    TagCache* library = nullptr;
};

struct AutomixRig {
    AutomixRig() {
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
        core.setControlClock([this] { return now; }, [] { return int64_t(1700000000); });
        core.streamingMode = 0;
        core.autoMatchBpm = false;
        core.warnWhenLoadingTrack = false;
        core.players[0]->setCrossfaderAssign(kCrossfaderSideLeft);
        core.players[1]->setCrossfaderAssign(kCrossfaderSideRight);
        automix.library = cache.get();
        core.library = cache.get();
    }

    // A stereo sine of `seconds` followed by `silence` seconds of silence, tagged with a
    // BPM (0: none) by eyeD3; returns its path.
    std::string track(const std::string& name, double seconds, int bpm = 0, double silence = 0) {
        const std::string path = dir.file(name + ".mp3");
        int status = -1;
        std::string command =
            "sox -n -r 44100 -c 2 '" + path + "' synth " + std::to_string(seconds) + " sine 440";
        if (silence > 0) command += " pad 0 " + std::to_string(silence);
        testsupport::runCommand(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command;
        std::string tag = "eyeD3 --quiet -a 'Artist " + name + "' -t 'Title " + name + "'";
        if (bpm > 0) tag += " --bpm " + std::to_string(bpm);
        testsupport::runCommand(tag + " '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << tag;
        return path;
    }
    // The file's length (ms) as soxi reads it.
    static double soxiMs(const std::string& path) {
        return std::stod(testsupport::runCommand("soxi -D '" + path + "'")) * 1000;
    }
    // A playlist of the tracks; automix plays it.
    void playlist(const std::vector<std::string>& tracks) {
        const std::string path = dir.file("mix.m3u");
        std::ofstream out(path);
        for (const std::string& t : tracks) out << t << "\n";
        out.close();
        automix.listPath = path;
    }

    CorvanePlayer& deck(int i) { return *core.players[size_t(i)]; }
    std::string path(int i) {
        CID3v2Tag* tag = deck(i).getTag();
        return tag ? tag->path : std::string();
    }
    // Decodes and analyses every loaded track completely: the loading thread is held, so
    // nothing changes behind the test's back.
    void fillAll() {
        for (CorvanePlayer* d : core.players) {
            Player* e = d->getEngine();
            if (!e) continue;
            for (int guard = 0; guard < 200000 && !testsupport::trackWhole(*e); ++guard)
                e->fillBuffer(0);
        }
    }
    void tick() {
        now += kTickMs;
        float l, r;
        for (CorvanePlayer* d : core.players) {
            Player* e = d->getEngine();
            if (!e || !d->isPlaying()) continue;
            for (int n = 0; n < int(kTickMs * kRate / 1000); ++n) e->renderFrame(l, r);
        }
        automix.glideCrossfader(kTickMs);
        for (CorvanePlayer* d : core.players) d->update();
        if (automix.isOn()) automix.automixStep();
        fillAll();
        for (int i = 0; i < 2; ++i) {
            // A start, or a new track started within the same tick as the last one ended.
            const bool playing = deck(i).isPlaying();
            if (playing && (!wasPlaying[i] || path(i) != playingPath[i]))
                started.push_back({i, now, path(i)});
            wasPlaying[i] = playing;
            playingPath[i] = path(i);
        }
    }
    // Ticks until the condition holds (true) or the time is up (false).
    template <typename F>
    bool runUntil(F done, double maxMs) {
        for (double t = 0; t < maxMs; t += kTickMs) {
            tick();
            if (done()) return true;
        }
        return false;
    }

    struct Start {
        int deck;
        double time;
        std::string path;
    };

    TrackLoadingHold hold;
    testsupport::TempDir dir{"cvn-automix"};
    std::unique_ptr<TagCache> cache;
    double now = 1000000;
    LibraryCore core{kRate};
    corvane::Automix automix{core};
    bool wasPlaying[2] = {false, false};
    std::string playingPath[2];
    std::vector<Start> started;
};

}  // namespace automixtest
