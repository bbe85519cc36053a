#pragma once
// The reference rasteriser: the whole device in software, with results defined to the
// bit (fixed sub-pixel snapping, the top-left fill rule, 8-bit filter weights and
// unorm arithmetic), so pixel tests can compare exactly. It is also the fallback when
// no hardware device can be made; it presents through a shared-memory image of the
// screen's size (ScreenImage.h), or the window's SDL surface where there is none.
#include "platform/gfx/Device.h"

#include <deque>
#include <mutex>

namespace gfx {

class SoftwareTexture;
class ScreenImage;

class SoftwareDevice : public Device {
public:
    static std::unique_ptr<SoftwareDevice> create(const PresentParameters& parameters,
                                                  Result* result);
    ~SoftwareDevice() override;

    DeviceType type() const override { return DeviceType::Reference; }
    Caps caps() const override;
    std::string description() const override { return "reference rasteriser"; }

    std::unique_ptr<Texture> createTexture(int width, int height, Format format, Usage usage,
                                           Result* result = nullptr) override;
    std::unique_ptr<SwapChain> createSwapChain(const PresentParameters& parameters,
                                               Result* result = nullptr) override;
    SwapChain* implicitSwapChain() override { return implicit_.get(); }

    Result setRenderTarget(Texture* target) override;
    Texture* renderTarget() const override;
    void clear(uint32_t argb) override;
    Result draw(Primitive primitive, const Vertex* vertices, int count) override;
    bool readPixels(Texture* target, std::vector<uint32_t>& pixels) override;

    // What the device reports and enforces, for tests of the callers' size rules: the
    // largest texture side and whether sides must be powers of two. Set before use.
    void setCaps(const Caps& caps) { caps_ = caps; }
    // The next texture creations fail, one result each (tests of a caller's retry).
    void failTextureCreations(std::deque<Result> results);

    // Frames presented into windows without a display, for tests.
    int presentCount() const { return presents_; }
    void countPresent() { ++presents_; }
    // The shared image the device's windows are shown through, made at the first present
    // into an X11 window; null where SDL's window surface serves instead.
    ScreenImage* screenImage(void* sdlWindow);

protected:
    Result doReset(const PresentParameters& parameters) override;

private:
    SoftwareDevice();
    void drawTriangle(const Vertex& a, const Vertex& b, const Vertex& c);
    // A fan of four vertices that is an upright rectangle of one colour, its texture (if
    // any) mapped one texel to a pixel: drawn without per-pixel interpolation, with the
    // pixels drawTriangle gives. False when the quad is not such a rectangle.
    bool drawUprightQuad(const Vertex* v);

    std::unique_ptr<SwapChain> implicit_;
    std::unique_ptr<ScreenImage> screenImage_;
    bool screenImageTried_ = false;
    SoftwareTexture* target_ = nullptr;
    int presents_ = 0;
    Caps caps_;
    std::mutex failuresMutex_;  // textures may be made on a loader thread
    std::deque<Result> failures_;
};

}  // namespace gfx
