#pragma once
// One top-level window per wanted instance of a skin window, with its swap chain:
// the part of the skin's top-level window that start-up and the main loop need until
// the skin engine draws and handles input. It paints the window's background and the
// product name, and keeps them between frames (only a full redraw repaints).
#include "platform/gfx/Device.h"
#include "platform/gfx/Font.h"
#include "platform/window/WindowSystem.h"

#include <memory>

class Skin;
class SkinWindow;

namespace corvane {

class Corvane;

class AppWindow {
public:
    AppWindow(win::WindowSystem& windows, Corvane& app, Skin& skin, SkinWindow& window,
              int instance);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    win::WindowId id() const { return id_; }
    const std::string& name() const;
    const SkinWindow& window() const { return window_; }
    int instance() const { return instance_; }
    bool isMain() const;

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
    // Screen place and size of the instance: window units are pixels at the skin's zoom.
    int screenX() const;
    int screenY() const;
    int windowWidth() const;
    int windowHeight() const;
    uint32_t backgroundColour() const;  // 0x00RRGGBB

    Skin& skin_;
    SkinWindow& window_;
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
