#pragma once
// The hardware device: OpenGL 3.3 core on an SDL2 context. One context serves every
// window; each swap chain draws into an off-screen colour buffer that survives
// present (present copies it to the window), so windows keep their content between
// frames. Textures and swap chains must be destroyed before their device.
#include "platform/gfx/Device.h"
#include "platform/gfx/SubBufferCopy.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace gfx {

class GlTexture;

class GlDevice : public Device {
public:
    // Needs an SDL window that can carry OpenGL (parameters.window.sdlWindow); without
    // one the device makes a hidden window of its own to hold the context.
    static std::unique_ptr<GlDevice> create(const PresentParameters& parameters, Result* result);
    ~GlDevice() override;
    // Asks Mesa's software rasteriser to draw on the thread that draws. Effective only
    // before the GL driver's first use in the process (the window system calls it before
    // it makes a window; create calls it too, for a device made without one).
    static void rasteriseOnDrawingThread();

    DeviceType type() const override { return DeviceType::Hardware; }
    Caps caps() const override;
    std::string description() const override { return description_; }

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
    void finish() override;
    std::unique_ptr<PixelShader> createPixelShader(const CompiledShader& code,
                                                   Result* result = nullptr) override;
    Result setPixelShader(PixelShader* shader) override;
    // A shader being destroyed stops being the one set.
    void forgetPixelShader(PixelShader* shader);

    // Makes this device's context current on its own window (every entry point does).
    void makeCurrent();
    // The thread the device was made on, where its context is current. Textures made or
    // filled on another thread wait there for their first use (see GlTexture).
    bool onRenderThread() const;
    // GL names of a texture destroyed off the rendering thread, deleted at the next draw.
    void deleteLater(unsigned texture, unsigned framebuffer);
    // A texture going away on the rendering thread: no longer the render target.
    void forgetRenderTarget(const GlTexture* texture) {
        if (target_ == texture) target_ = nullptr;
    }
    // Presents target's colour buffer into an SDL window: only what draws changed since
    // the last present where the window can take a part (copy, found at the first call).
    void presentInto(void* sdlWindow, GlTexture& back, std::optional<SubBufferCopy>& copy);
    // Issues the draws held back (see draw). Every GL call that reads or changes what
    // they use -- an upload, a clear, another target, a read, a deletion -- comes after it.
    void flushDraws();

protected:
    Result doReset(const PresentParameters& parameters) override;

private:
    GlDevice() = default;
    bool init(const PresentParameters& parameters, std::string* error);
    // Makes a texture's pending GL work happen (its first use on the rendering thread).
    GlTexture* realize(Texture* texture);
    void deletePending();
    // One GL draw with the given states; the pixel shader replaces the fixed colour.
    void issue(unsigned mode, const Vertex* vertices, int count, unsigned texture,
               const BlendState& blend, AlphaOp alphaOp, Filter filter, PixelShader* pixelShader);

    void* ownWindow_ = nullptr;  // SDL_Window* made by the device, when it made one
    void* window_ = nullptr;     // SDL_Window* the context was made on
    void* context_ = nullptr;    // SDL_GLContext
    // The fixed colour stage's programs, by kind of draw (see the fragment shader).
    static constexpr int kPrograms = 5;
    unsigned programs_[kPrograms] = {}, vao_ = 0, vbo_ = 0;
    long vboBytes_ = 0;  // the vertex buffer's storage
    unsigned samplers_[2] = {0, 0};
    int uTargetSize_[kPrograms] = {-1, -1, -1, -1, -1};
    int maxTexture_ = 0;
    std::string description_;
    std::unique_ptr<SwapChain> implicit_;
    GlTexture* target_ = nullptr;
    std::thread::id renderThread_;
    std::mutex doomedMutex_;
    std::vector<unsigned> doomedTextures_, doomedFramebuffers_;
    std::atomic<bool> hasDoomed_{false};
    // Draws without a pixel shader are held back while they share texture and states,
    // their triangles gathered into one list, and go to GL as one draw: GL blends a draw's
    // triangles in their order, so the pixels are those of the separate draws. The
    // storage is made once; a frame allocates nothing here.
    std::vector<Vertex> batch_;
    // The held draws' GL texture name, not its object: a texture may be destroyed off the
    // rendering thread while its draws are held, and its name lives until deletePending,
    // which issues them first.
    unsigned batchTexture_ = 0;
    BlendState batchBlend_;
    AlphaOp batchAlphaOp_ = AlphaOp::SelectTexture;
    Filter batchFilter_ = Filter::Linear;
};

}  // namespace gfx
