#pragma once
// The graphics device: textures and render targets, one swap chain per window, an
// immediate-mode vertex draw with the fixed-function states the program uses, and a
// lost-device protocol. Two back ends implement it (GlDevice, SoftwareDevice).
//
// Rendering thread only, except caps, createTexture and the lock, unlock and
// destruction of a texture no other thread uses yet: a loader thread may make and fill
// the texture of a freshly loaded picture (the hardware device then does the GL work at
// the texture's first use on the rendering thread).
#include "platform/gfx/Types.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace gfx {

class Device;

class Texture {
public:
    virtual ~Texture() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    Format format() const { return format_; }
    Usage usage() const { return usage_; }

    // Whole-texture access to the pixels, rows pitch bytes apart. A render target
    // cannot be locked (false).
    virtual bool lock(void** bits, int* pitch) = 0;
    virtual void unlock() = 0;

protected:
    Texture(int width, int height, Format format, Usage usage)
        : width_(width), height_(height), format_(format), usage_(usage) {}

private:
    int width_, height_;
    Format format_;
    Usage usage_;
};

class SwapChain {
public:
    virtual ~SwapChain() = default;
    // The render target that present shows; its contents survive present.
    virtual Texture* backBuffer() = 0;
    // DeviceLost when the device is lost; other failures are logged and Ok returned.
    virtual Result present() = 0;
    const PresentParameters& parameters() const { return parameters_; }

protected:
    explicit SwapChain(const PresentParameters& parameters) : parameters_(parameters) {}
    PresentParameters parameters_;
};

struct CompiledShader;

// A pixel shader made from a compiled shader (ShaderCompiler.h). Its float constants are
// set by their HLSL names and reach the draws made while it is set.
class PixelShader {
public:
    virtual ~PixelShader() = default;
    // False when the shader has no float constant of that name.
    virtual bool setFloat(const std::string& name, float value) = 0;
};

// How a test makes a device lose itself: from the call on, present reports
// DeviceLost, testCooperativeLevel reports cooperativeLevel, and each reset takes the
// next result (Ok when the list is used up); a reset that gives Ok ends the loss.
struct LossInjection {
    Result cooperativeLevel = DeviceNotReset;
    std::deque<Result> resetResults;
};

// What the draws asked the rasteriser for: draw calls, and the area their triangles cover
// in pixels, split by whether a texture was set (the shading work a frame costs; a
// triangle reaching past the target counts whole). presentedPixels: what presents copied
// to the windows.
struct DrawTally {
    uint64_t draws = 0;
    double texturedPixels = 0, filledPixels = 0, presentedPixels = 0;
};

class Device {
public:
    virtual ~Device() = default;

    virtual DeviceType type() const = 0;
    virtual Caps caps() const = 0;
    virtual std::string description() const = 0;

    // Null on failure; result (optional) receives the reason.
    virtual std::unique_ptr<Texture> createTexture(int width, int height, Format format,
                                                   Usage usage, Result* result = nullptr) = 0;
    // A swap chain for one more window. Null on failure.
    virtual std::unique_ptr<SwapChain> createSwapChain(const PresentParameters& parameters,
                                                       Result* result = nullptr) = 0;
    // The swap chain made with the device for its own window.
    virtual SwapChain* implicitSwapChain() = 0;

    // Draws go to target (a render-target texture or a back buffer); null: the
    // implicit swap chain's back buffer.
    virtual Result setRenderTarget(Texture* target) = 0;
    virtual Texture* renderTarget() const = 0;
    Result beginScene();
    Result endScene();
    // Fills the whole render target with argb.
    virtual void clear(uint32_t argb) = 0;

    void setBlend(const BlendState& blend) { blend_ = blend; }
    const BlendState& blend() const { return blend_; }
    void setTexture(Texture* texture) { texture_ = texture; }
    Texture* texture() const { return texture_; }
    void setAlphaOp(AlphaOp op) { alphaOp_ = op; }
    AlphaOp alphaOp() const { return alphaOp_; }
    void setFilter(Filter filter) { filter_ = filter; }
    Filter filter() const { return filter_; }

    // One draw call. count vertices; the primitive count follows from it.
    virtual Result draw(Primitive primitive, const Vertex* vertices, int count) = 0;

    // Null on failure (the reference rasteriser has no pixel shaders: NotAvailable).
    virtual std::unique_ptr<PixelShader> createPixelShader(const CompiledShader& code,
                                                           Result* result = nullptr);
    // Draws run the shader in place of the fixed-function colour and alpha (stage 0's
    // texture is its sampler); null: the fixed-function path again. The shader must
    // outlive its use or be unset first.
    virtual Result setPixelShader(PixelShader* shader);
    PixelShader* pixelShader() const { return pixelShader_; }

    // The render target's pixels, top row first, as 0xAARRGGBB words.
    virtual bool readPixels(Texture* target, std::vector<uint32_t>& pixels) = 0;
    // Waits until every draw issued so far is done (for timing).
    virtual void finish() {}

    // Lost-device protocol: Ok, DeviceLost (cannot be reset yet) or DeviceNotReset.
    Result testCooperativeLevel() const;
    // Resets the device with new parameters for its own window. Every render target
    // and swap chain made before must be released first.
    Result reset(const PresentParameters& parameters);

    void injectLoss(LossInjection injection);
    bool lost() const { return lost_; }

    // Every draw since the device was made.
    const DrawTally& tally() const { return tally_; }

protected:
    Device() = default;
    // Back ends count each draw they accept.
    void countDraw(Primitive primitive, const Vertex* vertices, int count);
    void countPresented(double pixels) { tally_.presentedPixels += pixels; }
    void storePixelShader(PixelShader* shader) { pixelShader_ = shader; }
    // Back ends' own reset work; called when no loss is injected or the injection says Ok.
    virtual Result doReset(const PresentParameters& parameters) = 0;

private:
    BlendState blend_;
    Texture* texture_ = nullptr;
    AlphaOp alphaOp_ = AlphaOp::SelectTexture;
    Filter filter_ = Filter::Linear;
    PixelShader* pixelShader_ = nullptr;
    bool inScene_ = false;
    bool lost_ = false;
    LossInjection injection_;
    DrawTally tally_;
};

// Makes devices. The start-up asks it for the hardware device and falls back to the
// reference rasteriser; tests give the start-up their own factory.
class DeviceFactory {
public:
    virtual ~DeviceFactory() = default;
    // False when the graphics system itself is missing.
    virtual bool available() const { return true; }
    // Null on failure; result receives the reason.
    virtual std::unique_ptr<Device> createDevice(DeviceType type,
                                                 const PresentParameters& parameters,
                                                 Result* result) = 0;
};

// The real one: Hardware gives a GlDevice, Reference a SoftwareDevice.
class SystemDeviceFactory : public DeviceFactory {
public:
    std::unique_ptr<Device> createDevice(DeviceType type, const PresentParameters& parameters,
                                         Result* result) override;
};

}  // namespace gfx
