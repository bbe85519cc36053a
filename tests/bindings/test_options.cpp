// The settings a skin reads and changes through the value "option": numbers with their
// bounds, resets, slider curves and texts, settings shown as words, switches, and the
// device routing texts against a JACK server.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "common/Files.h"
#include "engine/player/VinylControl.h"
#include "skin/interface/SkinValueIds.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/bindings/ValueRig.h"
#include "tests/support/DeckTestDoubles.h"

using namespace valuetest;
using skinvalues::kOption;

namespace {

// Fixes the value to kOption so that the tests name only the option and the player. It holds a
// reference, so the rig must outlive it.
struct Options {
    ValueRig& rig;
    double get(const std::string& name, int player = 0) { return rig.ui->getValue(kOption, name, player); }
    // The number comes before the player here, unlike in setValue, so that the player can be left
    // out and default to 0.
    void set(const std::string& name, double v, int player = 0) { rig.ui->setValue(kOption, name, player, v); }
    std::string text(const std::string& name, int player = 0) {
        return rig.ui->getValueText(kOption, name, player);
    }
    // The lit state is asked for separately because its names follow other rules: they match in
    // any letter case, while the calls above compare exactly.
    bool lit(const std::string& name, int player = 0) {
        return rig.ui->isActive(kOption, name, player, nullptr);
    }
};

}  // namespace

TEST(Options, NumericSettingsBoundsResetsAndTexts) {
    ValueRig rig;
    Options o{rig};
    // One row holds the bounds, the value after a reset, a value to set and the text shown for it.
    struct Case {
        const char* name;
        double min, max, reset;
        double value;
        const char* text;
    };
    // Reset NaN: the skin engine's reset, which sets 0.
    const double kBaseReset = 0;
    // The texts show the conversions: a gain of 10 is 20 * log10(10) = 20.0 dB, a variance of
    // 0.00125 is 0.125 percent, a lead-in of -1500 is -1.50 s, and a size of 1.25 is 125 percent.
    const std::vector<Case> cases = {
        {"vc_gain", 0.1, 100, 1, 10, "20.0 dB"},
        {"vc_pitchvariance", 0, 0.1, 0.0003, 0.00125, "0.125%"},
        {"vc_speedmultiplier", 0.1, 3, 1, 1.5, "1.500"},
        {"vc_leadin", -25000, 60000, 2000, -1500, "-1.50 s"},
        {"buffersize", 0, 8192, kBaseReset, 512, "512"},
        {"jogscratchsensitivity", 0.01, 10, 1, 2.5, "2.50"},
        {"jogbendsensitivity", 0.01, 10, 1, 0.75, "0.75"},
        {"skinresize", -2, 10, kBaseReset, 1.25, "125%"},
        {"replaygain_preamp", 0, 32, 6, 9, "9.0"},
    };
    for (const Case& c : cases) {
        // Everything runs for player 1, so that a timecode setting stored on the wrong deck shows
        // up in the checks after the loop.
        EXPECT_EQ(rig.ui->getMinValue(kOption, c.name, 1), c.min) << c.name;
        EXPECT_EQ(rig.ui->getMaxValue(kOption, c.name, 1), c.max) << c.name;
        o.set(c.name, c.value, 1);
        EXPECT_DOUBLE_EQ(o.get(c.name, 1), c.value) << c.name;
        EXPECT_EQ(o.text(c.name, 1), c.text) << c.name;
        // The reset comes after the set, because a value that was never changed would not show
        // that it works.
        rig.ui->resetValue(kOption, c.name, 1);
        EXPECT_DOUBLE_EQ(o.get(c.name, 1), c.reset) << c.name;
    }
    // The timecode settings are deck 1's and reach its decoder's fields.
    EXPECT_EQ(rig.deck(1).timecodeGain, 1);
    o.set("vc_gain", 4, 1);
    EXPECT_EQ(rig.deck(1).timecodeGain, 4);
    // Deck 0 was not named in any call, so its gain must still be the default.
    EXPECT_EQ(rig.deck(0).timecodeGain, 1);

    const std::vector<std::pair<double, const char*>> skin = {
        {-2, "Scale to fit screen"}, {-1, "Automatic scaling"}, {1, "100% - Original Size"},
        {0, "0%"}};
    // The two negative sizes are modes and shown as words, and exactly 1 gets an addition to its
    // percentage. Zero is an ordinary number here.
    for (const auto& [v, text] : skin) {
        o.set("skinresize", v);
        EXPECT_EQ(o.text("skinresize"), text) << v;
    }
}

