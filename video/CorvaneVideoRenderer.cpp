/*
 * Draws a deck's video in up to two passes. The first runs the effect shader at the video's own
 * size into a private render picture; the second draws into the output, through a transition
 * shader while the opacity is below 1. Each render() first compares the device and the two shader
 * names with those last loaded, and reloads what differs. The shaders and the render texture
 * belong to one device, so a new device drops them all before anything is drawn.
 */
#include "video/CorvaneVideoRenderer.h"

#include "common/Clock.h"
#include "common/Files.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/VideoFrames.h"
#include "platform/gfx/Device.h"
#include "video/Picture.h"

namespace {

// A name is a file name inside its folder: one that reaches elsewhere is no shader.
bool isPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// The picture's quad is made before a shader is set: the first draw that makes it would
// otherwise switch the shader off (the quad is drawn by the fixed-function path).
void prepareQuad(Picture& p) {
    if (p.vertexBufferSize != 0) return;
    p.vertexBuffer.assign(4, gfx::Vertex{});
    p.vertexBufferSize = 4;
}

}  // namespace

CorvaneVideoRenderer::CorvaneVideoRenderer(CorvanePlayer* deck, VideoFrames* source,
                                           std::string programFolder)
    : deck_(deck), source_(source), programFolder_(std::move(programFolder)) {}

CorvaneVideoRenderer::~CorvaneVideoRenderer() {
    for (ShaderSlot* s : {&transitionA_, &transitionB_, &effect_}) releaseShader(*s);
    // Our back ends hold no reference of their own: the render texture goes with us.
    if (renderPicture_) renderPicture_->releaseTexture();
}

// Any value other than 1 or 2 gives the effect slot.
const CorvaneVideoRenderer::ShaderSlot& CorvaneVideoRenderer::slot(int which) const {
    return which == 1 ? transitionA_ : which == 2 ? transitionB_ : effect_;
}

void CorvaneVideoRenderer::releaseShader(ShaderSlot& slot) {
    slot.shader.reset();
    slot.code = gfx::CompiledShader();
    slot.errors.clear();
    slot.compiled = false;
}

// Fills a slot in two stages, compiling the text and then creating the shader on the device. A
// failure leaves slot.shader null, and render() then sets a null shader, so the video is still
// drawn, without the effect or transition.
void CorvaneVideoRenderer::compileShader(ShaderSlot& slot, const std::string& path,
                                         const char* entry) {
    const std::string profile = gfx::pixelShaderProfile();
    // The old shader goes first, so a missing file or a failed compile can't leave the previous
    // name's shader in use.
    releaseShader(slot);
    if (!fileExists(path)) return;
    DeckOwner* owner = deck_->getOwner();
    auto log = [owner](const std::string& line) {
        if (owner) owner->log(line);
    };
    const gfx::Result r =
        gfx::compilePixelShader(readFileToString(path), path, entry, slot.code, slot.errors);
    if (r != gfx::Ok) {
        log("Error compiling shader: " + std::to_string(int32_t(r)) + " " + path +
            " for profile " + profile);
        std::string text = slot.errors;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (!text.empty()) log("Error: " + text);
        return;
    }
    // This stays true when the creation below fails, which is why setConstants() tests the shader
    // as well.
    slot.compiled = true;
    gfx::Result created = gfx::Ok;
    if (device_) slot.shader = device_->createPixelShader(slot.code, &created);
    if (!slot.shader) {
        // Without a device nothing was tried and the result is still Ok; the log then gets
        // InvalidCall instead of a success code.
        if (created == gfx::Ok) created = gfx::InvalidCall;
        log("Error creating shader: " + std::to_string(int32_t(created)) + " " + path +
            " for profile " + profile);
    }
}

// Compiles only the kind whose name changed, so switching the effect leaves the transition shaders
// alone. One transition file holds both entry points.
void CorvaneVideoRenderer::loadShaders() {
    DeckOwner* owner = deck_->getOwner();
    const std::string transition = owner ? owner->getVideoTransitionName() : std::string();
    const std::string& effect = deck_->videoEffectName;
    if (transition != loadedTransition_) {
        const std::string path = programFolder_ + "/support/transitions/" + transition;
        if (isPlainName(transition)) {
            compileShader(transitionA_, path, "transition_a");
            compileShader(transitionB_, path, "transition_b");
            ++transitionCompiles_;
        } else {
            releaseShader(transitionA_);
            releaseShader(transitionB_);
        }
        // The name is remembered even when it was refused or its file is missing; otherwise
        // render() would find a difference and load again at every frame.
        loadedTransition_ = transition;
    }
    if (effect != loadedEffect_) {
        if (isPlainName(effect)) {
            compileShader(effect_, programFolder_ + "/support/effects/" + effect, "effect");
            ++effectCompiles_;
        } else {
            releaseShader(effect_);
        }
        loadedEffect_ = effect;
    }
    // A shader that failed is not tried again until its name changes.
    loaded_ = true;
}

