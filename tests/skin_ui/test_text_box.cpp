// The text box: editing through keys, the pointer and the clipboard on the value text the
// interface owns, masks, the placeholder, focus moves and key repeat from the UI tick.
#include <gtest/gtest.h>

#include "DrawRig.h"
#include "ObjectRig.h"
#include "common/Format.h"
#include "common/LogHook.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinTextBox.h"

namespace {

using drawrig::Rig;
using objectrig::ValueInterface;

constexpr uint32_t kBackground = 0xFF303030u;

class BoxInterface : public ValueInterface {
public:
    BoxInterface() {
        getClipboardText = [this] { return clipboard; };
        setClipboardText = [this](const std::string& t) {
            clipboard = t;
            return true;
        };
    }
    void drawObjectText(gfx::Device& target, const std::string& t, SkinObject* o, int instance,
                        uint32_t colour, SkinFont* font) override {
        shown = t;
        shownColour = colour;
        ValueInterface::drawObjectText(target, t, o, instance, colour, font);
    }
    std::string clipboard, shown;
    uint32_t shownColour = 0;
};

std::string boxText(const std::string& name, const std::string& specifier, int x,
                    int width = 100) {
    return "<object><type>textbox</type><name>" + name + "</name><valuespecifier>" + specifier +
           "</valuespecifier><font>tb</font><position><x>" + std::to_string(x) +
           "</x><y>10</y><width>" + std::to_string(width) +
           "</width><height>20</height></position></object>";
}

struct BoxRig {
    BoxInterface ui;
    Skin skin{&ui};
    Rig rig;
    SkinWindow* window = nullptr;

