// Keys as the skin windows report them: search fields search on Enter and while typing,
// F5 reads a pane's playlist again (asking when changes would be lost), keys nothing took
// reach the shipped keyboard controller and act on the decks, and the mapping editor's
// pattern fields learn keys into the keyboard layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "browser/BrowserPanes.h"
#include "common/Files.h"
#include "common/System.h"
#include "controllers/HIDDevice.h"
#include "controllers/HIDTab.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "platform/shell/Dialogs.h"
#include "skin/widgets/SkinListBox.h"
#include "tests/bindings/ActionRig.h"
#include "tests/support/PeerProgram.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

constexpr int kShift = 16, kCtrl = 17, kAlt = 18, kUp = 38, kEnd = 35, kLeft = 37, kEnter = 13,
              kF5 = 116, kKeyQ = 'Q';

struct KeyRig : ActionRig {
    // A browser list of three rows (Gold, Quartz, Tin), for keys typed while it has the
    // focus.
    std::unique_ptr<SkinObject> fileList() {
        auto files = makeObject(kObjectListBox, 0, "", 0);
        files->position->width = 300;
        files->position->height = 200;
        if (SkinListBox* list = ui->getListBox(files.get()))
            for (const char* title : {"Gold", "Quartz", "Tin"}) list->addItem({title});
        return files;
    }
    // A key's press and release.
    void key(SkinObject* o, int code) {
        ui->keyEvent(o, code, "", false, 0);
        ui->keyEvent(o, code, "", true, 0);
    }
    // A letter as the window reports it: the key goes down, its character is typed
    // (pressed and released as key 0), the key comes up.
    void type(SkinObject* o, char letter) {
        const int code = letter >= 'a' && letter <= 'z' ? letter - 32 : letter;
        const std::string text(1, letter);
        ui->keyEvent(o, code, "", false, 0);
        ui->keyEvent(o, 0, text, false, 0);
        ui->keyEvent(o, 0, text, true, 0);
        ui->keyEvent(o, code, "", true, 0);
    }
    BrowserPanes& panes() { return *app->browserPanes; }
    // The shipped keyboard definition as the live keyboard controller.
    void openKeyboard() {
        keyboard = std::make_unique<HIDDevice>(ui.get());
        keyboard->readDefinition(std::string(CVN_SOURCE_DIR) + "/data/devices/keyboard_default.xml");
        ASSERT_TRUE(keyboard->open("Keyboard", kControllerKeyboard, "0"));
        app->keyboardDevice = keyboard.get();
    }
    ~KeyRig() {
        app->keyboardDevice = nullptr;
        app->learnDevice = nullptr;
        app->learnObject = nullptr;
    }
    std::unique_ptr<HIDDevice> keyboard;
};

// A keyboard action as a key reached it: the map's action word and the deck.
struct Reached {
    std::string action;
    int deck;
    bool operator==(const Reached&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Reached& r) {
    return out << r.action << " of deck " << r.deck + 1;
}

}  // namespace

// Typing searches on the release once the text changed; arrows and Shift search nothing;
// Enter always searches; with search-while-typing off only Enter does.
TEST(Keys, SearchFieldSearchesWhileTypingAndOnEnter) {
    KeyRig rig;
    auto field = makeObject(kObjectTextBox, kSearchField, "ab", 1);
    rig.app->searchWhileTyping = true;
    const std::string start = rig.panes().location(1);
    rig.key(field.get(), kEnd);
    EXPECT_EQ(rig.panes().location(1), start) << "the caret moved, the text stayed";
    rig.type(field.get(), 'c');
    EXPECT_EQ(field->valueSpecifier, "abc") << "the field keeps its text in its specifier";
    EXPECT_EQ(rig.panes().location(1), "search:abc");

    const std::string elsewhere = rig.dir.file("music/");
    rig.panes().setLocation(1, elsewhere);
    for (int k : {kLeft, kShift}) rig.key(field.get(), k);
    EXPECT_EQ(rig.panes().location(1), elsewhere) << "no text change, no search";

    rig.app->searchWhileTyping = false;
    rig.key(field.get(), kEnd);
    rig.type(field.get(), 'd');
    EXPECT_EQ(rig.panes().location(1), elsewhere);
    EXPECT_TRUE(rig.ui->keyEvent(field.get(), kEnter, "", false, 0));
    EXPECT_EQ(rig.panes().location(1), "search:abcd");
    // A release is taken, any other press is not.
    EXPECT_TRUE(rig.ui->keyEvent(field.get(), kEnter, "", true, 0));
    EXPECT_FALSE(rig.ui->keyEvent(field.get(), kLeft, "", false, 0));
}

