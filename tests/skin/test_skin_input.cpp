// Window input: presses, releases, moves, double clicks, keys, drops with the automatic
// dropbox, wheel and tooltips, through a recording interface.
#include <gtest/gtest.h>

#include "SkinTestSupport.h"

namespace {

using skintest::SkinFixture;

// Sends presses, moves, keys, wheel steps and drops to skin windows and compares the calls that
// reach the interface with exact lists, so a missing, extra or reordered call fails.
// InputInterface appends one record per call, and InputFixture builds the windows around it.
// Events build on each other: a press sets the captured object, the focus and the active window,
// which later moves, releases and keys depend on. Tests therefore clear the recorded calls between
// steps, but not the window state.
struct Call {
    std::string what;  // "down", "up", "move", "wheel", "key", "drop"
    std::string object;
    int buttons = 0;
    int32_t action = 0;
    float x = 0, y = 0;
    bool operator==(const Call&) const = default;
};

// Lets a failed comparison print readable calls, for example "down lower b1 a1 (40,40)".
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.what << " " << c.object << " b" << c.buttons << " a" << c.action << " (" << c.x
              << "," << c.y << ")";
}

class InputInterface : public skintest::FakeSkinInterface {
public:
    // Keeps two cases apart: "-" means the call came with no object, "?" that the object has no
    // name, as with the automatic dropbox.
    static std::string nameOf(const SkinObject* o) {
        return o ? (o->name.empty() ? "?" : o->name) : "-";
    }
    void objectAction(SkinObject* o, float x, float y, int32_t action, int buttons, int,
                      SkinWindow*, int, bool release) override {
        calls.push_back({release ? "up" : "down", nameOf(o), buttons, action, x, y});
    }
    void mouseMove(SkinObject* o, float x, float y, float, float, int32_t action, int buttons, int,
                   SkinWindow*, int) override {
        calls.push_back({"move", nameOf(o), buttons, action, x, y});
    }
    // The step count, which may be negative, is stored in the buttons field.
    void mouseWheel(SkinObject* o, float x, float y, int, int steps, int) override {
        calls.push_back({"wheel", nameOf(o), steps, 0, x, y});
    }
    // The key code is stored in the buttons field, and a release is recorded as "keyup".
    bool keyEvent(SkinObject* o, int key, const std::string&, bool released, int) override {
        calls.push_back({released ? "keyup" : "keydown", nameOf(o), key, 0, 0, 0});
        return false;
    }
    // The number of dropped items goes into buttons and the object's value into action, so a drop
    // on the dropbox shows 60 there.
    void dropFiles(SkinObject* o, int, const std::vector<std::string>& items, float x,
                   float y) override {
        calls.push_back({"drop", nameOf(o), static_cast<int>(items.size()), o->value, x, y});
    }
    std::vector<Call> calls;
};

// The interface is declared before the skin that holds its address, so it is built first and
// destroyed last.
struct InputFixture {
    skintest::TempDir root{"cvn-input"};
    InputInterface ui;
    Skin skin{&ui};

    SkinWindow& add(const std::string& name, const std::string& objects) {
        // Windows are held by unique_ptr, so the returned reference stays valid when a later add
        // makes the vector grow.
        skin.windows.push_back(std::make_unique<SkinWindow>(
            &skin, "<window><name>" + name + "</name><width>200</width><height>100</height>" +
                       objects + "</window>"));
        // The layout uses the window's declared size, so the positions in the text are the pixel
        // positions the tests aim at.
        skin.windows.back()->layout(200, 100);
        return *skin.windows.back();
    }
    // The left, right and double-click actions all differ, so the recorded action tells which one
    // was chosen.
    static std::string button(const char* name, int x, int y, int w, int h,
                              const char* extra = "") {
        return std::string("<object><type>button</type><name>") + name +
               "</name><left-action>default</left-action><right-action>reset</right-action>"
               "<doubleclick-action>play</doubleclick-action>" +
               extra + "<position><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) +
               "</y><width>" + std::to_string(w) + "</width><height>" + std::to_string(h) +
               "</height></position></object>";
    }
    int count(const std::string& what) const {
        int n = 0;
        for (const Call& c : ui.calls) n += c.what == what;
        return n;
    }
};

