#pragma once
// One video deck's drawing through pixel shaders: the deck's video effect, run while the
// frame is drawn 1:1 into a render target of the video's size, and the shared video
// transition ("transition_a" or "transition_b"), run while the picture is drawn into the
// output during a video crossfade. Shader files are HLSL text under the program folder's
// support/effects and support/transitions. UI (render) thread only.
#include <memory>
#include <string>

#include "engine/deck/DeckVideoRenderer.h"
#include "platform/gfx/ShaderCompiler.h"

class CorvanePlayer;
class Picture;

namespace gfx {
class Device;
class PixelShader;
}  // namespace gfx

class CorvaneVideoRenderer : public DeckVideoRenderer {
public:
    // A compiled entry point: the code with its constant table, the shader made from it on
    // the device (none on a device without pixel shaders) and the compiler's messages.
    struct ShaderSlot {
        bool compiled = false;
        gfx::CompiledShader code;
        std::unique_ptr<gfx::PixelShader> shader;
        std::string errors;
    };

    CorvaneVideoRenderer(CorvanePlayer* deck, VideoFrames* source, std::string programFolder);
    ~CorvaneVideoRenderer() override;

    void setSource(VideoFrames* source) override { source_ = source; }
    void render(Picture* target, float x, float y, float width, float height, float opacity,
                double aspect) override;
    void setTransitionSide(bool side) override { transitionSide_ = side; }
    bool transitionSide() const { return transitionSide_; }
    void releaseDeviceObjects() override;

    void loadShaders();
    void compileShader(ShaderSlot& slot, const std::string& path, const char* entry);
    static void releaseShader(ShaderSlot& slot);

    // For tests: how often each slot was compiled, and the render picture.
    int effectCompiles() const { return effectCompiles_; }
    int transitionCompiles() const { return transitionCompiles_; }
    const Picture* renderPicture() const { return renderPicture_.get(); }
    const ShaderSlot& slot(int which) const;  // 0 effect, 1 transition A, 2 transition B

private:
    void prepareRenderTarget(Picture& target, int width, int height);
    void setConstants(ShaderSlot& slot, float strength);
    void forgetDevice();

    CorvanePlayer* deck_;
    VideoFrames* source_;
    std::string programFolder_;
    bool loaded_ = false;
    std::string loadedEffect_, loadedTransition_;
    gfx::Device* device_ = nullptr;
    ShaderSlot transitionA_, transitionB_, effect_;
    std::unique_ptr<Picture> renderPicture_;
    bool transitionSide_ = false;
    int effectCompiles_ = 0, transitionCompiles_ = 0;
};