// Clearing the names matters as much as clearing loaded_: loadShaders() skips a name equal to the
// loaded one, so the slots would stay empty on the new device.
void CorvaneVideoRenderer::forgetDevice() {
    // Shaders and the render texture belong to the device they were made on.
    for (ShaderSlot* s : {&transitionA_, &transitionB_, &effect_}) releaseShader(*s);
    if (renderPicture_) renderPicture_->releaseTexture();
    loaded_ = false;
    loadedEffect_.clear();
    loadedTransition_.clear();
}

void CorvaneVideoRenderer::releaseDeviceObjects() {
    forgetDevice();
    // With no device remembered, the next render() takes its target's device and loads the shaders
    // again.
    device_ = nullptr;
}

// The strength is the deck's effect strength in the effect pass and the opacity in the transition
// pass.
void CorvaneVideoRenderer::setConstants(ShaderSlot& slot, float strength) {
    if (!slot.compiled || !slot.shader) return;
    slot.shader->setFloat("beats", float(deck_->getBeatPosition()));
    slot.shader->setFloat("time", float(deck_->clockMs()));
    slot.shader->setFloat("strength", strength);
}

void CorvaneVideoRenderer::prepareRenderTarget(Picture& target, int width, int height) {
    Picture* p = renderPicture_.get();
    // The device needs no test here: render() calls forgetDevice() on a change of device, which
    // releases this texture.
    if (p && p->texture && p->width == width && p->height == height) return;
    if (!p) {
        // Only its size and texture are used: it carries no pixel memory.
        renderPicture_ = std::make_unique<Picture>();
        p = renderPicture_.get();
    }
    p->releaseTexture();
    p->width = width;
    p->height = height;
    p->textureWidth = float(width);
    p->textureHeight = float(height);
    p->device = target.device;
    p->isRenderTarget = true;
    p->alphaState = PictureAlpha::opaque;
    p->texture = target.device->createTexture(width, height, gfx::Format::X8R8G8B8,
                                              gfx::Usage::RenderTarget);
    // Mode none marks a failed creation; render() then leaves out the effect pass, and the next
    // frame tries to create the texture again.
    p->textureMode = p->texture ? TextureMode::single : TextureMode::none;
    p->dirty = false;
    prepareQuad(*p);
}

void CorvaneVideoRenderer::render(Picture* target, float x, float y, float width, float height,
                                  float opacity, double aspect) {
    if (!target || !target->device || !source_) return;
    gfx::Device& d = *target->device;
    // This must come before the names are compared, because it clears the loaded names and so
    // forces the reload below.
    if (device_ && device_ != &d) forgetDevice();
    DeckOwner* owner = deck_->getOwner();
    const std::string transition = owner ? owner->getVideoTransitionName() : std::string();
    const std::string effect = deck_->videoEffectName;
    if (effect != loadedEffect_ || transition != loadedTransition_) loaded_ = false;
    if (!loaded_) {
        device_ = &d;
        loadShaders();
    }

    const int w = int(source_->getVideoWidth()), h = int(source_->getVideoHeight());
    // No video size is known yet, so there is nothing to size the render texture by.
    if (w <= 0 || h <= 0) return;
    prepareRenderTarget(*target, w, h);
    // Both are needed: an effect name and a render texture. An effect whose shader failed still
    // takes this pass, as a plain copy.
    const bool effectPass = !effect.empty() && renderPicture_->texture;

    if (effectPass) {
        gfx::Texture* previous = d.renderTarget();
        d.setRenderTarget(renderPicture_->texture.get());
        d.clear(0xFF000000u);
        if (loaded_) {
            setConstants(effect_, float(deck_->videoEffectStrength));
            d.setPixelShader(effect_.shader.get());
        }
        source_->drawVideo(renderPicture_.get(), 0, 0, float(w), float(h), 1, nullptr, 0);
        // The effect is switched off and the former target put back before the second pass, which
        // would otherwise draw into the render picture through the effect.
        d.setPixelShader(nullptr);
        d.setRenderTarget(previous);
    }

    if (opacity > 0) {
        // At full opacity no transition shader is set, so a deck outside a crossfade is drawn
        // plainly.
        if (loaded_ && opacity < 1) {
            ShaderSlot& slot = transitionSide_ ? transitionA_ : transitionB_;
            setConstants(slot, opacity);
            prepareQuad(*target);
            d.setPixelShader(slot.shader.get());
        }
        source_->drawVideo(target, x, y, width, height, opacity,
                           effectPass ? renderPicture_.get() : nullptr, aspect);
        if (loaded_) d.setPixelShader(nullptr);
    }
}