TEST(SkinInput, OverlappingButtonsBothPressedUpperCapturedBothReleased) {
    InputFixture f;
    // The buttons span 10 to 60 and 30 to 80 on both axes, so (40, 40) lies in both.
    SkinWindow& w =
        f.add("main", f.button("lower", 10, 10, 50, 50) + f.button("upper", 30, 30, 50, 50));
    w.mouseDown(0, 40, 40, 1, 0);
    EXPECT_EQ(f.ui.calls, (std::vector<Call>{{"down", "lower", 1, 1, 40, 40},
                                             {"down", "upper", 1, 1, 40, 40}}));
    const SkinWindowInstance& inst = *w.instances[0];
    // Both objects get the press, but the last one hit, here index 1, takes the capture and the
    // focus.
    EXPECT_EQ(inst.captured, w.findObject("upper"));
    EXPECT_EQ(w.focusObject[0], w.findObject("upper"));
    EXPECT_EQ(inst.pressedObjectIndex, 1);
    EXPECT_EQ(f.skin.activeWindow, &w);
    f.ui.calls.clear();
    w.mouseUp(0, 40, 40, 1, 0);
    EXPECT_EQ(f.ui.calls,
              (std::vector<Call>{{"up", "lower", 1, 1, 40, 40}, {"up", "upper", 1, 1, 40, 40}}));
    EXPECT_EQ(inst.captured, nullptr);
    EXPECT_EQ(inst.mouseDown, 0);
    EXPECT_EQ(w.findObject("lower")->states[0]->pressed, 0);
}

TEST(SkinInput, PressMoveOffReleaseReachesThePressedObject) {
    InputFixture f;
    SkinWindow& w = f.add("main", f.button("b", 10, 10, 20, 20));
    w.mouseDown(0, 15, 15, 1, 0);
    f.ui.calls.clear();
    w.mouseMove(0, 150, 80, 1, 0);
    // Captured: one move with its action and buttons, after the loop.
    EXPECT_EQ(f.ui.calls, (std::vector<Call>{{"move", "b", 1, 1, 150, 80}}));
    EXPECT_EQ(w.instances[0]->lastX, 150);
    f.ui.calls.clear();
    // The point is far outside the button, which spans 10 to 30. The release reaches it because
    // the press captured it.
    w.mouseUp(0, 150, 80, 1, 0);
    EXPECT_EQ(f.ui.calls, (std::vector<Call>{{"up", "b", 1, 1, 150, 80}}));
    EXPECT_EQ(w.findObject("b")->states[0]->hover, 0);
}

TEST(SkinInput, DoubleClickSendsLeftThenDoubleClickAction) {
    InputFixture f;
    SkinWindow& w = f.add("main", f.button("b", 10, 10, 20, 20));
    // The top-level window turns a double click into these two presses.
    w.mouseDown(0, 15, 15, 1, 0);
    // Button value 4 selects the double-click action, recorded as 3, where the plain left press
    // recorded 1.
    w.mouseDown(0, 15, 15, 4, 0);
    EXPECT_EQ(f.ui.calls,
              (std::vector<Call>{{"down", "b", 1, 1, 15, 15}, {"down", "b", 4, 3, 15, 15}}));
}

TEST(SkinInput, PositionsAreDividedByTheDisplayZoomAndEdgesDoNotHit) {
    InputFixture f;
    SkinWindow& w = f.add("main", f.button("b", 10, 10, 20, 20));
    w.displayZoom = 2;
    w.mouseDown(0, 20, 20, 1, 0);  // (10, 10): the edge
    EXPECT_TRUE(f.ui.calls.empty());
    // 42 / 2 = 21 lies inside the button's 10 to 30, and the recorded position is the divided one.
    w.mouseWheel(42, 42, 0, -1, 0);
    EXPECT_EQ(f.ui.calls, (std::vector<Call>{{"wheel", "b", -1, 0, 21, 21}}));
}

TEST(SkinInput, ShiftWithoutFocusAndKeysToTheActiveWindow) {
    InputFixture f;
    SkinWindow& a = f.add("a", f.button("ba", 10, 10, 20, 20));
    SkinWindow& b = f.add("b", f.button("bb", 10, 10, 20, 20));
    // Nothing has been pressed yet, so no object has the focus. The key is still reported, with no
    // object, and code 16 switches the skin's shift state.
    a.keyEvent(16, false, 0, "");
    EXPECT_TRUE(f.skin.shiftDown);
    a.keyEvent(16, true, 0, "");
    EXPECT_FALSE(f.skin.shiftDown);
    EXPECT_EQ(f.ui.calls,
              (std::vector<Call>{{"keydown", "-", 16, 0, 0, 0}, {"keyup", "-", 16, 0, 0, 0}}));

    // Typing into b, then pressing in a: b's focused object is redrawn and a takes the keys.
    b.mouseDown(0, 15, 15, 1, 0);
    b.mouseUp(0, 15, 15, 1, 0);
    // Cleared so that the dirty mark checked below can come only from the press in the other
    // window.
    b.findObject("bb")->clearDirty(0);
    a.mouseDown(0, 15, 15, 1, 0);
    EXPECT_EQ(b.findObject("bb")->states[0]->dirty, 1);
    EXPECT_EQ(b.focusObject[0], nullptr);
    // A press on an object in another window moves the focus object here instead of forgetting it.
    // A press on no object clears both, as the next test shows.
    EXPECT_EQ(b.previousFocusObject[0], b.findObject("bb"));
    f.ui.calls.clear();
    // The key is sent to b but arrives at ba, the focused object of the active window.
    b.keyEvent(65, false, 0, "");
    EXPECT_EQ(f.ui.calls, (std::vector<Call>{{"keydown", "ba", 65, 0, 0, 0}}));
}