// A letter with no focused object reaches the keyboard controller ("q" plays deck 1); its
// typed character (key 0) never does, nor a key a text box takes.
TEST(Keys, UnhandledKeysReachTheKeyboardController) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    KeyRig rig;
    rig.load(0, 120);
    rig.openKeyboard();
    ASSERT_FALSE(rig.deck(0).isPlaying());

    for (bool released : {false, true}) rig.ui->keyEvent(nullptr, 0, "q", released, 0);
    EXPECT_FALSE(rig.deck(0).isPlaying()) << "a typed character is not a key";

    auto tagField = makeObject(kObjectTextBox, kTagEditField, "TIT2", 0);
    rig.key(tagField.get(), kKeyQ);
    EXPECT_FALSE(rig.deck(0).isPlaying()) << "text boxes keep their keys";

    rig.key(nullptr, kKeyQ);
    EXPECT_TRUE(rig.deck(0).isPlaying());
}

// With a list focused, the deck keys still reach the decks and only letters the keyboard
// map leaves free search the list; T pauses deck 1 where it plays and starts it again.
TEST(Keys, DeckKeysWorkWhileAListHasTheFocus) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    KeyRig rig;
    rig.load(0, 120);
    rig.openKeyboard();
    auto files = rig.fileList();
    SkinListBox* list = rig.ui->getListBox(files.get());
    ASSERT_NE(list, nullptr);
    const auto selected = [&] {
        return list->getSelectedCount() == 1 ? list->getSelectedItem(0)->columns[0]
                                             : std::string("(none)");
    };

    rig.type(files.get(), 'q');
    EXPECT_TRUE(rig.deck(0).isPlaying()) << "q starts deck 1";
    EXPECT_EQ(selected(), "(none)") << "a key the decks took searches nothing";
    rig.type(files.get(), 'g');
    EXPECT_EQ(selected(), "Gold") << "a free letter searches the list";
    EXPECT_TRUE(rig.deck(0).isPlaying());

    rig.deck(0).seekMs(false, 5000);
    rig.type(files.get(), 't');
    EXPECT_FALSE(rig.deck(0).isPlaying()) << "t pauses deck 1";
    EXPECT_NEAR(rig.deck(0).getPositionMs(), 5000, 50) << "where it was";
    EXPECT_EQ(selected(), "Gold");
    rig.type(files.get(), 't');
    EXPECT_TRUE(rig.deck(0).isPlaying()) << "and starts it again";
}

