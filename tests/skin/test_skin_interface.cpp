// The base skin interface: its vocabulary, its support lists and the skin engine's own
// values.
#include <clocale>
#include <cstdlib>
#include <fstream>

#include "SkinTestSupport.h"
#include "common/Files.h"
#include "common/System.h"

namespace {

using skintest::SkinFixture;

// The base interface with nothing drawn: names and values are the base class's own.
class BaseSkinInterface : public NullSkinInterface {
public:
    // The qualified call goes to the engine's own lookup, past NullSkinInterface, and without it
    // the call would come back to this override and recurse.
    int32_t objectTypeFromName(const std::string& name) override {
        return SkinInterface::objectTypeFromName(name);
    }
    // Same direct call as for the types: the ids a test sees here are the engine's vocabulary.
    int32_t valueIdFromName(const std::string& name) override {
        return SkinInterface::valueIdFromName(name);
    }
};

// The skin keeps a pointer to the interface, so the interface is declared first and destroyed
// after it. The hooks capture this object's address, so a fixture must stay where it was made and
// not be copied.
struct BaseFixture {
    skintest::TempDir root{"cvn-skinui"};
    BaseSkinInterface ui;
    Skin skin{&ui};
    // The time in milliseconds that the clock hook hands out. A test moves time on by writing
    // here, so no test has to wait.
    double nowMs = 1000;
    std::vector<win::MonitorInfo> monitors;

    // The start time equals the current time, so the time used begins at zero until a test raises
    // nowMs.
    BaseFixture() {
        ui.clockMs = [this] { return nowMs; };
        ui.startTime = nowMs;
        // The hook returns the list as it stands at each call, so a test can add or clear monitors
        // halfway through.
        skin.monitors = [this] { return monitors; };
    }
    // The returned reference stays good when more windows are added: the vector may move its
    // pointers, but the windows they own stay in place.
    SkinWindow& addWindow(const std::string& text) {
        skin.windows.push_back(std::make_unique<SkinWindow>(&skin, text));
        return *skin.windows.back();
    }
};

// Binary mode keeps "\r\n" and "\n" as given. The temporary stream is closed at the end of the
// statement, so the whole text is on disk before a reader opens the file.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each name goes through both lookups, so a name of one kind must give 0 in the other. "playlist",
// "moveable" and "titlebar" belong to both and carry two ids. Rows in odd case, such as "BuTTon",
// show that case is ignored, and "constant " with its trailing space shows that names are not
// trimmed.
TEST(SkinInterfaceNames, EveryBaseNameGivesItsId) {
    BaseSkinInterface ui;
    // An expected 0 means that the name is unknown to that lookup.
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
    // Actions are a third vocabulary with ids of their own, and here too an empty name gives 0.
    EXPECT_EQ(ui.actionIdFromName("kill"), 1);
    EXPECT_EQ(ui.actionIdFromName("Reset"), 2);
    EXPECT_EQ(ui.actionIdFromName(""), 0);
}

TEST(SkinInterfaceNames, SupportListReaderRules) {
    BaseFixture f;
    f.addWindow("<window><name>Mixer</name></window>");
    f.addWindow("<window></window>");
    // Two of the five rows survive: "Quit" and "mystery". The name that starts with an apostrophe,
    // the row with four fields and the line without quotes are dropped.
    writeText(f.root.path() + "/objectvalues.lst",
              "\"'comment\",\"button\",\"not kept\"\n"
              "\"four\",\"button\",\"fields\",\"dropped\"\n"
              "\"Quit\",\"Button Switch text\",\"Ends it\"\r\n"
              "no quotes at all\n"
              "\"mystery\",\"text\",\"unknown\"\n");
    // An empty context field is still a field, so this row has its three and is kept.
    writeText(f.root.path() + "/objecttypes.lst", "\"knob\",\"\",\"A knob\"\n");
    f.ui.loadSupportLists(f.root.path());
    // An assertion that ends the test, since the lines below index into the list.
    ASSERT_EQ(f.ui.objectValueList.size(), 2u);
    const SupportListEntry& quit = f.ui.objectValueList[0];
    EXPECT_EQ(quit.name, "Quit");
    EXPECT_EQ(quit.id, 16);
    // The context is lowercased and gets a space at each end, and the word "Switch" is left out of
    // it.
    EXPECT_EQ(quit.context, " button text ");
    // The carriage return stays at the end of the last field.
    EXPECT_EQ(quit.description, "Ends it\r");
    // A name outside the vocabulary keeps its row but gets id 0.
    EXPECT_EQ(f.ui.objectValueList[1].id, 0);
    ASSERT_EQ(f.ui.objectTypeList.size(), 1u);
    EXPECT_EQ(f.ui.objectTypeList[0].id, 6);
    // The missing specifier file reads as empty; only named windows add a row.
    ASSERT_EQ(f.ui.objectSpecifierList.size(), 1u);
    EXPECT_EQ(f.ui.objectSpecifierList[0].name, "Mixer");
    EXPECT_EQ(f.ui.objectSpecifierList[0].context, " showwindow ");
    EXPECT_EQ(f.ui.objectSpecifierList[0].id, -1);
    // Names come back as the list spells them, "Quit" and not "quit". An id without a row, such as
    // 47, comes back as its number in text.
    EXPECT_EQ(f.ui.getValueName(16), "Quit");
    EXPECT_EQ(f.ui.getValueName(47), "47");
    EXPECT_EQ(f.ui.getObjectTypeName(6), "knob");
    EXPECT_EQ(f.ui.getObjectTypeName(3), "3");
    // The first call wins.
    f.addWindow("<window><name>Later</name></window>");
    // The window "Later" would add a row if the lists were read again, so an unchanged count
    // proves that the second call did nothing.
    f.ui.loadSupportLists(f.root.path());
    EXPECT_EQ(f.ui.objectSpecifierList.size(), 1u);
}

// Takes each id to its listed name and back again. A misspelt name or a row lost from the lists
// breaks the round trip. An id with several names, such as 14 or 16, passes with whichever of them
// the list gives.
TEST(SkinInterfaceNames, ShippedListsNameEveryBaseId) {
    BaseSkinInterface ui;
    // Reads the lists in the source tree itself, so editing them can fail this test.
    ui.loadSupportLists(std::string(CVN_SOURCE_DIR) + "/data/settings");
    for (int32_t id = 1; id <= 49; ++id) {
        const std::string name = ui.getValueName(id);
        // An id without a row comes back as its own number, which is how a missing row is noticed
        // here.
        if (name == std::to_string(id)) {
            // Only the ids the vocabulary leaves unnamed may lack a row.
            EXPECT_TRUE(id == 25 || id == 40 || id == 47) << id;
            continue;
        }
        EXPECT_EQ(ui.valueIdFromName(name), id) << name;
    }
    // Types have no exceptions: for a missing row the name would be a number such as "7", which is
    // no type name, and the comparison would fail.
    for (int32_t id = 1; id <= 20; ++id)
        EXPECT_EQ(ui.objectTypeFromName(ui.getObjectTypeName(id)), id) << id;
    // This interface has no skin and so no windows to add rows, which means these rows come from
    // the specifier file.
    EXPECT_FALSE(ui.objectSpecifierList.empty());
}

}  // namespace

