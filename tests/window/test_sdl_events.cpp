// The SDL back end turns SDL's events into the program's messages. Runs on SDL's
// offscreen video driver, so no display is needed; the events are pushed into SDL's
// own queue and go through the same translation as real ones.
#include "platform/window/KeyCodes.h"
#include "platform/window/SdlWindowSystem.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::unique_ptr<win::SdlWindowSystem> makeSystem() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string error;
    return win::SdlWindowSystem::create(true, &error);
}

std::vector<win::Message> drain(win::WindowSystem& ws) {
    std::vector<win::Message> out;
    win::Message m;
    while (ws.peekMessage(m, true))
        if (m.kind != win::MessageKind::Create && m.kind != win::MessageKind::Paint &&
            m.kind != win::MessageKind::Size && m.kind != win::MessageKind::SetFocus &&
            m.kind != win::MessageKind::KillFocus)
            out.push_back(m);
    return out;
}

void push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

}  // namespace

TEST(SdlWindowSystem, TranslatesInputEvents) {
    auto ws = makeSystem();
    if (!ws) GTEST_SKIP() << "SDL video does not start here";
    const win::WindowId id = ws->createWindow({"t", 0, 0, 64, 48, win::WindowStyle::AppWindow});
    ASSERT_NE(id, 0u);
    drain(*ws);

    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = id;
    e.key.keysym = {SDL_SCANCODE_F5, SDLK_F5, KMOD_NONE, 0};
    e.key.repeat = 1;
    push(e);
    e.key.keysym = {SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT, 0};
    e.key.repeat = 0;
    push(e);

    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    t.text.windowID = id;
    std::snprintf(t.text.text, sizeof t.text.text, "%s", "é€");
    push(t);

    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button = {SDL_MOUSEBUTTONDOWN, 0, id, 0, SDL_BUTTON_RIGHT, SDL_PRESSED, 2, 0, 10, 20};
    push(b);

    SDL_Event d{};
    d.type = SDL_DROPBEGIN;
    d.drop.windowID = id;
    push(d);
    for (const char* f : {"/music/b.mp3", "/music/a track.mp3"}) {
        SDL_Event file{};
        file.type = SDL_DROPFILE;
        file.drop.windowID = id;
        file.drop.file = SDL_strdup(f);
        push(file);
    }
    d.type = SDL_DROPCOMPLETE;
    push(d);

    SDL_Event c{};
    c.type = SDL_WINDOWEVENT;
    c.window.windowID = id;
    c.window.event = SDL_WINDOWEVENT_CLOSE;
    push(c);

    const std::vector<win::Message> m = drain(*ws);
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[0].kind, win::MessageKind::KeyDown);
    EXPECT_EQ(m[0].key, 0x74u);  // VK_F5
    EXPECT_TRUE(m[0].repeat);
    // With Alt held a key is a system key, as Alt+F4 must reach the skin.
    EXPECT_EQ(m[1].kind, win::MessageKind::SysKeyDown);
    EXPECT_EQ(m[1].key, 0x73u);
    // One character message per character.
    EXPECT_EQ(m[2].kind, win::MessageKind::Char);
    EXPECT_EQ(m[2].text, "é");
    EXPECT_EQ(m[3].text, "€");
    // The second press of a double click is the double-click message.
    EXPECT_EQ(m[4].kind, win::MessageKind::DoubleClick);
    EXPECT_EQ(m[4].button, 2);
    EXPECT_EQ(m[4].x, 10);
    EXPECT_EQ(m[4].y, 20);
    // One drop with the files in drop order.
    EXPECT_EQ(m[5].kind, win::MessageKind::DropFiles);
    EXPECT_EQ(m[5].window, id);
    EXPECT_EQ(m[5].files, (std::vector<std::string>{"/music/b.mp3", "/music/a track.mp3"}));
    EXPECT_EQ(m[6].kind, win::MessageKind::Close);
    EXPECT_EQ(m[6].window, id);

    ws->destroyWindow(id);
}
