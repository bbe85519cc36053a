#pragma once
// The one bitmap type of the program: skin pictures, cover art, video frames and render
// targets are all Pictures. Pixels are 32-bit blue, green, red, alpha in memory order, top
// row first, the row stride exactly width x 4, in a 16-byte-aligned block; how the alpha
// byte is read is the picture's alpha state.
//
// A Picture has no lock: one thread uses it at a time (the UI thread, or a loader thread on
// a picture no one else can see yet).
#include <cstdint>
#include <memory>

#include <string>
#include <vector>
#include "platform/gfx/Device.h"

enum class PictureAlpha : int32_t {
    opaque = 0,               // alpha byte unused
    colourKey = 1,            // alpha 0 = transparent pixel, 255 = opaque pixel
    straight = 2,             // alpha 0..255, colours plain
    premultiplied = 3,        // alpha byte is the transparency (255 - alpha), colours premultiplied
    premultipliedDirect = 4,  // alpha byte is the alpha, colours premultiplied (text rendering)
    invertedMask = 5,         // alpha byte is 255 - alpha, colours as drawn (text rendering)
};

enum ScaleFilter : int {
    kScaleBox = 0,
    kScaleBilinear = 1,
    kScaleSpline36 = 2,
    kScaleLanczos8 = 3
};

// What saveJpegToMemory reads and writes: the buffer's capacity on entry, the number of
// encoded bytes on return.
struct JpegOutputBuffer {
    int32_t length = 0;
};

// What a picture's texture is: none, one texture, or the mark that the picture is split
// into strip pictures because it is larger than the device's largest texture.
enum class TextureMode : int32_t { none, single, rowStrips, columnStrips };

// Where the skin interface draws text into a picture; it fills this in, the picture only
// carries it and drops it with its pixels.
class PictureTextTarget;

// The largest side a picture read from a file may have. Larger sizes in a file's header
// are refused before anything is allocated.
constexpr int kMaxPictureFileSide = 16384;
// The most pixels a picture may hold (8192 x 8192, 256 MiB of bitmap): more than any
// screen the program draws on. A file whose header asks for more is refused before
// anything is allocated, and no bitmap larger than this is made.
constexpr int64_t kMaxPicturePixels = int64_t(64) << 20;

// True when a picture of width x height may be read from a file: both sides within
// kMaxPictureFileSide and the pixels within kMaxPicturePixels. Otherwise a log line says
// that `what` (the file) was refused, and the result is false.
bool pictureSizeAllowed(int64_t width, int64_t height, const std::string& what);

class Picture {
public:
    Picture();
    Picture(int width, int height);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // A new all-zero bitmap; a side below 1 becomes 1. When it would hold more than
    // kMaxPicturePixels or the memory cannot be had, the picture stays empty (size 0 x 0,
    // no pixels) and a log line says so.
    void create(int width, int height);
    // Drops the pixels: size 0 x 0, state opaque, dirty. A texture stays.
    void freeBitmap();
    bool hasPixels() const { return pixels != nullptr && width > 0 && height > 0; }

    // A straight picture in place to premultiplied; nothing in any other state.
    void premultiply();
    // Copies the w x h rectangle at (srcX, srcY) of this picture to (dstX, dstY) of the
    // destination by this picture's alpha state; clipped to both pictures. A straight source
    // is premultiplied first and stays so.
    void blit(Picture* destination, int dstX, int dstY, int w, int h, int srcX, int srcY);
    // Fills [x1, x2) x [y1, y2) (corners in any order) with a 0x00BBGGRR colour and an alpha byte.
    void fillRectAlpha(int x1, int y1, int x2, int y2, uint32_t colour, uint8_t alpha);
    void fillRect(int x1, int y1, int x2, int y2, uint32_t colour);

