#include "platform/window/SdlWindowSystem.h"

#include "platform/gfx/GlDevice.h"
#include "platform/window/CursorFile.h"

#include "platform/shell/Dialogs.h"

#include "platform/window/KeyCodes.h"

#include <SDL.h>

#include <cstdlib>
#include <string>

namespace win {

namespace {

SDL_Window* sdl(void* handle) {
    return static_cast<SDL_Window*>(handle);
}

int modifiersNow() {
    const SDL_Keymod mod = SDL_GetModState();
    int m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModControl;
    if (mod & KMOD_ALT) m |= kModAlt;
    return m;
}

int buttonNumber(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT:
            return 1;
        case SDL_BUTTON_RIGHT:
            return 2;
        case SDL_BUTTON_MIDDLE:
            return 3;
        default:
            return 0;
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length (at least 1).
size_t utf8Length(const char* text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return k;
    return n;
}

}  // namespace

std::unique_ptr<SdlWindowSystem> SdlWindowSystem::create(bool quietMessageBoxes,
                                                         std::string* error) {
    // Termination signals are the program's to handle (a clean shutdown), not SDL's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The software device presents through the window surface; never let SDL put a
    // renderer of its own behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
    // Before any window can load the GL driver.
    gfx::GlDevice::rasteriseOnDrawingThread();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    // With no display server to reach, SDL falls back to drawing into memory: the program
    // would run with a window no one can see or quit. Only an explicit choice gets that.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const char* current = SDL_GetCurrentVideoDriver();
    const std::string driver = current ? current : "";
    if ((!chosen || !*chosen) && (driver == "offscreen" || driver == "dummy")) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (error) {
            const char* display = std::getenv("DISPLAY");
            *error = std::string("cannot open the display \"") + (display ? display : "") + "\"";
        }
        return nullptr;
    }
    SDL_StartTextInput();
    // Windows carry OpenGL: load the driver once and keep it, so destroying the last
    // window does not unload it under the graphics device. Without OpenGL the windows
    // are made without it (the software device does not need it).
    static const bool glLoaded = SDL_GL_LoadLibrary(nullptr) == 0;
    (void)glLoaded;
    std::unique_ptr<SdlWindowSystem> made(new SdlWindowSystem(quietMessageBoxes));
    made->installX11ErrorHandler();
    return made;
}

SdlWindowSystem::SdlWindowSystem(bool quietMessageBoxes) : quietMessageBoxes_(quietMessageBoxes) {}

SdlWindowSystem::~SdlWindowSystem() {
    removeX11ErrorHandler();
    for (auto& [id, w] : windows_) SDL_DestroyWindow(sdl(w));
    for (auto& [kind, c] : cursors_) SDL_FreeCursor(c);
    if (colorCursor_) SDL_FreeCursor(colorCursor_);
    // SDL's video part stays up until the process ends: the graphics driver it loaded
    // is process-wide, and unloading it while the process goes on gains nothing.
}

std::string SdlWindowSystem::driverName() const {
    const char* d = SDL_GetCurrentVideoDriver();
    return d ? d : "";
}

WindowId SdlWindowSystem::createWindow(const WindowParams& params) {
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL;
    if (params.style != WindowStyle::Captioned) flags |= SDL_WINDOW_BORDERLESS;
    if (params.style != WindowStyle::AppWindow && params.style != WindowStyle::Captioned)
        flags |= SDL_WINDOW_SKIP_TASKBAR;
    // SDL makes these override-redirect on X11: the window manager neither frames nor
    // reparents them (a frame it destroys again would be a window gone under our feet).
    if (params.style == WindowStyle::Tooltip) flags |= SDL_WINDOW_TOOLTIP;
    if (params.style == WindowStyle::PopupMenu) flags |= SDL_WINDOW_POPUP_MENU;
    if (params.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    // Without it SDL gives the window manager a minimum size equal to its maximum.
    if (params.resizable) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* w = SDL_CreateWindow(params.title.c_str(), params.x, params.y,
                                     std::max(1, params.width), std::max(1, params.height), flags);
    if (!w) {
        // No OpenGL for this display: the window still serves the software device.
        w = SDL_CreateWindow(params.title.c_str(), params.x, params.y, std::max(1, params.width),
                             std::max(1, params.height), flags & ~SDL_WINDOW_OPENGL);
    }
    if (!w) {
        log(std::string("Cannot create a window: ") + SDL_GetError());
        return 0;
    }
    const WindowId id = SDL_GetWindowID(w);
    windows_[id] = w;
    if (isTransientStyle(params.style)) transientShown_[id] = false;
    // A tooltip shows beside the pointer, often over the next control the pointer goes to:
    // a press there is the control's, as if the tooltip were not there (the window under
    // the pointer then hides the tooltip or takes the press, which hides it).
    if (params.style == WindowStyle::Tooltip) passInputX11(id);
    if (params.owner) setOwnerX11(id, params.owner);
    Message m;
    m.kind = MessageKind::Create;
    m.window = id;
    enqueue(m);
    return id;
}

void SdlWindowSystem::destroyWindow(WindowId window) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    SDL_DestroyWindow(sdl(it->second));
    windows_.erase(it);
    transientShown_.erase(window);
    forgetWindow(window);
    Message m;
    m.kind = MessageKind::Destroy;
    m.window = window;
    enqueue(m);
}

bool SdlWindowSystem::isWindow(WindowId window) const {
    return windows_.count(window) != 0;
}

void* SdlWindowSystem::nativeHandle(WindowId window) const {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second;
}

void SdlWindowSystem::showWindow(WindowId window, ShowCommand command) {
    SDL_Window* w = sdl(nativeHandle(window));
    if (!w) return;
    auto transient = transientShown_.find(window);
    if (transient != transientShown_.end()) {
        // Shown by SDL, a tooltip would take the input focus when no window manager runs.
        const bool show = command == ShowCommand::Show || command == ShowCommand::Restore;
        if (transient->second == show) return;
        transient->second = show;
        if (mapX11(window, show)) return;
        command = show ? ShowCommand::Show : ShowCommand::Hide;  // not X11: through SDL
    }
    switch (command) {
        case ShowCommand::Show:
            SDL_ShowWindow(w);
            break;
        case ShowCommand::Hide:
            SDL_HideWindow(w);
            break;
        case ShowCommand::Minimize:
            SDL_MinimizeWindow(w);
            break;
        case ShowCommand::Restore:
            SDL_RestoreWindow(w);
            break;
    }
}

bool SdlWindowSystem::isVisible(WindowId window) const {
    SDL_Window* w = sdl(nativeHandle(window));
    auto transient = transientShown_.find(window);
    if (w && transient != transientShown_.end()) return transient->second;
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN) &&
           !(SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED);
}

