/*
 * Covers how the application fits a loaded skin to its surroundings: the zoom, the video output
 * window, the work done right after loading, and stored variables and start-up scripts. The first
 * three tests call Corvane directly, with hand-built monitors and hooks that record calls in place
 * of a real skin. The last two run the whole application through the harness on files written
 * beforehand; there the onTick callback looks at the live skin from inside the main loop and ends
 * the run by setting quitRequested.
 */
#include <gtest/gtest.h>

#include "AppHarness.h"
#include "app/Application.h"
#include "app/Corvane.h"
#include "common/Files.h"
#include "platform/secret/MemorySecretStore.h"
#include "skin/Skin.h"
#include "skin/script/SkinScript.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;

namespace {

// Edges are absolute, not sizes: monitor(1920, 0, 1280, 1024, 1000, true) spans x 1920 to 3200.
// The work area differs from the full one only in height, like a screen with a bar along its
// bottom edge.
win::MonitorInfo monitor(int left, int top, int width, int height, int workHeight, bool primary) {
    win::MonitorInfo m;
    m.full = {left, top, left + width, top + height};
    m.work = {left, top, left + width, top + workHeight};
    m.primary = primary;
    return m;
}

}  // namespace

TEST(SkinHookup, ZoomFromTheSettingTheScreenAndTheDpi) {
    struct Case {
        const char* why;
        // Two negative values select a mode: -1 fits the skin to screen and DPI, -2 fits the width
        // alone. Larger positive values such as 1.25 are the zoom itself.
        double setting;
        // A mainHeight of 0 leaves only the skin's own height to be checked.
        int skinWidth, skinHeight, mainHeight;
        std::vector<win::MonitorInfo> monitors;
        float dpi;
        double expected;
    };
    const std::vector<win::MonitorInfo> laptop = {monitor(0, 0, 1366, 768, 728, true)};
    const std::vector<win::MonitorInfo> hiDpi = {monitor(0, 0, 2880, 1620, 1580, true)};
    // The limits apply one after another. A 1920 wide skin on the 1366 laptop starts at 0.711; at
    // 1100 high that would need 782 pixels, more than the full 768, so 768/1100 wins. At 1000 high
    // it needs 711 and passes, but a main window of 1050 would need 747 against a work area of
    // 728, so 728/1050 wins. The 144-DPI case starts from 144/96 = 1.5, and 1920x1200 still fits
    // its screen.
    const Case cases[] = {
        {"a wide skin shrinks to the work area", -1, 1920, 700, 0, laptop, 96, 1366.0 / 1920},
        {"then the monitor's height limits it", -1, 1920, 1100, 0, laptop, 96, 768.0 / 1100},
        {"and the main window's height", -1, 1920, 1000, 1050, laptop, 96, 728.0 / 1050},
        {"a 144-DPI display grows the skin when it fits", -1, 1280, 800, 0, hiDpi, 144, 1.5},
        {"a zoom just above 1 snaps to 1", -1, 1000, 500, 0, hiDpi, 96 * 1.03f, 1.0},
        {"0.98 does not snap", -1, 1000, 500, 0, {monitor(0, 0, 980, 800, 800, true)}, 96, 0.98},
        {"fit the width", -2, 1000, 500, 0, laptop, 96, 1.366},
        {"a set zoom is used as it is", 1.25, 1000, 500, 0, laptop, 96, 1.25},
        {"0.05 is no zoom", 0.05, 1000, 500, 0, laptop, 96, 1.0},
        {"another value below 0.05", -0.5, 1000, 500, 0, laptop, 96, 1.0},
        {"no monitor information", -1, 1920, 1000, 0, {}, 96, 1.0},
        {"a skin without width", -1, 0, 0, 0, laptop, 96, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        float x = -7, y = -7;
        EXPECT_NEAR(Corvane::computeSkinZoom(k.setting, k.skinWidth, k.skinHeight, k.mainHeight,
                                             k.monitors, k.dpi, &x, &y),
                    k.expected, 1e-9);
    }
    // No expected origin is -7, so an output that was left unwritten would show. The primary
    // monitor comes second in the list, which means its flag has to decide and not its position.
    float x = -7, y = -7;
    Corvane::computeSkinZoom(
        -1, 800, 600, 0,
        {monitor(0, 0, 1920, 1080, 1080, false), monitor(1920, 0, 1280, 1024, 1000, true)}, 96, &x,
        &y);
    EXPECT_EQ(x, 1920);  // the origin is the primary monitor's work area
    EXPECT_EQ(y, 0);
}

// The exact text is compared, so element order counts too. The third argument is taken off the top
// edge: 0 - 30 gives y -30. With the last argument true the aspect ratio button has the monitor's
// pixel size, 3200 - 1920 = 1280 wide; with false it is sized in percent, and a ShowWindow button
// covering the monitor is added, which lets a click close the window.
TEST(SkinHookup, VideoOutputWindowText) {
    const win::Rect second{1920, 0, 3200, 1024};
    EXPECT_EQ(Corvane::videoOutputWindowText(second, 0, 30, true),
              "<window><name>_videooutput</name><startposition_1><x>1920</x><y>-30</y>"
              "</startposition_1><object><type>special</type><value>VideoMix</value><position>"
              "<x>0</x><y>0</y><widthprcnt>100</widthprcnt><heightprcnt>100</heightprcnt>"
              "</position></object><object><type>button</type><value>VideoOutputAspectRatio"
              "</value><drawtype>-1</drawtype><right-action>default</right-action><position><x>0"
              "</x><y>0</y><width>1280</width><height>1024</height></position></object></window>");
    const win::Rect only{0, 0, 1366, 768};
    EXPECT_EQ(Corvane::videoOutputWindowText(only, 0, 0, false),
              "<window><name>_videooutput</name><startposition_1><x>0</x><y>0</y>"
              "</startposition_1><object><type>special</type><value>VideoMix</value><position>"
              "<x>0</x><y>0</y><widthprcnt>100</widthprcnt><heightprcnt>100</heightprcnt>"
              "</position></object><object><type>button</type><value>VideoOutputAspectRatio"
              "</value><drawtype>-1</drawtype><right-action>default</right-action><position><x>0"
              "</x><y>0</y><widthprcnt>100</widthprcnt><heightprcnt>100</heightprcnt></position>"
              "</object><object><type>button</type><value>ShowWindow</value><valuespecifier>"
              "_videooutput</valuespecifier><drawtype>-1</drawtype><left-action>default"
              "</left-action><position><x>0</x><y>0</y><width>1366</width><height>768</height>"
              "</position></object></window>");

    // A second monitor enumerated at the desktop origin is the first one.
    win::Rect chosen;
    EXPECT_TRUE(Corvane::chooseVideoMonitor(
        {monitor(0, 0, 1366, 768, 768, true), monitor(0, 0, 1280, 1024, 1024, false)}, chosen));
    EXPECT_EQ(chosen.width(), 1366);
    // With a single monitor the answer is false, as there is no other one to put the video on.
    EXPECT_FALSE(Corvane::chooseVideoMonitor({monitor(0, 0, 1366, 768, 768, true)}, chosen));
}

// Every hook appends to one list, so the test checks the order of the steps as well as their
// arguments.
TEST(SkinHookup, OnSkinLoadedRestoresFitsAndRunsStartupScripts) {
    testsupport::TempDir dir("cvn-skinhook");
    Corvane c(dir.file("user"), dir.file("program"));
    c.stored.skinTabOrder = "<SKINNAME>s</SKINNAME>";
    c.stored.skinVariables = "<VARIABLE><NAME>$a</NAME><VALUE>1</VALUE></VARIABLE>";
    c.skinZoom = -1;
    makeDirectories(dir.file("program/settings"));
    // The content does not matter, since the hooks record only paths. The user folder has no genre
    // colours yet, which makes the program's file the one to be found.
    for (const char* f : {"user/startup.cvnscript", "program/startup.cvscript",
                          "program/startup.cvnscript", "program/settings/genrecolors.xml"})
        writeFileAtomic(dir.file(f), "x");

    std::vector<std::string> calls;
    Corvane::SkinHooks& h = c.skinHooks;
    h.loadState = [&](const std::string& t) { calls.push_back("state " + t); };
    h.loadVariables = [&](const std::string& t) { calls.push_back("variables " + t); };
    // Saying that no genre colours are present is what makes the load call below expected.
    h.hasGenreColors = [] { return false; };
    h.loadGenreColors = [&](const std::string& p) { calls.push_back("genres " + p); };
    // Same sizes as the first zoom case, so the expected zoom is again 1366/1920.
    h.getSkinSize = [](int& w, int& hgt, int& main) {
        w = 1920;
        hgt = 700;
        main = 0;
    };
    // One monitor only, so the video window must arrive as "single" and with its close button.
    h.getMonitors = [] {
        return std::vector<win::MonitorInfo>{monitor(0, 0, 1366, 768, 728, true)};
    };
    h.getDpi = [] { return 96.0f; };
    h.setZoom = [&](double z) { calls.push_back("zoom " + std::to_string(z)); };
    h.addWindow = [&](const std::string& text, int w, int hgt, bool second) {
        calls.push_back("window " + std::to_string(w) + "x" + std::to_string(hgt) +
                        (second ? " second" : " single") +
                        (text.find("ShowWindow") != std::string::npos ? " with close" : ""));
    };
    c.commandLineHooks.runScriptFile = [&](const std::string& p) { calls.push_back("run " + p); };

    c.onSkinLoaded();
    // Comparing the whole list also catches a missing, extra or repeated call. Stored state and
    // variables come back first and the scripts run last, so a script finds the skin already
    // restored and zoomed.
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "state <SKINNAME>s</SKINNAME>",
                  "variables <VARIABLE><NAME>$a</NAME><VALUE>1</VALUE></VARIABLE>",
                  "genres " + dir.file("program/settings/genrecolors.xml"),
                  "zoom " + std::to_string(1366.0 / 1920), "window 1366x768 single with close",
                  "run " + dir.file("user/startup.cvnscript"),
                  "run " + dir.file("program/startup.cvscript"),
                  "run " + dir.file("program/startup.cvnscript")}));
    EXPECT_TRUE(c.skinReady);

    // A user's genre colours win over the program's.
    writeFileAtomic(dir.file("user/genrecolors.xml"), "x");
    // The program's file still exists here, so both candidates are present and the choice between
    // them is real.
    EXPECT_EQ(c.findGenreColorsFile(), dir.file("user/genrecolors.xml"));
}

