#pragma once
// A real main object with its four decks and the application's skin interface, driven
// by presses and releases of temporary skin objects, with a clock the test moves. Decks
// load click tracks made by sox and decode them fully before the test goes on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserRows.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"
#include "platform/secret/MemorySecretStore.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WholeTrack.h"

namespace actiontest {

using namespace corvane;

// The interface, noting the calls that reach parts these tests do not look into.
struct NotingInterface : CorvaneSkinInterface {
    using CorvaneSkinInterface::CorvaneSkinInterface;
    struct Call {
        int32_t value;
        std::string specifier;
        int player;
        double number;
    };
    std::vector<Call> executed, percentSet, reset, set;
    // Presses run by value, as controllers and menus run them (number: the button).
    std::vector<Call> pressed;

    void executeActionState(int32_t value, const std::string& spec, int player, bool release,
                            int buttons) override {
        if (!release) pressed.push_back({value, spec, player, double(buttons)});
        CorvaneSkinInterface::executeActionState(value, spec, player, release, buttons);
    }

    void executeAction(int32_t value, const std::string& spec, int player) override {
        executed.push_back({value, spec, player, 0});
        CorvaneSkinInterface::executeAction(value, spec, player);
    }
    void setValuePercent(int32_t value, const std::string& spec, int player, double p) override {
        percentSet.push_back({value, spec, player, p});
        CorvaneSkinInterface::setValuePercent(value, spec, player, p);
    }
    void setValue(int32_t value, const std::string& spec, int player, double v) override {
        set.push_back({value, spec, player, v});
        CorvaneSkinInterface::setValue(value, spec, player, v);
    }
    void resetValue(int32_t value, const std::string& spec, int player) override {
        reset.push_back({value, spec, player, 0});
        CorvaneSkinInterface::resetValue(value, spec, player);
    }
    // Questions and file or folder dialogs asked for: the value, its specifier and the
    // text (the question, or the dialog's title); a file dialog's player and offered name.
    struct Asked {
        int32_t value;
        std::string specifier;
        std::string text;
        int player = -1;
        std::string fileName;
    };
    std::vector<Asked> asked;
    void showMessageBox(int32_t value, const std::string& spec, int player,
                        const std::string& message) override {
        asked.push_back({value, spec, message, player, {}});
        CorvaneSkinInterface::showMessageBox(value, spec, player, message);
    }
    void showFileDialog(int32_t value, const std::string& spec, int player,
                        const std::string& title, const std::string& fileName,
                        const std::string& folder, bool open, const std::string& filter) override {
        asked.push_back({value, spec, title, player, fileName});
        CorvaneSkinInterface::showFileDialog(value, spec, player, title, fileName, folder, open,
                                             filter);
    }
    std::string showFolderDialog(int32_t value, const std::string& spec, int player,
                                 const std::string& title, const std::string& folder,
                                 const std::string& filter) override {
        asked.push_back({value, spec, title, player, {}});
        return CorvaneSkinInterface::showFolderDialog(value, spec, player, title, folder, filter);
    }
};

// A temporary skin object of no window, with an empty rectangle.
inline std::unique_ptr<SkinObject> makeObject(int32_t type, int32_t value, const std::string& spec,
                                       int player) {
    auto o = std::make_unique<SkinObject>(std::string(), std::string(), nullptr, nullptr);
    o->type = type;
    o->value = value;
    o->valueSpecifier = spec;
    o->player = player;
    o->position = std::make_unique<SkinRect>();
    return o;
}

inline std::string quoted(const std::string& s) {
    return "'" + s + "'";  // paths made by the tests: no quotes inside
}

// A stereo 44.1 kHz click track: a 10 ms 1 kHz click on every beat from 0 s.
inline bool makeClickTrack(const std::string& path, double bpm, double seconds) {
    const double beat = 60 / bpm;
    const int beats = int(seconds / beat);
    int status = -1;
    testsupport::runCommand("sox -n -r 44100 -c 2 -b 16 " + quoted(path) +
                                " synth 0.01 sine 1000 pad 0 " + std::to_string(beat - 0.01) +
                                " repeat " + std::to_string(beats - 1) + " 2>&1",
                            &status);
    return status == 0;
}

// A browser list whose "FileName" column holds the paths, with the rows selected.
struct FileRows : BrowserListRows {
    FileRows(const std::vector<std::string>& paths, std::vector<int> chosen) {
        columns = {"FileName", "Title"};
        for (const std::string& p : paths) {
            auto row = std::make_unique<BrowserListItem>();
            row->texts = {p, getFileName(p)};
            rows.push_back(std::move(row));
        }
        selected = std::move(chosen);
    }
};

inline bool haveSox() {
    return testsupport::runCommand("command -v sox >/dev/null && echo yes") == "yes\n";
}

struct ActionRig {
    // The main object is a Corvane, or what `make` builds from the rig's two folders.
    using AppMaker = std::function<std::unique_ptr<Corvane>(const std::string& userFolder,
                                                            const std::string& programFolder)>;
    explicit ActionRig(const AppMaker& make = nullptr) {
        app = make ? make(dir.file("user/Corvane"), dir.file("program"))
                   : std::make_unique<Corvane>(dir.file("user/Corvane"), dir.file("program"));
        app->secretStore = std::make_unique<secret::MemorySecretStore>();
        app->setControlClock([this] { return now; }, [] { return int64_t(1700000000); });
        // Both sides of the crossfader audible.
        app->setCrossfader(true, 0.5);
        app->setCrossfader(false, 0.5);
        ui = std::make_unique<NotingInterface>(*app, windows);
    }
    ~ActionRig() {
        ui.reset();
        app.reset();
    }