    // --- files (PictureFiles.cpp, GifDecoder.cpp) ---------------------------------------------
    // Loads by the path's extension (.jpg/.jpeg, .bmp, .gif, .png); the result shows in
    // width and height.
    void loadFile(const std::string& path);
    // A JPEG or PNG held in memory, chosen by MIME type; a straight result is premultiplied.
    void loadFromMemory(const std::string& mimeType, const uint8_t* data, size_t length);
    bool saveBmp(const std::string& path);
    bool saveJpeg(const std::string& path);
    // Encodes into the caller's buffer of output.length bytes. False with length 0 when
    // the JPEG does not fit.
    bool saveJpegToMemory(JpegOutputBuffer& output, uint8_t* buffer);
    void loadGif(const std::string& path);
    void loadBmp(const std::string& path);
    void loadJpegFile(const std::string& path);
    void loadJpegMemory(const uint8_t* data, size_t length);
    void loadPngFile(const std::string& path);
    void loadPngMemory(const uint8_t* data, size_t length);

    // --- scaling (PictureScaling.cpp) ---------------------------------------------------------
    // A new picture of the size (or fitted inside it, keeping the aspect ratio).
    std::unique_ptr<Picture> scaledCopy(int width, int height, int filter, bool keepAspect) const;
    // A new picture of exactly that size; film strips frame by frame, strong reductions
    // first by a whole-factor box.
    std::unique_ptr<Picture> scaled(int width, int height, int filter);

    // --- textures and drawing (PictureTexture.cpp) ---------------------------------------------
    // Rendering thread, except uploadTexture on a picture no other thread sees yet.
    //
    // Makes or refreshes the texture on the target's device (null: the picture's own device).
    void uploadTexture(Picture* target = nullptr);
    // Releases the texture, or destroys the strips.
    void releaseTexture();
    // From now on the texture is a render target (the old texture is released).
    void makeRenderTarget();
    // Draws the w x h rectangle at (srcX, srcY) of source at (dstX, dstY) of this picture,
    // 1:1, into whatever render target the caller set on this picture's device.
    void drawTextured(float dstX, float dstY, float w, float h, Picture* source, float srcX,
                      float srcY);
    // Draws the rectangle (srcX1, srcY1)-(srcX2, srcY2) of this picture stretched into the
    // destination rectangle of target; transparency 0 (opaque) .. 255, angle in radians.
    void drawTransformed(Picture* target, float dstX, float dstY, float dstW, float dstH,
                         float srcX1, float srcY1, float srcX2, float srcY2, int transparency,
                         float angle);

    // --- fields -------------------------------------------------------------------------------
    int32_t maxTextureWidth = 0;
    int32_t maxTextureHeight = 0;
    std::string fileName;
    PictureTextTarget* dc = nullptr;
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    PictureAlpha alphaState = PictureAlpha::opaque;
    std::string jpegMarker;  // written as an APP1 marker by the JPEG writers
    float textureWidth = 0;
    float textureHeight = 0;
    TextureMode textureMode = TextureMode::none;
    std::unique_ptr<gfx::Texture> texture;  // belongs to device
    gfx::Device* device = nullptr;          // not owned
    std::vector<gfx::Vertex> vertexBuffer;  // the quad of the last draw that used this buffer
    int32_t vertexBufferSize = 0;           // 4 once the buffer is made
    std::vector<std::unique_ptr<Picture>> strips;
    bool isRenderTarget = false;
    bool dirty = true;
    int32_t frameColumns = 1;  // grid of equal frames (film strip) the picture holds
    int32_t frameRows = 1;

    uint8_t* row(int y) { return pixels + size_t(y) * size_t(width) * 4; }
    const uint8_t* row(int y) const { return pixels + size_t(y) * size_t(width) * 4; }
};

// Destroys and frees a heap picture (a plain function for clean-up callbacks).
void deletePicture(Picture* picture);

// True when the path's last four characters name a picture file (.jpg, jpeg, .bmp, .gif, .png).
bool isPictureFileName(const std::string& path);

// Fills an existing result from a source: a box average of whole blocks, or filtered
// (1 bilinear, 2 Spline36, 3 Lanczos-8; 0 is the box).
void scaleBox(const Picture& source, Picture& result);
void scaleFiltered(const Picture& source, Picture& result, int filter);
float lanczos8Weight(float d);
float spline36Weight(float d);