namespace {

TEST(SkinInterfaceValues, DecksClockFrameRateAndBattery) {
    BaseFixture f;
    SkinInterface& ui = f.ui;
    // Decks are counted from 0 inside and from 1 on screen, so deck 0 reads as 1.
    EXPECT_EQ(ui.getValue(8, "", 0), 1);
    EXPECT_EQ(ui.getValueText(8, "", 0), "1");
    // With letters as the specifier the deck counts on from the first one: 'a' + 1 is "b", and 'A'
    // + 3 is "D" although only two letters are given.
    EXPECT_EQ(ui.getValueText(8, "ab", 1), "b");
    EXPECT_EQ(ui.getValueText(8, "AB", 3), "D");
    // Here the specifier is the deck counted from 0, unlike the number that is shown.
    EXPECT_TRUE(ui.isActive(8, "0", 0, nullptr));
    EXPECT_FALSE(ui.isActive(8, "0", 1, nullptr));
    // The fraction is cut off and not rounded, so 3.7 selects deck 3, the last one. The 4 that
    // follows is out of range and leaves the 3 standing.
    ui.setValue(41, "", 0, 3.7);
    EXPECT_EQ(ui.activeDeck, 3);
    ui.setValue(41, "", 0, 4);
    EXPECT_EQ(ui.activeDeck, 3);
    EXPECT_EQ(ui.getValueText(41, "", 0), "4");
    EXPECT_TRUE(ui.getLedState(41, "", 3));

    // 65 seconds read as one minute and five seconds. Past an hour the text changes to hours and
    // minutes, so 2 h 3 min 7 s reads "02:03" and the seconds are dropped.
    f.nowMs += 65000;
    EXPECT_EQ(ui.getValueText(12, "", 0), "01:05");
    f.nowMs = ui.startTime + (2 * 3600 + 3 * 60 + 7) * 1000.0;
    EXPECT_EQ(ui.getValueText(12, "", 0), "02:03");

    // The rate is rounded to a whole number, 8.6 to 9, and padded to two digits.
    ui.measuredFps = 8.6;
    EXPECT_EQ(ui.getValueText(45, "", 0), "09");
    // An id without a value of its own reads as the default text "0.0", which the tab tests below
    // also use as the sign of nothing found.
    EXPECT_EQ(ui.getValueText(0, "", 0), "0.0");
    // A constant is its own specifier: returned as it stands for text, parsed as a number for a
    // value.
    EXPECT_EQ(ui.getValueText(1, "hello", 0), "hello");
    EXPECT_EQ(ui.getValue(1, "2.5", 0), 2.5);
    EXPECT_EQ(ui.getValueText(39, "", 0), "Tormalyne Skin Interface");

    // Options are stored under the name in the specifier, so the text written for "inputbox" is
    // read back under that same name.
    ui.setValueText(21, "inputbox", 0, "typed");
    EXPECT_EQ(ui.getValueText(21, "inputbox", 0), "typed");
    EXPECT_TRUE(ui.isActive(21, "tooltips", 0, nullptr));
    EXPECT_FALSE(ui.isActive(21, "other", 0, nullptr));
    EXPECT_FALSE(ui.isActive(41, "", 4, nullptr));  // past the player count

    // Both ends of the 12-hour clock are covered: hour 0 is written as 12, and 13 becomes 01. The
    // 24-hour rows keep the hour and pad it.
    struct Hours {
        int hour, minute;
        bool twelve;
        const char* text;
    } hours[] = {{0, 5, true, "12:05"}, {0, 5, false, "00:05"}, {13, 30, true, "01:30"},
                 {23, 59, false, "23:59"}};
    for (const Hours& h : hours) {
        ui.localTime = [&](int& hour, int& minute) { hour = h.hour, minute = h.minute; };
        ui.twelveHourClock = [&] { return h.twelve; };
        EXPECT_EQ(ui.getValueText(11, "", 0), h.text);
    }
    EXPECT_TRUE(timeFormatIsTwelveHour("%I:%M:%S %p"));
    EXPECT_TRUE(timeFormatIsTwelveHour("%r"));
    EXPECT_FALSE(timeFormatIsTwelveHour("%H:%M:%S"));

    // The battery from a fake power-supply folder: 42 % is low.
    const std::string supply = f.root.path() + "/power/BAT0";
    std::filesystem::create_directories(supply);
    // The files end in a newline as the kernel's own do, so the reader has to accept one after the
    // word and after the number.
    writeText(supply + "/type", "Battery\n");
    writeText(supply + "/capacity", "42\n");
    ui.batteryLevel = [&] { return getBatteryLevelFrom(f.root.path() + "/power"); };
    EXPECT_EQ(ui.getValueText(13, "", 0), "42%");
    EXPECT_FALSE(ui.isActive(13, "", 0, nullptr));
    // Rewriting the file is enough, since the hook reads the folder at each call. One digit is
    // padded to "07%", and at 7 the value turns active, which it was not at 42.
    writeText(supply + "/capacity", "7\n");
    EXPECT_EQ(ui.getValueText(13, "", 0), "07%");
    EXPECT_TRUE(ui.isActive(13, "", 0, nullptr));
    // A level is a fraction from 0 to 1. One above 1 is shown as a dash and not as 150%.
    ui.batteryLevel = [] { return 1.5f; };
    EXPECT_EQ(ui.getValueText(13, "", 0), "-");
}

TEST(SkinInterfaceValues, WindowsAndWorkArea) {
    BaseFixture f;
    // The monitor is 900 high but its work area ends at 860, so the sums below show which of the
    // two limits a window.
    f.monitors.push_back({{0, 0, 1440, 900}, {0, 0, 1440, 860}, true});
    SkinWindow& w = f.addWindow("<window><name>Main</name></window>");
    w.width = 720;
    w.height = 400;
    SkinInterface& ui = f.ui;
    // 720 of the monitor's 1440 is one half. The window is found whatever the case of its name,
    // and a window wider than the screen is held at 1.
    EXPECT_DOUBLE_EQ(ui.getValuePercent(7, "main", 0), 0.5);
    w.width = 3000;
    EXPECT_DOUBLE_EQ(ui.getValuePercent(7, "main", 0), 1.0);
    // An unknown window reads as 0, the same default as a missing instance.
    EXPECT_EQ(ui.getValue(7, "nowhere", 0), 0);

    // The specifier is a window name, a bar and an instance. Spaces around the name and its case
    // do not matter, and the instance after the bar takes the place of the player argument, 0
    // here.
    ui.setValue(4, " MAIN |2", 0, 100);
    ui.setValue(5, "main|2", 0, 300);
    EXPECT_EQ(w.instances[2]->x, 100);
    EXPECT_EQ(w.instances[2]->y, 300);
    // The instance can be given either way: as the player argument, or after the bar, which then
    // overrides the argument.
    EXPECT_EQ(ui.getValue(4, "main", 2), 100);
    EXPECT_EQ(ui.getValue(5, "main|2", 0), 300);
    // An instance past the four a window has writes nothing and reads the default.
    ui.setValue(4, "main|9", 0, 55);
    ui.setValue(4, "main|-1", 0, 55);
    EXPECT_EQ(ui.getValue(4, "main|9", 0), 0);
    for (const auto& in : w.instances) EXPECT_NE(in->x, 55);
    EXPECT_FALSE(ui.isActive(3, "main|9", 0, nullptr));

    // 300 + 700 passes the work area's bottom at 860: the height ends there.
    ui.setValue(6, "main|2", 0, 700);
    EXPECT_EQ(w.height, 560);
    // From y = 300 a height of 200 ends at 500, inside the work area, so it is taken as asked.
    ui.setValue(6, "main|2", 0, 200);
    EXPECT_EQ(w.height, 200);
    // The width follows the same rule from x = 100: 1440 - 100 leaves 1340 of the 1500 asked for.
    ui.setValue(7, "main|2", 0, 1500);
    EXPECT_EQ(w.width, 1340);
    // Moved down so the window passes the bottom: laid out to end there.
    ui.setValue(5, "main|2", 0, 760);
    // 860 - 760 leaves 100, so moving the window also shortened it from 200.
    EXPECT_EQ(w.height, 100);
    // Without a monitor at the instance nothing is reduced.
    f.monitors.clear();
    // From y = 760 a height of 700 would end far below 860, but with the monitor list empty there
    // is no work area to measure against.
    ui.setValue(6, "main|2", 0, 700);
    EXPECT_EQ(w.height, 700);

    // Set directly, so what is tested is the reading of the state and not the action that shows a
    // window.
    w.instances[1]->wanted = 1;
    EXPECT_TRUE(ui.isActive(3, "Main", 1, nullptr));
    EXPECT_TRUE(ui.isActive(3, "main|1", 0, nullptr));
    // Without a bar the player argument chooses the instance, and instance 0 was not shown.
    EXPECT_FALSE(ui.isActive(3, "main", 0, nullptr));
    // Asks whether the skin has a window of this name, shown or not. An empty name matches none.
    EXPECT_TRUE(ui.isActive(43, "MAIN", 0, nullptr));
    EXPECT_FALSE(ui.isActive(43, "", 0, nullptr));
}

TEST(SkinInterfaceValues, TabsByNameAndByTabOrder) {
    BaseFixture f;
    SkinWindow& one = f.addWindow(
        "<window><name>one</name><tabs><tab><name>A</name></tab><tab><name>B</name></tab>"
        "</tabs></window>");
    // The window's own group comes first, so the <tabs> element is its second group.
    SkinWindow& fx = f.addWindow(
        "<window><name>fx</name><tabs><tab><name>p</name></tab><tab><name>q</name></tab>"
        "<tab><name>Echo</name></tab></tabs></window>");
    SkinWindow& single = f.addWindow("<window><name>single</name></window>");
    SkinInterface& ui = f.ui;
    // The group at index 1 is used below, so a different count has to end the test here.
    ASSERT_EQ(fx.tabGroups.size(), 2u);
    // This window has no <tabs> element, so a position number finds no tab in it, not even "1".
    EXPECT_FALSE(ui.isActive(2, "2", 0, &single));
    EXPECT_FALSE(ui.isActive(2, "1", 0, &single));

    // Each group starts on its first tab, so "p" is current before anything is selected.
    EXPECT_TRUE(ui.isActive(2, "p", 0, &fx));
    EXPECT_FALSE(ui.isActive(2, "Echo", 0, &fx));
    // Selects tab index 2, "Echo", for deck 0. Each deck has a current tab of its own, which is
    // why deck 1 is still not on it.
    fx.tabGroups[1]->selectTab(0, 2);
    EXPECT_TRUE(ui.isActive(2, "ECHO", 0, &fx));
    EXPECT_FALSE(ui.isActive(2, "echo", 1, &fx));
    // A window name before the colon decides where to look, so the tab is found in fx although the
    // window passed in is another one.
    EXPECT_TRUE(ui.isActive(2, "fx:echo", 0, &one));
    // The text is the tab's name as the skin spells it, whatever the case of the specifier.
    EXPECT_EQ(ui.getValueText(2, "ECHO", 0), "Echo");
    EXPECT_EQ(ui.getValueText(2, "one:b", 0), "B");
    EXPECT_EQ(ui.getValueText(2, "nothing", 0), "0.0");

    // The tab order shows Echo (tab 3) at position 1.
    fx.tabGroups[1]->setTabOrder(0, 2);
    // The second call completes the swap: position 1 now shows index 2 and position 3 shows index
    // 0. Setting an order entry changes that one entry, so without this call "Echo" would stand at
    // two positions.
    fx.tabGroups[1]->setTabOrder(2, 0);
    EXPECT_TRUE(ui.isActive(2, "1", 0, &fx));
    // For a number, what follows the bar does not change the answer.
    EXPECT_TRUE(ui.isActive(2, "1|anything", 0, &fx));
    // Position 3 now shows "p", and the deck's current tab is still "Echo".
    EXPECT_FALSE(ui.isActive(2, "3", 0, &fx));
    EXPECT_EQ(ui.getValueText(2, "1", 0), "Echo");
    EXPECT_EQ(ui.getValueText(2, "3|x", 0), "p");
    // Positions outside the group find nothing.
    EXPECT_FALSE(ui.isActive(2, "4", 0, &fx));
    // Positions run from 1 to the number of tabs, so 0 is as far outside as 4.
    EXPECT_FALSE(ui.isActive(2, "0", 0, &fx));
    EXPECT_EQ(ui.getValueText(2, "4", 0), "0.0");
}

}  // namespace

