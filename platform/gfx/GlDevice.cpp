#include "platform/gfx/GlDevice.h"

#include "platform/gfx/Damage.h"
#include "platform/gfx/ShaderCompiler.h"

#include <SDL.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace gfx {

// A texture made or filled on a thread other than the rendering one (a loader thread
// uploading a fresh picture) only keeps its pixels: the GL context is current on the
// rendering thread, so the GL object is made and filled at the texture's first use there.
class GlTexture : public Texture {
public:
    GlTexture(GlDevice& device, int width, int height, Format format, Usage usage)
        : Texture(width, height, format, usage), device_(device) {
        if (usage != Usage::RenderTarget)
            shadow.assign(static_cast<size_t>(width) * height,
                          format == Format::X8R8G8B8 ? 0xFF000000u : 0u);
        if (device.onRenderThread()) realize();
    }
    ~GlTexture() override {
        if (!id) return;
        if (!device_.onRenderThread()) {
            device_.deleteLater(id, fbo);
            return;
        }
        // A swap chain remade for a new window size takes its back buffer, the render
        // target, with it: the device must not bind it again.
        device_.forgetRenderTarget(this);
        device_.makeCurrent();
        device_.flushDraws();  // a held-back draw may still read or write it
        if (fbo) glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &id);
    }

    bool lock(void** bits, int* pitch) override {
        if (usage() == Usage::RenderTarget) return false;
        *bits = shadow.data();
        *pitch = width() * 4;
        return true;
    }
    void unlock() override {
        if (format() == Format::X8R8G8B8)
            for (uint32_t& p : shadow) p |= 0xFF000000u;
        uploadPending = true;
        if (!device_.onRenderThread()) return;
        device_.makeCurrent();
        realize();
    }

    // Makes the GL objects and uploads pixels left pending; rendering thread, with the
    // context current. Leaves another framebuffer bound when it made one.
    void realize() {
        if (id && !uploadPending) return;
        device_.flushDraws();  // held-back draws read the pixels from before the upload
        if (!id) {
            glGenTextures(1, &id);
            glBindTexture(GL_TEXTURE_2D, id);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            // Pixels are 32-bit ARGB words, the bytes blue, green, red, alpha on this
            // little-endian machine. Mesa's software driver keeps an RGBA texture as red,
            // green, blue, alpha bytes and would reorder every texel of every upload: the
            // bytes go over as they are and the texture swaps red and blue when sampled.
            // (A render target is drawn by GL in its own order and needs no swap.)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width(), height(), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, shadow.empty() ? nullptr : shadow.data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            if (usage() != Usage::RenderTarget) {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
            }
            uploadPending = false;
            if (usage() == Usage::RenderTarget) {
                glGenFramebuffers(1, &fbo);
                glBindFramebuffer(GL_FRAMEBUFFER, fbo);
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, id,
                                       0);
                complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
                const float a = format() == Format::X8R8G8B8 ? 1.0f : 0.0f;
                glClearColor(0, 0, 0, a);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            return;
        }
        if (!uploadPending) return;
        uploadPending = false;
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width(), height(), GL_RGBA, GL_UNSIGNED_BYTE,
                        shadow.data());
    }

    GLuint id = 0;
    GLuint fbo = 0;
    // A render target's pixels that draws changed since its last present.
    Damage damage;
    bool complete = true;
    bool uploadPending = false;    // the shadow holds pixels GL has not got yet
    std::vector<uint32_t> shadow;  // the pixels lock hands out; uploaded by unlock

private:
    GlDevice& device_;
};

namespace {

class GlSwapChain : public SwapChain {
public:
    GlSwapChain(GlDevice& device, const PresentParameters& parameters)
        : SwapChain(parameters),
          device_(device),
          back_(device, std::max(1, parameters.window.width), std::max(1, parameters.window.height),
                Format::A8R8G8B8, Usage::RenderTarget) {}

    Texture* backBuffer() override { return &back_; }
    Result present() override {
        if (device_.lost()) return DeviceLost;
        if (parameters_.window.sdlWindow)
            device_.presentInto(parameters_.window.sdlWindow, back_, copy_);
        return Ok;
    }

private:
    GlDevice& device_;
    GlTexture back_;
    std::optional<SubBufferCopy> copy_;  // known at the first present
};

// Positions arrive with pixel centres at whole numbers; GL puts them at halves.
const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec2 uv;
uniform vec2 targetSize;
out vec4 vColour;
out vec2 vUv;
void main() {
    vec2 p = (position.xy + 0.5) / targetSize * 2.0 - 1.0;
    gl_Position = vec4(p, 0.0, 1.0);
    vColour = colour.zyxw;  // the bytes are blue, green, red, alpha
    vUv = uv;
}
)";