// The shipped keyboard map, key by key as the window reports them: the modifier held
// down, the key pressed and released, the modifier let go. Each key reaches the one
// action and deck its layer names, and nothing else; a modifier alone reaches nothing.
// The letters do so while a list has the focus too, Ctrl's layer included.
TEST(Keys, EveryKeyOfEveryShippedLayerReachesItsActionAndDeck) {
    KeyRig rig;
    rig.openKeyboard();
    const int32_t keyboard = corvane::appValueIdFromName("keyboard");
    auto files = rig.fileList();
    SkinListBox* list = rig.ui->getListBox(files.get());
    ASSERT_NE(list, nullptr);
    // What one key (with a modifier, or 0) reaches, the focus on `target` (or nothing).
    auto press = [&](int modifier, int key, SkinObject* target = nullptr) {
        rig.ui->pressed.clear();
        if (modifier) rig.ui->keyEvent(target, modifier, "", false, 0);
        rig.key(target, key);
        if (modifier) rig.ui->keyEvent(target, modifier, "", true, 0);
        std::vector<Reached> reached;
        for (const auto& call : rig.ui->pressed)
            if (call.value == keyboard) reached.push_back({call.specifier, call.player});
        return reached;
    };

    // The keys a DJ met: the Shift and Alt layers work decks 3 and 4, and once the
    // modifier is up the letters are deck 1's and 2's again.
    const struct {
        int modifier, key;
        Reached expected;
    } cases[] = {
        {0, 'Q', {"play", 0}},
        {kShift, 'Q', {"play", 2}},
        {kShift, 'U', {"play", 3}},
        {kShift, 'T', {"pause", 2}},
        {kAlt, 'W', {"pitch_equal", 2}},  // not deck 1's stop
        {kAlt, 'Z', {"playfromstart", 2}},
        {kCtrl, 'W', {"pitch_equal", 0}},
        {kCtrl, kUp, {"plbrowsefolders_scrollup", 0}},
        {0, 'U', {"play", 1}},
        {0, kUp, {"pl_active_scrollup", 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(press(c.modifier, c.key), std::vector<Reached>{c.expected})
            << "modifier " << c.modifier << ", key " << c.key << ": " << c.expected.action;

    // Every element of every layer of the file, read here with plain patterns.
    const std::string text =
        readFileToString(std::string(CVN_SOURCE_DIR) + "/data/devices/keyboard_default.xml");
    const std::regex tabPattern("<tab><name>(\\w+)</name>([\\s\\S]*?)</tab>");
    const std::regex inputPattern("<input>([\\s\\S]*?)</input>");
    const auto field = [](const std::string& element, const char* tag) {
        std::smatch m;
        const std::regex r(std::string("<") + tag + ">([^<]*)</" + tag + ">");
        return std::regex_search(element, m, r) ? m[1].str() : std::string();
    };
    // A key's code, as the window gives it, from the name the file uses.
    const auto codeOf = [](const std::string& name) {
        for (int code = 1; code < 256; ++code)
            if (getKeyName(unsigned(code)) == name) return code;
        return 0;
    };
    const std::map<std::string, int> layers{
        {"kb_default", 0}, {"kb_shift", kShift}, {"kb_ctrl", kCtrl}, {"kb_alt", kAlt}};
    size_t keys = 0, letters = 0;
    for (std::sregex_iterator t(text.begin(), text.end(), tabPattern), end; t != end; ++t) {
        const std::string layer = (*t)[1].str(), body = (*t)[2].str();
        ASSERT_TRUE(layers.count(layer)) << layer;
        for (std::sregex_iterator i(body.begin(), body.end(), inputPattern); i != end; ++i) {
            const std::string element = (*i)[1].str(), bytes = field(element, "bytes");
            const std::string player = field(element, "player");
            const int code = codeOf(bytes);
            ASSERT_NE(code, 0) << layer << ": no key " << bytes;
            const Reached expected{field(element, "valuespecifier"),
                                   player.empty() ? 0 : std::stoi(player)};
            EXPECT_EQ(press(layers.at(layer), code), std::vector<Reached>{expected})
                << layer << " " << bytes << ": " << expected;
            ++keys;
            // A focused list keeps its own arrows and Enter; the letters are the map's.
            if (code < 'A' || code > 'Z') continue;
            EXPECT_EQ(press(layers.at(layer), code, files.get()), std::vector<Reached>{expected})
                << "in a list, " << layer << " " << bytes << ": " << expected;
            ++letters;
        }
    }
    EXPECT_GT(keys, 80u);
    EXPECT_GT(letters, 60u);
    for (const auto& [layer, modifier] : layers) {
        if (!modifier) continue;
        EXPECT_TRUE(press(0, modifier).empty()) << layer;
    }
}

// F5 on a file list showing a changed ".m3u" asks first: No keeps the changes, Yes reads
// the list from disk again.
TEST(Keys, F5ReloadsAChangedPlaylistOnlyAfterYes) {
    KeyRig rig;
    const std::string music = rig.dir.file("music/");
    makeDirectories(music);
    std::string text = "#EXTM3U\n";
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) {
        writeFileAtomic(music + n, "RIFF");
        text += music + n + "\n";
    }
    const std::string m3u = rig.app->playlistsFolder + "/set.m3u";
    writeFileAtomic(m3u, text);
    TagCacheDirectory* list = rig.app->library->getDirectory(m3u, false, false, false, 0);
    ASSERT_EQ(list->getEntryCount(), 3);
    rig.panes().setLocation(0, m3u);
    rig.panes().panes[0].shownFolder = list;
    list->removeEntry(music + "b.wav", 1);
    ASSERT_TRUE(list->isModified());

    const std::string answers = rig.dir.file("answers.txt");
    writeFileAtomic(answers, "no\nyes\n");
    testsupport::ScopedEnv env("CVN_DIALOG_ANSWERS", answers);
    shell::resetScriptedAnswers();
    auto files = makeObject(kObjectListBox, kValueFiles, "", 0);
    rig.key(files.get(), kF5);
    ASSERT_TRUE(rig.ui->waitForDialogsClosed(10000));
    rig.ui->runDialogResults();
    EXPECT_EQ(list->getEntryCountHeld(), 2) << "No keeps the changes";

    rig.key(files.get(), kF5);
    ASSERT_TRUE(rig.ui->waitForDialogResult(10000));
    rig.ui->runDialogResults();
    // The library's worker refills the list meanwhile: its rows are read under their lock.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return list->getEntryCountHeld() == 3 && !list->isModified() &&
                   list->getProgress() >= 1.0;
        },
        10000))
        << list->getEntryCountHeld();
}

