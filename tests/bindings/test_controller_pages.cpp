// Pages of live controllers that the skin's buttons and settings change: a temporary
// page switch held on a skin button, and the pitch slider's relative or absolute page.
#include <gtest/gtest.h>

#include "controllers/HIDDevice.h"
#include "skin/interface/SkinValueIds.h"
#include "tests/bindings/ActionRig.h"

using namespace actiontest;

namespace {

// The main object with one live keyboard controller whose definition has a pitch page
// group and a main/shift page group.
struct PagesRig : ActionRig {
    PagesRig() {
        ui->clockMs = [this] { return now; };  // the controllers' clock too
        const std::string folder = app->userDataFolder() + "/devices";
        makeDirectories(folder);
        writeFileAtomic(folder + "/pages.xml",
                        "<?xml version=\"1.0\"?>\n<MAPPING><NAME>pages</NAME><TYPE>KEYBOARD</TYPE>"
                        "<tabs><tab><name>pitch_absolute</name></tab>"
                        "<tab><name>pitch_relative</name></tab></tabs>"
                        "<tabs><tab><name>main</name></tab><tab><name>shift</name></tab></tabs>"
                        "</MAPPING>\n");
        app->setDeviceConfig("Keyboard", "0", "pages.xml");
        app->hidRelativePitchSlider = false;
        app->createDevices();
    }
    HIDDevice* device() { return app->liveDevices.empty() ? nullptr : app->liveDevices[0].get(); }
    // The skin's temporary page button of the deck, held for `ms` (0: while held).
    void page(const std::string& tab, int deck, double ms, bool released) {
        SkinObject o(std::string(), std::string(), nullptr, nullptr);
        o.type = kObjectButton;
        o.value = skinvalues::kTabSelectTemporary;
        o.valueSpecifier = tab;
        o.player = deck;
        o.typeVariable = ms;
        ui->objectAction(&o, 0, 0, kActionDefault, 1, 0, nullptr, deck, released);
    }
};

}  // namespace

TEST(ControllerPages, TemporaryPageButtonSwitchesLiveControllers) {
    PagesRig rig;
    HIDDevice* device = rig.device();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->isOpen());
    ASSERT_TRUE(device->isTabSelected("main", 1, false));

    // Held: the page shows while the button is down, on that deck only.
    rig.page("shift", 1, 0, false);
    EXPECT_TRUE(device->isTabSelected("shift", 1, false));
    EXPECT_TRUE(device->isTabSelected("main", 0, false));
    rig.page("shift", 1, 0, true);
    EXPECT_TRUE(device->isTabSelected("main", 1, false));

    // With a time: the release leaves it; the controller's clock takes it back.
    rig.page("shift", 2, 1500, false);
    rig.page("shift", 2, 1500, true);
    EXPECT_TRUE(device->isTabSelected("shift", 2, false));
    rig.now += 1500;
    device->update();
    EXPECT_TRUE(device->isTabSelected("main", 2, false));
}

TEST(ControllerPages, PitchSliderSettingSwitchesEveryDeckOfLiveControllers) {
    PagesRig rig;
    HIDDevice* device = rig.device();
    ASSERT_NE(device, nullptr);
    for (const char* expected : {"pitch_relative", "pitch_absolute", "pitch_relative"}) {
        rig.press(skinvalues::kOption, "midipitchsliderrelative", 0);
        EXPECT_EQ(rig.app->hidRelativePitchSlider, std::string(expected) == "pitch_relative");
        for (int deck = 0; deck < 4; ++deck)
            EXPECT_TRUE(device->isTabSelected(expected, deck, false)) << expected << " " << deck;
    }
}
