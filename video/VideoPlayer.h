#pragma once
// The base of every deck engine that shows pictures. Its sound plays through the streaming
// engine's ring like any streaming deck; where that PCM comes from is the subclass's
// business (the file engine decodes it into the ring itself).
//
// This build has no media-graph player: openVideo of the base reports that no graph could
// be made, and without a graph seeks, jumps and properties behave as the streaming engine's.
#include "engine/FModPlayer.h"
#include "engine/VideoFrames.h"

namespace gfx {
class Device;
}

class VideoPlayer : public FModPlayer, public VideoFrames {
public:
    explicit VideoPlayer(gfx::Device* device);
    ~VideoPlayer() override;

    void close() override;
    int openVideo(const std::string& path) override;
    void drawVideo(Picture* target, float x, float y, float width, float height, float opacity,
                   Picture* source, double aspect) override;
    double getVideoWidth() override { return 0; }
    double getVideoHeight() override { return 0; }
    void releaseTextures() override {}

    gfx::Device* getDevice() const { return device; }

    // Where a picture of W x H pixels with pixel aspect p goes in the rectangle (x, y, w, h):
    // full width, or full height when that is too tall, centred (letter- or pillar-boxed).
    struct Placement {
        float x, y, width, height;
    };
    static Placement fitToRect(double pictureWidth, double pictureHeight, double pixelAspect,
                               double x, double y, double w, double h);
    // 0 opaque .. 255 invisible.
    static int transparencyOf(float opacity);

protected:
    gfx::Device* device = nullptr;  // not owned
};