void SdlWindowSystem::moveWindow(WindowId window, int x, int y, int width, int height) {
    SDL_Window* w = sdl(nativeHandle(window));
    if (!w) return;
    SDL_SetWindowPosition(w, x, y);
    int cw, ch;
    SDL_GetWindowSize(w, &cw, &ch);
    if (cw != width || ch != height) SDL_SetWindowSize(w, std::max(1, width), std::max(1, height));
}

bool SdlWindowSystem::getWindowRect(WindowId window, Rect& rect) const {
    SDL_Window* w = sdl(nativeHandle(window));
    if (!w) return false;
    int x, y, cw, ch;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &cw, &ch);
    rect = {x, y, x + cw, y + ch};
    return true;
}

void SdlWindowSystem::raiseWindow(WindowId window, bool activate) {
    SDL_Window* w = sdl(nativeHandle(window));
    if (!w) return;
    if (activate && !transientShown_.count(window)) {
        SDL_RaiseWindow(w);
        return;
    }
    // Raising without activation: on X11 the stacking order alone changes. Raising and
    // then handing the focus back would send focus events through every window.
    if (!raiseX11(window)) SDL_RaiseWindow(w);
}

void SdlWindowSystem::setTitle(WindowId window, const std::string& title) {
    if (SDL_Window* w = sdl(nativeHandle(window))) SDL_SetWindowTitle(w, title.c_str());
}

void SdlWindowSystem::setFocus(WindowId window) {
    if (transientShown_.count(window)) return;
    if (SDL_Window* w = sdl(nativeHandle(window))) SDL_SetWindowInputFocus(w);
}

