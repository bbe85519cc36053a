#pragma once
// A real main object with its four decks and the application's skin interface, a clock the
// test moves, and tracks made by sox.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "engine/deck/CorvanePlayer.h"
#include "platform/secret/MemorySecretStore.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "tests/support/PeerProgram.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WholeTrack.h"

namespace valuetest {

using namespace corvane::appvalues;

struct ValueRig {
    testsupport::NullAlsa alsa;  // these decks play through no sound card
    testsupport::TempDir dir;
    win::HeadlessWindowSystem windows;
    double now = 1000000;
    std::unique_ptr<corvane::Corvane> app;
    std::unique_ptr<corvane::CorvaneSkinInterface> ui;

    ValueRig() {
        app = std::make_unique<corvane::Corvane>(dir.file("user/Corvane"), dir.file("program"));
        app->secretStore = std::make_unique<secret::MemorySecretStore>();
        app->setControlClock([this] { return now; }, [] { return int64_t(1700000000); });
        ui = std::make_unique<corvane::CorvaneSkinInterface>(*app, windows);
        ui->clockMs = [this] { return now; };
    }
    ~ValueRig() {
        ui.reset();
        app.reset();
    }

    CorvanePlayer& deck(int i) { return *app->players[size_t(i)]; }

    // A stereo 44.1 kHz file of `seconds` made by sox from `synth` arguments.
    std::string makeTrack(const std::string& name, const std::string& synth) {
        const std::string path = dir.file(name);
        int status = -1;
        const std::string out = testsupport::runCommand(
            "sox -n -r 44100 -c 2 -b 16 '" + path + "' " + synth + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return path;
    }
    // The file's length in ms as sox reads it.
    static double soxLengthMs(const std::string& path) {
        return std::stod(testsupport::runCommand("soxi -D '" + path + "'")) * 1000;
    }
    CorvanePlayer& load(int i, const std::string& path) {
        CorvanePlayer& d = deck(i);
        d.loadSong(path, true, false, false);
        EXPECT_TRUE(d.trackLoaded.get()) << path;
        return d;
    }
    // Waits for the loading thread to make the deck's track whole. Until then its overview
    // fills in, and every screen draws the waveforms again as it grows.
    static bool waitWhole(CorvanePlayer& d, double boundMs = 60000) {
        Player* e = d.getEngine();
        return e && testsupport::waitUntil([e] { return testsupport::trackWhole(*e); }, boundMs);
    }

    double get(int32_t id, const std::string& spec, int player = 0) {
        return ui->getValue(id, spec, player);
    }
    double base(int32_t id, const std::string& spec, int player = 0) {
        return ui->SkinInterface::getValue(id, spec, player);
    }
};

}  // namespace valuetest
