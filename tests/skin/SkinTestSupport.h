#pragma once
// A skin interface for the model's tests: its vocabularies are small tables, its drawing
// does nothing, and it records the actions and list refreshes the model asks for.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/TestSupport.h"
#include "common/Strings.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"

namespace skintest {

using testsupport::runCommand;
using testsupport::TempDir;

struct NameId {
    const char* name;
    int32_t id;
};

constexpr NameId kTypes[] = {
    {"text", kObjectText},         {"button", kObjectButton},   {"slider", kObjectSlider},
    {"knob", kObjectKnob},         {"listbox", kObjectListBox}, {"moveable", kObjectMoveable},
    {"titlebar", kObjectTitleBar}, {"textbox", kObjectTextBox}, {"onload", kObjectOnLoad},
    {"playlist", kObjectPlaylist}, {"special", kObjectSpecial},
};
constexpr NameId kValues[] = {
    {"volume", 5},   {"play", 7}, {"disc", 50}, {"quit", kValueQuit}, {"playlist", kValuePlaylist},
    {"dropbox", 60},
};

struct ActionCall {
    int32_t value;
    std::string specifier;
    int player;
    bool release;
    int buttons;
};

class FakeSkinInterface : public NullSkinInterface {
public:
    static int32_t lookup(const std::string& name, const NameId* table, size_t n) {
        const std::string lowered = toLowerCase(name);
        for (size_t i = 0; i < n; ++i)
            if (lowered == table[i].name) return table[i].id;
        return 0;
    }
    int32_t objectTypeFromName(const std::string& name) override {
        return lookup(name, kTypes, std::size(kTypes));
    }
    int32_t valueIdFromName(const std::string& name) override {
        return lookup(name, kValues, std::size(kValues));
    }
    int32_t actionIdFromName(const std::string& text) override {
        if (equalsNoCase(text, "play")) return 3;
        return SkinInterface::actionIdFromName(text);
    }
    bool isObjectDrawable(const SkinObject* o) override {
        return o->drawType >= 0 && o->type != kObjectMoveable && o->type != kObjectTitleBar &&
               o->type != kObjectOnLoad;
    }
    void executeActionState(int32_t value, const std::string& specifier, int player, bool release,
                            int buttons) override {
        actions.push_back({value, specifier, player, release, buttons});
    }
    void executeAction(int32_t value, const std::string& specifier, int player) override {
        executeActionState(value, specifier, player, false, 1);
        executeActionState(value, specifier, player, true, 1);
    }
    SkinListBox* getListBox(SkinObject* object) override {
        auto& list = lists[object];
        if (!list) list = std::make_unique<SkinListBox>();
        return list.get();
    }

    std::vector<ActionCall> actions;
    std::map<SkinObject*, std::unique_ptr<SkinListBox>> lists;
};

// A skin with the fake interface, its folder in a private temporary folder laid out as
// <root>/skins/<name>/, with <root>/support/ and <root>/program/support/ beside it.
struct SkinFixture {
    TempDir root{"cvn-skin"};
    FakeSkinInterface ui;
    Skin skin{&ui};

    SkinFixture() {
        ui.programFolder = root.path() + "/program";
        skin.folder = root.path() + "/skins/test/";
        for (const char* f : {"/skins/test", "/support", "/program/support"})
            std::filesystem::create_directories(root.path() + f);
    }
    std::string skinFolder() const { return skin.folder; }
    std::string skinsFolder() const { return root.path() + "/skins/"; }
};

inline bool haveTool(const char* tool) {
    int status = 0;
    runCommand(std::string("command -v ") + tool + " >/dev/null", &status);
    return status == 0;
}

#define CVN_NEED_TOOL(tool) \
    if (!skintest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed"

// The six edge and size fields of a position.
inline void expectEdges(const SkinRect& r, float x, float x2, float y, float y2, float width,
                        float height) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.x2, x2);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.y2, y2);
    EXPECT_EQ(r.width, width);
    EXPECT_EQ(r.height, height);
}

// A picture file made by ImageMagick; size "WxH", colour an ImageMagick colour (with
// "none" the picture is transparent).
inline void makePicture(const std::string& path, const std::string& size,
                        const std::string& colour = "red") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Windows-era BMP files (the version-3 header) are what skins carry.
    const bool bmp = endsWith(path, ".bmp");
    int status = 0;
    runCommand("convert -size " + size + " 'xc:" + colour + "' " +
                   (bmp ? "-type TrueColor 'BMP3:" : "'") + path + "' 2>&1",
               &status);
    ASSERT_EQ(status, 0) << path;
}

// ImageMagick's measure of a picture file: "W H".
inline std::string identifySize(const std::string& path) {
    return trimSpaces(runCommand("identify -format '%w %h' '" + path + "'"));
}

}  // namespace skintest
