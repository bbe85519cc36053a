#pragma once
// One top-level window per wanted instance of a skin window, with its swap chain:
// the part of the skin's top-level window that start-up and the main loop need until
// the skin engine draws and handles input. It paints the window's background and the
// product name, and keeps them between frames (only a full redraw repaints).
#include "app/MinimalSkin.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Font.h"
#include "platform/window/WindowSystem.h"

#include <memory>

namespace corvane {

class Corvane;

class AppWindow {
public:
    AppWindow(win::WindowSystem& windows, Corvane& app, MinimalSkin& skin,
              MinimalSkinWindow& window, int instance);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    win::WindowId id() const { return id_; }
    const std::string& name() const { return window_.name; }
    int instance() const { return instance_; }
    bool isMain() const { return window_.name == "main"; }

    void setDevice(gfx::Device* device);
    // Makes the swap chain when there is none or the window's size changed.
    void ensureSwapChain();
    void releaseSwapChain();
    // Releases what lives on the device (the swap chain, the font's glyph atlas).
    void releaseDeviceResources();
    void show();
    void hide();
    // 0, or -1 when the device failed or is lost.
    int render();
    void handleMessage(const win::Message& message);
    bool hasSwapChain() const { return swapChain_ != nullptr; }
    int fullRedraws() const { return fullRedraws_; }

private:
    void paint();

    win::WindowSystem& windows_;
    Corvane& app_;
    MinimalSkin& skin_;
    MinimalSkinWindow& window_;
    int instance_;
    win::WindowId id_ = 0;
    gfx::Device* device_ = nullptr;
    std::unique_ptr<gfx::SwapChain> swapChain_;
    std::unique_ptr<gfx::Font> font_;
    bool fontTried_ = false;
    bool shown_ = false;
    bool dirty_ = true;
    int width_ = 0, height_ = 0;
    int fullRedraws_ = 0;
};

}  // namespace corvane
