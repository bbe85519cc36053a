// The plug-in slot buttons with a real plug-in from Debian (lsp-plugins-vst), picked through
// a scripted open dialog: loading into a deck slot and a master slot, presets, enabling,
// unloading and the slot menu.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bindings/actions/CorvaneActionTable.h"
#include "dsp/EffectGroup.h"
#include "dsp/VstPlugin.h"
#include "platform/shell/Dialogs.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "tests/bindings/ActionRig.h"
#include "tests/support/VirtualDisplay.h"

#include <X11/Xlib.h>

using namespace actiontest;
using namespace corvane::appvalues;
using Rows = std::vector<std::vector<std::string>>;

namespace {

constexpr const char* kPlugin = "/usr/lib/vst/lsp-plugins/comp-delay-stereo.so";
constexpr const char* kPluginFolder = "/usr/lib/vst/lsp-plugins";

class VstActions : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kPlugin)) GTEST_SKIP() << "lsp-plugins-vst is not installed";
        // Held for the whole run, so the plug-in's globals stay reachable at the leak check.
        static void* pin = dlopen(kPlugin, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(pin) << dlerror();
        static bool corePinned = false;
        if (!corePinned)
            for (const auto& e : std::filesystem::directory_iterator(kPluginFolder))
                if (e.path().filename().string().rfind("lsp-plugins-vst2-", 0) == 0)
                    corePinned = dlopen(e.path().c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
    }
    void TearDown() override {
        unsetenv("CVN_DIALOG_ANSWERS");
        shell::resetScriptedAnswers();
    }
};

Rows popupRows(ActionRig& rig, Skin& skin) {
    SkinWindow* popup = skin.findWindow("_popupwindow");
    SkinListBox* list = rig.ui->getListBox(popup->tabGroups[0]->tabs[0]->getObject(0));
    Rows out;
    for (size_t i = 0; i < list->getItemCount(); ++i) out.push_back(list->getItem(i)->columns);
    return out;
}

}  // namespace