// The fixed colour stage, one program per kind of draw so that no pixel tests a uniform
// (with Mesa's software driver the tests and the unused sides cost every pixel): KIND 0 the
// vertex colour; 1 the texel itself (a white, texture-alpha draw: pictures drawn 1:1);
// 2, 3, 4 the texel times the colour, its alpha the texel's, the colour's or both.
const char* kFragmentShader = R"(
in vec4 vColour;
in vec2 vUv;
uniform sampler2D tex;
out vec4 outColour;
void main() {
#if KIND == 0
    outColour = vColour;
#elif KIND == 1
    outColour = texture(tex, vUv);
#else
    vec4 t = texture(tex, vUv);
#if KIND == 2
    float a = t.a;
#elif KIND == 3
    float a = vColour.a;
#else
    float a = t.a * vColour.a;
#endif
    outColour = vec4(t.rgb * vColour.rgb, a);
#endif
}
)";

GLuint compile(GLenum kind, const char* source, std::string* error) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        if (error) *error = std::string("shader: ") + log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLenum glFactor(BlendFactor f) {
    switch (f) {
        case BlendFactor::Zero:
            return GL_ZERO;
        case BlendFactor::One:
            return GL_ONE;
        case BlendFactor::SrcAlpha:
            return GL_SRC_ALPHA;
        case BlendFactor::InvSrcAlpha:
            return GL_ONE_MINUS_SRC_ALPHA;
    }
    return GL_ONE;
}

// The vertex stage of a pixel shader's program: the fixed one's position, and each of
// the shader's inputs fed by its semantic (texture coordinates, the diffuse colour).
std::string vertexStageFor(const CompiledShader& code) {
    std::string s = R"(#version 330 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec2 uv;
uniform vec2 targetSize;
)";
    static const char* kSwizzle[] = {"", ".x", ".xy", ".xyz", ""};
    std::string body;
    for (const CompiledShader::Input& in : code.inputs) {
        const int n = std::clamp(in.components, 1, 4);
        const std::string type = n == 1 ? "float" : "vec" + std::to_string(n);
        s += "out " + type + " " + in.name + ";\n";
        std::string value = "vec4(0.0)";
        if (in.semantic.rfind("TEXCOORD", 0) == 0) value = "vec4(uv, 0.0, 1.0)";
        if (in.semantic.rfind("COLOR", 0) == 0) value = "colour.zyxw";
        body += "    " + in.name + " = " + value + kSwizzle[n] + ";\n";
    }
    s += "void main() {\n"
         "    vec2 p = (position.xy + 0.5) / targetSize * 2.0 - 1.0;\n"
         "    gl_Position = vec4(p, 0.0, 1.0);\n" +
         body + "}\n";
    return s;
}

}  // namespace

class GlPixelShader : public PixelShader {
public:
    GlPixelShader(GlDevice& device, unsigned program) : device_(device), program(program) {}
    ~GlPixelShader() override {
        device_.forgetPixelShader(this);
        device_.makeCurrent();
        glDeleteProgram(program);
    }
    bool setFloat(const std::string& name, float value) override {
        auto it = constants.find(name);
        if (it == constants.end()) return false;
        it->second.value = value;
        return true;
    }
    // Hands the constants to the program (in use).
    void apply(float targetWidth, float targetHeight) const {
        glUniform2f(uTargetSize, targetWidth, targetHeight);
        for (const auto& [name, c] : constants)
            if (c.location >= 0) glUniform1f(c.location, c.value);
    }

    struct Constant {
        int location = -1;
        float value = 0;
    };
    std::map<std::string, Constant> constants;  // by HLSL name
    int uTargetSize = -1;

private:
    GlDevice& device_;

public:
    const unsigned program;
};

namespace {

// The most vertices held back before they go to GL (a larger draw goes alone).
constexpr int kBatchVertices = 6 * 1024;

}  // namespace

