/*
 * Shows one instance of a skin window as a top-level window and draws a plain background with a
 * title into it. The constructor creates the window; a device set later gives it a swap chain.
 * Each render call follows the instance's wanted flag, takes over a changed size, paints if the
 * dirty flag is set and presents. The stored width and height tie these steps together: the chain
 * is remade when it no longer matches them.
 */
#include "app/AppWindow.h"

#include "app/Corvane.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"

namespace corvane {

namespace {
constexpr uint32_t kDefaultBackground = 0x202020;
}

AppWindow::AppWindow(win::WindowSystem& windows, Corvane& app, Skin& skin, SkinWindow& window,
                     int instance)
    : windows_(windows), app_(app), skin_(skin), window_(window), instance_(instance) {
    win::WindowParams p;
    // The main window carries the product name and the taskbar entry.
    p.title = isMain() ? Corvane::kProductName : window.name;
    p.style = isMain() ? win::WindowStyle::AppWindow : win::WindowStyle::ToolWindow;
    p.x = screenX();
    p.y = screenY();
    p.width = windowWidth();
    p.height = windowHeight();
    // Kept so that render can tell when the skin window's size has changed since.
    width_ = p.width;
    height_ = p.height;
    id_ = windows_.createWindow(p);
}

const std::string& AppWindow::name() const {
    return window_.name;
}

bool AppWindow::isMain() const {
    return window_.name == "main";
}

int AppWindow::screenX() const {
    return static_cast<int>(window_.instances[instance_]->x + skin_.originX);
}

int AppWindow::screenY() const {
    return static_cast<int>(window_.instances[instance_]->y + skin_.originY);
}

int AppWindow::windowWidth() const {
    // Rounds to the nearest pixel and never goes below 1: 639.5 gives 640, 0.2 gives 1.
    return std::max(1, static_cast<int>(window_.width + 0.5f));
}

int AppWindow::windowHeight() const {
    return std::max(1, static_cast<int>(window_.height + 0.5f));
}

uint32_t AppWindow::backgroundColour() const {
    if (!window_.backgroundColor) return kDefaultBackground;
    // The skin's value has red in the low byte, so red and blue swap places: 0x112233 becomes
    // 0x332211.
    const uint32_t bgr = window_.backgroundColor->value;
    return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
}

AppWindow::~AppWindow() {
    // The swap chain presents into this window, so it goes first.
    releaseDeviceResources();
    if (id_) windows_.destroyWindow(id_);
}

void AppWindow::setDevice(gfx::Device* device) {
    // The chain and glyph atlas belong to the old device. Setting the same device again keeps
    // them; after a new one, ensureSwapChain must be called to get a chain.
    if (device != device_) releaseDeviceResources();
    device_ = device;
}

void AppWindow::ensureSwapChain() {
    if (swapChain_ && swapChain_->parameters().window.width == width_ &&
        swapChain_->parameters().window.height == height_)
        return;
    releaseSwapChain();
    if (!device_ || !id_) return;
    gfx::PresentParameters p;
    p.window = {windows_.nativeHandle(id_), width_, height_};
    gfx::Result r;
    swapChain_ = device_->createSwapChain(p, &r);
    if (!swapChain_)  // presents through the device's own chain instead
        app_.log(std::string("Cannot create a swap chain: ") + gfx::resultName(r));
    // The new back buffer holds no picture yet, so the next paint must be a full one.
    dirty_ = true;
}

void AppWindow::releaseSwapChain() {
    swapChain_.reset();
}

void AppWindow::releaseDeviceResources() {
    releaseSwapChain();
    if (font_) font_->releaseDeviceResources();
}

void AppWindow::show() {
    windows_.moveWindow(id_, screenX(), screenY(), width_, height_);
    windows_.showWindow(id_, win::ShowCommand::Show);
    windows_.setFocus(id_);
    shown_ = true;
}

void AppWindow::hide() {
    windows_.showWindow(id_, isMain() ? win::ShowCommand::Minimize : win::ShowCommand::Hide);
    shown_ = false;
}

int AppWindow::render() {
    if (!window_.instances[instance_]->wanted) {
        if (shown_) hide();
        return 0;
    }
    if (!shown_) show();
    if (windowWidth() != width_ || windowHeight() != height_) {
        // Stored before show and ensureSwapChain, as both work from these two values.
        width_ = windowWidth();
        height_ = windowHeight();
        show();
        ensureSwapChain();
    }
    if (!device_) {
        paint();
        return 0;
    }
    gfx::SwapChain* chain = swapChain_ ? swapChain_.get() : device_->implicitSwapChain();
    if (!chain || !chain->backBuffer()) return -1;
    if (device_->setRenderTarget(chain->backBuffer()) != gfx::Ok) return -1;
    if (device_->beginScene() != gfx::Ok) return -1;
    paint();
    device_->endScene();
    // Only a lost device counts as failure here; other present results still return 0.
    if (chain->present() == gfx::DeviceLost) return -1;
    return 0;
}

void AppWindow::paint() {
    if (!dirty_ || !device_) return;
    // Later frames skip the drawing and present the back buffer as it stands, until a Paint
    // message or a new chain sets the flag again.
    dirty_ = false;
    ++fullRedraws_;
    device_->clear(0xFF000000u | backgroundColour());
    if (!fontTried_) {
        // Set before the attempt, so a missing font is tried and logged once, not on every
        // repaint.
        fontTried_ = true;
        std::string error;
        font_ = gfx::Font::create("DejaVu Sans", 24, true, false, &error);
        if (!font_) app_.log("No font for the window title: " + error);
    }
    if (font_) {
        const std::string title = std::string(Corvane::kProductName) + " (" + skin_.name + ")";
        font_->draw(*device_, title, {0, height_ / 2 - 14, width_, height_}, 0xFFE0E0E0,
                    gfx::TextAlign::Centre);
    }
}

void AppWindow::handleMessage(const win::Message& m) {
    switch (m.kind) {
        case win::MessageKind::Destroy:
            windows_.postQuitMessage(0);
            break;
        case win::MessageKind::Size:
            ensureSwapChain();
            break;
        case win::MessageKind::Paint:
            dirty_ = true;
            break;
        case win::MessageKind::Close:
            // Closing any skin window quits the program.
            app_.ui.quitRequested = true;
            break;
        case win::MessageKind::CopyData:
            // Tag 1 is what Application::startUp passes when it hands over its command line.
            if (m.tag == 1) app_.receiveCommandLine(m.data);
            break;
        default:  // input goes to the skin engine once it exists
            break;
    }
}

}  // namespace corvane
