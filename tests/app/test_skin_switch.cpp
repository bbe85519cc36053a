// Switching skins while the program runs: the choice, made inside the running skin's own
// script, takes effect at the next pass of the main loop; a skin that shows nothing leaves
// the running one in place; the choice is the skin of the next start. The real program
// switches back and forth on real windows with either graphics device.
#include "tests/app/AppHarness.h"

#include <gtest/gtest.h>

#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/script/SkinScript.h"
#include "tests/support/RemoteProgram.h"

using apptest::Harness;

namespace {

const char* const kTinySkin =
    "<info><name>tiny</name></info>"
    "<general><resolution-width>400</resolution-width><resolution-height>300"
    "</resolution-height></general>"
    "<window><name>main</name><startposition_1><x>10</x><y>20</y><width>400</width>"
    "<height>300</height></startposition_1></window>";
// Loads, but has no window to show.
const char* const kEmptySkin = "<info><name>empty</name></info>";

void runScript(corvane::Application& app, const std::string& line) {
    SkinScript* script = app.skin()->getScript("script:" + line);
    ASSERT_NE(script, nullptr);
    script->execute(false, 0, true, 0, 0);
}

// The skin's list objects that show one of the program's lists, with their lists.
std::vector<std::pair<SkinObject*, SkinListBox*>> boundLists(corvane::Application& app) {
    std::vector<std::pair<SkinObject*, SkinListBox*>> found;
    for (const auto& w : app.skin()->windows)
        for (const auto& g : w->tabGroups)
            for (const auto& t : g->tabs)
                for (const auto& o : t->objects)
                    if (o->type == kObjectListBox)
                        if (SkinListBox* list = app.skinInterface()->getListBox(o.get()))
                            found.emplace_back(o.get(), list);
    return found;
}

}  // namespace

TEST(SkinSwitch, AppliedByTheMainLoopAndKeptForTheNextStart) {
    Harness h;
    h.installShippedSkin();
    const std::string skins = h.env.userDataFolder + "/skins/";
    ASSERT_TRUE(makeDirectories(skins));
    ASSERT_TRUE(writeFileAtomic(skins + "Tiny.xml", kTinySkin));
    ASSERT_TRUE(writeFileAtomic(skins + "Empty.xml", kEmptySkin));

    Skin* first = nullptr;
    int seen = 0;
    h.env.onTick = [&](corvane::Application& app) {
        ASSERT_LT(app.iterations(), 20) << "the loop did not end";
        switch (app.iterations()) {
        case 1:
            first = app.skin();
            EXPECT_EQ(first->name, "velmar");
            first->setVariablePersistent("deck", "3");
            // The skin's own script asks for the switch: it may not lose its skin yet.
            runScript(app, "loadskin Tiny");
            EXPECT_EQ(app.skin(), first);
            EXPECT_EQ(app.skinInterface()->skin, first);
            break;
        case 2: {
            // Ticked by the new skin: the swap came after the last tick and before drawing.
            Skin* now = app.skin();
            EXPECT_NE(now, first);
            EXPECT_EQ(now->name, "tiny");
            EXPECT_EQ(app.skinInterface()->skin, now);
            EXPECT_EQ(app.corvane()->skinName, "Tiny");
            EXPECT_EQ(now->getVariable("deck"), "3");  // the script values carried over
            ASSERT_EQ(app.windows().list().size(), 1u);
            ASSERT_NE(app.mainWindow(), nullptr);
            EXPECT_EQ(&app.mainWindow()->skinWindow(), now->findWindow("main"));
            EXPECT_TRUE(app.mainWindow()->hasSwapChain());
            ASSERT_NE(app.device(), nullptr);
            EXPECT_EQ(h.windows.windowCount(), 1);  // the old skin's windows are gone
            // A skin that cannot show anything, then one that does not exist.
            runScript(app, "loadskin Empty");
            seen = 2;
            break;
        }
        case 3:
            EXPECT_EQ(app.skin()->name, "tiny");
            EXPECT_EQ(app.skinInterface()->skin, app.skin());
            EXPECT_EQ(app.corvane()->skinName, "Tiny");
            EXPECT_EQ(app.windows().list().size(), 1u);
            ASSERT_EQ(h.windows.shownMessageBoxes().size(), 1u);
            EXPECT_NE(h.windows.shownMessageBoxes()[0].text.find("\"Empty\" could not be loaded"),
                      std::string::npos);
            runScript(app, "loadskin Nowhere");
            seen = 3;
            break;
        case 4:
            EXPECT_EQ(app.skin()->name, "tiny");
            EXPECT_EQ(h.windows.shownMessageBoxes().size(), 1u);
            seen = 4;
            app.skinInterface()->quitRequested = true;
            break;
        }
    };
    ASSERT_EQ(corvane::runApplication(h.env), 0);
    EXPECT_EQ(seen, 4);
    EXPECT_NE(h.logText().find("Skin switched to Tiny"), std::string::npos);
    const std::string saved = readFileToString(h.env.userDataFolder + "/config.xml");
    EXPECT_NE(saved.find("<SKIN>Tiny</SKIN>"), std::string::npos) << saved;

    // The next start opens the chosen skin.
    std::string started;
    h.env.onTick = [&](corvane::Application& app) {
        started = app.skin()->name;
        app.skinInterface()->quitRequested = true;
    };
    ASSERT_EQ(corvane::runApplication(h.env), 0);
    EXPECT_EQ(started, "tiny");
}