    CorvanePlayer& deck(int i) { return *app->players[size_t(i)]; }

    // Deck i holds a click track at `bpm`, decoded and analysed, paused at 0.
    void load(int i, double bpm, double seconds = 40) {
        const std::string path = dir.file("click" + std::to_string(int(bpm)) + ".wav");
        if (!fileExists(path)) {
            ASSERT_TRUE(makeClickTrack(path, bpm, seconds));
        }
        CorvanePlayer& d = deck(i);
        d.loadSong(path, false, false, false);
        Player* e = d.getEngine();
        ASSERT_NE(e, nullptr);
        for (int guard = 0; guard < 100000 && !testsupport::trackWhole(*e); ++guard)
            e->fillBuffer(0);
        d.bpm = bpm;
        d.bpmLockLevel = 200;
    }

    // A press (or release) of a button with the value, as a skin or a controller gives it.
    void act(int32_t value, const std::string& spec, int player, bool released, int keys = 0) {
        SkinObject o(std::string(), std::string(), nullptr, nullptr);
        o.type = kObjectButton;
        o.value = value;
        o.valueSpecifier = spec;
        o.player = player;
        ui->objectAction(&o, 0, 0, kActionDefault, 1, keys, nullptr, player, released);
    }
    void press(int32_t value, const std::string& spec, int player, int keys = 0) {
        act(value, spec, player, false, keys);
    }
    void release(int32_t value, const std::string& spec, int player) {
        act(value, spec, player, true);
    }
    void click(int32_t value, const std::string& spec, int player) {
        press(value, spec, player);
        release(value, spec, player);
    }
    void tick(double ms) {
        now += ms;
        for (CorvanePlayer* d : app->players) d->update();
    }

    TrackLoadingHold hold;       // the test decodes tracks itself
    testsupport::NullAlsa alsa;  // these decks play through no sound card
    testsupport::TempDir dir;
    win::HeadlessWindowSystem windows;
    double now = 1000000;
    std::unique_ptr<Corvane> app;
    std::unique_ptr<NotingInterface> ui;
};

}  // namespace actiontest