namespace {

// The base input with values kept in a map, so what a press or drag set can be read.
class InputSkinInterface : public BaseSkinInterface {
public:
    // This and the overrides below put the engine's own input handling back, so that a press or
    // drag runs through it and ends in setValue, where the test value is caught.
    void executeActionState(int32_t v, const std::string& s, int p, bool r, int b) override {
        SkinInterface::executeActionState(v, s, p, r, b);
    }
    void executeAction(int32_t v, const std::string& s, int p) override {
        SkinInterface::executeAction(v, s, p);
    }
    void mouseMove(SkinObject* o, float x, float y, float px, float py, int32_t a, int b, int k,
                   SkinWindow* w, int i) override {
        SkinInterface::mouseMove(o, x, y, px, py, a, b, k, w, i);
    }
    void objectAction(SkinObject* o, float x, float y, int32_t a, int b, int k, SkinWindow* w,
                      int i, bool r) override {
        // Notes the press before handing it on. Objects run when a window loads or unloads arrive
        // here as buttons too, which is how the show-window test sees them.
        if (o->value == kTestValue && o->type == kObjectButton && !r) pressed.push_back(o->valueSpecifier);
        SkinInterface::objectAction(o, x, y, a, b, k, w, i, r);
    }
    void mouseWheel(SkinObject* o, float x, float y, int f, int s, int i) override {
        SkinInterface::mouseWheel(o, x, y, f, s, i);
    }
    // Adds one name to the vocabulary, in this exact case, so that a skin text can bind an object
    // to the test value.
    int32_t valueIdFromName(const std::string& name) override {
        return name == "level" ? kTestValue : SkinInterface::valueIdFromName(name);
    }
    // The player argument indexes the array directly, so a test has to keep it from 0 to 7.
    double getValue(int32_t v, const std::string& s, int p) override {
        return v == kTestValue ? values[p] : SkinInterface::getValue(v, s, p);
    }
    // Stores what it is given without limiting it, so a result held between 0 and 1 is the
    // engine's doing.
    void setValue(int32_t v, const std::string& s, int p, double value) override {
        if (v == kTestValue)
            values[p] = value;
        else
            SkinInterface::setValue(v, s, p, value);
    }

