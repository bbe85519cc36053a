/*
 * Sets up a skin with its built-in windows in a temporary folder, and an interface that answers
 * the skin from small tables. A test puts files in the skin folder with write, works the popup
 * window, then checks the rows of its list and the recorded actions. The list box is made by the
 * interface the first time it is asked for, so the skin and the test share the same one.
 */
#pragma once
// A skin with the built-in popup window and an interface whose value names, lit states and
// texts are small tables; it records every action with the thread it ran on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "../support/TestSupport.h"
#include "common/Strings.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/SkinWindow.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/widgets/SkinListBox.h"

namespace popuptest {

struct Action {
    int32_t value;
    std::string specifier;
    int player;
    bool release;
    std::thread::id thread;
};

struct PopupInterface : NullSkinInterface {
    int32_t valueIdFromName(const std::string& name) override {
        // Keys must be lower case, because the name is lowered before the lookup: "Play" gives 60.
        // An unknown name gives 0.
        static const std::map<std::string, int32_t> kIds = {
            {"popupmenu", 14}, {"executescript", 48}, {"play", 60}, {"pause", 61},
            {"loop", 62},      {"option", 21},        {"save", 70},
        };
        auto it = kIds.find(toLowerCase(name));
        return it == kIds.end() ? 0 : it->second;
    }
    bool isActive(int32_t value, const std::string& specifier, int player,
                  SkinWindow*) override {
        // Player 1 of value 60 with an empty specifier is lit by the entry "60//1".
        return active.count(std::to_string(value) + "/" + specifier + "/" + std::to_string(player)) > 0;
    }
    std::string getValueText(int32_t value, const std::string& specifier, int player) override {
        return "text of " + std::to_string(value) + "/" + specifier + "/" + std::to_string(player);
    }
    void executeActionState(int32_t value, const std::string& specifier, int player, bool release,
                            int) override {
        // Notes the calling thread, so a test can tell where an action ran. The vector has no
        // lock: read it once the actions have finished.
        actions.push_back({value, specifier, player, release, std::this_thread::get_id()});
    }
    void executeAction(int32_t value, const std::string& specifier, int player) override {
        // A plain action counts as a press and a release, so it leaves two records.
        executeActionState(value, specifier, player, false, 1);
        executeActionState(value, specifier, player, true, 1);
    }
    SkinListBox* getListBox(SkinObject* object) override {
        // Indexing adds an empty slot for a new object, filled just below; later calls return the
        // same box, which lives as long as this interface.
        auto& list = lists[object];
        if (!list) {
            list = std::make_unique<SkinListBox>(this, object->position.get(), object);
            // Sizes come from the text length alone, with no font needed: "play" is 28 wide and 16
            // high.
            list->measureText = [](SkinFont*, const std::string& text, float& w, float& h) {
                w = float(text.size() * 7);
                h = 16;
            };
        }
        return list.get();
    }
    // "value/specifier/player" of every lit value.
    std::set<std::string> active;
    std::vector<Action> actions;
    std::map<SkinObject*, std::unique_ptr<SkinListBox>> lists;
};

struct PopupFixture {
    // Members are destroyed in reverse order, so the skin goes before the interface it points to,
    // and the folder goes last.
    testsupport::TempDir root{"cvn-popup"};
    PopupInterface ui;
    Skin skin{&ui};
    SkinWindow* popup = nullptr;

    PopupFixture() {
        std::filesystem::create_directories(root.path() + "/skins/test");
        // The closing slash is needed, since write joins the folder and the file name directly.
        skin.folder = root.path() + "/skins/test/";
        skin.addBuiltInWindows(root.path() + "/skins/test/skin.xml");
        popup = skin.findWindow("_popupwindow");
    }
    SkinListBox* list() {
        SkinObject* host = popup->tabGroups[0]->tabs[0]->getObject(0);
        return ui.getListBox(host);
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = skin.folder + name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned. Binary mode keeps line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        for (SkinListItem* r : list()->rows) out.push_back(r->columns);
        return out;
    }
};

}  // namespace popuptest
