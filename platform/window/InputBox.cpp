#include "platform/window/InputBox.h"

#include <SDL.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/Font.h"

namespace win {

namespace {

std::mutex gResponderLock;
InputBoxResponder gResponder;

// The dialog's layout in pixels (its dialog units at the usual 8-point font: 1.5 pixels a
// unit across, 1.625 down). The box ends 15 pixels below the edit field.
struct Layout {
    SDL_Rect prompt{9, 6, 235, 54};
    SDL_Rect edit{9, 60, 324, 23};
    SDL_Rect ok{256, 6, 76, 23};
    SDL_Rect cancel{256, 34, 76, 23};
    int width = 346;
    int height = 98;
};

bool inside(const SDL_Rect& r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

void fill(SDL_Surface* s, const SDL_Rect& r, uint32_t rgb) {
    SDL_FillRect(s, &r, SDL_MapRGB(s->format, (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255));
}

void frame(SDL_Surface* s, const SDL_Rect& r, uint32_t rgb) {
    fill(s, {r.x, r.y, r.w, 1}, rgb);
    fill(s, {r.x, r.y + r.h - 1, r.w, 1}, rgb);
    fill(s, {r.x, r.y, 1, r.h}, rgb);
    fill(s, {r.x + r.w - 1, r.y, 1, r.h}, rgb);
}

class Box {
public:
    Box(const std::string& caption, const std::string& prompt, std::string& text)
        : prompt_(prompt), text_(text) {
        // The window stays hidden until it can take keys. Its first surface may be made
        // through an accelerated renderer, and SDL then replaces the X window with one
        // that can hold a GL context: keys typed at a window already shown went to the
        // first one and were lost with it (loading the GL driver can take seconds).
        window_ = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   layout_.width, layout_.height,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_ALWAYS_ON_TOP |
                                       SDL_WINDOW_SKIP_TASKBAR);
        std::string error;
        font_ = gfx::Font::create("sans-serif", 13, false, false, &error);
        if (window_) SDL_GetWindowSurface(window_);
    }
    ~Box() {
        if (window_) SDL_DestroyWindow(window_);
    }
    bool ok() const { return window_ != nullptr; }

    int run() {
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
        SDL_StartTextInput();
        const uint32_t id = SDL_GetWindowID(window_);
        // Keyboard events name the window that has the keyboard focus; without a window
        // manager that may be none (0), and the box is then the one being typed at.
        auto ours = [id](uint32_t window) { return window == id || window == 0; };
        std::vector<SDL_Event> others;  // events of other windows, handed back at the end
        int result = 0;
        draw();
        while (result == 0) {
            SDL_Event e;
            if (!SDL_WaitEventTimeout(&e, 100)) continue;
            if (e.type == SDL_QUIT) {
                others.push_back(e);
                result = 2;
            } else if (e.type == SDL_WINDOWEVENT && e.window.windowID == id) {
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) result = 2;
                draw();
            } else if (e.type == SDL_TEXTINPUT && ours(e.text.windowID)) {
                text_ += e.text.text;
                draw();
            } else if (e.type == SDL_KEYDOWN && ours(e.key.windowID)) {
                result = key(e.key.keysym);
                draw();
            } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.windowID == id &&
                       e.button.button == SDL_BUTTON_LEFT) {
                if (inside(layout_.ok, e.button.x, e.button.y)) result = 1;
                if (inside(layout_.cancel, e.button.x, e.button.y)) result = 2;
            } else if (e.type != SDL_TEXTEDITING && e.type != SDL_KEYUP &&
                       e.type != SDL_MOUSEMOTION && e.type != SDL_MOUSEBUTTONUP) {
                others.push_back(e);
            }
        }
        SDL_StopTextInput();
        for (SDL_Event& e : others) SDL_PushEvent(&e);
        return result;
    }

private:
    int key(const SDL_Keysym& k) {
        switch (k.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                return 1;
            case SDLK_ESCAPE:
                return 2;
            case SDLK_BACKSPACE:
                // One whole character, however many bytes it has.
                while (!text_.empty()) {
                    const unsigned char last = static_cast<unsigned char>(text_.back());
                    text_.pop_back();
                    if ((last & 0xC0) != 0x80) break;
                }
                return 0;
            case SDLK_v:
                if (k.mod & KMOD_CTRL) {
                    if (char* clip = SDL_GetClipboardText()) {
                        text_ += clip;
                        SDL_free(clip);
                    }
                }
                return 0;
            default:
                return 0;
        }
    }

    void draw() {
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (!s) return;
        SDL_LockSurface(s);
        fill(s, {0, 0, s->w, s->h}, 0xF0F0F0);
        fill(s, layout_.edit, 0xFFFFFF);
        frame(s, layout_.edit, 0x7A7A7A);
        frame(s, layout_.ok, 0x0078D7);
        frame(s, layout_.cancel, 0xADADAD);
        if (font_ && s->format->BytesPerPixel == 4) {
            auto* pixels = static_cast<uint32_t*>(s->pixels);
            const int pitch = s->pitch / 4;
            auto text = [&](const std::string& t, const SDL_Rect& r, gfx::TextAlign align) {
                font_->drawToPixels(pixels, s->w, s->h, pitch, t,
                                    gfx::Rect{r.x + 3, r.y, r.x + r.w - 3, r.y + r.h}, 0x000000,
                                    align, false);
            };
            text(prompt_, {layout_.prompt.x, layout_.prompt.y, layout_.prompt.w, 20},
                 gfx::TextAlign::Left);
            // The end of a long text stays in view, as in a scrolling edit field.
            int width = 0, height = 0;
            size_t from = 0;
            std::string shown = text_ + "|";
            font_->measure(shown, &width, &height);
            while (width > layout_.edit.w - 6 && from < shown.size()) {
                ++from;
                while (from < shown.size() &&
                       (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80)
                    ++from;
                font_->measure(shown.substr(from), &width, &height);
            }
            text(shown.substr(from), layout_.edit, gfx::TextAlign::Left);
            text("Ok", layout_.ok, gfx::TextAlign::Centre);
            text("Cancel", layout_.cancel, gfx::TextAlign::Centre);
        }
        SDL_UnlockSurface(s);
        SDL_UpdateWindowSurface(window_);
    }

    Layout layout_;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<gfx::Font> font_;
    std::string prompt_;
    std::string& text_;
};

}  // namespace

void setInputBoxResponder(InputBoxResponder responder) {
    std::lock_guard<std::mutex> hold(gResponderLock);
    gResponder = std::move(responder);
}

std::string fitInputBoxText(const std::string& text) {
    const size_t limit = kInputBoxBufferSize - 1;
    if (text.size() <= limit) return text;
    size_t end = limit;
    // Back off to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

int showInputBox(const char* caption, const char* prompt, char* text) {
    if (!text) return 0;
    std::string edit(text, strnlen(text, kInputBoxBufferSize - 1));
    const std::string captionText = caption ? caption : "";
    const std::string promptText = prompt ? prompt : "";

    InputBoxResponder responder;
    {
        std::lock_guard<std::mutex> hold(gResponderLock);
        responder = gResponder;
    }
    int result = 2;
    if (responder) {
        result = responder(captionText, promptText, edit);
    } else {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 2;  // no display: nobody to ask
        {
            Box box(captionText, promptText, edit);
            result = box.ok() ? box.run() : 2;
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    const std::string kept = fitInputBoxText(edit);
    std::memcpy(text, kept.c_str(), kept.size() + 1);
    return result;
}

}  // namespace win