    // Lies above the base ids, which end at 49, so the test value hides none of them.
    static constexpr int32_t kTestValue = 60;
    double values[8] = {};
    std::vector<std::string> pressed;
};

struct InputFixture {
    skintest::TempDir root{"cvn-skininput"};
    InputSkinInterface ui;
    Skin skin{&ui};
    // What the engine asked the desktop to open, in order. Nothing is really launched.
    std::vector<std::string> opened;

    InputFixture() {
        // The skin lies three folders deep, so a test can put files two levels above it and still
        // be inside the temporary folder. The path ends in a slash because file names are appended
        // to it directly.
        skin.folder = root.path() + "/a/b/skin/";
        std::filesystem::create_directories(skin.folder);
        ui.openWithDesktop = [this](const std::string& target) {
            opened.push_back(target);
            // Reports success, as though the desktop had opened the target.
            return true;
        };
    }
    SkinWindow& addWindow(const std::string& text) {
        skin.windows.push_back(std::make_unique<SkinWindow>(&skin, text));
        return *skin.windows.back();
    }
    // Looks in the first tab of the window's own group, in the order the objects stand in the
    // text. Objects inside a <tabs> element are not among them, and the index is not checked.
    SkinObject& object(SkinWindow& w, int index) {
        return *w.tabGroups[0]->tabs[0]->objects[static_cast<size_t>(index)];
    }
};

// The defaults give an object from x = 100 to x = 300, which makes the positions in the slider
// tests easy to work out.
std::string objectText(const std::string& type, const std::string& extra, int x = 100,
                       int y = 10, int width = 200, int height = 20) {
    return "<object><type>" + type + "</type>" + extra + "<position><x>" + std::to_string(x) +
           "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(width) +
           "</width><height>" + std::to_string(height) + "</height></position></object>";
}

// A press sets the value from where it falls along the width: x = 200 gives (200 - 100) / 200 =
// 0.5. A press left of the slider is held at 0, and inverting takes the result from 1. Draw type
// 12 counts as position 0, so inverted it gives 1.
TEST(SkinInterfaceInput, SliderPressesByDrawType) {
    struct Case {
        const char* extra;
        float x;
        double expected;
    } cases[] = {
        {"", 300, 1.0},                             // right end
        {"", 95, 0.0},                              // left of the slider
        {"", 200, 0.5},
        {"<invert>yes</invert>", 300, 0.0},
        {"<drawtype>12</drawtype>", 250, 0.0},      // no position for this drawtype
        {"<drawtype>12</drawtype><invert>yes</invert>", 250, 1.0},
    };
    for (const Case& c : cases) {
        InputFixture f;
        SkinWindow& w = f.addWindow("<window><name>m</name><width>400</width><height>100</height>" +
                                    objectText("slider", std::string("<value>level</value>") + c.extra) +
                                    "</window>");
        SkinObject& slider = f.object(w, 0);
        ASSERT_EQ(slider.value, InputSkinInterface::kTestValue);
        // Starts from a value that no row expects, so a press that changed nothing would fail.
        f.ui.values[0] = 0.25;
        f.ui.objectAction(&slider, c.x, 15, kActionDefault, 1, 0, &w, 0, false);
        EXPECT_DOUBLE_EQ(f.ui.values[0], c.expected) << c.extra << " " << c.x;
    }
}

TEST(SkinInterfaceInput, KnobDragsWheelAndReset) {
    InputFixture f;
    SkinWindow& w = f.addWindow(
        "<window><name>m</name>" +
        objectText("knob", "<value>level</value><valuespecifier>x | 2</valuespecifier>") +
        objectText("slider", "<value>level</value>") + "</window>");
    SkinObject& knob = f.object(w, 0);
    // Dragged 60 px up with type variable 2: half the range.
    f.ui.values[1] = 0.2;
    // The sixth argument is the held button, and the last one picks the player, here the second
    // value. 0.2 plus half the range is 0.7.
    f.ui.mouseMove(&knob, 10, 40, 10, 100, kActionDefault, 1, 0, &w, 1);
    EXPECT_NEAR(f.ui.values[1], 0.7, 1e-9);
    // Not held: nothing.
    f.ui.mouseMove(&knob, 10, 0, 10, 100, kActionDefault, 0, 0, &w, 1);
    EXPECT_NEAR(f.ui.values[1], 0.7, 1e-9);

    // Three steps are worth 0.1, so one is a thirtieth of the range. 0.95 + 0.1 stops at 1, and
    // 0.02 less one step stops at 0.
    struct Wheel {
        double start;
        int steps;
        double expected;
    } wheels[] = {{0.95, 3, 1.0}, {0.02, -1, 0.0}, {0.5, 3, 0.6}};
    for (const Wheel& c : wheels) {
        f.ui.values[0] = c.start;
        f.ui.mouseWheel(&knob, 0, 0, 0, c.steps, 0);
        EXPECT_NEAR(f.ui.values[0], c.expected, 1e-9) << c.start << " " << c.steps;
    }
    // The reset action takes the knob to 0 from the 0.6 the last wheel turn left.
    f.ui.objectAction(&knob, 0, 0, kActionReset, 1, 0, &w, 0, false);
    EXPECT_EQ(f.ui.values[0], 0);
    // Slider drags go on setting the value.
    SkinObject& slider = f.object(w, 1);
    // The pointer's new place counts, not the distance dragged: (250 - 100) / 200 = 0.75.
    f.ui.mouseMove(&slider, 250, 15, 200, 15, kActionDefault, 1, 0, &w, 2);
    EXPECT_DOUBLE_EQ(f.ui.values[2], 0.75);
}

TEST(SkinInterfaceInput, ShowWindowRunsLoadAndUnloadObjects) {
    InputFixture f;
    SkinWindow& w = f.addWindow(
        "<window><name>Panel</name>" +
        objectText("onload", "<value>level</value><valuespecifier>in</valuespecifier>") +
        objectText("onunload", "<value>level</value><valuespecifier>out</valuespecifier>") +
        "</window>");
    // The same action shows a hidden window and hides a shown one. Showing presses the onload
    // object and hiding the onunload object, so the two calls leave "in" and then "out", once
    // each.
    f.ui.executeAction(3, "panel", 0);
    EXPECT_TRUE(w.instances[0]->wanted);
    EXPECT_TRUE(f.ui.windowsChanged);
    f.ui.executeAction(3, "PANEL", 0);
    EXPECT_FALSE(w.instances[0]->wanted);
    EXPECT_EQ(f.ui.pressed, (std::vector<std::string>{"in", "out"}));
    // "|n" names the instance; one outside 0-3 does nothing.
    f.ui.executeAction(3, "panel|2", 0);
    EXPECT_TRUE(w.instances[2]->wanted);
    f.ui.executeAction(3, "panel|7", 0);
    f.ui.executeAction(3, "panel|-1", 0);
    // The third press is the onload of instance 2. The two instances out of range added none.
    EXPECT_EQ(f.ui.pressed.size(), 3u);

    f.ui.executeAction(41, "", 2);
    EXPECT_EQ(f.ui.activeDeck, 2);
    f.ui.executeAction(16, "", 0);
    EXPECT_TRUE(f.ui.quitRequested);
    f.ui.executeAction(17, "", 0);
    // Minimizing hides the window but marks the instance, which tells it apart from one the user
    // closed.
    EXPECT_FALSE(w.instances[2]->wanted);
    EXPECT_TRUE(w.instances[2]->hiddenByMinimize);
}

TEST(SkinInterfaceInput, TitleBarResizeGripAndMoveable) {
    InputFixture f;
    // The order matters, since the objects are fetched by index: title bar 0, grip 1, divider 2.
    // The last object is linked to the divider by its right side, so its width changes when the
    // divider moves.
    SkinWindow& w = f.addWindow(
        "<window><name>main</name>" + objectText("titlebar", "", 0, 0, 400, 20) +
        objectText("resizewindow", "", 380, 280, 20, 20) +
        objectText("moveable", "<name>div</name><valuespecifier>both</valuespecifier>", 100, 50,
                   10, 10) +
        "<object><name>left</name><position><x>10</x><y>70</y><width>0</width><height>10</height>"
        "<linkright>div</linkright></position></object></window>");
    w.layout(400, 300);
    w.minWidth = 200;
    w.minHeight = 150;
    SkinObject& bar = f.object(w, 0);
    // The pointer went from 10,5 to 30,25, so instance 1 moves by 20 both ways.
    f.ui.mouseMove(&bar, 30, 25, 10, 5, kActionDefault, 1, 0, &w, 1);
    EXPECT_EQ(w.instances[1]->x, 20);
    EXPECT_EQ(w.instances[1]->y, 20);
    EXPECT_TRUE(f.ui.windowMoved);
    // The action locks the windows, and the same drag then leaves the window where it was.
    f.ui.executeAction(42, "", 0);
    f.ui.mouseMove(&bar, 30, 25, 10, 5, kActionDefault, 1, 0, &w, 1);
    EXPECT_EQ(w.instances[1]->x, 20);

    SkinObject& grip = f.object(w, 1);
    // The drag is 40 back on both axes: 400 - 40 = 360 and 300 - 40 = 260.
    f.ui.mouseMove(&grip, 350, 250, 390, 290, kActionDefault, 1, 0, &w, 0);
    EXPECT_EQ(w.width, 360);
    EXPECT_EQ(w.height, 260);
    // This drag would make the window smaller than its minimum of 200 by 150. The size is left
    // alone and not set to the minimum.
    f.ui.mouseMove(&grip, 0, 0, 390, 290, kActionDefault, 1, 0, &w, 0);
    EXPECT_EQ(w.width, 360);  // below the minimum: stays
    EXPECT_EQ(w.height, 260);
    EXPECT_TRUE(f.ui.windowResized);

    // "both" keeps 8 px from the window's edges.
    SkinObject& divider = f.object(w, 2);
    ASSERT_EQ(divider.type, kObjectMoveable);
    // The drag goes far outside, so both axes stop at the far limit: the window's size, less the 8
    // px edge, less the divider's own 10.
    f.ui.mouseMove(&divider, 500, 1000, 0, 0, kActionDefault, 1, 0, &w, 0);
    EXPECT_EQ(divider.position->x, 360 - 8 - 10);
    EXPECT_EQ(divider.position->y, 260 - 8 - 10);
    f.ui.mouseMove(&divider, 0, 0, 300, 1000, kActionDefault, 1, 0, &w, 0);
    // 342 - 300 = 42 is inside the limits and stands, while the drag of 1000 up ends at the 8 px
    // edge.
    EXPECT_EQ(divider.position->x, 42);
    EXPECT_EQ(divider.position->y, 8);
    // "left" reaches from 10 to the divider: a move leaving it narrower than 5 is taken
    // back along x, while y still moves.
    f.ui.mouseMove(&divider, 0, 20, 40, 0, kActionDefault, 1, 0, &w, 0);
    EXPECT_EQ(divider.position->x, 42);
    EXPECT_EQ(divider.position->y, 28);
}

// On real windows the pointer's positions are relative to where the window stood when they
// were made, and the window follows the pointer a frame later: the titlebar puts the grab
// point under the pointer from the window's shown place, so the window goes the pointer's
// way, neither taking it back nor doubling it.
TEST(SkinInterfaceInput, TitleBarFollowsThePointer) {
    InputFixture f;
    SkinWindow& w =
        f.addWindow("<window><name>main</name>" + objectText("titlebar", "", 0, 0, 400, 20) +
                    "</window>");
    w.layout(400, 300);
    SkinWindowInstance& inst = *w.instances[0];
    // The wanted place and the shown place start out equal, so the first event measures from where
    // the window really stands.
    inst.x = 100;
    inst.y = 100;
    inst.placed = true;
    inst.placedX = 100;
    inst.placedY = 100;
    SkinObject& bar = f.object(w, 0);
    // Grabbed at 50,10 and dragged 20 right and 10 down in four events; the window is
    // shown at its new place after the second.
    const struct {
        // The window goes to its shown place plus the pointer's distance from the grab point.
        // Along x: 100 + 5 = 105, then 100 + 10 = 110, which is then shown; after that 110 + 5 =
        // 115 and 110 + 10 = 120.
        float x, y;
        bool shownAfter;
    } steps[] = {{55, 12.5f, false}, {60, 15, true}, {55, 12.5f, false}, {60, 15, false}};
    for (const auto& s : steps) {
        f.ui.mouseMove(&bar, s.x, s.y, 50, 10, kActionDefault, 1, 0, &w, 0);
        EXPECT_TRUE(f.ui.suppressNextPointerUpdate);  // the grab point stays the last place
        // Cleared by hand so that the next event has to set it again.
        f.ui.suppressNextPointerUpdate = false;
        if (s.shownAfter) {
            // Plays the part of the window system catching up with the place asked for.
            inst.placedX = inst.x;
            inst.placedY = inst.y;
        }
    }
    EXPECT_EQ(inst.x, 120);
    EXPECT_EQ(inst.y, 110);
}

TEST(SkinInterfaceInput, HelpPagesAndLinks) {
    InputFixture f;
    const std::string skinFolder = f.skin.folder;
    // Two levels above the skin's folder, the other place where help pages are looked for.
    const std::string grand = f.root.path() + "/a";
    std::filesystem::create_directories(grand + "/docs");
    writeText(grand + "/docs/help.html", "<html/>");
    f.ui.executeAction(15, "docs/help.html", 0);
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0], grand + "/docs/help.html");
    std::filesystem::create_directories(skinFolder + "docs");
    writeText(skinFolder + "docs/help.html", "<html/>");
    // Both places now hold the page and the skin's own copy wins. The leading slash does not make
    // the path absolute.
    f.ui.executeAction(15, "/docs/help.html", 0);
    EXPECT_EQ(f.opened.back(), f.root.path() + "/a/b/skin/docs/help.html");
    // Emptied first, so that anything the next three calls opened would show.
    f.opened.clear();
    f.ui.executeAction(15, "docs/none.htm", 0);
    f.ui.executeAction(15, "../../../etc/x.html", 0);
    f.ui.executeAction(15, "notes.txt", 0);
    EXPECT_TRUE(f.opened.empty());
    // A web address is known by its scheme in either case and is passed on unchanged, with the
    // space in it not encoded.
    f.ui.executeAction(15, "HTTPS://example.org/a b", 0);
    EXPECT_EQ(f.opened, (std::vector<std::string>{"HTTPS://example.org/a b"}));
}

}  // namespace

