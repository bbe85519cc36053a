// The base skin interface: its vocabulary, its support lists and the skin engine's own
// values.
#include <fstream>

#include "SkinTestSupport.h"
#include "common/Files.h"

namespace {

using skintest::SkinFixture;

// The base interface with nothing drawn: names and values are the base class's own.
class BaseSkinInterface : public NullSkinInterface {
public:
    int32_t objectTypeFromName(const std::string& name) override {
        return SkinInterface::objectTypeFromName(name);
    }
    int32_t valueIdFromName(const std::string& name) override {
        return SkinInterface::valueIdFromName(name);
    }
};

struct BaseFixture {
    skintest::TempDir root{"cvn-skinui"};
    BaseSkinInterface ui;
    Skin skin{&ui};
    double nowMs = 1000;
    std::vector<win::MonitorInfo> monitors;

    BaseFixture() {
        ui.clockMs = [this] { return nowMs; };
        ui.startTime = nowMs;
        skin.monitors = [this] { return monitors; };
    }
    SkinWindow& addWindow(const std::string& text) {
        skin.windows.push_back(std::make_unique<SkinWindow>(&skin, text));
        return *skin.windows.back();
    }
};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SkinInterfaceNames, EveryBaseNameGivesItsId) {
    BaseSkinInterface ui;
    struct Case {
        const char* name;
        int32_t value, type;
    } cases[] = {
        {"constant", 1, 0},         {"CustomText", 1, 0},     {"button_TabSelect", 2, 0},
        {"fx_tabname", 2, 0},       {"tabselecttemporary", 23, 0}, {"taborderselect", 24, 0},
        {"showwindow", 3, 0},       {"windowposleft", 4, 0},  {"windowpostop", 5, 0},
        {"windowheight", 6, 0},     {"windowwidth", 7, 0},    {"currentdeck", 8, 0},
        {"executescript", 9, 0},    {"variable", 10, 0},      {"currenttime", 11, 0},
        {"timeused", 12, 0},        {"batterystatus", 13, 0}, {"popupmenu", 14, 0},
        {"custommenu", 14, 0},      {"button_custommenu", 14, 0}, {"openurl", 15, 0},
        {"QUIT", 16, 0},            {"button_exit", 16, 0},   {"exit", 16, 0},
        {"minimize", 17, 0},        {"button_minimize", 17, 0}, {"deviceconnect", 18, 0},
        {"deviceplayermap", 19, 0}, {"moveable", 20, 9},      {"option", 21, 0},
        {"mainmenu", 22, 0},        {"button_mainmenu", 22, 0}, {"playlist", 26, 15},
        {"foldersandcases", 27, 0}, {"folders", 28, 0},       {"files", 29, 0},
        {"addtoplaylistmenu", 30, 0}, {"playlistmenu", 31, 0}, {"cases", 32, 0},
        {"autoadvance", 33, 0},     {"modemenu", 34, 0},      {"selectdrive", 35, 0},
        {"favouritedirectories", 36, 0}, {"sortmenu", 37, 0}, {"titlebar", 38, 11},
        {"productname", 39, 0},     {"activedeck", 41, 0},    {"lockwindows", 42, 0},
        {"haswindow", 43, 0},       {"hasfeature", 44, 0},    {"fps", 45, 0},
        {"versioninfo", 46, 0},     {"showinexplorer", 48, 0}, {"skinpreset", 49, 0},
        {"text", 0, 1},             {"textpercentage", 0, 14}, {"BuTTon", 0, 2},
        {"slider", 0, 3},           {"sliderrelative", 0, 4}, {"jogwheel", 0, 5},
        {"knob", 0, 6},             {"rotary", 0, 7},         {"listbox", 0, 8},
        {"resizewindow", 0, 10},    {"Movewindow", 0, 11},    {"textbox", 0, 12},
        {"onload", 0, 13},          {"slider2", 0, 16},       {"jogwheel2", 0, 17},
        {"switch", 0, 18},          {"special", 0, 19},       {"onunload", 0, 20},
        {"", 0, 0},                 {"volume", 0, 0},         {"constant ", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui.valueIdFromName(c.name), c.value) << c.name;
        EXPECT_EQ(ui.objectTypeFromName(c.name), c.type) << c.name;
    }
    EXPECT_EQ(ui.actionIdFromName("kill"), 1);
    EXPECT_EQ(ui.actionIdFromName("Reset"), 2);
    EXPECT_EQ(ui.actionIdFromName(""), 0);
}

TEST(SkinInterfaceNames, SupportListReaderRules) {
    BaseFixture f;
    f.addWindow("<window><name>Mixer</name></window>");
    f.addWindow("<window></window>");
    writeText(f.root.path() + "/objectvalues.lst",
              "\"'comment\",\"button\",\"not kept\"\n"
              "\"four\",\"button\",\"fields\",\"dropped\"\n"
              "\"Quit\",\"Button Switch text\",\"Ends it\"\r\n"
              "no quotes at all\n"
              "\"mystery\",\"text\",\"unknown\"\n");
    writeText(f.root.path() + "/objecttypes.lst", "\"knob\",\"\",\"A knob\"\n");
    f.ui.loadSupportLists(f.root.path());
    ASSERT_EQ(f.ui.objectValueList.size(), 2u);
    const SupportListEntry& quit = f.ui.objectValueList[0];
    EXPECT_EQ(quit.name, "Quit");
    EXPECT_EQ(quit.id, 16);
    EXPECT_EQ(quit.context, " button text ");
    // The carriage return stays at the end of the last field.
    EXPECT_EQ(quit.description, "Ends it\r");
    EXPECT_EQ(f.ui.objectValueList[1].id, 0);
    ASSERT_EQ(f.ui.objectTypeList.size(), 1u);
    EXPECT_EQ(f.ui.objectTypeList[0].id, 6);
    // The missing specifier file reads as empty; only named windows add a row.
    ASSERT_EQ(f.ui.objectSpecifierList.size(), 1u);
    EXPECT_EQ(f.ui.objectSpecifierList[0].name, "Mixer");
    EXPECT_EQ(f.ui.objectSpecifierList[0].context, " showwindow ");
    EXPECT_EQ(f.ui.objectSpecifierList[0].id, -1);
    EXPECT_EQ(f.ui.getValueName(16), "Quit");
    EXPECT_EQ(f.ui.getValueName(47), "47");
    EXPECT_EQ(f.ui.getObjectTypeName(6), "knob");
    EXPECT_EQ(f.ui.getObjectTypeName(3), "3");
    // The first call wins.
    f.addWindow("<window><name>Later</name></window>");
    f.ui.loadSupportLists(f.root.path());
    EXPECT_EQ(f.ui.objectSpecifierList.size(), 1u);
}

TEST(SkinInterfaceNames, ShippedListsNameEveryBaseId) {
    BaseSkinInterface ui;
    ui.loadSupportLists(std::string(CVN_SOURCE_DIR) + "/data/settings");
    for (int32_t id = 1; id <= 49; ++id) {
        const std::string name = ui.getValueName(id);
        if (name == std::to_string(id)) {
            // Only the ids the vocabulary leaves unnamed may lack a row.
            EXPECT_TRUE(id == 25 || id == 40 || id == 47) << id;
            continue;
        }
        EXPECT_EQ(ui.valueIdFromName(name), id) << name;
    }
    for (int32_t id = 1; id <= 20; ++id)
        EXPECT_EQ(ui.objectTypeFromName(ui.getObjectTypeName(id)), id) << id;
    EXPECT_FALSE(ui.objectSpecifierList.empty());
}

}  // namespace
