// Key translation and the window system's own bookkeeping (queue, timers, properties,
// monitors, message boxes), on the headless back end.
#include "platform/window/HeadlessWindowSystem.h"
#include "platform/window/KeyCodes.h"

#include <SDL.h>
#include <gtest/gtest.h>

// Keycode and scancode are passed as a pair because either may decide: the Q row follows the
// keycode although the scancode says A, while the ampersand row can get '1' from the scancode
// alone.
TEST(KeyCodes, SdlKeysBecomeVirtualKeys) {
    struct Case {
        SDL_Keycode key;
        SDL_Scancode scancode;
        uint32_t expected;
        const char* why;
    } cases[] = {
        {SDLK_a, SDL_SCANCODE_A, 'A', "letters are upper-case ASCII"},
        {SDLK_q, SDL_SCANCODE_A, 'Q', "a French layout's A position types Q: the layout wins"},
        {SDLK_7, SDL_SCANCODE_7, '7', "digits are ASCII"},
        {SDLK_AMPERSAND, SDL_SCANCODE_1, '1', "the digit row without Shift on a French layout"},
        {SDLK_F1, SDL_SCANCODE_F1, 0x70, "F1"},
        {SDLK_F13, SDL_SCANCODE_F13, 0x7C, "F13 follows F12"},
        {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 0x10, "either Shift is VK_SHIFT"},
        {SDLK_LALT, SDL_SCANCODE_LALT, 0x12, "Alt is VK_MENU"},
        {SDLK_KP_0, SDL_SCANCODE_KP_0, 0x60, "keypad digits"},
        {SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, 0xBA, "OEM keys by position"},
        {SDLK_SPACE, SDL_SCANCODE_SPACE, 0x20, "space"},
        {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0x22, "Page Down is VK_NEXT"},
        {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, 0, "no code for an unknown key"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::virtualKeyFromSdl(c.key, c.scancode), c.expected) << c.why;
    // Goes from virtual key to scancode and back with keycode 0, so the position has to be enough
    // to recover the code. 0x87 is F24, the last function key when F1 is 0x70.
    for (uint32_t vk : {uint32_t('A'), uint32_t('0'), 0x70u, 0x87u, 0x25u, 0xBAu})
        EXPECT_EQ(win::virtualKeyFromSdl(0, win::sdlScancodeFromVirtualKey(vk)), vk) << vk;
}

TEST(HeadlessWindowSystem, QueueTimersAndProperties) {
    win::HeadlessWindowSystem ws;
    const win::WindowId a = ws.createWindow({"a", 0, 0, 100, 50});
    const win::WindowId b = ws.createWindow({"b", 200, 0, 100, 50});
    win::Message m;
    // Each createWindow queues a Create message. Both are drained here, in creation order, because
    // the later checks count on an empty queue.
    ASSERT_TRUE(ws.peekMessage(m, true));
    EXPECT_EQ(m.kind, win::MessageKind::Create);
    EXPECT_EQ(m.window, a);
    ASSERT_TRUE(ws.peekMessage(m, true));
    EXPECT_EQ(m.window, b);
    EXPECT_FALSE(ws.peekMessage(m, true));

    // Peeking without removing leaves the message in place.
    win::Message posted;
    posted.kind = win::MessageKind::User;
    posted.tag = 42;
    ws.postMessage(posted);
    ASSERT_TRUE(ws.peekMessage(m, false));
    ASSERT_TRUE(ws.peekMessage(m, true));
    EXPECT_EQ(m.tag, 42u);

    // A timer fires once when due, even when several intervals were missed.
    ws.setNow(1000);
    // Set at 1000 with an interval of 100, the timer is due at 1100, so 1099 still gives nothing.
    // At 1450 four due times have passed, yet one message comes out.
    ws.setTimer(a, 5, 100);
    ws.setNow(1099);
    EXPECT_FALSE(ws.peekMessage(m, true));
    ws.setNow(1450);
    ASSERT_TRUE(ws.peekMessage(m, true));
    EXPECT_EQ(m.kind, win::MessageKind::Timer);
    EXPECT_EQ(m.timerId, 5);
    EXPECT_FALSE(ws.peekMessage(m, true));

    ws.setProperty(a, "Corvane", 1);
    EXPECT_EQ(ws.getProperty(a, "Corvane"), 1);
    // Properties belong to one window, and a name that was not set reads as 0.
    EXPECT_EQ(ws.getProperty(b, "Corvane"), 0);
    ws.destroyWindow(a);  // properties and timers go with the window
    EXPECT_EQ(ws.getProperty(a, "Corvane"), 0);
    // Timer 5 would be long overdue at 5000 if it had outlived its window. The loop drains
    // whatever else is queued.
    ws.setNow(5000);
    while (ws.peekMessage(m, true)) EXPECT_NE(m.kind, win::MessageKind::Timer);
}

TEST(HeadlessWindowSystem, MonitorsAndMessageBoxes) {
    win::HeadlessWindowSystem ws;
    // Each monitor has its full rectangle, then its work area, then the primary flag. Edges run
    // left, top, right, bottom.
    win::MonitorInfo left{{-1280, 0, 0, 1024}, {-1280, 0, 0, 1000}, false};
    win::MonitorInfo right{{0, 0, 1920, 1080}, {0, 30, 1920, 1080}, true};
    ws.setMonitors({left, right});
    win::Rect r;
    // Passing true selects the work area, hence a top of 30 and not 0.
    ASSERT_TRUE(ws.getMonitorRect(-1, true, r));  // -1: the primary monitor
    EXPECT_EQ(r.top, 30);
    ASSERT_TRUE(ws.getMonitorRect(0, false, r));
    EXPECT_EQ(r.left, -1280);
    EXPECT_FALSE(ws.getMonitorRect(2, false, r));
    EXPECT_EQ(ws.monitorFromPoint(-5, 10), 0);
    EXPECT_EQ(ws.monitorFromPoint(1919, 1079), 1);
    // Right and bottom edges are exclusive: (1919, 1079) is the last point of monitor 1, and x =
    // 1920 lies on no monitor.
    EXPECT_EQ(ws.monitorFromPoint(1920, 0), -1);

    // Unanswered boxes take their default button.
    win::MessageBoxParams yesNo{"Sure?", "Q", win::MessageBoxButtons::YesNo,
                                win::MessageBoxIcon::Question, 1};
    // defaultButton counts from 0 in button order, so 1 is No and 0 is Yes.
    EXPECT_EQ(ws.messageBox(yesNo), win::MessageBoxResult::No);
    yesNo.defaultButton = 0;
    EXPECT_EQ(ws.messageBox(yesNo), win::MessageBoxResult::Yes);
    ws.scriptAnswers({win::MessageBoxResult::No});
    EXPECT_EQ(ws.messageBox(yesNo), win::MessageBoxResult::No);
    // The one scripted answer was used up by the box before, so this one falls back to its
    // default.
    EXPECT_EQ(ws.messageBox({"x", "y"}), win::MessageBoxResult::Ok);
    EXPECT_EQ(ws.shownMessageBoxes().size(), 4u);
}