namespace {

// The 12-hour rule comes from the locale's time format: en_US writes hours 1 to 12,
// C.UTF-8 writes 00 to 23.
TEST(SkinInterfaceValues, TwelveHourClockFromTheLocale) {
    CVN_NEED_TOOL("localedef");
    skintest::TempDir locales{"cvn-locale"};
    int status = 0;
    // Builds the locale in a temporary folder, so the test does not depend on which locales the
    // machine has installed.
    skintest::runCommand("localedef -i en_US -f UTF-8 '" + locales.path() +
                             "/en_US.UTF-8' 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    // glibc looks for locales in this folder, so it has to be set before setlocale is called.
    setenv("LOCPATH", locales.path().c_str(), 1);
    BaseSkinInterface ui;
    // Five past midnight is written differently by the two clocks, 12:05 against 00:05.
    ui.localTime = [](int& hour, int& minute) { hour = 0, minute = 5; };
    // The result is kept and checked further down. A failed assertion here would leave the test at
    // once, with LOCPATH and the locale still changed.
    const bool haveUs = setlocale(LC_TIME, "en_US.UTF-8") != nullptr;
    const std::string us = ui.getValueText(11, "", 0);
    unsetenv("LOCPATH");
    setlocale(LC_TIME, "C.UTF-8");
    const std::string c = ui.getValueText(11, "", 0);
    // The locale belongs to the whole process, so it is put back before any check can end the
    // test.
    setlocale(LC_TIME, "C");
    ASSERT_TRUE(haveUs);
    EXPECT_EQ(us, "12:05");
    EXPECT_EQ(c, "00:05");
}

}  // namespace

namespace {

TEST(SkinInterfaceInput, TabButtonsAndTabOrder) {
    InputFixture f;
    SkinWindow& fx = f.addWindow(
        "<window><name>fx</name><tabs><tab><name>p</name></tab><tab><name>q</name></tab>"
        "<tab><name>Echo</name></tab></tabs></window>");
    SkinTabGroup& g = *fx.tabGroups[1];
    // A name selects the tab for the deck passed in, so deck 0 keeps its first tab.
    f.ui.executeAction(2, "fx:echo", 1);
    EXPECT_EQ(g.currentTab[1], 2);
    EXPECT_EQ(g.currentTab[0], 0);
    // Position 1 of the order shows tab 2 ("q"): selected for deck 0.
    f.ui.executeAction(24, "1|1|fx|2", 0);
    EXPECT_EQ(g.tabOrder[0], 1);
    EXPECT_EQ(g.currentTab[0], 1);
    // A number needs a window: none passed and none named selects nothing.
    f.ui.executeAction(2, "1", 3);
    EXPECT_EQ(g.currentTab[3], 0);
    // With the window named, a number is a position in the order. Position 1 now shows "q", index
    // 1, so deck 3 goes there.
    f.ui.executeAction(2, "fx:1", 3);
    EXPECT_EQ(g.currentTab[3], 1);
    // Out of range in any part: nothing changes.
    for (const char* bad : {"4|1|fx|1", "0|1|fx|1", "1|2|fx|1", "1|-1|fx|1", "1|1|fx|4",
                            "1|1|fx|0", "1|1|nowhere|1"}) {
        f.ui.executeAction(24, bad, 0);
        EXPECT_EQ(g.tabOrder[0], 1) << bad;
        EXPECT_EQ(g.currentTab[0], 1) << bad;
    }
    // An empty part takes its default: position 1, the second group, and the window the
    // press came from; the tab number has none.
    SkinObject button(std::string(), std::string(), nullptr, nullptr);
    button.type = kObjectButton;
    button.value = 24;
    button.player = 0;
    struct Case {
        const char* spec;
        int order0, order1;  // the group's order at positions 1 and 2 afterwards
        int current;         // deck 0's tab afterwards
    };
    // The rows build on each other, as the group keeps its order between them. A press overwrites
    // one position and does not swap: from 1,1,2 the first row gives 2,1,2, the next 0,1,2, then
    // 0,2,2 and 1,2,2. The last row names no tab and changes nothing.
    for (const Case& c :
         {Case{"1||fx|3", 2, 1, 2}, Case{"|1|fx|1", 0, 1, 0}, Case{"2|1||3", 0, 2, 2},
          Case{" | | |2", 1, 2, 1}, Case{"||fx|", 1, 2, 1}}) {
        button.valueSpecifier = c.spec;
        f.ui.objectAction(&button, 0, 0, kActionDefault, 1, 0, &fx, 0, false);
        EXPECT_EQ(g.tabOrder[0], c.order0) << c.spec;
        EXPECT_EQ(g.tabOrder[1], c.order1) << c.spec;
        EXPECT_EQ(g.currentTab[0], c.current) << c.spec;
    }
    // Without a window to fall back on, an empty window name does nothing.
    f.ui.executeAction(24, "1|1||3", 0);
    EXPECT_EQ(g.tabOrder[0], 1);
}

}  // namespace

namespace {

TEST(SkinInterfaceInput, PopupMenuButtonAndShortTabOrderOpenTheirLists) {
    InputFixture f;
    // The popup window and its list are built in, so they have to be added before either can be
    // looked up.
    f.skin.addBuiltInWindows(f.skin.folder + "../skin.xml");
    SkinWindow* popup = f.skin.findWindow("_popupwindow");
    ASSERT_NE(popup, nullptr);
    SkinListBox* list = f.ui.popupList();
    ASSERT_NE(list, nullptr);
    // The repeated lines differ only in case and are left out of the menu, which gives two rows.
    std::ofstream(f.skin.folder + "decks.lst") << "Play\nplay\nStop\nstop\n";
    SkinWindow& fx = f.addWindow(
        "<window><name>fx</name>" +
        objectText("button", "<value>popupmenu</value><valuespecifier>decks</valuespecifier>") +
        objectText("button", "<value>taborderselect</value><valuespecifier>2</valuespecifier>",
                   100, 40) +
        "<tabs><tab><name>p</name></tab><tab><name>q</name></tab><tab><name>Echo</name></tab>"
        "</tabs></window>");
    SkinTabGroup& g = *fx.tabGroups[1];
    // Copies the texts out at each call, so it shows the list as it is after the latest press.
    const auto rows = [&] {
        std::vector<std::vector<std::string>> out;
        for (SkinListItem* r : list->rows) out.push_back(r->columns);
        return out;
    };
    const auto press = [&](SkinObject& o, int instance) {
        f.ui.objectAction(&o, 110, o.position->y + 5, kActionDefault, 1, 0, &fx, instance, false);
    };

    // The menu named by the specifier, for the deck of the instance pressed in.
    press(f.object(fx, 0), 1);
    EXPECT_EQ(popup->instances[0]->wanted, 1);
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                          {"Play", "ExecuteScript", "script:play", "1"},
                          {"Stop", "ExecuteScript", "script:stop", "1"}}));
    // Hidden by hand, so that the next check proves the next press opened it.
    popup->instances[0]->wanted = 0;

    // Position 2 of the second group's order: one row per tab, the one shown there lit.
    g.setTabOrder(1, 0);
    press(f.object(fx, 1), 1);
    EXPECT_EQ(popup->instances[0]->wanted, 1);
    // Each row carries the complete specifier for its tab, so choosing one runs the same action as
    // a button with all four parts written out.
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                          {"p", "TabOrderSelect", "2|1|fx|1", "1"},
                          {"q", "TabOrderSelect", "2|1|fx|2", "1"},
                          {"Echo", "TabOrderSelect", "2|1|fx|3", "1"}}));
    EXPECT_EQ(list->highlightedRow, 0);
    // Choosing "Echo" puts it at position 2 and shows it for the deck.
    f.ui.menuCommand(list->listObject, {list->rows[2]}, 1, 0);
    EXPECT_EQ(popup->instances[0]->wanted, 0);
    EXPECT_EQ(g.tabOrder[1], 2);
    EXPECT_EQ(g.currentTab[1], 2);
    EXPECT_EQ(g.currentTab[0], 0);

    // A position, group or window that is not there opens nothing.
    for (const char* bad : {"9", "1|5", "1|1|nowhere", "0"}) {
        f.object(fx, 1).valueSpecifier = bad;
        press(f.object(fx, 1), 0);
        EXPECT_EQ(popup->instances[0]->wanted, 0) << bad;
    }
}

