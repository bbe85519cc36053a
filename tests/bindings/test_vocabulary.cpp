// The application's vocabulary: value, object type and action names to ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/values/CorvaneValueIds.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "skin/SkinObject.h"
#include "skin/widgets/SkinListBox.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace corvane;

// Checks how the skin interface turns names into value, object type and action ids, how it picks
// list boxes, and whether the tables behind the names agree with it. Each test builds a fresh rig,
// so no binding or loaded list carries over to the next. Members are constructed in declaration
// order: the application takes its paths from the temporary directory, and the interface takes the
// application and the window system, so both must stay declared above it.
struct VocabularyRig {
    testsupport::TempDir dir;
    win::HeadlessWindowSystem windows;
    Corvane app{dir.file("user/Corvane"), dir.file("program")};
    CorvaneSkinInterface ui{app, windows};
};

}  // namespace

// Several spellings may share one id: "play" and "Button_Play" both give 50. An unknown or empty
// name gives 0, so 0 can't serve as a real value id.
TEST(Vocabulary, ValueNamesInAnyCase) {
    VocabularyRig rig;
    struct Case {
        const char* name;
        int32_t id;
    };
    const Case cases[] = {
        {"play", 50},
        {"Button_Play", 50},
        {"PLAY", 50},
        {"button_showdeck", 252},
        {"ShowDeck", 252},
        {"searchfield", 25},
        {"loop_storemode", 53},
        {"effect_pfl", 140},
        {"vinyl_speedmultiplier", 196},
        {"record_stop", 170},
        {"button_showfxonedeck", 254},
        {"playlist", 26},  // the skin engine's value name, not shadowed
        {"option", 21},
        {"quit", 16},
        {"no_such_value", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.ui.valueIdFromName(c.name), c.id) << c.name;
}

// Every name of the table gives its own id; no name occurs twice or hides an engine name.
TEST(Vocabulary, TableIsWholeAndUnshadowing) {
    VocabularyRig rig;
    // The qualified call through this reference bypasses the application's override and asks the
    // engine's lookup alone; 0 there means the name hides nothing.
    SkinInterface& base = rig.ui;
    std::set<std::string> seen;
    std::set<int32_t> ids;
    for (const AppName& row : appValueNames()) {
        EXPECT_TRUE(seen.insert(row.name).second) << row.name;
        ids.insert(row.id);
        EXPECT_EQ(rig.ui.valueIdFromName(row.name), row.id) << row.name;
        EXPECT_EQ(base.SkinInterface::valueIdFromName(row.name), 0) << row.name;
    }
    // 243 names over 206 ids leave 37 names that repeat an id already taken. Both counts must be
    // updated when the table grows.
    EXPECT_EQ(seen.size(), 243u);
    EXPECT_EQ(ids.size(), 206u);
    // The ids in this range must have no gaps, so removing a value from the middle fails here.
    for (int32_t id = appvalues::kFirstDeckValue; id <= appvalues::kLastValue; ++id)
        EXPECT_TRUE(ids.count(id)) << id;
    EXPECT_TRUE(ids.count(appvalues::kSearchField));
}

TEST(Vocabulary, ObjectTypesAndActions) {
    VocabularyRig rig;
    EXPECT_EQ(rig.ui.objectTypeFromName("playlist"), 15);
    EXPECT_EQ(rig.ui.objectTypeFromName("PlayList"), 15);
    EXPECT_EQ(rig.ui.objectTypeFromName("button"), 2);
    // Each vocabulary is separate: "play" is a value but no object type, and "playlist" is 15 here
    // but 26 as a value.
    EXPECT_EQ(rig.ui.objectTypeFromName("play"), 0);
    struct Case {
        const char* name;
        int32_t id;
    };
    // "kill" and "default" share id 1, and "nothing" yields 0.
    const Case actions[] = {
        {"bend", 3},         {"DragTrack", 4},         {"dragsampler", 5},
        {"showtagedit", 6},  {"pitchtoreset", 7},      {"pitchtoequal", 8},
        {"reversepitchrange", 9}, {"setnextbeat", 10}, {"select", 11},
        {"kill", 1},         {"default", 1},           {"reset", 2},
        {"nothing", 0},
    };
    for (const Case& c : actions) EXPECT_EQ(rig.ui.actionIdFromName(c.name), c.id) << c.name;
}

// Editing and learning tools describe the vocabulary from the shipped support list.
TEST(Vocabulary, ShippedSupportListNamesEveryId) {
    VocabularyRig rig;
    rig.ui.loadSupportLists(std::string(CVN_SOURCE_DIR) + "/data/settings");
    std::set<int32_t> listed;
    for (const SupportListEntry& row : rig.ui.objectValueList) {
        EXPECT_NE(row.id, 0) << row.name;
        listed.insert(row.id);
    }
    // Compares ids, not names, so one listed row covers all aliases of an id. The list may also
    // hold further ids, as long as they aren't 0.
    for (const AppName& row : appValueNames()) EXPECT_TRUE(listed.count(row.id)) << row.name;
    EXPECT_EQ(rig.ui.getValueName(252), "button_showdeck");
}

// The browser's list objects come from the application's list binding, for their pane.
TEST(Vocabulary, ListObjectsBindToTheBrowser) {
    VocabularyRig rig;
    const std::string text = "<object><type>listbox</type></object>";
    SkinObject object(text, text, nullptr, nullptr);
    EXPECT_EQ(rig.ui.getListBox(&object), nullptr);  // no binding yet: no list
    SkinListBox list;
    std::vector<int> panes;
    rig.app.bindListObject = [&](SkinObject* o, int pane) -> SkinListBox* {
        // Records the pane before choosing the result, so lookups that end in null are checked
        // too.
        panes.push_back(pane);
        return o->value == kValueFiles || o->value == kValueMidiDevices ? &list : nullptr;
    };
    struct Case {
        int32_t value;
        int player;
        SkinListBox* expected;
        int pane;
    };
    // Players 1, 2 and 3 arrive as the pane unchanged, while 7 and -1 fall back to pane 0.
    for (const Case c : {Case{kValueFiles, 2, &list, 2}, Case{kValueFiles, 7, &list, 0},
                         Case{kValuePlaylist, -1, nullptr, 0}, Case{kValueMidiDevices, 1, &list, 1},
                         Case{appvalues::kVolumePlayer, 3, nullptr, 3}}) {
        object.value = c.value;
        object.player = c.player;
        // Cleared for each case, so the one-element comparison also proves the binding was asked
        // exactly once.
        panes.clear();
        EXPECT_EQ(rig.ui.getListBox(&object), c.expected) << c.value;
        EXPECT_EQ(panes, std::vector<int>{c.pane}) << c.value;
    }
}

// The action table's name column is what a reader greps for: each name must call up the
// row's own value, and each row names a file of bindings/actions/ that is there.
TEST(Vocabulary, ActionTableNamesAndFilesAreTrue) {
    VocabularyRig rig;
    const std::string folder = std::string(CVN_SOURCE_DIR) + "/bindings/actions/";
    for (const actions::ActionRow& row : actions::actionRows()) {
        SCOPED_TRACE(row.name ? row.name : "(no name)");
        // A row may have no name; its handlers and file are still checked.
        if (row.name) {
            EXPECT_EQ(rig.ui.valueIdFromName(row.name), row.value);
        }
        EXPECT_TRUE(row.press || row.release);
        // Must abort rather than continue, because the next line appends this pointer to a string.
        ASSERT_NE(row.file, nullptr);
        EXPECT_TRUE(std::filesystem::exists(folder + row.file)) << row.file;
    }
}