// The browser's lists keep their rows across a switch and show in the new skin's list
// objects, whose windows take their menus.
TEST(SkinSwitch, BrowserListsShowInTheNewSkin) {
    Harness h;
    h.installShippedSkin();
    const std::string skins = h.env.userDataFolder + "/skins/";
    ASSERT_TRUE(makeDirectories(skins));
    ASSERT_TRUE(copyFile(h.env.programFolder + "/skins/velmar.xml", skins + "Twin.xml"));
    std::vector<std::pair<SkinObject*, SkinListBox*>> before;
    int kept = 0;
    std::string seen;  // for the report: each list object's value and whether it kept its widget
    h.env.onTick = [&](corvane::Application& app) {
        ASSERT_LT(app.iterations(), 20) << "the loop did not end";
        if (app.iterations() == 2) {
            before = boundLists(app);
            ASSERT_FALSE(before.empty());
            runScript(app, "loadskin Twin");
        }
        if (app.iterations() == 4) {
            app.skinInterface()->quitRequested = true;
            const auto after = boundLists(app);
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) {
                EXPECT_NE(after[i].first, before[i].first);
                EXPECT_EQ(after[i].second->listObject, after[i].first) << i;
                // A browser list keeps its widget: its rows, selection and place stay.
                if (after[i].second == before[i].second) ++kept;
                seen += "value " + std::to_string(after[i].first->value) +
                        (after[i].second == before[i].second ? ": kept\n" : ": new\n");
            }
        }
    };
    ASSERT_EQ(corvane::runApplication(h.env), 0);
    ASSERT_FALSE(seen.empty()) << "the loop ended before the new skin's lists were looked at\n"
                               << h.logText();
    EXPECT_GE(kept, 2) << seen;  // the playlist and the file list at least
}

namespace {

// Switches the real program from the default skin to the tiny one, back and to the tiny one
// again, through its remote session (a script line, as a skin's own script would).
void switchBackAndForth(const char* device) {
    if (std::system("command -v xwininfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xwininfo";
    testsupport::RemoteProgram::Options options;
    options.jack = false;
    options.environment = {std::string("CVN_GRAPHICS_DEVICE=") + device};
    testsupport::RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    const std::string skins = program.userFolder() + "/skins/";
    ASSERT_TRUE(makeDirectories(skins));
    ASSERT_TRUE(writeFileAtomic(skins + "Tiny.xml", kTinySkin));
    const std::string x = "DISPLAY=" + program.display() + " ";
    auto windowsOfSize = [&](const std::string& size) {
        return testsupport::runCommand(x + "xwininfo -root -tree 2>&1 | grep -c ' " + size +
                                       "+' || true");
    };

    for (const char* step : {"Tiny", "velmar", "Tiny"}) {
        const size_t before = program.log().size();
        ASSERT_TRUE(program.send(std::string("loadskin ") + step));
        ASSERT_TRUE(program.waitFor([&] {
            return program.log().find(std::string("Skin switched to ") + step, before) !=
                   std::string::npos;
        })) << program.log();
    }
    // The tiny skin's one window is on the screen.
    EXPECT_TRUE(program.waitFor([&] { return windowsOfSize("400x300") == "1\n"; }))
        << testsupport::runCommand(x + "xwininfo -root -tree 2>&1") << program.output()
        << program.log();
    EXPECT_EQ(program.quit(), 0) << program.log();
    const std::string saved = readFileToString(program.userFolder() + "/config.xml");
    EXPECT_NE(saved.find("<SKIN>Tiny</SKIN>"), std::string::npos) << saved;
}

}  // namespace

TEST(SkinSwitch, TheRealProgramSwitchesOnRealWindows) {
    switchBackAndForth("hardware");
}

TEST(SkinSwitch, TheRealProgramSwitchesWithTheReferenceRasteriser) {
    switchBackAndForth("reference");
}