TEST(Options, BufferSizeIsCutToAnInteger) {
    ValueRig rig;
    Options o{rig};
    o.set("buffersize", 511.9);
    // The fraction is dropped, not rounded, so 511.9 gives 511.
    EXPECT_EQ(rig.app->bufferSize, 511);
    o.set("buffersize", -3);
    // The lower bound of 0 applies to the slider, not to a direct set: -3 is kept as it is, and
    // its text is the same Auto that stands for no fixed size.
    EXPECT_EQ(rig.app->bufferSize, -3);
    EXPECT_EQ(o.text("buffersize"), "Auto");
    // Numbers no int holds stay in range; NaN changes nothing.
    o.set("buffersize", 1e12);
    // Converting a double that does not fit into an int is undefined in C++, so the number has to
    // be limited before the cast. Both ends are checked.
    EXPECT_EQ(rig.app->bufferSize, INT_MAX);
    o.set("buffersize", -1e12);
    EXPECT_EQ(rig.app->bufferSize, INT_MIN);
    o.set("buffersize", 256);
    // The 256 set just before is what must remain, since NaN compares false with any limit and
    // cannot be cut to a range.
    o.set("buffersize", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(rig.app->bufferSize, 256);
}

TEST(Options, SensitivitySlidersPutNormalAtTheMiddle) {
    ValueRig rig;
    Options o{rig};
    // The curve has two straight halves. Up to the middle the value is twice the position, so 0.25
    // gives 0.5; from there it climbs from 1 to 10, so 0.75 gives 1 + 0.5 * 9 = 5.5.
    for (const char* name : {"jogscratchsensitivity", "jogbendsensitivity"}) {
        for (const auto& [position, value] :
             std::vector<std::pair<double, double>>{{0.5, 1}, {0.25, 0.5}, {1, 10}, {0.75, 5.5}}) {
            rig.ui->setValuePercent(kOption, name, 0, position);
            EXPECT_NEAR(o.get(name), value, 1e-12) << name << " at " << position;
            // Reading the position back must undo the curve, or the slider would jump after being
            // moved.
            EXPECT_NEAR(rig.ui->getValuePercent(kOption, name, 0), position, 1e-12) << name;
        }
    }
    // Every other option is linear between its bounds.
    rig.ui->setValuePercent(kOption, "vc_leadin", 0, 0.5);
    // The middle between -25000 and 60000 is -25000 + 0.5 * 85000 = 17500.
    EXPECT_NEAR(o.get("vc_leadin"), 17500, 1e-9);
}

TEST(Options, SignalStrengthRatingsAtTheirBandEdges) {
    ValueRig rig;
    Options o{rig};
    CorvanePlayer& d = rig.deck(2);
    EXPECT_EQ(o.text("vc_signalstrength", 2), "0 - Too Low!");  // no decoder: 0
    // The decoder is handed to the deck and not deleted here; the pointer is kept to change the
    // level between the checks.
    auto* decoder = new testsupport::StillTableDecoder;
    d.timecodeKind = 4;
    d.tableDecoder = decoder;
    // A band begins at its lower edge: 5000 is already Low, 8500 already Perfect and 40000 already
    // Too High, while one less still belongs to the band before.
    const std::vector<std::pair<double, const char*>> cases = {
        {4999, "4999 - Too Low!"}, {5000, "5000 - Low"},       {8499, "8499 - Low"},
        {8500, "8500 - Perfect"},  {15500, "15500 - Good"},    {25000, "25000 - High"},
        {39999, "39999 - High"},   {40000, "40000 - Too High!"}};
    for (const auto& [level, text] : cases) {
        decoder->values[kVinylSignalLevel] = level;
        EXPECT_EQ(o.text("vc_signalstrength", 2), text);
    }
    // Read-only: a set changes nothing.
    o.set("vc_signalstrength", 1, 2);
    // 40000 is the level the loop set last, so the attempt to set 1 has left no trace.
    EXPECT_EQ(o.get("vc_signalstrength", 2), 40000);
}

TEST(Options, SettingsShownAsWords) {
    ValueRig rig;
    Options o{rig};
    corvane::Corvane& app = *rig.app;
    struct Case {
        const char* name;
        // Points straight at the app's or the deck's field, so the loop can set any of them
        // without a press or a set call in between.
        int* setting;
        int value;
        const char* text;
    };
    // The text of the skin engine for a name it does not know, called past the override. The
    // string has to outlive the table, which keeps only its c_str pointer.
    const std::string base = rig.ui->SkinInterface::getValueText(kOption, "unknown", 0);
    // A number without a word is shown in one of two ways. streamingmode and defaultmatchmode fall
    // back to the skin engine's text, while defaultseekmode and DefaultVinylType show the number
    // itself.
    const std::vector<Case> cases = {
        {"streamingmode", &app.streamingMode, 2, "Smart"},
        {"streamingmode", &app.streamingMode, 5, base.c_str()},
        {"cuemode", &app.cueMode, 2, "LUMO A"},
        {"eqtype", &app.eqType, 2, "Full Spectrum"},
        {"defaultseekmode", &app.hidSeekMode, 1, "Continuous Time"},
        {"defaultseekmode", &app.hidSeekMode, 7, "7"},
        {"defaultmatchmode", &app.defaultMatchMode, 3, "Sync Mode"},
        {"defaultmatchmode", &app.defaultMatchMode, 2, base.c_str()},
        {"pldoubleclickaction", &app.plFileDoubleClickAction, 3, "Preview song"},
        {"pldoubleclickaction", &app.plFileDoubleClickAction, 2, "No action"},
        {"vc_loopbehavior", &app.vcLoopBehavior, 2, "Exit Vinyl Control"},
        {"DefaultVinylType", &rig.deck(1).timecodeKind, 6, "Traktor Scratch"},
        {"DefaultVinylType", &rig.deck(1).timecodeKind, 5, "5"},
    };
    for (const Case& c : cases) {
        *c.setting = c.value;
        // Read for player 1, because the timecode rows point at deck 1's field; the app-wide
        // settings ignore the player.
        EXPECT_EQ(o.text(c.name, 1), c.text) << c.name << " " << c.value;
    }
    app.useExternalMixer = true;
    EXPECT_EQ(o.text("ExternalMixer"), "External Mixer");
    rig.deck(3).relativeMode = true;
    EXPECT_EQ(o.text("vc_relativemode", 3), "Relative mode");
    // Deck 2 was not switched, so its text must not follow deck 3's.
    EXPECT_EQ(o.text("vc_relativemode", 2), "Absolute mode");
    // Lit: streaming only when on, not smart.
    app.streamingMode = 2;
    // The setting has three states but the button only two, and smart counts as not lit.
    EXPECT_FALSE(o.lit("streamingmode"));
    app.streamingMode = 1;
    EXPECT_TRUE(o.lit("StreamingMode"));
}

TEST(Options, EverySwitchIsLitInAnyLetterCase) {
    ValueRig rig;
    Options o{rig};
    corvane::Corvane& app = *rig.app;
    struct Case {
        const char* name;
        bool* flag;
        // Tells whether the option's text is Yes or No; the others have words of their own or
        // none.
        bool yesNo;
    };
    const std::vector<Case> cases = {
        {"column mode", &app.columnMode, true},
        {"sidepicturemode", &app.sidePictureMode, true},
        {"Warn When Loading New Track", &app.warnWhenLoadingTrack, true},
        {"ExternalMixer", &app.useExternalMixer, false},
        {"vc_relativemode", &rig.deck(0).relativeMode, false},
        {"vc_superrelativemode", &rig.deck(0).superRelative, true},
        {"multicoloredwaveform", &app.waveformColored, true},
        {"multicoloredwaveformoverview", &app.waveformOverviewColored, true},
        {"folderopenclosemode", &app.folderOpenCloseMode, false},
        {"automatchbpm", &app.autoMatchBpm, true},
        {"autocue", &app.autoCue, false},
        {"hotcues", &app.hotCues, false},
        {"msnstatusupdates", &app.msnStatusUpdates, false},
        {"loopsetsstartofloop", &app.loopSetStart, true},
        {"tempocontrol_enableonstartup", &app.tempoControlEnableOnStartup, true},
        {"tempocontrol_dynamicquality", &app.tempoControlDynamicQuality, false},
        {"jogbackspindetection", &app.hidJogBackspinDetection, true},
        {"jogforwardspindetection", &app.hidJogForwardSpinDetection, true},
        {"midipitchsliderrelative", &app.hidRelativePitchSlider, true},
        {"readlengthwhilebrowsing", &app.readLengthWhileBrowsing, true},
        {"disablecrossfader", &app.crossfaderDisabled, true},
        {"accuratemp3time", &app.accurateMp3Time, true},
        {"writetags", &app.writeTags, true},
        {"overwritereadonlyfiles", &app.overwriteReadOnlyFiles, true},
        {"deletefromwaitlistonload", &app.deleteFromWaitlistOnLoad, true},
        {"loadfirstcuepointonload", &app.loadFirstCuePointOnLoad, true},
        {"replaygain", &app.useReplayGain, false},
        {"tooltips", &rig.ui->showTooltips, false},
    };
    // Guards the table itself, so a row that gets lost in an edit does not go unnoticed.
    ASSERT_EQ(cases.size(), 28u);
    const std::string base = rig.ui->SkinInterface::getValueText(kOption, "unknown", 0);
    for (const Case& c : cases) {
        std::string upper = c.name, lower = c.name;
        // The cast to unsigned char is needed because toupper and tolower are undefined for
        // negative values, which a plain char can have.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Both states are tried, so an option that is always or never lit fails.
        for (bool on : {true, false}) {
            *c.flag = on;
            EXPECT_EQ(o.lit(c.name), on) << c.name;
            EXPECT_EQ(o.lit(lower), on) << lower;
            // The skin engine's own switch knows its name in lower case only.
            if (std::string(c.name) != "tooltips") {
                EXPECT_EQ(o.lit(upper), on) << upper;
            }
            if (c.yesNo) {
                EXPECT_EQ(o.text(c.name), on ? "Yes" : "No") << c.name;
            }
        }
        // These two are left out because they have words of their own, checked in
        // SettingsShownAsWords. Every other option without Yes and No must give the skin engine's
        // text.
        if (!c.yesNo && std::string(c.name) != "ExternalMixer" &&
            std::string(c.name) != "vc_relativemode") {
            EXPECT_EQ(o.text(c.name), base) << c.name;
        }
    }
    // vc_superrelativemode is deck 0's whatever the player.
    rig.deck(0).superRelative = true;
    // Deck 2's own flag is off, so a lit state for player 2 can come only from deck 0.
    rig.deck(2).superRelative = false;
    EXPECT_TRUE(o.lit("vc_superrelativemode", 2));
}

TEST(Options, NamesCompareExactlyExceptForTheLitState) {
    ValueRig rig;
    Options o{rig};
    // A value other than the default, so that a wrongly accepted set or reset below would show.
    rig.deck(0).timecodeGain = 10;
    EXPECT_EQ(o.get("vc_gain"), 10);
    // With other letter case the name is unknown, and the skin engine answers in its place with 0
    // for the value and 1 for the upper bound.
    EXPECT_EQ(o.get("Vc_Gain"), 0);
    EXPECT_EQ(rig.ui->getMaxValue(kOption, "Vc_Gain", 0), 1);
    o.set("Vc_Gain", 50);
    EXPECT_EQ(rig.deck(0).timecodeGain, 10);
    // A reset that took this name would put the gain back to 1, so the 10 shows that it did
    // nothing.
    rig.ui->resetValue(kOption, "Vc_Gain", 0);
    EXPECT_EQ(rig.deck(0).timecodeGain, 10);
    EXPECT_EQ(o.text("Vc_Gain"), rig.ui->SkinInterface::getValueText(kOption, "Vc_Gain", 0));
    EXPECT_FALSE(o.lit("Vc_Gain"));
    rig.app->useExternalMixer = true;
    for (const char* name : {"ExternalMixer", "externalmixer", "EXTERNALMIXER"})
        EXPECT_TRUE(o.lit(name)) << name;
    // The same name that was just lit finds no text, because texts need the exact spelling.
    EXPECT_EQ(o.text("externalmixer"), rig.ui->SkinInterface::getValueText(kOption, "externalmixer", 0));
}

TEST(Options, RoutingTexts) {
    ValueRig rig;
    Options o{rig};
    corvane::Corvane& app = *rig.app;
    // Each channel is shown one higher than it is stored, so {0, -1} reads 1/0; only when both are
    // -1 is the routing unset and no pair shown.
    app.outputChannels[1] = {0, -1};
    app.outputChannels[2] = {-1, -1};
    app.inputDeviceNames[1] = "ALSA - hw:1";
    app.skinName = "nightline";
    EXPECT_EQ(o.text("OutputChannels", 1), "1/0");
    EXPECT_EQ(o.text("OutputChannels", 2), "");
    EXPECT_EQ(o.text("InputDevice", 1), "ALSA - hw:1");
    EXPECT_EQ(o.text("Skin"), "nightline");
    // For a device option, lit means that a name is chosen for that routing. Routing 1 has one and
    // routing 2 has none.
    EXPECT_TRUE(o.lit("inputdevice", 1));
    EXPECT_FALSE(o.lit("inputdevice", 2));
    app.useExternalMixer = false;
    // The names depend on the mixer setting. Without an external mixer routing 1 is the headphones
    // and one without a name of its own is numbered from 1; with it each routing belongs to a
    // deck, so routing 1 is Deck 2.
    EXPECT_EQ(o.text("OutputName", 1), "Headphones");
    EXPECT_EQ(o.text("OutputName", 3), "Output 4");
    app.useExternalMixer = true;
    EXPECT_EQ(o.text("OutputName", 1), "Deck 2");
    EXPECT_EQ(o.text("OutputName", 3), "Deck 4");
    // A routing whose device does not exist shows nothing.
    EXPECT_EQ(o.text("InputDeviceInfo", 1), "");
}

TEST(Options, DeviceInfoOfAJackServer) {
    // Declared before the rig so that it is destroyed after it, and the app's devices never
    // outlive their server. The rate given here comes back in the device text below.
    jacktest::JackServer server("opt", 44100, 256);
    CVN_JACK_OR_SKIP(server);
    ValueRig rig;
    Options o{rig};
    corvane::Corvane& app = *rig.app;
    app.outputDeviceNames[0] = "JACK - " + server.name();
    // No server has this name, so one routing plays while the other fails, and the status has to
    // report both.
    app.outputDeviceNames[1] = "JACK - cvnnosuchserver";
    app.outputChannels = {{{0, 1}, {0, 1}, {-1, -1}, {-1, -1}}};
    // The top bar says which device plays and which could not open, in a few words.
    EXPECT_EQ(o.text("SoundStatus"), "No sound device open");
    app.openAudioDevices();
    CorvaneAudioDevice* main = app.soundDevices.mainDevice();
    // Opening may still be under way when openAudioDevices returns, so the state is waited for.
    // The message allows for a null device, which would end the test here.
    ASSERT_TRUE(jacktest::waitUntilOpen(main)) << (main ? main->errorText : "no device");
    // Failures come first and the playing device last, whatever their routing numbers.
    EXPECT_EQ(o.text("SoundStatus"),
              "JACK - cvnnosuchserver: not running; JACK - " + server.name() + " plays");
    // The bit depth is read from the device, because it is not fixed by the server's arguments
    // above.
    EXPECT_EQ(o.text("OutputDeviceInfo", 0),
              "2 chans, 44100Hz, " + std::to_string(main->bitsPerSample) + " bits");
    // A server that is not there: the reason of the failed open.
    CorvaneAudioDevice* failed = nullptr;
    for (CorvaneAudioDevice* device : app.soundDevices.audioDevices)
        if (device->matchesName(app.outputDeviceNames[1])) failed = device;
    // Needed before the pointer is used; the loop leaves it null if the failed device was not kept
    // in the list.
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(failed->openFailed);
    // The reason of the failed open, in words that fit the Options window's field.
    EXPECT_EQ(o.text("OutputDeviceInfo", 1), "Failed: not running") << failed->errorText;
    // Lit for three seconds after the devices opened.
    EXPECT_TRUE(o.lit("applyaudiosettings"));
    // Moves the rig's own clock to just over three seconds, so the light goes out without any
    // waiting.
    rig.now += 3001;
    EXPECT_FALSE(o.lit("applyaudiosettings"));
    // A device that is kept but closed.
    main->close();
    // With both flags off the device is neither open nor failed, which is the state that gives Not
    // connected.
    main->openFlag = false;
    main->openFailed = false;
    EXPECT_EQ(o.text("OutputDeviceInfo", 0), "Not connected");
    // Only the device that failed is left: the warning says which, and why.
    EXPECT_EQ(o.text("SoundStatus"), "JACK - cvnnosuchserver: not running");
    // Closes the devices while the server is still running.
    app.closeAudioDevices(false);
}

// The top bar and the Options window say in a few words which device keeps the sound from
// playing, and why; the device's own text, with its codes, is for the log.
TEST(Options, SoundStatusSaysWhatIsWrongInWords) {
    ValueRig rig;
    Options o{rig};
    corvane::Corvane& app = *rig.app;
    app.outputDeviceNames[0] = "ALSA - test";
    auto* device = new CorvaneAudioDevice("ALSA - test", &app.soundDevices);
    app.soundDevices.audioDevices.push_back(device);  // owned by the devices from here
    // The device is never opened; marking it as a failed output is enough for both texts to look
    // at its error.
    device->isOutput = true;
    device->openFailed = true;
    struct Case {
        const char* error;
        const char* words;
    };
    // The words are chosen by what the error text contains, so different messages can share one: a
    // device that is invalidated and one that is not found both read not found. A text that fits
    // nothing, even an empty one, gives the general wording.
    for (const Case& c : {
             Case{"Unable to initialize device in shared mode! (AUDCLNT_E_DEVICE_INVALIDATED)",
                  "not found"},
             Case{"Unable to find device!", "not found"},
             Case{"Error finding ASIO device (default)", "not running"},
             Case{"Unable to initialize device in shared mode! (AUDCLNT_E_DEVICE_IN_USE)",
                  "in use"},
             Case{"Unable to get Buffer Size!", "did not open"},
             Case{"", "did not open"},
         }) {
        device->errorText = c.error;
        EXPECT_EQ(o.text("SoundStatus"), std::string("ALSA - test: ") + c.words) << c.error;
        // Both places use the same words and differ only in front: the status names the device,
        // the routing's field says Failed.
        EXPECT_EQ(o.text("OutputDeviceInfo", 0), std::string("Failed: ") + c.words) << c.error;
    }
}

TEST(Options, ChangesReachTheSettingsFile) {
    testsupport::TempDir dir;
    win::HeadlessWindowSystem windows;
    const std::string user = dir.file("user/Corvane"), program = dir.file("program");
    {
        // The inner block ends the life of the interface and then of the app, so the file is read
        // only after both are gone and everything is saved.
        corvane::Corvane app(user, program);
        app.secretStore = std::make_unique<secret::MemorySecretStore>();
        corvane::CorvaneSkinInterface ui(app, windows);
        // The fraction is dropped on the way in, so the file holds the whole number 1024.
        ui.setValue(kOption, "buffersize", 0, 1024.7);
        // Set by slider position: a quarter of the way is a sensitivity of 0.5, and that value,
        // not the position, must come back.
        ui.setValuePercent(kOption, "jogbendsensitivity", 0, 0.25);
        // Stored for deck 2 and read for deck 2, so the deck's number has to survive in the file
        // as well.
        ui.setValue(kOption, "vc_leadin", 2, 3500);
        ui.setValue(kOption, "skinresize", 0, 1.5);
    }
    const std::string text = readFileToString(user + "/config.xml");
    EXPECT_NE(text.find("<BUFFERSIZE>1024</BUFFERSIZE>"), std::string::npos) << text;
    // A second app on the same two folders; it shares nothing else with the first, so its values
    // can come only from the file.
    corvane::Corvane app(user, program);
    app.secretStore = std::make_unique<secret::MemorySecretStore>();
    corvane::CorvaneSkinInterface ui(app, windows);
    EXPECT_EQ(ui.getValue(kOption, "buffersize", 0), 1024);
    // An exact comparison works here because 0.5 has an exact binary form and loses nothing when
    // written as text.
    EXPECT_EQ(ui.getValue(kOption, "jogbendsensitivity", 0), 0.5);
    EXPECT_EQ(ui.getValue(kOption, "vc_leadin", 2), 3500);
    EXPECT_EQ(ui.getValueText(kOption, "skinresize", 0), "150%");
}
