// The data the program ships: the default skin, the built-in windows, the menus and the
// keyboard definition name only values, types, actions and pictures that exist, and a
// configured skin found nowhere ends on the default skin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>

#include "app/Corvane.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "controllers/HIDObject.h"
#include "controllers/HIDTab.h"
#include "platform/secret/MemorySecretStore.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/NullSkinInterface.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace corvane;

const std::string kData = std::string(CVN_SOURCE_DIR) + "/data";

// The application's vocabulary over the engine's, as the real interface resolves names,
// with the engine's log collected.
class NamingInterface : public NullSkinInterface {
public:
    NamingInterface() {
        programFolder = kData;
        logMessage = [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(text);
        };
    }
    int32_t valueIdFromName(const std::string& name) override {
        const int32_t id = corvane::appValueIdFromName(name);
        return id ? id : SkinInterface::valueIdFromName(name);
    }
    int32_t objectTypeFromName(const std::string& name) override {
        return SkinInterface::objectTypeFromName(name);
    }
    int32_t actionIdFromName(const std::string& name) override {
        const int32_t id = corvane::appActionIdFromName(name);
        return id ? id : SkinInterface::actionIdFromName(name);
    }
    std::mutex mutex;
    std::vector<std::string> log;
};

std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern, std::regex::icase);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1].str());
    return out;
}

// Every text between `open` and the next `close`, in order.
std::vector<std::string> sections(const std::string& text, const std::string& open,
                                  const std::string& close) {
    std::vector<std::string> out;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        const size_t end = text.find(close, at + open.size());
        if (end == std::string::npos) break;
        out.push_back(text.substr(at + open.size(), end - at - open.size()));
        at = end + close.size();
    }
    return out;
}

struct LoadedSkin {
    NamingInterface ui;
    Skin skin{&ui};
    LoadedSkin() { skin.load(kData + "/skins/velmar.xml"); }
};

}  // namespace

TEST(ShippedData, DefaultSkinAndBuiltInWindowsResolveEveryName) {
    LoadedSkin s;
    // Every object names a known type, value and action, and every picture is found.
    for (const std::string& line : s.ui.log)
        for (const char* fault : {"Skin picture not found: ", "Unknown skin value: ",
                                  "Unknown object type: ", "Unknown action: "})
            EXPECT_FALSE(startsWith(line, fault)) << line;
    EXPECT_EQ(s.skin.name, "velmar");
    EXPECT_EQ(s.skin.resolutionWidth, 1280);
    EXPECT_EQ(s.skin.resolutionHeight, 720);
    EXPECT_EQ(s.skin.players, 4);

    // The skin's own windows and the six the program adds, each with objects of its own.
    for (const char* name : {"main", "_sampler", "_midieditor", "_popupwindow", "_options",
                             "_tageditor", "_purchasewindow", "_shoutcast", "_spleditor"}) {
        SCOPED_TRACE(name);
        SkinWindow* w = s.skin.findWindow(name);
        ASSERT_NE(w, nullptr);
        size_t objects = 0;
        for (const auto& group : w->tabGroups)
            for (const auto& tab : group->tabs) objects += tab->objects.size();
        EXPECT_GT(objects, 0u);
    }
    SkinWindow* main = s.skin.findWindow("main");
    ASSERT_NE(main->backgroundPicture, nullptr);
    EXPECT_EQ(main->width, 1280);
    EXPECT_EQ(main->height, 720);

    // The named pieces every window asks for exist (a missing one would silently draw
    // nothing), and so does each window's background.
    std::vector<std::string> files = {kData + "/skins/velmar.xml"};
    for (const char* f : {"optionswindow", "tageditor", "purchasewindow", "shoutcast", "spleditor"})
        files.push_back(kData + "/support/" + f + ".xml");
    size_t pieces = 0;
    for (const std::string& file : files) {
        const std::string text = readFileToString(file);
        ASSERT_FALSE(text.empty()) << file;
        for (const std::string& name : matches(text, "<additionalpic_\\d>(?:<name>)?([^<]+)<")) {
            EXPECT_NE(s.skin.getImageRef("<name>" + name + "</name>"), nullptr) << file << ": " << name;
            ++pieces;
        }
        for (const std::string& name : matches(text, "<background>([^<]+)</background>"))
            EXPECT_NE(s.skin.loadPicture(name), nullptr) << file << ": " << name;
    }
    EXPECT_GT(pieces, 400u);  // the four frames of every labelled button, and more
}