WindowId SdlWindowSystem::focusedWindow() const {
    SDL_Window* w = SDL_GetKeyboardFocus();
    return w ? SDL_GetWindowID(w) : 0;
}

WindowId SdlWindowSystem::windowFromPoint(int x, int y) const {
    // The topmost window there by the X11 stacking order (a list row dragged onto a window
    // over the main one lands there). SDL does not tell the order elsewhere: the focused
    // window wins, else the last made.
    WindowId found = 0, topmost = 0;
    int topPlace = -1;
    const WindowId focus = focusedWindow();
    bool focusThere = false;
    for (const auto& [id, w] : windows_) {
        Rect r;
        if (!isVisible(id) || !getWindowRect(id, r) || !r.contains(x, y)) continue;
        if (const int place = stackingX11(id); place > topPlace) {
            topPlace = place;
            topmost = id;
        }
        focusThere = focusThere || id == focus;
        found = id;
    }
    if (topmost) return topmost;
    return focusThere ? focus : found;
}

void SdlWindowSystem::setCapture(WindowId) {
    SDL_CaptureMouse(SDL_TRUE);
}
void SdlWindowSystem::releaseCapture() {
    SDL_CaptureMouse(SDL_FALSE);
}

void SdlWindowSystem::setCursor(SystemCursor cursor) {
    auto it = cursors_.find(cursor);
    if (it == cursors_.end()) {
        SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
        switch (cursor) {
            case SystemCursor::Arrow:
                id = SDL_SYSTEM_CURSOR_ARROW;
                break;
            case SystemCursor::Hand:
                id = SDL_SYSTEM_CURSOR_HAND;
                break;
            case SystemCursor::IBeam:
                id = SDL_SYSTEM_CURSOR_IBEAM;
                break;
            case SystemCursor::Wait:
                id = SDL_SYSTEM_CURSOR_WAIT;
                break;
            case SystemCursor::SizeWE:
                id = SDL_SYSTEM_CURSOR_SIZEWE;
                break;
            case SystemCursor::SizeNS:
                id = SDL_SYSTEM_CURSOR_SIZENS;
                break;
            case SystemCursor::SizeAll:
                id = SDL_SYSTEM_CURSOR_SIZEALL;
                break;
            case SystemCursor::No:
                id = SDL_SYSTEM_CURSOR_NO;
                break;
        }
        it = cursors_.emplace(cursor, SDL_CreateSystemCursor(id)).first;
    }
    if (it->second) SDL_SetCursor(it->second);
}

bool SdlWindowSystem::setColorCursor(const uint32_t* pixels, int width, int height, int hotX,
                                     int hotY) {
    if (!pixels || width <= 0 || height <= 0) return false;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(pixels), width, height, 32, width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return false;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
    SDL_FreeSurface(surface);
    if (!cursor) {
        log(std::string("A colour cursor could not be made: ") + SDL_GetError());
        return false;
    }
    SDL_SetCursor(cursor);
    if (colorCursor_) SDL_FreeCursor(colorCursor_);
    colorCursor_ = cursor;
    return true;
}

bool SdlWindowSystem::setIconFromFile(WindowId window, const std::string& path) {
    SDL_Window* w = sdl(nativeHandle(window));
    CursorImage image;
    if (!w || !readCursorFile(path, image)) {
        log("No window icon from " + path);
        return false;
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), image.width, image.height, 32,
                                           image.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return false;
    SDL_SetWindowIcon(w, surface);  // SDL copies the pixels
    SDL_FreeSurface(surface);
    return true;
}

void SdlWindowSystem::getCursorPosition(int& x, int& y) const {
    SDL_GetGlobalMouseState(&x, &y);
}

bool SdlWindowSystem::isKeyDown(uint32_t virtualKey) const {
    const int32_t sc = sdlScancodeFromVirtualKey(virtualKey);
    if (sc <= 0) return false;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (virtualKey == vk::Shift) return state[SDL_SCANCODE_LSHIFT] || state[SDL_SCANCODE_RSHIFT];
    if (virtualKey == vk::Control) return state[SDL_SCANCODE_LCTRL] || state[SDL_SCANCODE_RCTRL];
    if (virtualKey == vk::Menu) return state[SDL_SCANCODE_LALT] || state[SDL_SCANCODE_RALT];
    return sc < count && state[sc];
}