// A press where no object lies ends typing in a field, in its own window or another,
// for good: the keys go to no object, and the field does not get them back when its
// window is focused again.
TEST(SkinInput, APressOnNoObjectTakesTheKeysFromTheField) {
    // The field spans x 10 to 90 and y 10 to 30. The press at (15, 15) hits it, while (150, 80)
    // misses the objects of both windows.
    const std::string field =
        "<object><type>textbox</type><name>field</name><position><x>10</x><y>10</y><width>80"
        "</width><height>20</height></position></object>";
    for (const bool sameWindow : {true, false}) {
        SCOPED_TRACE(sameWindow ? "the field's window" : "another window");
        InputFixture f;
        SkinWindow& a = f.add("a", field);
        SkinWindow& b = f.add("b", f.button("bb", 10, 10, 20, 20));
        SkinObject* box = a.findObject("field");
        a.mouseDown(0, 15, 15, 1, 0);
        a.mouseUp(0, 15, 15, 1, 0);
        // The rest proves nothing unless the field really held the focus first.
        ASSERT_EQ(a.focusObject[0], box);
        box->clearDirty(0);

        SkinWindow& pressed = sameWindow ? a : b;
        pressed.mouseDown(0, 150, 80, 1, 0);
        pressed.mouseUp(0, 150, 80, 1, 0);
        EXPECT_EQ(a.focusObject[0], nullptr);
        EXPECT_EQ(a.previousFocusObject[0], nullptr);
        EXPECT_EQ(f.skin.activeWindow, &pressed);
        EXPECT_EQ(box->states[0]->dirty, 1) << "the field is drawn again without its caret";
        f.ui.calls.clear();
        // The key goes to the field's own window in both runs and must still reach no object.
        a.keyEvent(81, false, 0, "");
        EXPECT_EQ(f.ui.calls, (std::vector<Call>{{"keydown", "-", 81, 0, 0, 0}}));
    }
}

TEST(SkinInput, DropsMakeOneDropboxOnPlayerAndNothingOnMain) {
    InputFixture f;
    SkinWindow& player = f.add("player", f.button("b", 10, 10, 20, 20));
    SkinWindow& main = f.add("main", f.button("b", 10, 10, 20, 20));
    const std::vector<std::string> files = {"/a.mp3", "/b.mp3", "/c.mp3"};

    // The point (100, 50) misses the button, and a window named main gets no dropbox, so no call
    // is made and the object count stays 1.
    main.dropFiles(0, 100, 50, files);
    EXPECT_TRUE(f.ui.calls.empty());
    EXPECT_EQ(main.tabGroups[0]->tabs[0]->getObjectCount(), 1);

    player.dropFiles(0, 100, 50, files);
    SkinTab& tab = *player.tabGroups[0]->tabs[0];
    ASSERT_EQ(tab.getObjectCount(), 2);
    SkinObject* box = tab.getObject(1);
    // The new object has value 60 and reaches to (200, 100), the window's far corner.
    EXPECT_EQ(box->value, 60);
    EXPECT_EQ(box->position->x2, 200);
    EXPECT_EQ(box->position->y2, 100);
    // Adding the box must not cause a redraw in any instance.
    for (int i = 0; i < kWindowInstances; ++i) EXPECT_EQ(box->states[i]->dirty, 0);
    EXPECT_EQ(f.ui.calls, (std::vector<Call>{{"drop", "?", 3, 60, 100, 50}}));

    f.ui.calls.clear();
    // The existing box is used again, so the count stays 2. Both objects under the point get the
    // drop in tab order, the button with its value of 0.
    player.dropFiles(0, 15, 15, files);  // over the button and the box
    EXPECT_EQ(tab.getObjectCount(), 2);
    EXPECT_EQ(f.ui.calls,
              (std::vector<Call>{{"drop", "b", 3, 0, 15, 15}, {"drop", "?", 3, 60, 15, 15}}));
}

TEST(SkinInput, TooltipOfTheFirstObjectWithOne) {
    InputFixture f;
    SkinWindow& w =
        f.add("main", f.button("plain", 10, 10, 50, 50) +
                          f.button("tipped", 20, 20, 50, 50, "<tooltip>Cue point</tooltip>"));
    w.mouseMove(0, 5, 5, 0, 0);
    EXPECT_EQ(w.tooltipAt(0), "");
    // (30, 30) lies in both buttons. The first has no tooltip and is passed over for the second.
    w.mouseMove(0, 30, 30, 0, 0);
    EXPECT_EQ(w.tooltipAt(0), "Cue point");
    EXPECT_EQ(w.findObject("plain")->states[0]->hover, 1);
    // (65, 65) is outside the first button, which ends at 60, so its hover state must be cleared
    // by this move.
    w.mouseMove(0, 65, 65, 0, 0);
    EXPECT_EQ(w.findObject("plain")->states[0]->hover, 0);
}

}  // namespace