// Every control of velmar says in words what it does to a DJ who rests the pointer on it:
// none goes without a tooltip or repeats its caption alone ("CUE", "K", "-BEAT"), and every
// key a tooltip names is a key of the default keyboard. Displays (texts, meters, drop
// areas: no action of their own), the lists and the window's drag bar need none.
TEST(ShippedData, VelmarTooltipsSayWhatEachControlDoes) {
    // The keyboard's keys as "shift+t", "ctrl+up", "f1": the layer's modifier and the key.
    std::set<std::string> keys;
    const std::string keyboard = readFileToString(kData + "/devices/keyboard_default.xml");
    for (const std::string& tab : sections(keyboard, "<tab>", "</tab>")) {
        const std::string layer = sections(tab, "<name>kb_", "</name>").at(0);
        for (const std::string& key : sections(tab, "<bytes>", "</bytes>"))
            keys.insert(toLowerCase((layer == "default" ? "" : layer + "+") + key));
    }
    ASSERT_GT(keys.size(), 80u);

    // A button's caption is drawn into its pictures; their names spell it ("b_" + the
    // caption in small letters, a sign as "_" and its two hex digits, then the size).
    auto caption = [](const std::string& object) {
        std::smatch m;
        static const std::regex picture("<additionalpic_4>b_(\\w+?)_\\d+x\\d+_[0-9a-f]{6}_n<");
        if (!std::regex_search(object, m, picture)) return std::string();
        const std::string slug = m[1].str();
        std::string text;
        for (size_t i = 0; i < slug.size(); ++i) {
            if (slug[i] == '_' && i + 2 < slug.size()) {
                text += char(std::strtol(slug.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else {
                text += slug[i];
            }
        }
        return text;
    };
    auto first = [](const std::string& object, const char* tag) {
        const std::string open = std::string("<") + tag + ">",
                          close = std::string("</") + tag + ">";
        const std::vector<std::string> found = sections(object, open, close);
        return found.empty() ? std::string() : found[0];
    };

    const std::string skin = readFileToString(kData + "/skins/velmar.xml");
    std::vector<std::string> faults;
    size_t controls = 0;
    for (const std::string& object : sections(skin, "<object>", "</object>")) {
        const std::string type = first(object, "type");
        if (object.find("<left-action>") == std::string::npos || type == "listbox" ||
            type == "movewindow")
            continue;
        ++controls;
        const std::string tip = first(object, "tooltip"), label = caption(object);
        const std::string where = type + " " + first(object, "value") + "," +
                                  first(object, "valuespecifier") + " of deck " +
                                  first(object, "player") + " (\"" + tip + "\"): ";
        if (tip.empty())
            faults.push_back(where + "no tooltip");
        else if (toLowerCase(tip) == toLowerCase(label) || tip.find(' ') == std::string::npos)
            faults.push_back(where + "says nothing in words");
        for (const std::string& named : sections(tip, "(key", ")")) {
            const std::string list = named.substr(named.find(' ') + 1);  // after "key "/"keys "
            // Each key may be followed by what it does there ("Ctrl+A lower").
            for (const std::string& item : splitString(list, ", ")) {
                const std::string key = item.substr(0, item.find(' '));
                if (!keys.count(toLowerCase(key))) faults.push_back(where + "no key " + key);
            }
        }
    }
    EXPECT_GT(controls, 300u);
    EXPECT_TRUE(faults.empty()) << faults.size() << " controls:\n"
                                << testing::PrintToString(faults);
}

TEST(ShippedData, MenusNameOnlyKnownValues) {
    NamingInterface ui;
    for (const char* menu :
         {"mainmenu", "playermenu", "file_rightclick", "folder_rightclick", "autoplay"}) {
        SCOPED_TRACE(menu);
        const std::string text = readFileToString(kData + "/support/" + menu + ".lst");
        ASSERT_NE(text.find("<popupmenu>"), std::string::npos);
        const std::vector<std::string> items = matches(text, "<item>([\\s\\S]*?)</item>");
        EXPECT_GE(items.size(), 3u);
        std::set<std::string> names;
        for (const std::string& item : items) {
            const std::vector<std::string> values = matches(item, "<value>([^<]*)</value>");
            ASSERT_FALSE(values.empty()) << item;
            for (const std::string& value : values)
                EXPECT_NE(ui.valueIdFromName(value), 0) << value;
            const std::vector<std::string> name = matches(item, "<name>([^<]+)</name>");
            ASSERT_FALSE(name.empty()) << item;
            EXPECT_TRUE(names.insert(toLowerCase(name[0])).second) << name[0] << " twice";
        }
    }
    // The purchase form's country rows: a name, a blank and a two-letter code.
    const TextList countries = splitString(readFileToString(kData + "/support/countries.lst"), "\n");
    size_t rows = 0;
    for (const std::string& line : countries) {
        if (line.empty()) continue;
        EXPECT_TRUE(std::regex_match(line, std::regex(".+ [A-Z]{2}"))) << line;
        ++rows;
    }
    EXPECT_GT(rows, 10u);
}

TEST(ShippedData, KeyboardDefinitionReadsIntoItsFourLayers) {
    const std::string path = kData + "/devices/keyboard_default.xml";
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);

    NamingInterface ui;
    ui.loadSupportLists(kData + "/settings");
    HIDDevice device(&ui);
    device.readDefinition(path);
    EXPECT_EQ(device.type, kControllerKeyboard);
    std::set<std::string> layers;
    std::set<std::string> deckOneKeys;  // what the letters of deck 1 do without a modifier
    for (const auto& group : device.groups)
        for (const auto& tab : group->tabs) {
            if (tab->name.empty()) continue;
            layers.insert(tab->name);
            EXPECT_FALSE(tab->inputs.empty()) << tab->name;
            for (HIDObject* input : tab->inputs) {
                EXPECT_EQ(input->valueId, corvane::appValueIdFromName("keyboard"));
                EXPECT_FALSE(input->specifier.empty());
                EXPECT_FALSE(input->patterns[0][kPatternDown].empty()) << input->specifier;
                if (tab->name == "kb_default" && input->player == 0)
                    deckOneKeys.insert(input->specifier);
            }
        }
    EXPECT_EQ(layers, (std::set<std::string>{"kb_default", "kb_ctrl", "kb_alt", "kb_shift"}));
    for (const char* action : {"play", "pause", "stop", "ud_pitch_bend_down", "ud_pitch_bend_up",
                               "loop_startstop", "loop_setin", "loop_setout"})
        EXPECT_TRUE(deckOneKeys.count(action)) << action;
}

TEST(ShippedData, ASkinFoundNowhereEndsOnTheDefault) {
    for (const char* configured : {"", "tvq2-1280", "no such skin"}) {
        SCOPED_TRACE(configured);
        testsupport::TempDir user("cvn-shipped");
        corvane::Corvane c(user.path(), kData);
        c.secretStore = std::make_unique<secret::MemorySecretStore>();
        ASSERT_TRUE(writeFileAtomic(c.configPath(), std::string("<CORVANECONFIG><SKIN>") +
                                                        configured + "</SKIN></CORVANECONFIG>"));
        c.loadConfig();
        EXPECT_EQ(c.skinName, "velmar");
    }
}