std::vector<MonitorInfo> SdlWindowSystem::getMonitors() const {
    std::vector<MonitorInfo> list;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect full, usable;
        if (SDL_GetDisplayBounds(i, &full) != 0) continue;
        if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = full;
        MonitorInfo m;
        m.full = {full.x, full.y, full.x + full.w, full.y + full.h};
        m.work = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
        m.primary = i == 0;
        list.push_back(m);
    }
    return list;
}

float SdlWindowSystem::getDpi() const {
    // The desktop's scale setting comes first: it is the resolution the user chose to read
    // at. SDL knows only the monitor's physical one, which stands in when the desktop sets none.
    if (const float desktop = desktopDpiX11(); desktop > 0) return desktop;
    float h = 0;
    if (SDL_GetDisplayDPI(0, nullptr, &h, nullptr) != 0 || h <= 0) return 96;
    return h;
}

std::string SdlWindowSystem::getClipboardText() const {
    char* t = SDL_GetClipboardText();
    std::string s = t ? t : "";
    SDL_free(t);
    return s;
}

bool SdlWindowSystem::setClipboardText(const std::string& text) {
    return SDL_SetClipboardText(text.c_str()) == 0;
}

MessageBoxResult SdlWindowSystem::messageBox(const MessageBoxParams& params) {
    log("Message box \"" + params.caption + "\": " + params.text);
    // A scripted run answers from its answer file, in turn with the dialogs.
    if (auto scripted = shell::nextScriptedAnswer()) {
        if (params.buttons == MessageBoxButtons::Ok) return MessageBoxResult::Ok;
        return scripted->button == shell::DialogButton::Yes ? MessageBoxResult::Yes
                                                            : MessageBoxResult::No;
    }
    if (quietMessageBoxes_) return defaultAnswer(params);
    SDL_MessageBoxButtonData buttons[2];
    int count = 1;
    if (params.buttons == MessageBoxButtons::YesNo) {
        buttons[0] = {
            params.defaultButton == 0 ? Uint32(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT) : 0u,
            static_cast<int>(MessageBoxResult::Yes), "Yes"};
        buttons[1] = {
            params.defaultButton == 1 ? Uint32(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT) : 0u,
            static_cast<int>(MessageBoxResult::No), "No"};
        buttons[1].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        count = 2;
    } else {
        buttons[0] = {
            SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
            static_cast<int>(MessageBoxResult::Ok), "OK"};
    }
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if (params.icon == MessageBoxIcon::Error) flags = SDL_MESSAGEBOX_ERROR;
    if (params.icon == MessageBoxIcon::Warning) flags = SDL_MESSAGEBOX_WARNING;
    const SDL_MessageBoxData data = {
        flags, nullptr, params.caption.c_str(), params.text.c_str(), count, buttons, nullptr};
    int hit = -1;
    if (SDL_ShowMessageBox(&data, &hit) != 0 || hit < 0) {
        log(std::string("The message box could not be shown (") + SDL_GetError() +
            "); taking its default answer");
        return defaultAnswer(params);
    }
    return static_cast<MessageBoxResult>(hit);
}

double SdlWindowSystem::nowMs() const {
    return static_cast<double>(SDL_GetTicks64());
}

void SdlWindowSystem::gatherNativeEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) translate(&e);
}