void GlDevice::rasteriseOnDrawingThread() {
    // Mesa's software rasteriser hands each frame out to a thread per core. A frame here
    // redraws only the boxes that changed (waveform strips, meters, times), and handing
    // those out and waiting for them costs more than drawing them: rasterising on the
    // drawing thread takes about half the processor time, and leaves the other cores to
    // the sound. Mesa reads this once, when its driver starts; a value the user set
    // stands, and other drivers ignore it.
    setenv("LP_NUM_THREADS", "0", 0);
}

std::unique_ptr<GlDevice> GlDevice::create(const PresentParameters& parameters, Result* result) {
    std::unique_ptr<GlDevice> d(new GlDevice());
    std::string error;
    if (!d->init(parameters, &error)) {
        SDL_Log("OpenGL device: %s", error.c_str());
        if (result) *result = NotAvailable;
        return nullptr;
    }
    if (result) *result = Ok;
    return d;
}

bool GlDevice::init(const PresentParameters& parameters, std::string* error) {
    // SDL's video part and the GL driver stay loaded for the rest of the process once a
    // GL device was made (one reference of each that is never dropped): re-creating the
    // device after a reset then reloads nothing, and the driver's state is never torn
    // down under live contexts.
    static const std::string startError = [] {
        rasteriseOnDrawingThread();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::string(SDL_GetError());
        if (SDL_GL_LoadLibrary(nullptr) != 0) return std::string(SDL_GetError());
        return std::string();
    }();
    if (!startError.empty()) {
        *error = startError;
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = parameters.window.sdlWindow;
    if (!window_ || !(SDL_GetWindowFlags(static_cast<SDL_Window*>(window_)) & SDL_WINDOW_OPENGL)) {
        ownWindow_ = SDL_CreateWindow("gl", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!ownWindow_) {
            *error = SDL_GetError();
            return false;
        }
        window_ = ownWindow_;
    }
    renderThread_ = std::this_thread::get_id();
    context_ = SDL_GL_CreateContext(static_cast<SDL_Window*>(window_));
    if (!context_) {
        *error = SDL_GetError();
        return false;
    }
    makeCurrent();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major * 10 + minor < 33) {
        *error = "OpenGL 3.3 is not available";
        return false;
    }
    SDL_GL_SetSwapInterval(parameters.immediate ? 0 : 1);
    description_ = std::string("OpenGL ") + reinterpret_cast<const char*>(glGetString(GL_VERSION)) +
                   " on " + reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture_);

    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader, error);
    if (!vs) return false;
    for (int kind = 0; kind < kPrograms; ++kind) {
        const std::string source = "#version 330 core\n#define KIND " + std::to_string(kind) +
                                   "\n" + kFragmentShader;
        const GLuint fs = compile(GL_FRAGMENT_SHADER, source.c_str(), error);
        if (!fs) {
            glDeleteShader(vs);
            return false;
        }
        const GLuint program = glCreateProgram();
        programs_[kind] = program;
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            glDeleteShader(vs);
            *error = "shader program does not link";
            return false;
        }
        glUseProgram(program);
        uTargetSize_[kind] = glGetUniformLocation(program, "targetSize");
        if (kind > 0) glUniform1i(glGetUniformLocation(program, "tex"), 0);
    }
    glDeleteShader(vs);

    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                          reinterpret_cast<void*>(16));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(20));

    glGenSamplers(2, samplers_);
    for (int i = 0; i < 2; ++i) {
        const GLint f = i == 0 ? GL_NEAREST : GL_LINEAR;
        glSamplerParameteri(samplers_[i], GL_TEXTURE_MIN_FILTER, f);
        glSamplerParameteri(samplers_[i], GL_TEXTURE_MAG_FILTER, f);
        glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_S, GL_REPEAT);
        glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    batch_.reserve(kBatchVertices);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return doReset(parameters) == Ok;
}

GlDevice::~GlDevice() {
    if (context_) {
        makeCurrent();
        flushDraws();
        implicit_.reset();
        deletePending();
        if (samplers_[0]) glDeleteSamplers(2, samplers_);
        if (vbo_) glDeleteBuffers(1, &vbo_);
        if (vao_) glDeleteVertexArrays(1, &vao_);
        for (unsigned program : programs_)
            if (program) glDeleteProgram(program);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    }
    if (ownWindow_) SDL_DestroyWindow(static_cast<SDL_Window*>(ownWindow_));
}

void GlDevice::makeCurrent() {
    if (SDL_GL_GetCurrentContext() != context_)
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(context_));
}

bool GlDevice::onRenderThread() const {
    return std::this_thread::get_id() == renderThread_;
}