// Learning keys into a keyboard element's pattern fields: "bytes_down" follows every key
// event, "bytes" files the element under the layer of the held modifier.
TEST(Keys, LearningFilesKeysUnderTheModifierLayer) {
    KeyRig rig;
    rig.openKeyboard();
    HIDDevice& device = *rig.keyboard;
    HIDTab* base = device.findTab("kb_default");
    HIDTab* ctrl = device.findTab("kb_ctrl");
    ASSERT_TRUE(base && ctrl);
    HIDObject* element = base->inputs.front();
    rig.app->learnDevice = &device;
    rig.app->learnObject = element;
    auto text = [&](const char* field) { return rig.ui->getValueText(kHidLearn, field, 0); };

    auto down = makeObject(kObjectTextBox, kHidLearn, "bytes_down", 0);
    rig.type(down.get(), 'k');
    EXPECT_EQ(text("bytes_down"), "k") << "the letter's release sets it again after its character";

    auto bytes = makeObject(kObjectTextBox, kHidLearn, "bytes", 0);
    rig.ui->keyEvent(bytes.get(), kCtrl, "", false, 0);
    EXPECT_EQ(base->inputs.back(), element) << "Ctrl itself is learned in no Ctrl layer";
    rig.ui->keyEvent(bytes.get(), 'M', "", false, 0);
    rig.ui->keyEvent(bytes.get(), kCtrl, "", true, 0);
    EXPECT_EQ(ctrl->inputs.back(), element);
    EXPECT_EQ(std::count(base->inputs.begin(), base->inputs.end(), element), 0);
    EXPECT_EQ(text("bytes_down"), "m");
    EXPECT_EQ(text("bytes_up"), "m");
    EXPECT_EQ(text("bytes"), "");

    // Without an element nothing is learned.
    rig.app->learnObject = nullptr;
    rig.ui->keyEvent(bytes.get(), 'N', "", false, 0);
    EXPECT_EQ(element->patterns[0][corvane::kPatternDown].values.back(), 'm');
}