    explicit BoxRig(const std::string& specifier = "", const std::string& name = "field",
                    int width = 100) {
        skin.addFont("<name>tb</name><face>DejaVu Sans</face><size>-12</size>");
        skin.windows.push_back(std::make_unique<SkinWindow>(
            &skin, "<window><name>w</name>" + boxText(name, specifier, 10, width) +
                       "<object><type>button</type><name>b</name><position><x>130</x><y>10</y>"
                       "<width>20</width><height>20</height></position></object>" +
                       boxText("second", "", 160) + boxText("third", "", 280) + "</window>"));
        window = skin.windows.back().get();
        EXPECT_TRUE(rig.open(false, 400, 40, kBackground));
        focus(object());
    }
    SkinObject* object(int index = 0) { return window->tabGroups[0]->tabs[0]->objects[size_t(index)].get(); }
    SkinTextBox& box(int index = 0) { return *ui.textBoxOf(object(index), 0); }
    void focus(SkinObject* o) {
        window->focusObject[0] = o;
        skin.activeWindow = window;
        skin.activeInstance = 0;
    }
    void key(int code, bool released = false) { ui.keyEvent(object(), code, "", released, 0); }
    void press(int code) {
        key(code);
        key(code, true);
    }
    void ctrl(int code) {
        key(SkinTextBox::kCtrl);
        press(code);
        key(SkinTextBox::kCtrl, true);
    }
    void shift(int code) {
        key(SkinTextBox::kShift);
        press(code);
        key(SkinTextBox::kShift, true);
    }
    void type(const std::string& text) { ui.keyEvent(object(), 0, text, false, 0); }
    std::string draw() {
        ui.shown.clear();
        box().draw(*rig.device);
        return ui.shown;
    }
};

TEST(TextBox, TypingAndDeletingEditTheValueText) {
    BoxRig t;
    t.draw();  // focused drawing puts the caret at the end
    for (const char* c : {"D", "J", " ", "1"}) t.type(c);
    EXPECT_EQ(t.ui.text, "DJ 1");
    t.press(SkinTextBox::kBackspace);
    EXPECT_EQ(t.ui.text, "DJ ");
    t.press(SkinTextBox::kHome);
    t.press(SkinTextBox::kDelete);
    EXPECT_EQ(t.ui.text, "J ");
    t.press(SkinTextBox::kEnd);
    t.type("x");
    EXPECT_EQ(t.ui.text, "J x");
    EXPECT_EQ(t.box().caret, 3);
}

TEST(TextBox, PasswordShowsOneStarPerCharacter) {
    BoxRig t("password");
    t.ui.text = "s\xC3\xA9" "cret";  // six characters, seven bytes
    EXPECT_EQ(t.draw(), "******");
    t.type("!");
    EXPECT_EQ(t.ui.text, "s\xC3\xA9" "cret!");
    EXPECT_EQ(t.draw(), "*******");
    t.press(SkinTextBox::kBackspace);
    t.press(SkinTextBox::kBackspace);
    EXPECT_EQ(t.ui.text, "s\xC3\xA9" "cre");
}

TEST(TextBox, MultiByteCharactersMoveAndGoWhole) {
    BoxRig t;
    t.ui.text = "ab";
    t.draw();
    t.type("\xC3\xA9");  // é, two bytes
    EXPECT_EQ(t.ui.text, "ab\xC3\xA9");
    t.press(SkinTextBox::kBackspace);
    EXPECT_EQ(t.ui.text, "ab");
    t.ui.text = "a\xE2\x82\xAC" "b";  // a€b
    t.press(SkinTextBox::kHome);
    t.press(SkinTextBox::kRight);
    EXPECT_EQ(t.box().caret, 1);
    t.press(SkinTextBox::kRight);
    EXPECT_EQ(t.box().caret, 4);  // over the three bytes of €
    t.press(SkinTextBox::kLeft);
    t.press(SkinTextBox::kDelete);
    EXPECT_EQ(t.ui.text, "ab");
}

TEST(TextBox, ClipboardKeys) {
    BoxRig t;
    t.ui.text = "x12y";
    t.draw();
    t.box().selStart = 1;
    t.box().selEnd = 3;
    t.ui.clipboard = "abc";
    t.ctrl(SkinTextBox::kV);
    EXPECT_EQ(t.ui.text, "xabcy");
    EXPECT_EQ(t.box().selStart, 1);  // the pasted text is selected
    EXPECT_EQ(t.box().selEnd, 4);
    EXPECT_EQ(t.box().caret, 4);
    t.ui.clipboard.clear();
    t.ctrl(SkinTextBox::kC);
    EXPECT_EQ(t.ui.clipboard, "abc");
    t.ctrl(SkinTextBox::kX);
    EXPECT_EQ(t.ui.text, "xy");
    EXPECT_EQ(t.ui.clipboard, "abc");
    // An empty clipboard pastes nothing; without a selection the paste goes in at the caret.
    t.ui.clipboard.clear();
    t.ctrl(SkinTextBox::kV);
    EXPECT_EQ(t.ui.text, "xy");
    t.ui.clipboard = "-";
    t.ctrl(SkinTextBox::kV);
    EXPECT_EQ(t.ui.text, "x-y");
    t.ctrl(SkinTextBox::kA);
    EXPECT_EQ(t.box().selStart, 0);
    EXPECT_EQ(t.box().selEnd, 3);
}

TEST(TextBox, SelectionWithShiftAndWordMoves) {
    BoxRig t;
    t.ui.text = "hello big world";
    t.draw();
    t.box().caret = 3;
    t.shift(SkinTextBox::kHome);
    EXPECT_EQ(t.box().selStart, 3);  // from the middle to the start
    EXPECT_EQ(t.box().selEnd, 0);
    EXPECT_EQ(t.box().caret, 0);
    t.shift(SkinTextBox::kEnd);  // the selection keeps its start
    EXPECT_EQ(t.box().selStart, 3);
    EXPECT_EQ(t.box().selEnd, 15);
    t.press(SkinTextBox::kHome);
    EXPECT_EQ(t.box().selStart, t.box().selEnd);
    t.key(SkinTextBox::kCtrl);
    t.press(SkinTextBox::kRight);
    EXPECT_EQ(t.box().caret, 5);  // to the next blank
    t.press(SkinTextBox::kRight);
    EXPECT_EQ(t.box().caret, 9);
    t.press(SkinTextBox::kLeft);
    EXPECT_EQ(t.box().caret, 6);  // to the start of the word
    t.key(SkinTextBox::kCtrl, true);
}

TEST(TextBox, PointerPlacesTheCaretAndDoubleClickSelectsAll) {
    BoxRig t;
    t.ui.text = "WWWW";
    t.draw();
    int w1 = 0, h = 0;
    t.ui.primitives.measureText("W", &w1, &h, t.skin.getFont("tb"));
    const float left = t.object()->position->x;
    t.ui.objectAction(t.object(), left + w1 * 2 + 1, 15, 1, 1, 0, t.window, 0, false);
    EXPECT_EQ(t.box().caret, 2);  // nearer the boundary after two characters
    t.ui.objectAction(t.object(), left + w1 * 3 - 1, 15, 1, 1, 0, t.window, 0, false);
    EXPECT_EQ(t.box().caret, 3);
    t.ui.objectAction(t.object(), left + 95, 15, 1, 1, 0, t.window, 0, false);
    EXPECT_EQ(t.box().caret, 4);  // right of the text: its end
    t.ui.objectAction(t.object(), left - 20, 15, 1, 1, 0, t.window, 0, false);
    EXPECT_EQ(t.box().caret, 0);
    t.ui.objectAction(t.object(), left + 5, 15, 1, 4, 0, t.window, 0, false);
    EXPECT_EQ(t.box().selStart, 0);
    EXPECT_EQ(t.box().selEnd, 4);
    // Shift and a click select from the caret before.
    t.ui.objectAction(t.object(), left - 20, 15, 1, 1, 0, t.window, 0, false);
    t.ui.objectAction(t.object(), left + w1 * 3 - 1, 15, 1, 1, 1, t.window, 0, false);
    EXPECT_EQ(t.box().selStart, 0);
    EXPECT_EQ(t.box().selEnd, 3);
}

// The caret and the scroll as a walk over every character finds them, for texts short
// enough to walk.
TEST(TextBox, ClicksAndScrollsLandWhereAWalkOverEveryCharacterDoes) {
    BoxRig t;
    SkinFont* font = t.skin.getFont("tb");
    const auto width = [&](const std::string& s) {
        int w = 0, h = 0;
        if (!s.empty()) t.ui.primitives.measureText(s, &w, &h, font);
        return w;
    };
    const char* pieces[] = {"i", "W", "m", " ", "\xC3\xA9", "\xE2\x82\xAC"};
    uint32_t seed = 72;
    const auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const float left = t.object()->position->x;
    const float box = t.object()->position->width;
    for (int round = 0; round < 40; ++round) {
        std::string text;
        for (uint32_t n = 1 + next(40); n > 0; --n) text += pieces[next(6)];
        t.ui.text = text;
        t.draw();
        t.press(SkinTextBox::kEnd);
        size_t first = 0;
        while (first < text.size() && float(width(text.substr(first))) > box)
            first = advanceUtf8Position(text, first);
        ASSERT_EQ(t.box().firstShown, int(first)) << text;
        for (const float px : {0.5f, 7.0f, 23.0f, 51.0f, 99.0f, 400.0f}) {
            t.ui.objectAction(t.object(), left + px, 15, 1, 1, 0, t.window, 0, false);
            size_t pos = first, expected = text.size();
            int before = 0;
            while (pos < text.size()) {
                const size_t after = advanceUtf8Position(text, pos);
                const int w = width(text.substr(first, after - first));
                if (float(w) >= px) {
                    expected = px - float(before) <= float(w) - px ? pos : after;
                    break;
                }
                before = w;
                pos = after;
            }
            ASSERT_EQ(t.box().caret, int(expected)) << text << " at " << px;
        }
    }
}

TEST(TextBox, AMegabyteOfTextScrollsAndTakesClicks) {
    // Each step measured every part of the text before it: a click or a key in this box
    // did not end within the test's time-out.
    BoxRig t;
    std::string text;
    while (text.size() < (size_t(1) << 20)) text += "W\xC3\xA9m ";
    t.ui.text = text;
    // Only as much as a box could show is drawn: drawing it all took seconds a frame.
    static std::vector<std::string> logged;
    logged.clear();
    setLogSink([](const std::string& line) { logged.push_back(line); });
    const std::string drawn = t.draw();
    t.draw();
    setLogSink(nullptr);
    EXPECT_LT(drawn.size(), size_t(10000));
    EXPECT_EQ(text.compare(0, drawn.size(), drawn), 0);
    ASSERT_EQ(logged.size(), 1u);  // once for the box
    EXPECT_NE(logged[0].find("bytes of text, the first 8192 drawn"), std::string::npos);
    t.type("x");  // the caret at the end scrolls the box there
    EXPECT_EQ(t.ui.text.size(), text.size() + 1);
    const int first = t.box().firstShown;
    EXPECT_GT(first, int(text.size()) - 100);
    // Far past the box's right edge: the caret goes to the end.
    t.ui.objectAction(t.object(), 1e6f, 15, 1, 1, 0, t.window, 0, false);
    EXPECT_EQ(t.box().caret, int(t.ui.text.size()));
    t.ui.objectAction(t.object(), t.object()->position->x - 5, 15, 1, 1, 0, t.window, 0, false);
    EXPECT_EQ(t.box().caret, first);
}

TEST(TextBox, HeldBackspaceRepeatsAtTwoHundredFiftyThenEveryHundredFifty) {
    BoxRig t;
    t.ui.text = "abcdefghij";
    t.draw();
    const double start = t.ui.now;
    t.key(SkinTextBox::kBackspace);  // held from here on
    // The UI ticks every 10 ms; the text after each stretch of time.
    struct Row {
        double until;
        const char* text;
    } rows[] = {{240, "abcdefghi"}, {260, "abcdefgh"}, {390, "abcdefgh"},
                {410, "abcdefg"},   {550, "abcdefg"},  {560, "abcdef"}};
    for (const Row& r : rows) {
        while (t.ui.now < start + r.until) {
            t.ui.now += 10;
            t.skin.tick();
        }
        EXPECT_EQ(t.ui.text, r.text) << r.until;
    }
    t.key(SkinTextBox::kBackspace, true);
    for (int i = 0; i < 50; ++i) {
        t.ui.now += 10;
        t.skin.tick();
    }
    EXPECT_EQ(t.ui.text, "abcdef");
    EXPECT_EQ(t.ui.repeatingTextBox, nullptr);
}

TEST(TextBox, ARepeatStopsWhenTheBoxLosesTheFocus) {
    BoxRig t;
    t.ui.text = "abcdefghij";
    t.draw();
    t.key(SkinTextBox::kBackspace);
    t.focus(t.object(2));  // the key-up would go to the other box
    for (int i = 0; i < 100; ++i) {
        t.ui.now += 10;
        t.skin.tick();
    }
    EXPECT_EQ(t.ui.text, "abcdefghi");
}

TEST(TextBox, CardNumberIsMaskedSevenSecondsAfterTheLastKey) {
    struct Row {
        const char* typed;
        const char* masked;
    } rows[] = {
        {"1234567812345678", "****-****-****-5678"},      // digits only, 16 bytes
        {"1234-5678-1234-5678", "****-****-****-5678"},   // with separators, 19 bytes
        {"4111 1111 1111 1111", "****-****-****-1111"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        BoxRig t("CreditCardNumber", "card", 250);
        t.draw();  // takes the focus with an empty text
        for (const char* c = r.typed; *c; ++c) {
            t.ui.now += 100;
            t.type(std::string(1, *c));
        }
        EXPECT_EQ(t.draw(), r.typed);  // shown while typing
        t.ui.now += 6900;
        EXPECT_EQ(t.draw(), r.typed);
        t.ui.now += 200;
        EXPECT_EQ(t.draw(), r.masked);
    }
    // A number the box already held when it took the focus stays hidden as more is typed.
    BoxRig t("creditcardnumber", "card", 250);
    t.ui.text = "1234567812345678";
    t.draw();
    t.type("9");
    EXPECT_EQ(t.draw(), "****-****-****-89");  // its first 15 bytes
}

TEST(TextBox, PlaceholderOnlyWhenEmptyAndUnfocused) {
    BoxRig t("", "searchfield");
    t.ui.text = "";
    EXPECT_NE(t.draw(), "search...");  // focused: the caret, no placeholder
    t.focus(t.object(2));
    EXPECT_EQ(t.draw(), "search...");
    EXPECT_EQ(t.ui.shownColour, 0x7F7F7Fu);  // greyed: white and black half and half
    t.ui.text = "abc";
    EXPECT_EQ(t.draw(), "abc");
    BoxRig plain("", "Search");  // the word must be written in lower case
    plain.focus(plain.object(2));
    plain.ui.text = "";
    EXPECT_EQ(plain.draw(), "");
}

TEST(TextBox, TabMovesTheFocusToTheNextTextBoxAndShiftTabBack) {
    BoxRig t;
    t.press(SkinTextBox::kTab);
    EXPECT_EQ(t.window->focusObject[0], t.object(2));  // over the button
    SkinTextBox& second = t.box(2);
    second.handleKey(SkinTextBox::kShift, "", false);
    second.handleKey(SkinTextBox::kTab, "", false);
    EXPECT_EQ(t.window->focusObject[0], t.object(0));
    EXPECT_FALSE(second.shiftHeld);
    t.focus(t.object(3));
    t.box(3).handleKey(SkinTextBox::kTab, "", false);
    EXPECT_EQ(t.window->focusObject[0], t.object(3));  // nothing follows the last one
}

TEST(TextBox, EscapeDropsTheFocus) {
    BoxRig t;
    t.key(27);
    EXPECT_EQ(t.window->focusObject[0], nullptr);
}

TEST(TextBox, ALongTextShowsItsTailUpToTheCaretAndTheOverflowBar) {
    BoxRig t;
    t.ui.text = "a long title that cannot fit into a hundred pixels";
    t.draw();
    t.press(SkinTextBox::kEnd);
    SkinTextBox& b = t.box();
    ASSERT_GT(b.firstShown, 0);
    SkinFont* font = t.skin.getFont("tb");
    auto width = [&](int from) {
        int w = 0, h = 0;
        t.ui.primitives.measureText(t.ui.text.substr(size_t(from)), &w, &h, font);
        return w;
    };
    EXPECT_LE(width(b.firstShown), 100);
    EXPECT_GT(width(b.firstShown - 1), 100);
    t.rig.device->clear(kBackground);
    EXPECT_EQ(t.draw(), t.ui.text.substr(size_t(b.firstShown)));
    // The bar along the bottom edge, at the right end (the tail is shown).
    const uint32_t bar = 0xFF000000u | blendColors(0xFFFFFF, 0xF05F37, 0.7f);
    const uint32_t barArgb = (bar & 0xFF00FF00u) | (bar >> 16 & 0xFF) | (bar & 0xFF) << 16;
    EXPECT_EQ(t.rig.at(100, 29), barArgb);
    EXPECT_NE(t.rig.at(12, 29), barArgb);
}

TEST(TextBox, FocusedBoxAsksForRedrawsToBlinkItsCaret) {
    BoxRig t;
    t.draw();
    EXPECT_FALSE(t.box().dirty);
    t.ui.now += 150;
    EXPECT_TRUE(t.box().needsRedraw());
    t.draw();
    EXPECT_FALSE(t.box().needsRedraw());  // within 100 ms of the last
    t.focus(t.object(2));
    t.ui.now += 1000;
    EXPECT_FALSE(t.box().needsRedraw());
}

}  // namespace
