#pragma once
// What a deck asks of an engine that shows pictures. The engines themselves live with the
// pictures (video/); a deck reaches them through this face of the engine it made.
#include <string>

class Picture;

class VideoFrames {
public:
    // 0 on success; -3 when the file has no video stream (the deck then plays it as audio).
    virtual int openVideo(const std::string& path) = 0;
    // Draws the frame for the engine's play position into the rectangle of a render target,
    // fitted to its aspect. opacity 1 is opaque; aspect > 0.1 overrides the display aspect.
    virtual void drawVideo(Picture* target, float x, float y, float width, float height,
                           float opacity, Picture* source, double aspect) = 0;
    virtual double getVideoWidth() = 0;
    virtual double getVideoHeight() = 0;
    // Drops what the engine holds on the drawing device (before the device goes or is
    // made again).
    virtual void releaseTextures() = 0;

protected:
    ~VideoFrames() = default;
};