void GlDevice::deleteLater(unsigned texture, unsigned framebuffer) {
    std::lock_guard<std::mutex> lock(doomedMutex_);
    doomedTextures_.push_back(texture);
    if (framebuffer) doomedFramebuffers_.push_back(framebuffer);
    hasDoomed_.store(true, std::memory_order_release);
}

void GlDevice::deletePending() {
    if (!hasDoomed_.load(std::memory_order_acquire)) return;
    flushDraws();
    std::lock_guard<std::mutex> lock(doomedMutex_);
    if (!doomedFramebuffers_.empty())
        glDeleteFramebuffers(static_cast<GLsizei>(doomedFramebuffers_.size()),
                             doomedFramebuffers_.data());
    if (!doomedTextures_.empty())
        glDeleteTextures(static_cast<GLsizei>(doomedTextures_.size()), doomedTextures_.data());
    doomedFramebuffers_.clear();
    doomedTextures_.clear();
    hasDoomed_.store(false, std::memory_order_release);
}

GlTexture* GlDevice::realize(Texture* texture) {
    auto* t = static_cast<GlTexture*>(texture);
    if (t && (!t->id || t->uploadPending)) {
        t->realize();
        if (target_) glBindFramebuffer(GL_FRAMEBUFFER, target_->fbo);
    }
    return t;
}

Caps GlDevice::caps() const {
    return {maxTexture_, maxTexture_, false};
}

Result GlDevice::doReset(const PresentParameters& parameters) {
    makeCurrent();
    flushDraws();
    implicit_.reset();
    target_ = nullptr;
    implicit_ = std::make_unique<GlSwapChain>(*this, parameters);
    return setRenderTarget(nullptr);
}

std::unique_ptr<Texture> GlDevice::createTexture(int width, int height, Format format, Usage usage,
                                                 Result* result) {
    if (width < 1 || height < 1 || width > maxTexture_ || height > maxTexture_) {
        if (result) *result = InvalidCall;
        return nullptr;
    }
    if (!onRenderThread()) {  // made at its first use on the rendering thread
        if (result) *result = Ok;
        return std::make_unique<GlTexture>(*this, width, height, format, usage);
    }
    makeCurrent();
    auto t = std::make_unique<GlTexture>(*this, width, height, format, usage);
    if (!t->complete) {
        if (result) *result = OutOfVideoMemory;
        return nullptr;
    }
    if (target_) setRenderTarget(target_);  // creating a render target rebinds the framebuffer
    if (result) *result = Ok;
    return t;
}

std::unique_ptr<SwapChain> GlDevice::createSwapChain(const PresentParameters& parameters,
                                                     Result* result) {
    makeCurrent();
    auto s = std::make_unique<GlSwapChain>(*this, parameters);
    if (target_) setRenderTarget(target_);
    if (result) *result = Ok;
    return s;
}

Result GlDevice::setRenderTarget(Texture* target) {
    makeCurrent();
    if (!target) target = implicit_ ? implicit_->backBuffer() : nullptr;
    if (!target || target->usage() != Usage::RenderTarget) return InvalidCall;
    flushDraws();
    target_ = nullptr;
    target_ = realize(target);
    glBindFramebuffer(GL_FRAMEBUFFER, target_->fbo);
    glViewport(0, 0, target_->width(), target_->height());
    return Ok;
}

Texture* GlDevice::renderTarget() const {
    return target_;
}

