#include "app/AppWindow.h"

#include "app/Corvane.h"

namespace corvane {

AppWindow::AppWindow(win::WindowSystem& windows, Corvane& app, MinimalSkin& skin,
                     MinimalSkinWindow& window, int instance)
    : windows_(windows), app_(app), skin_(skin), window_(window), instance_(instance) {
    win::WindowParams p;
    // The main window carries the product name and the taskbar entry.
    p.title = isMain() ? Corvane::kProductName : window.name;
    p.style = isMain() ? win::WindowStyle::AppWindow : win::WindowStyle::ToolWindow;
    p.x = static_cast<int>(window.x[instance] + skin.originX);
    p.y = static_cast<int>(window.y[instance] + skin.originY);
    p.width = std::max(1, window.width);
    p.height = std::max(1, window.height);
    width_ = p.width;
    height_ = p.height;
    id_ = windows_.createWindow(p);
}

AppWindow::~AppWindow() {
    releaseDeviceResources();
    if (id_) windows_.destroyWindow(id_);
}

void AppWindow::setDevice(gfx::Device* device) {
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
    windows_.moveWindow(id_, static_cast<int>(window_.x[instance_] + skin_.originX),
                        static_cast<int>(window_.y[instance_] + skin_.originY), width_, height_);
    windows_.showWindow(id_, win::ShowCommand::Show);
    windows_.setFocus(id_);
    shown_ = true;
}

void AppWindow::hide() {
    windows_.showWindow(id_, isMain() ? win::ShowCommand::Minimize : win::ShowCommand::Hide);
    shown_ = false;
}

int AppWindow::render() {
    if (!window_.wanted[instance_]) {
        if (shown_) hide();
        return 0;
    }
    if (!shown_) show();
    if (window_.width != width_ || window_.height != height_) {
        width_ = window_.width;
        height_ = window_.height;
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
    if (chain->present() == gfx::DeviceLost) return -1;
    return 0;
}

void AppWindow::paint() {
    if (!dirty_ || !device_) return;
    dirty_ = false;
    ++fullRedraws_;
    device_->clear(0xFF000000u | window_.backgroundColour);
    if (!fontTried_) {
        fontTried_ = true;
        std::string error;
        font_ = gfx::Font::create("DejaVu Sans", 24, true, false, &error);
        if (!font_) app_.log("No font for the window title: " + error);
    }
    if (font_) {
        const std::string title = std::string(Corvane::kProductName) + " (" + skin_.name() + ")";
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
            if (m.tag == 1) app_.receiveCommandLine(m.data);
            break;
        default:  // input goes to the skin engine once it exists
            break;
    }
}

}  // namespace corvane
