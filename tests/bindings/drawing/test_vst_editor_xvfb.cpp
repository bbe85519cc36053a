// A real plug-in's editor (lsp-plugins-vst) opened by a "vsteditor" object in the real SDL
// window of its skin window on an X server of the test's own: the editor's window is an X11
// child of the skin window, and it is opened once however often the object is drawn.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "dsp/EffectGroup.h"
#include "dsp/VstPlugin.h"
#include "engine/deck/CorvanePlayer.h"
#include "platform/gfx/SoftwareDevice.h"
#include "platform/secret/MemorySecretStore.h"
#include "platform/window/SdlWindowSystem.h"
#include "skin/Skin.h"
#include "skin/SkinTopWindow.h"
#include "skin/SkinWindow.h"
#include "tests/skin_ui/ObjectRig.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

namespace {

// Absolute path of the plug-in binary; the test is skipped when nothing is there, so a machine
// without the package reports no failure.
constexpr const char* kPlugin = "/usr/lib/vst/lsp-plugins/comp-delay-stereo.so";

TEST(VstEditorXvfb, OpensInTheSkinWindowAndIdles) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    // The && makes the status non-zero when either tool is missing: one runs the display, the
    // other reads the window tree at the end.
    if (system("command -v Xvfb >/dev/null && command -v xwininfo >/dev/null") != 0)
        GTEST_SKIP() << "no Xvfb or xwininfo";
    if (!std::filesystem::exists(kPlugin)) GTEST_SKIP() << "lsp-plugins-vst is not installed";
    // Declared in this order because locals are destroyed in reverse: the window system goes
    // first, then the environment settings, and the X server it talks to last.
    std::unique_ptr<testsupport::VirtualDisplay> server;
    std::unique_ptr<testsupport::ScopedEnv> display;
    testsupport::ScopedEnv driver("SDL_VIDEODRIVER", "x11");
    std::unique_ptr<win::SdlWindowSystem> ws;
    std::string error;
    // Up to three tries, each on a new server. A server that does not start uses up a try, and the
    // loop ends early once a window system exists.
    for (int attempt = 0; attempt < 3 && !ws; ++attempt) {
        server = std::make_unique<testsupport::VirtualDisplay>();
        if (!server->start("800x600x24")) continue;
        // Assignment alone would build the new setting before destroying the old one, so the old
        // one's clean-up would run after DISPLAY had been set again.
        display.reset();
        display = std::make_unique<testsupport::ScopedEnv>("DISPLAY", server->display);
        ws = win::SdlWindowSystem::create(true, &error);
    }
    ASSERT_TRUE(ws) << error;

    testsupport::TempDir dir;
    auto app = std::make_unique<corvane::Corvane>(dir.file("user/Corvane"), dir.file("program"));
    app->secretStore = std::make_unique<secret::MemorySecretStore>();
    auto ui = std::make_unique<corvane::CorvaneSkinInterface>(*app, *ws);
    EffectGroup* chain = app->players[0]->getMainEffects();
    ASSERT_NE(chain, nullptr);
    chain->loadVst(100, kPlugin);
    VstPlugin* plugin = chain->getVstPlugin(100);
    ASSERT_TRUE(plugin && plugin->isLoaded());

    gfx::PresentParameters p;
    p.window = {nullptr, 16, 16};
    auto device = gfx::SoftwareDevice::create(p, nullptr);
    {
        Skin skin(ui.get());
        ui->deviceReady = true;
        skin.folder = dir.path() + "/";
        skin.windows.push_back(std::make_unique<SkinWindow>(
            &skin,
            "<window><name>vst</name><startposition_1><x>50</x><y>50</y><width>300</width>"
            "<height>200</height></startposition_1></window>"));
        SkinWindow& w = *skin.windows.back();
        w.layout(w.width, w.height);
        // Set before createWindows, which is then expected to make exactly one top window.
        w.instances[0]->wanted = 1;
        ui->createWindows(skin, device.get());
        ASSERT_EQ(ui->topWindows.list().size(), 1u);
        const uintptr_t id = ws->x11WindowId(ui->topWindows.find("vst", 0)->id());
        ASSERT_NE(id, 0u);

        auto editor = objectrig::object(19, 0, objectrig::rect(0, 0, 300, 200));
        editor->value = corvane::appvalues::kVstEditor;
        editor->valueSpecifier = "0";
        // Deck 0 is the one whose effect chain received the plug-in above.
        editor->player = 0;
        auto target = device->createTexture(300, 200, gfx::Format::A8R8G8B8,
                                            gfx::Usage::RenderTarget);
        ASSERT_EQ(device->setRenderTarget(target.get()), gfx::Ok);
        // Several draws, so that an editor opened on every draw would show up as several children
        // instead of one.
        for (int frame = 0; frame < 3; ++frame) {
            editor->markDirty(0);
            ui->drawObject(*device, editor.get(), 0, &w);
        }
        EXPECT_TRUE(plugin->isEditorOpen());
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(id));
        // The time limit keeps a stuck query from hanging the test, and error output is captured
        // too, so a failed expectation prints it.
        const std::string tree = testsupport::runCommand("DISPLAY=" + server->display +
                                                         " timeout 20 xwininfo -children -id " +
                                                         hex + " 2>&1");
        // One child: the plug-in's editor, opened once for all three draws.
        EXPECT_NE(tree.find("1 child:"), std::string::npos) << tree;
        EXPECT_NE(tree.find("lsp-plugins"), std::string::npos) << tree;
        // Unbound here because the texture is destroyed at the end of this scope, while the device
        // lives on.
        device->setRenderTarget(nullptr);
        chain->loadVst(100, "");  // closes the editor before its window goes
        ui->topWindows.clear();
    }
    // The interface was built on references to the application and the window system, so it goes
    // before both.
    ui.reset();
    app.reset();
}

}  // namespace