void GlDevice::clear(uint32_t argb) {
    makeCurrent();
    flushDraws();
    glClearColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f,
                 (argb & 0xFF) / 255.0f, (argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (target_) target_->damage.whole = true;
}

void GlDevice::issue(unsigned mode, const Vertex* vertices, int count, unsigned texture,
                     const BlendState& blend, AlphaOp alphaOp, Filter filter,
                     PixelShader* pixelShader) {
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // One buffer, grown when a draw needs more, refilled in place: new storage for every
    // draw would cost the driver an allocation each time.
    const auto bytes = static_cast<GLsizeiptr>(count * sizeof(Vertex));
    if (bytes > vboBytes_) {
        vboBytes_ = std::max<GLsizeiptr>(bytes, kBatchVertices * sizeof(Vertex));
        glBufferData(GL_ARRAY_BUFFER, vboBytes_, nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices);
    const float tw = static_cast<float>(target_->width()), th = static_cast<float>(target_->height());
    if (auto* shader = static_cast<GlPixelShader*>(pixelShader)) {
        glUseProgram(shader->program);
        shader->apply(tw, th);
    } else {
        int kind = 0;
        if (texture != 0) {
            const bool white = std::all_of(vertices, vertices + count, [](const Vertex& v) {
                return v.diffuse == 0xFFFFFFFFu;
            });
            kind = white && alphaOp == AlphaOp::SelectTexture ? 1 : 2 + static_cast<int>(alphaOp);
        }
        glUseProgram(programs_[kind]);
        glUniform2f(uTargetSize_[kind], tw, th);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(0, samplers_[filter == Filter::Point ? 0 : 1]);
    if (blend.enabled) {
        glEnable(GL_BLEND);
        glBlendFunc(glFactor(blend.source), glFactor(blend.destination));
    } else {
        glDisable(GL_BLEND);
    }
    glDrawArrays(mode, 0, count);
}

void GlDevice::flushDraws() {
    if (batch_.empty()) return;
    makeCurrent();
    // Held-back draws never carry a pixel shader.
    if (target_)
        issue(GL_TRIANGLES, batch_.data(), static_cast<int>(batch_.size()), batchTexture_,
              batchBlend_, batchAlphaOp_, batchFilter_, nullptr);
    batch_.clear();
    batchTexture_ = 0;
}

namespace {

// The triangles of a list, fan or strip as a plain list, in GL's own order and winding.
int triangleCount(Primitive primitive, int count) {
    return primitive == Primitive::TriangleList ? count / 3 : count - 2;
}

void appendTriangles(std::vector<Vertex>& out, Primitive primitive, const Vertex* v, int count) {
    const int n = triangleCount(primitive, count);
    for (int i = 0; i < n; ++i) {
        switch (primitive) {
            case Primitive::TriangleList:
                out.insert(out.end(), v + 3 * i, v + 3 * i + 3);
                break;
            case Primitive::TriangleFan:
                out.push_back(v[0]);
                out.push_back(v[i + 1]);
                out.push_back(v[i + 2]);
                break;
            case Primitive::TriangleStrip:
                out.push_back(v[i % 2 ? i + 1 : i]);
                out.push_back(v[i % 2 ? i : i + 1]);
                out.push_back(v[i + 2]);
                break;
        }
    }
}

bool sameBlend(const BlendState& a, const BlendState& b) {
    return a.enabled == b.enabled &&
           (!a.enabled || (a.source == b.source && a.destination == b.destination));
}

}  // namespace

Result GlDevice::draw(Primitive primitive, const Vertex* vertices, int count) {
    if (!vertices || count < 3 || !target_) return count < 0 ? InvalidCall : Ok;
    makeCurrent();
    deletePending();
    const GlTexture* tex = realize(texture());
    const unsigned textureId = tex ? tex->id : 0;
    countDraw(primitive, vertices, count);
    const int held = 3 * triangleCount(primitive, count);
    if (pixelShader() || held > kBatchVertices) {
        flushDraws();
        const GLenum mode = primitive == Primitive::TriangleList  ? GL_TRIANGLES
                            : primitive == Primitive::TriangleFan ? GL_TRIANGLE_FAN
                                                                  : GL_TRIANGLE_STRIP;
        issue(mode, vertices, count, textureId, blend(), alphaOp(), filter(), pixelShader());
    } else {
        if (!batch_.empty() &&
            (textureId != batchTexture_ || !sameBlend(blend(), batchBlend_) ||
             alphaOp() != batchAlphaOp_ || filter() != batchFilter_ ||
             static_cast<int>(batch_.size()) + held > kBatchVertices))
            flushDraws();
        if (batch_.empty()) {
            batchTexture_ = textureId;
            batchBlend_ = blend();
            batchAlphaOp_ = alphaOp();
            batchFilter_ = filter();
        }
        appendTriangles(batch_, primitive, vertices, count);
    }
    // The pixels the draw can reach: its vertices' bounds, a pixel wider on each side
    // (pixel centres sit on whole numbers).
    float x0 = vertices[0].x, y0 = vertices[0].y, x1 = x0, y1 = y0;
    for (int i = 1; i < count; ++i) {
        x0 = std::min(x0, vertices[i].x), x1 = std::max(x1, vertices[i].x);
        y0 = std::min(y0, vertices[i].y), y1 = std::max(y1, vertices[i].y);
    }
    const auto clamp = [](float v, int limit) {
        return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(limit)));
    };
    target_->damage.add({clamp(std::floor(x0) - 1, target_->width()),
                         clamp(std::floor(y0) - 1, target_->height()),
                         clamp(std::ceil(x1) + 1, target_->width()),
                         clamp(std::ceil(y1) + 1, target_->height())});
    return Ok;
}

std::unique_ptr<PixelShader> GlDevice::createPixelShader(const CompiledShader& code,
                                                          Result* result) {
    makeCurrent();
    std::string error;
    const std::string vertex = vertexStageFor(code);
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex.c_str(), &error);
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, code.glsl.c_str(), &error) : 0;
    GLint linked = 0;
    GLuint program = 0;
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            char log[1024] = {};
            glGetProgramInfoLog(program, sizeof log, nullptr, log);
            error = std::string("link: ") + log;
            glDeleteProgram(program);
        }
    }
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!linked) {
        SDL_Log("OpenGL pixel shader: %s", error.c_str());
        if (result) *result = InvalidCall;
        return nullptr;
    }
    auto shader = std::make_unique<GlPixelShader>(*this, program);
    glUseProgram(program);
    shader->uTargetSize = glGetUniformLocation(program, "targetSize");
    for (const std::string& sampler : code.samplers)
        glUniform1i(glGetUniformLocation(program, sampler.c_str()), 0);
    for (const CompiledShader::Constant& c : code.constants)
        shader->constants[c.name].location = glGetUniformLocation(program, c.uniform.c_str());
    glUseProgram(programs_[0]);
    if (result) *result = Ok;
    return shader;
}