namespace {

// Counts into a variable of the test, which must outlive the trigger; the total can then be read
// after the run has ended and the skin is gone.
class CountingTrigger : public SkinScriptTrigger {
public:
    explicit CountingTrigger(int& polls) : SkinScriptTrigger("count", ""), polls(polls) {}
    void poll() override { ++polls; }
    int& polls;
};

}  // namespace

TEST(SkinHookup, SkinVariablesAndTickThroughTheApplication) {
    apptest::Harness h;
    h.installShippedSkin();
    ASSERT_TRUE(makeDirectories(h.env.userDataFolder));
    // Written before the start because the settings are read while the application comes up.
    ASSERT_TRUE(writeFileAtomic(h.env.userDataFolder + "/config.xml",
                                "<CORVANECONFIG>\n<VARIABLES><VARIABLE><NAME>a</NAME><VALUE>1"
                                "</VALUE></VARIABLE></VARIABLES>\n</CORVANECONFIG>\n"));
    int polls = 0, lastIteration = 0;
    h.env.onTick = [&](corvane::Application& app) {
        lastIteration = app.iterations();
        Skin& skin = *app.skin();
        if (app.iterations() == 1) {
            // The stored variables reached the skin, not persistent until marked again.
            EXPECT_EQ(skin.getVariable("A"), "1");
            EXPECT_EQ(skin.name, "velmar");
            // Only this variable is marked in this run, so it alone should be saved.
            skin.setVariablePersistent("deck", "2");
            skin.addTrigger(new CountingTrigger(polls));
        }
        if (app.iterations() == 4) app.skinInterface()->quitRequested = true;
    };
    ASSERT_EQ(corvane::runApplication(h.env), 0);
    // Added in the first iteration, polled by the tick of every later one.
    EXPECT_GE(lastIteration, 4);
    // For example, a run that ends in iteration 4 has polled the trigger 3 times.
    EXPECT_EQ(polls, lastIteration - 1);
    const std::string saved = readFileToString(h.env.userDataFolder + "/config.xml");
    // The closing tag follows directly after deck, so this match also proves that the unmarked
    // variable a was not written back.
    EXPECT_NE(saved.find("<VARIABLES><VARIABLE><NAME>deck</NAME><VALUE>2</VALUE></VARIABLE>"
                         "</VARIABLES>"),
              std::string::npos)
        << saved;
}

// A start-up script in the user's folder runs through the skin's script engine once the
// skin is loaded, key-down section included.
TEST(SkinHookup, StartupScriptsRunInTheSkin) {
    apptest::Harness h;
    h.installShippedSkin();
    ASSERT_TRUE(makeDirectories(h.env.userDataFolder));
    // One line stands before the keydown label and one after it, so each variable shows whether
    // its own part ran.
    ASSERT_TRUE(writeFileAtomic(h.env.userDataFolder + "/startup.cvnscript",
                                "setvar started Yes\nkeydown:\nsetvar section down\n"));
    std::string started, section;
    h.env.onTick = [&](corvane::Application& app) {
        // Read in the very first tick, so the script must have finished before the loop reaches
        // it.
        started = app.skin()->getVariable("started");
        section = app.skin()->getVariable("section");
        app.skinInterface()->quitRequested = true;
    };
    ASSERT_EQ(corvane::runApplication(h.env), 0);
    // The script sets "Yes"; the value comes back in small letters.
    EXPECT_EQ(started, "yes");
    EXPECT_EQ(section, "down");
}
