#pragma once
// Plain types of the graphics layer: result codes, formats, the vertex and the few
// fixed-function states the program's drawing uses.
#include <cstdint>

namespace gfx {

// Results keep the numeric values of the codes the program logs and shows (an error
// code in a start-up message is one of these, as a signed decimal number).
enum Result : int32_t {
    Ok = 0,
    OutOfVideoMemory = static_cast<int32_t>(0x8876017C),
    DeviceLost = static_cast<int32_t>(0x88760868),
    DeviceNotReset = static_cast<int32_t>(0x88760869),
    NotAvailable = static_cast<int32_t>(0x8876086A),
    InvalidCall = static_cast<int32_t>(0x8876086C),
    Fail = static_cast<int32_t>(0x80004005),    // a shader that does not compile
};

const char* resultName(Result result);

enum class DeviceType {
    Hardware,   // OpenGL 3.3 core on the windows' SDL contexts
    Reference,  // the software rasteriser: slow, exact, always there
};

// Pixels are 32-bit words 0xAARRGGBB, so in memory blue, green, red, alpha.
enum class Format { A8R8G8B8, X8R8G8B8 };

enum class Usage {
    Default,       // filled by the program through lock/unlock
    RenderTarget,  // drawn into; cannot be locked
};

// The window a swap chain presents into. sdlWindow is an SDL_Window*; null for a
// window without a display (tests), whose frames are only kept.
struct WindowTarget {
    void* sdlWindow = nullptr;
    int width = 0;
    int height = 0;
};

struct PresentParameters {
    WindowTarget window;
    // Present copies the back buffer and keeps it: the next frame starts from the
    // last one's pixels, as incremental painting needs.
    bool keepContents = true;
    // Present at once, without waiting for the vertical blank.
    bool immediate = true;
};

// A pre-transformed vertex: x, y in target pixels (pixel centres at whole numbers),
// z and rhw unused (0 and 1), colour 0xAARRGGBB, texture coordinates 0..1.
struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(Vertex) == 28, "the vertex layout is 28 bytes");

enum class Primitive { TriangleList, TriangleFan, TriangleStrip };

enum class BlendFactor { Zero, One, SrcAlpha, InvSrcAlpha };

struct BlendState {
    bool enabled = false;
    BlendFactor source = BlendFactor::One;
    BlendFactor destination = BlendFactor::Zero;
};

// Where the output alpha comes from. The colour is always texture × diffuse, or the
// diffuse colour alone when no texture is set.
enum class AlphaOp { SelectTexture, SelectDiffuse, Modulate };

enum class Filter { Point, Linear };

struct Caps {
    int maxTextureWidth = 0;
    int maxTextureHeight = 0;
    bool powerOfTwoOnly = false;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

}  // namespace gfx