TEST_F(VstActions, LoadThroughTheDialogPresetsEnableMenuAndUnload) {
    ActionRig rig;
    Skin skin{rig.ui.get()};
    skin.addBuiltInWindows(rig.dir.file("skins/test/skin.xml"));
    const std::string answers = rig.dir.file("answers.txt");
    std::ofstream(answers) << "ok " << kPlugin << "\nok " << kPlugin << "\n";
    setenv("CVN_DIALOG_ANSWERS", answers.c_str(), 1);
    shell::resetScriptedAnswers();

    // No folder yet: the first existing plug-in folder is offered; the answer loads.
    rig.app->vstFolder.clear();
    rig.click(kEffectVstLoad, "01", 2);
    ASSERT_TRUE(rig.ui->waitForDialogResult(20000));
    rig.ui->runDialogResults();
    EffectGroup& deckChain = *rig.deck(2).getMainEffects();
    VstPlugin* p = deckChain.getVstPlugin(101);
    ASSERT_TRUE(p && p->isLoaded());
    EXPECT_EQ(rig.app->vstFolder, std::string(kPluginFolder) + "/");

    rig.click(kEffectVstLoad, "00 main", 2);
    ASSERT_TRUE(rig.ui->waitForDialogResult(20000));
    rig.ui->runDialogResults();
    VstPlugin* m = rig.app->masterEffects->getVstPlugin(100);
    ASSERT_TRUE(m && m->isLoaded());
    EXPECT_FALSE(deckChain.getVstPlugin(100) && deckChain.getVstPlugin(100)->isLoaded());

    // The presets as the host reports them, the current one highlighted.
    rig.click(kEffectVstPreset, "01", 2);
    Rows expected;
    for (int n = 0; n < p->getProgramCount(); ++n) {
        const std::string name = p->getProgramName(n);
        if (name.empty()) break;
        expected.push_back({name, "EffectVSTPreset", "01++" + std::to_string(n), "2"});
    }
    EXPECT_EQ(popupRows(rig, skin), expected);
    // A step below 1 counts as 1.
    const int program = p->getProgram();
    rig.click(kEffectVstScrollPreset, "01|-3", 2);
    EXPECT_EQ(p->getProgram(), p->getProgramCount() > program + 1 ? program + 1 : p->getProgram());

    const bool on = deckChain.isEnabled(101);
    rig.click(kEffectVstEnable, "01", 2);
    EXPECT_NE(deckChain.isEnabled(101), on);

    rig.click(kEffectVstMenu, "1", 2);
    Rows menu = popupRows(rig, skin);
    ASSERT_GE(menu.size(), 6u);
    EXPECT_EQ(menu[0], (std::vector<std::string>{p->getEffectName(), "", "01", "2"}));
    EXPECT_EQ(menu[1], (std::vector<std::string>{"Load...", "EffectVSTLoad", "01", "2"}));
    EXPECT_EQ(menu[2], (std::vector<std::string>{"Unload", "EffectVSTUnLoad", "01", "2"}));
    EXPECT_EQ(menu[3][0], on ? "Enable VST effect" : "Disable VST effect");
    EXPECT_EQ(menu.back(), (std::vector<std::string>{"Show GUI...", "EffectVSTShow", "01", "2"}));

    // An empty specifier is the master chain's slot 0; an empty slot shows two rows.
    rig.click(kEffectVstMenu, "", 2);
    EXPECT_EQ(popupRows(rig, skin)[0][2], "00 main");
    rig.click(kEffectVstMenu, "3", 2);
    EXPECT_EQ(popupRows(rig, skin),
              (Rows{{"VST Slot #4", "", "03", "2"}, {"Load...", "EffectVSTLoad", "03", "2"}}));

    rig.click(kEffectVstUnload, "01", 2);
    EXPECT_FALSE(deckChain.getVstPlugin(101) && deckChain.getVstPlugin(101)->isLoaded());
    rig.click(kEffectVstUnload, "00 MAIN", 2);
    EXPECT_FALSE(m->isLoaded());
}

// The editor window is made on first use; the plug-in's editor opens in it on an X server of
// the test's own and closes on the next press, hiding the window.
TEST_F(VstActions, EditorShownAndHiddenUnderXvfb) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
    testsupport::VirtualDisplay display;
    ASSERT_TRUE(display.start());
    const char* before = std::getenv("DISPLAY");
    const std::string saved = before ? before : "";
    setenv("DISPLAY", display.display.c_str(), 1);
    Display* x = XOpenDisplay(display.display.c_str());
    ASSERT_TRUE(x);
    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(x, parent);
    XSync(x, False);
    {
        ActionRig rig;
        Skin skin{rig.ui.get()};
        rig.deck(1).getMainEffects()->loadVst(102, kPlugin);
        rig.click(kEffectVstShow, "02", 1);
        SkinWindow* w = skin.findWindow("_vstwindow102");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->tabGroups.size(), 1u);
        EXPECT_EQ(w->tabGroups[0]->tabs[0]->getObjectCount(), 2);
        // No X window of its own yet: the editor waits for one.
        VstPlugin* p = rig.deck(1).getMainEffects()->getVstPlugin(102);
        EXPECT_FALSE(p->isEditorOpen());
        w->instances[1]->windowHandle = uintptr_t(parent);
        w->instances[1]->wanted = 0;
        rig.click(kEffectVstShow, "02", 1);
        EXPECT_TRUE(p->isEditorOpen());
        EXPECT_TRUE(w->instances[1]->wanted);
        EXPECT_GT(w->width, 0);
        rig.click(kEffectVstShow, "02", 1);
        EXPECT_FALSE(p->isEditorOpen());
        EXPECT_FALSE(w->instances[1]->wanted);
        EXPECT_EQ(skin.findWindow("_vstwindow102"), w);  // made once
        rig.deck(1).getMainEffects()->loadVst(102, std::string());
    }
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
    if (saved.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", saved.c_str(), 1);
}