TEST(SkinInterfaceInput, WindowPlaceButtons) {
    InputFixture f;
    // The full height of 900 and the work area's 860 differ, which is what separates "maxfull"
    // from "max".
    f.skin.monitors = [] {
        return std::vector<win::MonitorInfo>{{{0, 0, 1440, 900}, {0, 0, 1440, 860}, true}};
    };
    SkinWindow& w = f.addWindow("<window><name>Deck</name></window>");
    w.layout(400, 300);
    w.instances[1]->y = 100;
    f.ui.executeAction(6, "deck|1=max", 0);
    // 860 - 100 = 760, measured from the instance's own y.
    EXPECT_EQ(w.height, 760);  // to the work area's bottom
    f.ui.executeAction(6, "deck|1=maxfull", 0);
    // 900 - 100 = 800: the full height counts the 40 px that the work area leaves out.
    EXPECT_EQ(w.height, 800);
    f.ui.executeAction(4, "DECK=center", 1);
    EXPECT_EQ(w.instances[1]->x, 520);  // 1440 / 2 - 400 / 2
    // A plain number after the equals sign is taken as the position itself.
    f.ui.executeAction(4, "deck=250", 1);
    EXPECT_EQ(w.instances[1]->x, 250);
    // Small numbers, other words, exact-case commands and far instances do nothing.
    for (const char* ignored : {"deck=5", "deck=Center", "deck", "deck|9=center"}) {
        f.ui.executeAction(4, ignored, 1);
        EXPECT_EQ(w.instances[1]->x, 250) << ignored;
    }
}

}  // namespace