void SdlWindowSystem::translate(const void* event) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    Message m;
    switch (e.type) {
        case SDL_QUIT:
            m.kind = MessageKind::Quit;
            break;
        case SDL_WINDOWEVENT:
            m.window = e.window.windowID;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    m.kind = MessageKind::Close;
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    m.kind = MessageKind::Size;
                    m.width = e.window.data1;
                    m.height = e.window.data2;
                    break;
                case SDL_WINDOWEVENT_MOVED:
                    m.kind = MessageKind::Move;
                    m.x = e.window.data1;
                    m.y = e.window.data2;
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    m.kind = MessageKind::Paint;
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    m.kind = MessageKind::SetFocus;
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST: {
                    m.kind = MessageKind::KillFocus;
                    SDL_Window* f = SDL_GetKeyboardFocus();
                    m.otherWindow = f ? SDL_GetWindowID(f) : 0;
                    // X11 reports the focus leaving before it names where it went: a
                    // gain already waiting in the queue names the window that gets it.
                    if (!m.otherWindow) {
                        SDL_Event waiting[32];
                        const int n = SDL_PeepEvents(waiting, 32, SDL_PEEKEVENT, SDL_WINDOWEVENT,
                                                     SDL_WINDOWEVENT);
                        for (int i = 0; i < n; ++i)
                            if (waiting[i].window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                                m.otherWindow = waiting[i].window.windowID;
                                break;
                            }
                    }
                    break;
                }
                case SDL_WINDOWEVENT_RESTORED:
                    // SDL reads our own unmapping of a tooltip or popup as a minimise, and
                    // its mapping as a restore: that is no one asking to open it.
                    if (transientShown_.count(m.window)) return;
                    m.kind = MessageKind::QueryOpen;
                    break;
                default:
                    return;
            }
            break;
        case SDL_MOUSEMOTION:
            m.kind = MessageKind::MouseMove;
            m.window = e.motion.windowID;
            m.x = e.motion.x;
            m.y = e.motion.y;
            if (e.motion.state & SDL_BUTTON_LMASK) m.buttons |= kButtonLeftBit;
            if (e.motion.state & SDL_BUTTON_RMASK) m.buttons |= kButtonRightBit;
            if (e.motion.state & SDL_BUTTON_MMASK) m.buttons |= kButtonMiddleBit;
            m.modifiers = modifiersNow();
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            m.button = buttonNumber(e.button.button);
            if (!m.button) return;
            m.window = e.button.windowID;
            m.x = e.button.x;
            m.y = e.button.y;
            m.modifiers = modifiersNow();
            if (e.type == SDL_MOUSEBUTTONUP) m.kind = MessageKind::ButtonUp;
            // The second press of a double click arrives as the double-click message,
            // as on the native system (down, up, double click, up).
            else
                m.kind = e.button.clicks == 2 ? MessageKind::DoubleClick : MessageKind::ButtonDown;
            break;
        case SDL_MOUSEWHEEL:
            m.kind = MessageKind::MouseWheel;
            m.window = e.wheel.windowID;
            m.wheelY = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            SDL_GetGlobalMouseState(&m.x, &m.y);
            m.modifiers = modifiersNow();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            m.key = virtualKeyFromSdl(e.key.keysym.sym, e.key.keysym.scancode);
            if (!m.key) return;
            m.window = e.key.windowID;
            m.repeat = e.key.repeat != 0;
            const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 || m.key == vk::Menu;
            const bool down = e.type == SDL_KEYDOWN;
            if (alt || m.key == vk::F10)
                m.kind = down ? MessageKind::SysKeyDown : MessageKind::SysKeyUp;
            else
                m.kind = down ? MessageKind::KeyDown : MessageKind::KeyUp;
            break;
        }
        case SDL_TEXTINPUT: {
            // One message per character, like the native character messages.
            const char* t = e.text.text;
            for (size_t i = 0; t[i];) {
                const size_t n = utf8Length(t, i);
                Message c;
                c.kind = MessageKind::Char;
                c.window = e.text.windowID;
                c.text.assign(t + i, n);
                enqueue(c);
                i += n;
            }
            return;
        }
        case SDL_DROPBEGIN:
            pendingDrops_.clear();
            dropWindow_ = e.drop.windowID;
            return;
        case SDL_DROPFILE:
            if (e.drop.file) {
                pendingDrops_.push_back(e.drop.file);
                SDL_free(e.drop.file);
            }
            if (!dropWindow_) dropWindow_ = e.drop.windowID;
            return;
        case SDL_DROPCOMPLETE: {
            if (pendingDrops_.empty()) return;
            m.kind = MessageKind::DropFiles;
            m.window = dropWindow_ ? dropWindow_ : e.drop.windowID;
            m.files.swap(pendingDrops_);
            // SDL gives no drop point: the pointer stands over the target at drop time.
            int gx, gy;
            SDL_GetGlobalMouseState(&gx, &gy);
            Rect r;
            if (getWindowRect(m.window, r)) {
                m.x = gx - r.left;
                m.y = gy - r.top;
            }
            dropWindow_ = 0;
            break;
        }
        default:
            return;
    }
    enqueue(m);
}

}  // namespace win
