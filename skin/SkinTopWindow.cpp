#include "skin/SkinTopWindow.h"

#include <algorithm>
#include <cmath>

#include "common/Clock.h"
#include "platform/gfx/Font.h"
#include "platform/window/KeyCodes.h"
#include "skin/Skin.h"
#include "skin/SkinFont.h"
#include "skin/SkinWindow.h"
#include "skin/WindowPlacement.h"
#include "skin/interface/SkinInterface.h"

namespace {

constexpr double kAltForgottenMs = 10000;  // Alt down longer than this without a release
constexpr uint32_t kTooltipBackground = 0xFFFFFFE1;
constexpr uint32_t kTooltipText = 0xFF000000;

bool captioned(const SkinWindow& w) {
    return w.captionForced || w.hasTitlebar;
}

// The values of the buttons that, with the title bar objects, make the main window's own
// title controls: the DJ must always reach them.
constexpr int32_t kTitleControlValues[] = {kValueQuit, skinvalues::kMinimize};

bool isTitleControl(const SkinObject& o) {
    if (o.type == kObjectTitleBar) return true;
    for (const int32_t value : kTitleControlValues)
        if (o.value == value) return true;
    return false;
}

// The first count characters of UTF-8 text.
std::string firstCharacters(const std::string& text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; i < text.size() && n < count; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

}  // namespace

Skin_Win32Window::Skin_Win32Window(win::WindowSystem& windows, SkinWindow& skinWindow,
                                   int instanceIndex)
    : windows(windows), window(&skinWindow), instance(instanceIndex) {
    SkinWindowInstance& inst = *window->instances[instance];
    SkinInterface* ui = window->skin ? window->skin->skinInterface : nullptr;
    win::WindowParams p;
    if (window->name == "main") {
        p.title = ui ? ui->getValueText(kValueProductName, std::string(), 0) : std::string();
        p.style = win::WindowStyle::AppWindow;
        // A maximise or a resize zooms the skin (resizedBySystem).
        p.resizable = instance == 0 && !captioned(*window);
    } else if (window->name == kPopupWindowName) {
        p.title = window->name;
        p.style = win::WindowStyle::PopupMenu;
    } else {
        p.title = window->name;
        p.style = captioned(*window) ? win::WindowStyle::Captioned : win::WindowStyle::ToolWindow;
        // The skin's other windows stay above the main one, as its tool windows.
        if (const SkinWindow* main = window->skin ? window->skin->findWindow("main") : nullptr)
            p.owner = main->instances[0]->windowHandle;
    }
    width = static_cast<int>(window->width);
    height = static_cast<int>(window->height);
    if (window->name == kSamplerWindowName && !inst.placeChosen) {
        MainWindowLayout layout;
        if (mainLayout(layout)) placeOffMain(layout);
    }
    x = static_cast<int>(inst.x);
    y = static_cast<int>(inst.y);
    p.x = screenLeft = placeX();
    p.y = screenTop = placeY();
    // The window layer sizes the client area: a caption comes on top of it.
    p.width = pixelWidth();
    p.height = pixelHeight();
    hwnd = windows.createWindow(p);
    inst.windowHandle = hwnd;
}

Skin_Win32Window::~Skin_Win32Window() {
    releaseSwapChain();
    if (tooltip) windows.destroyWindow(tooltip);
    if (hwnd) windows.destroyWindow(hwnd);
    if (window->instances[instance]->windowHandle == hwnd)
        window->instances[instance]->windowHandle = 0;
}

void Skin_Win32Window::notePlace() {
    SkinWindowInstance& inst = *window->instances[instance];
    inst.placed = true;
    inst.placedX = static_cast<float>(x);
    inst.placedY = static_cast<float>(y);
}

bool Skin_Win32Window::mainLayout(MainWindowLayout& layout) const {
    Skin* skin = window->skin;
    const SkinWindow* main = skin ? skin->findWindow("main") : nullptr;
    if (!main || main == window || !skin->monitors || main->tabGroups.empty() ||
        !windows.getWindowRect(main->instances[0]->windowHandle, layout.main))
        return false;
    const win::Rect& mainRect = layout.main;
    const std::vector<win::MonitorInfo> monitors = skin->monitors();
    if (monitors.empty()) return false;
    // The screen that holds the main window's centre, else the first one.
    layout.work = monitors.front().work;
    for (const win::MonitorInfo& m : monitors) {
        layout.workAreas.push_back(m.work);
        if (m.full.contains((mainRect.left + mainRect.right) / 2,
                            (mainRect.top + mainRect.bottom) / 2))
            layout.work = m.work;
    }
    // Every object of the main window's current tabs counts: a deck's drop area and its
    // texts are as much in use as its buttons.
    const double mainZoom = main->displayZoom;
    const auto toScreen = [mainZoom](int origin, float at) {
        return origin + static_cast<int>(at * mainZoom);
    };
    for (const auto& group : main->tabGroups) {
        const SkinTab* tab = group->getCurrentTab(0);
        if (!tab) continue;
        for (const auto& o : tab->objects) {
            const SkinRect& r = *o->position;
            if (o->type == kObjectOnLoad || o->type == kObjectOnUnload || r.width <= 0 ||
                r.height <= 0)
                continue;
            layout.controls.push_back({toScreen(mainRect.left, r.x), toScreen(mainRect.top, r.y),
                                       toScreen(mainRect.left, r.x2),
                                       toScreen(mainRect.top, r.y2)});
            if (isTitleControl(*o)) layout.titleControls.push_back(layout.controls.back());
        }
    }
    return true;
}

void Skin_Win32Window::placeOffMain(const MainWindowLayout& layout) {
    const WindowCorner corner = placeOffMainWindow(layout, pixels(static_cast<int>(window->width)),
                                                   pixels(static_cast<int>(window->height)));
    placeInstanceAt(corner.x, corner.y);
    SkinWindowInstance& inst = *window->instances[instance];
    inst.placeChosen = true;
    inst.placeFollowsMain = true;
}

void Skin_Win32Window::placeInstanceAt(int left, int top) {
    SkinWindowInstance& inst = *window->instances[instance];
    const float zoom = window->displayZoom > 0 ? static_cast<float>(window->displayZoom) : 1.0f;
    const float ox = window->skin ? window->skin->originX : 0;
    const float oy = window->skin ? window->skin->originY : 0;
    inst.x = (static_cast<float>(left) - ox) / zoom;
    inst.y = (static_cast<float>(top) - oy) / zoom;
}

bool Skin_Win32Window::followsMain() const {
    // The popup menu opens at the pointer, and the video output covers its monitor on
    // purpose.
    return window->name != "main" && window->name != kPopupWindowName &&
           window->name != kVideoOutputWindowName;
}

void Skin_Win32Window::followMain(bool appearing) {
    Skin* skin = window->skin;
    const SkinWindow* main = skin ? skin->findWindow("main") : nullptr;
    Followed now;
    if (!main || !windows.getWindowRect(main->instances[0]->windowHandle, now.main)) return;
    now.zoom = main->scale;
    now.width = pixels(static_cast<int>(window->width));
    now.height = pixels(static_cast<int>(window->height));
    if (!appearing && now == followed) return;
    // A zoom of the skin scales every window's place; a shown window the DJ placed stays
    // where it stands on the screen instead.
    const bool zoomed = !appearing && followed.zoom != 0 && now.zoom != followed.zoom;
    followed = now;
    MainWindowLayout layout;
    if (!mainLayout(layout)) return;
    const SkinWindowInstance& inst = *window->instances[instance];
    if (!inst.placeFollowsMain) {
        const int left = zoomed ? screenLeft : screenPlace(inst.x, skin->originX);
        const int top = zoomed ? screenTop : screenPlace(inst.y, skin->originY);
        if (placeStands(layout, {left, top, left + now.width, top + now.height})) {
            if (zoomed) placeInstanceAt(left, top);
            return;
        }
    }
    placeOffMain(layout);
}

int Skin_Win32Window::placeX() const {
    return screenPlace(static_cast<float>(x), window->skin ? window->skin->originX : 0);
}

int Skin_Win32Window::placeY() const {
    return screenPlace(static_cast<float>(y), window->skin ? window->skin->originY : 0);
}

int Skin_Win32Window::screenPlace(float at, float origin) const {
    return static_cast<int>(static_cast<int>(at) * window->displayZoom + origin);
}

void Skin_Win32Window::moveToPlace() {
    screenLeft = placeX();
    screenTop = placeY();
    // A drag moves the window many times before the first move is reported back.
    if (askedPlaces.size() >= kAskedPlaces) askedPlaces.erase(askedPlaces.begin());
    askedPlaces.emplace_back(screenLeft, screenTop);
    windows.moveWindow(hwnd, screenLeft, screenTop, pixelWidth(), pixelHeight());
    notePlace();
}

void Skin_Win32Window::movedBySystem(int left, int top) {
    // One of our own moves reported back: the window goes on to the later ones.
    const auto asked = std::find(askedPlaces.begin(), askedPlaces.end(), std::pair{left, top});
    if (asked != askedPlaces.end()) {
        askedPlaces.erase(askedPlaces.begin(), asked + 1);
        return;
    }
    if (left == screenLeft && top == screenTop) return;
    askedPlaces.clear();
    screenLeft = left;
    screenTop = top;
    // The skin learns the new place, in its own units, so that its next change of the
    // window starts from where the window stands and does not put it back. It is the DJ's
    // place from now on.
    placeInstanceAt(left, top);
    SkinWindowInstance& inst = *window->instances[instance];
    inst.placeChosen = true;
    inst.placeFollowsMain = false;
    x = static_cast<int>(inst.x);
    y = static_cast<int>(inst.y);
    inst.placed = true;
    inst.placedX = inst.x;
    inst.placedY = inst.y;
}

void Skin_Win32Window::resizedBySystem(int pixelsWide, int pixelsHigh) {
    Skin* skin = window->skin;
    SkinInterface* ui = skin ? skin->skinInterface : nullptr;
    if (!ui || window->name != "main" || instance != 0 || captioned(*window)) return;
    // Our own size reported back.
    if (pixelsWide == pixelWidth() && pixelsHigh == pixelHeight()) return;
    if (pixelsWide <= 0 || pixelsHigh <= 0) return;
    // The whole skin in the window, at the settings' three decimals, rounded down so
    // that it fits; a window of another shape keeps a margin.
    const double fit = std::min(static_cast<double>(pixelsWide) / pixelWidth(),
                                static_cast<double>(pixelsHigh) / pixelHeight());
    const double zoom =
        std::max(kSmallestResizeZoom, std::floor(skin->zoom * fit * 1000 + 1e-6) / 1000);
    // The skin changes zoom only by a hundredth or more.
    if (std::fabs(zoom - skin->zoom) < 0.01) return;
    ui->zoomFromWindowSize = zoom;
}

int Skin_Win32Window::pixelWidth() const {
    return pixels(width);
}

int Skin_Win32Window::pixelHeight() const {
    return pixels(height);
}

int Skin_Win32Window::pixels(int units) const {
    if (window->captionForced) return std::max(1, units);
    return std::max(1, static_cast<int>(units * window->displayZoom));
}

bool Skin_Win32Window::isWanted() const {
    return window->instances[instance]->wanted != 0;
}

void Skin_Win32Window::setDevice(gfx::Device* newDevice) {
    if (newDevice != device) releaseSwapChain();
    device = newDevice;
}

void Skin_Win32Window::ensureSwapChain() {
    if (window->captionForced) return;
    if (swapChain && surfaceWidth == pixelWidth() && surfaceHeight == pixelHeight()) return;
    if (swapChain) releaseSwapChain();
    if (!device || !hwnd) return;
    gfx::PresentParameters p;
    p.window = {windows.nativeHandle(hwnd), pixelWidth(), pixelHeight()};
    p.keepContents = true;
    p.immediate = true;
    // On failure the frames go through the device's own swap chain.
    swapChain = device->createSwapChain(p);
    surfaceWidth = pixelWidth();
    surfaceHeight = pixelHeight();
    for (int i = 0; i < kWindowInstances; ++i) window->markDirty(i, false);
}

void Skin_Win32Window::releaseSwapChain() {
    swapChain.reset();
    tooltipChain.reset();
}

void Skin_Win32Window::show() {
    moveToPlace();
    windows.showWindow(hwnd, win::ShowCommand::Show);
    windows.setFocus(hwnd);
    shown = true;
}

void Skin_Win32Window::hide() {
    hideTooltip();
    if (window->name == "main") {
        windows.showWindow(hwnd, win::ShowCommand::Minimize);
    } else {
        if (window->skin && window->skin->activeWindow == window &&
            window->skin->activeInstance == instance)
            window->skin->activeWindow = nullptr;
        windows.showWindow(hwnd, win::ShowCommand::Hide);
    }
    shown = false;
}

int Skin_Win32Window::render() {
    if (!isWanted()) {
        if (shown) hide();
        return 0;
    }
    // A window about to appear is mapped only once its first frame is in the back buffer,
    // and that frame is presented at once: mapped empty, its place would keep what was
    // beneath (the windows have no background of their own) until the frame after its
    // expose, and a slow frame elsewhere makes that long.
    const bool appearing = !shown;
    if (followsMain()) followMain(appearing);
    if (appearing) {
        window->instances[instance]->fullRedraw = 1;
        presentWanted = true;
    }
    const double start = getTimeMs();
    const SkinWindowInstance& inst = *window->instances[instance];
    if (static_cast<int>(inst.x) != x || static_cast<int>(inst.y) != y ||
        static_cast<int>(window->width) != width || static_cast<int>(window->height) != height) {
        x = static_cast<int>(inst.x);
        y = static_cast<int>(inst.y);
        width = static_cast<int>(window->width);
        height = static_cast<int>(window->height);
        moveToPlace();
        windows.raiseWindow(hwnd, false);
        ensureSwapChain();
    }
    updateTooltip();
    if (window->captionForced || !device) {
        if (appearing) show();
        return 0;
    }
    gfx::SwapChain* chain = swapChain ? swapChain.get() : device->implicitSwapChain();
    gfx::Texture* buffer = chain ? chain->backBuffer() : nullptr;
    if (!buffer || device->setRenderTarget(buffer) != gfx::Ok || device->beginScene() != gfx::Ok) {
        if (appearing) show();
        return -1;
    }
    const bool drew = window->paint(*device, instance);
    device->endScene();
    if (appearing) show();
    // The back buffer keeps its pixels: a frame with nothing new needs no present.
    if (drew || presentWanted) {
        presentWanted = false;
        ++presents;
        if (chain->present() == gfx::DeviceLost) return -1;
    } else if (device->testCooperativeLevel() != gfx::Ok) {
        return -1;  // a lost device shows itself without a present too
    }
    renderTimeMs = 0.03 * (getTimeMs() - start) + 0.97 * renderTimeMs;
    return 0;
}

int Skin_Win32Window::modifiers(int fromMessage) const {
    int keys = 0;
    if (fromMessage & win::kModShift) keys |= 1;
    if (fromMessage & win::kModControl) keys |= 2;
    if (altHeld) keys |= 4;
    return keys;
}

void Skin_Win32Window::key(uint32_t keyCode, bool released, const std::string& text) {
    window->keyEvent(static_cast<int>(keyCode), released, instance, text);
}

void Skin_Win32Window::handleMessage(const win::Message& m) {
    using win::MessageKind;
    SkinInterface* ui = window->skin ? window->skin->skinInterface : nullptr;
    const float mx = static_cast<float>(m.x), my = static_cast<float>(m.y);
    switch (m.kind) {
        case MessageKind::Destroy:
            windows.postQuitMessage(0);
            break;
        case MessageKind::Size:
            ensureSwapChain();
            // The next frame is shown even when nothing in it changed: the present blacks
            // out what the skin does not cover of the window's new size.
            if (!window->captionForced) presentWanted = true;
            resizedBySystem(m.width, m.height);
            break;
        case MessageKind::Move:
            movedBySystem(m.x, m.y);
            break;
        case MessageKind::Paint:
            // The system lost the pixels: draw everything again and show it.
            if (!window->captionForced) {
                window->instances[instance]->fullRedraw = 1;
                presentWanted = true;
            }
            break;
        case MessageKind::MouseMove: {
            mouseX = m.x;
            mouseY = m.y;
            mouseInside = true;
            lastMoveMs = windows.nowMs();
            const int button = m.buttons & win::kButtonLeftBit     ? 1
                               : m.buttons & win::kButtonRightBit  ? 2
                               : m.buttons & win::kButtonMiddleBit ? 3
                                                                   : 0;
            window->mouseMove(instance, mx, my, button, modifiers(m.modifiers));
            if (!tooltipShown.empty() && window->tooltipAt(instance) != tooltipShown) hideTooltip();
            break;
        }
        case MessageKind::ButtonDown: {
            windows.setCapture(hwnd);
            hideTooltip();
            // The tooltip comes back only once the pointer moves and rests again: after a
            // press its control has done its work (and may have opened a menu there).
            mouseInside = false;
            if (m.button == 1 && altHeld && windows.nowMs() - altPressTime > kAltForgottenMs)
                altHeld = false;
            window->mouseDown(instance, mx, my, m.button, modifiers(m.modifiers));
            render();
            break;
        }
        case MessageKind::DoubleClick:
            window->mouseDown(instance, mx, my, m.button, modifiers(m.modifiers));
            if (m.button == 1 || m.button == 2)
                window->mouseDown(instance, mx, my, 4, modifiers(m.modifiers));
            render();
            break;
        case MessageKind::ButtonUp:
            windows.releaseCapture();
            finishListDrag();
            window->mouseUp(instance, mx, my, m.button, modifiers(m.modifiers));
            render();
            break;
        case MessageKind::MouseWheel:
            // The wheel comes in screen pixels: into this window's pixels like every
            // other pointer position (the window divides by its zoom).
            window->mouseWheel(static_cast<float>(m.x - screenX()),
                               static_cast<float>(m.y - screenY()), 0, m.wheelY, instance);
            break;
        case MessageKind::KeyDown:
            if (!m.repeat) key(m.key, false);
            break;
        case MessageKind::KeyUp:
            key(m.key, true);
            break;
        case MessageKind::SysKeyDown:
            if (m.repeat) break;
            if (m.key == win::vk::Menu) {
                altHeld = true;
                altPressTime = windows.nowMs();
                key(m.key, false);
            } else if (m.key == win::vk::F10 || altHeld) {
                key(m.key, false);
            }
            break;
        case MessageKind::SysKeyUp:
            if (m.key == win::vk::Menu) {
                altHeld = false;
                key(m.key, true);
            } else if (m.key == win::vk::F10 || altHeld) {
                key(m.key, true);
            }
            break;
        case MessageKind::Char: {
            // Backspace, Tab, line feed, Enter and Escape come as key events only.
            if (m.text.size() == 1 && (m.text[0] == 8 || m.text[0] == 9 || m.text[0] == 10 ||
                                       m.text[0] == 13 || m.text[0] == 27))
                break;
            if (m.text.empty()) break;
            key(0, false, m.text);
            key(0, true, m.text);
            break;
        }
        case MessageKind::DropFiles:
            window->dropFiles(instance, mx, my, m.files);
            break;
        case MessageKind::KillFocus:
            // Focus moved on by hand (a popup never takes it of itself).
            if (window->name == kPopupWindowName) closePopup();
            hideTooltip();
            if (altHeld) {
                altHeld = false;
                key(win::vk::Menu, true);
            }
            break;
        case MessageKind::Close:
            // Closing any skin window quits the program.
            if (ui) ui->executeAction(kValueQuit, std::string(), 0);
            break;
        case MessageKind::QueryOpen:
            restoreAll();
            break;
        case MessageKind::CopyData:
            if (m.tag == 1 && ui) ui->receiveCommandLine(m.data);
            break;
        default:
            break;
    }
}

void Skin_Win32Window::closePopup() {
    if (!isWanted() && !shown) return;
    window->instances[instance]->wanted = 0;
    hide();
}

void Skin_Win32Window::finishListDrag() {
    Skin* skin = window->skin;
    SkinInterface* ui = skin ? skin->skinInterface : nullptr;
    if (!ui || !ui->listDragRunning) return;
    const int sx = screenX() + mouseX, sy = screenY() + mouseY;
    const win::WindowId target = windows.windowFromPoint(sx, sy);
    if (target) {
        const std::vector<std::string> items = ui->draggedItems;
        for (const auto& w : skin->windows)
            for (int i = 0; i < kWindowInstances; ++i) {
                const SkinWindowInstance& inst = *w->instances[i];
                if (inst.windowHandle != target) continue;
                w->dropFiles(i, static_cast<float>(sx - inst.x * w->displayZoom - skin->originX),
                             static_cast<float>(sy - inst.y * w->displayZoom - skin->originY),
                             items);
            }
    }
    ui->listDragRunning = false;
}

void Skin_Win32Window::restoreAll() {
    Skin* skin = window->skin;
    SkinInterface* ui = skin ? skin->skinInterface : nullptr;
    if (ui) ui->restoring = true;
    if (skin)
        for (const auto& w : skin->windows)
            for (int i = 0; i < kWindowInstances; ++i) {
                SkinWindowInstance& inst = *w->instances[i];
                if (!inst.hiddenByMinimize) continue;
                inst.hiddenByMinimize = 0;
                inst.wanted = 1;
                w->markDirty(i, false);
                if (ui) ui->windowSyncRequested = true;
            }
    SkinWindowInstance& own = *window->instances[instance];
    own.hiddenByMinimize = 0;
    own.wanted = 1;
    window->markDirty(instance, false);
    shown = true;
    if (ui) ui->restoring = false;
}

void Skin_Win32Window::updateTooltip() {
    SkinInterface* ui = window->skin ? window->skin->skinInterface : nullptr;
    // A menu lies over the controls: a tooltip there would hide its rows and take the
    // clicks meant for them.
    if (!ui || !ui->showTooltips || popupOpen()) {
        hideTooltip();
        return;
    }
    // A tooltip belongs to the window under the pointer. Another window of ours may have come
    // over the place where the pointer rests in this one (opened there, or the pointer went
    // on into it, and a window manager need not tell this one that the pointer left): the
    // tooltip goes, and comes back only once the pointer moves and rests here again.
    if (!tooltipShown.empty()) {
        if (!pointerStillHere()) {
            hideTooltip();
            mouseInside = false;
        }
        return;
    }
    if (!mouseInside || windows.nowMs() - lastMoveMs < kTooltipDelayMs) return;
    if (!pointerStillHere()) {
        mouseInside = false;
        return;
    }
    const std::string text = window->tooltipAt(instance);
    if (text.empty()) return;
    tooltipShown = firstCharacters(text, kTooltipCharacters);
    drawTooltip();
}

bool Skin_Win32Window::pointerStillHere() const {
    const win::WindowId there = windows.windowFromPoint(screenX() + mouseX, screenY() + mouseY);
    // Nothing of ours found there: the window system could not tell, and the tooltip stays.
    return there == 0 || there == hwnd || (tooltip && there == tooltip);
}

bool Skin_Win32Window::popupOpen() const {
    const SkinWindow* popup = window->skin ? window->skin->findWindow(kPopupWindowName) : nullptr;
    if (!popup) return false;
    for (const auto& inst : popup->instances)
        if (inst->wanted) return true;
    return false;
}

void Skin_Win32Window::drawTooltip() {
    gfx::Font* font = nullptr;
    if (window->skin)
        if (SkinFont* skinFont = window->skin->getFont(std::string()))
            font = skinFont->getDrawingFont();
    int w = static_cast<int>(tooltipShown.size()) * 7, h = 16;
    if (font) font->measure(tooltipShown, &w, &h);
    w += 8;
    h += 4;
    const int px = screenX() + mouseX + 12, py = screenY() + mouseY + 20;
    if (!tooltip) {
        win::WindowParams p;
        p.style = win::WindowStyle::Tooltip;
        p.topmost = true;
        p.x = px;
        p.y = py;
        p.width = w;
        p.height = h;
        tooltip = windows.createWindow(p);
        if (!tooltip) return;
    }
    windows.moveWindow(tooltip, px, py, w, h);
    windows.showWindow(tooltip, win::ShowCommand::Show);
    if (!device) return;
    const gfx::PresentParameters* now = tooltipChain ? &tooltipChain->parameters() : nullptr;
    if (!now || now->window.width != w || now->window.height != h) {
        gfx::PresentParameters p;
        p.window = {windows.nativeHandle(tooltip), w, h};
        tooltipChain = device->createSwapChain(p);
    }
    if (!tooltipChain || !tooltipChain->backBuffer()) return;
    if (device->setRenderTarget(tooltipChain->backBuffer()) != gfx::Ok) return;
    if (device->beginScene() != gfx::Ok) return;
    device->clear(kTooltipBackground);
    if (font)
        font->draw(*device, tooltipShown, {4, 2, w - 4, h - 2}, kTooltipText, gfx::TextAlign::Left);
    device->endScene();
    tooltipChain->present();
}

void Skin_Win32Window::hideTooltip() {
    if (tooltipShown.empty()) return;
    tooltipShown.clear();
    if (tooltip) windows.showWindow(tooltip, win::ShowCommand::Hide);
}

// --- the list ---------------------------------------------------------------------------------

int SkinTopWindows::createWindows(Skin& skin, gfx::Device* device) {
    int made = 0;
    for (const auto& w : skin.windows)
        for (int i = 0; i < kWindowInstances; ++i) {
            if (!w->instances[i]->wanted) continue;
            bool have = false;
            for (const auto& t : list_)
                if (&t->skinWindow() == w.get() && t->instanceIndex() == i) have = true;
            if (have) continue;
            list_.push_back(std::make_unique<Skin_Win32Window>(windows_, *w, i));
            list_.back()->setDevice(device);
            list_.back()->ensureSwapChain();
            // Drawn, then shown with its first frame.
            list_.back()->render();
            ++made;
        }
    if (skin.skinInterface) skin.skinInterface->windowSyncRequested = false;
    return made;
}

int SkinTopWindows::renderAll() {
    int worst = 0;
    for (const auto& w : list_) worst = std::min(worst, w->render());
    return worst;
}

void SkinTopWindows::setDevice(gfx::Device* device) {
    for (const auto& w : list_) w->setDevice(device);
}

void SkinTopWindows::releaseSwapChains() {
    for (const auto& w : list_) w->releaseSwapChain();
}

void SkinTopWindows::ensureSwapChains() {
    for (const auto& w : list_) w->ensureSwapChain();
}

bool SkinTopWindows::dispatch(const win::Message& message) {
    if (closePopupFor(message)) return true;
    for (const auto& w : list_)
        if (w->id() == message.window) {
            w->handleMessage(message);
            return true;
        }
    return false;
}

bool SkinTopWindows::closePopupFor(const win::Message& m) {
    using win::MessageKind;
    Skin_Win32Window* popup = find(kPopupWindowName, 0);
    if (!popup || (!popup->isWanted() && !popup->isShown()) || m.window == popup->id())
        return false;
    bool close = false;
    if (m.kind == MessageKind::ButtonDown || m.kind == MessageKind::DoubleClick) {
        // A press anywhere else in the program.
        close = true;
    } else if (m.kind == MessageKind::KeyDown && m.key == win::vk::Escape) {
        // Escape, typed into the window that kept the focus, closes the menu only.
        popup->closePopup();
        return true;
    } else if (m.kind == MessageKind::KillFocus) {
        // The focus went to another program.
        close = !find(m.otherWindow);
    }
    if (close) popup->closePopup();
    return false;
}

Skin_Win32Window* SkinTopWindows::find(win::WindowId id) const {
    for (const auto& w : list_)
        if (w->id() == id) return w.get();
    return nullptr;
}

Skin_Win32Window* SkinTopWindows::find(const std::string& windowName, int instance) const {
    for (const auto& w : list_)
        if (w->skinWindow().name == windowName && w->instanceIndex() == instance) return w.get();
    return nullptr;
}