Result GlDevice::setPixelShader(PixelShader* shader) {
    storePixelShader(shader);
    return Ok;
}

void GlDevice::forgetPixelShader(PixelShader* shader) {
    if (pixelShader() == shader) storePixelShader(nullptr);
}

bool GlDevice::readPixels(Texture* target, std::vector<uint32_t>& pixels) {
    auto* t = static_cast<GlTexture*>(target);
    if (!t || t->usage() != Usage::RenderTarget) return false;
    makeCurrent();
    flushDraws();
    realize(t);
    pixels.resize(static_cast<size_t>(t->width()) * t->height());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    // Row 0 of the colour buffer is the image's top row (targets are drawn that way).
    glReadPixels(0, 0, t->width(), t->height(), GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    if (target_) glBindFramebuffer(GL_FRAMEBUFFER, target_->fbo);
    if (t->format() == Format::X8R8G8B8)
        for (uint32_t& p : pixels) p |= 0xFF000000u;
    return glGetError() == GL_NO_ERROR;
}

void GlDevice::finish() {
    makeCurrent();
    flushDraws();
    glFinish();
}

void GlDevice::presentInto(void* sdlWindow, GlTexture& back,
                           std::optional<SubBufferCopy>& copy) {
    flushDraws();
    auto* w = static_cast<SDL_Window*>(sdlWindow);
    if (SDL_GL_MakeCurrent(w, static_cast<SDL_GLContext>(context_)) != 0) return;
    if (!copy) copy = SubBufferCopy::forWindow(w);
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(w, &ww, &wh);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, back.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_BLEND);
    const int h = std::min(wh, back.height()), wd = std::min(ww, back.width());
    // The window's row 0 is its bottom row: copy upside down.
    Damage& d = back.damage;
    if (*copy && !d.whole && d.count > 0 && ww == back.width() && wh == back.height()) {
        // Only what the frame changed travels: a still screen costs nothing, and a
        // playing deck's strips are a small part of the window.
        for (int i = 0; i < d.count; ++i) {
            const Damage::Box& r = d.rects[i];
            glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, r.x0, wh - r.y0, r.x1, wh - r.y1,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            countPresented(double(r.area()));
        }
        for (int i = 0; i < d.count; ++i) {
            const Damage::Box& r = d.rects[i];
            (*copy)(r.x0, wh - r.y1, r.x1 - r.x0, r.y1 - r.y0);
        }
    } else {
        // A window larger than the picture (a manager's resize, before the skin's zoom
        // follows, or of another shape) shows black beside it, never what the window's
        // buffer held before.
        if (ww > wd || wh > h) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glBlitFramebuffer(0, 0, wd, h, 0, wh, wd, wh - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        SDL_GL_SwapWindow(w);
        countPresented(double(wd) * h);
    }
    d.clear();
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(context_));
    if (target_) glBindFramebuffer(GL_FRAMEBUFFER, target_->fbo);
}

}  // namespace gfx
