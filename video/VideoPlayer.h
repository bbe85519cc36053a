#pragma once
// The base of every deck engine that shows pictures. Its sound plays through the streaming
// engine's ring like any streaming deck; where that PCM comes from is the subclass's
// business (the file engine decodes it into the ring itself).
//
// The base's own openVideo plays a file through a small media graph (video/graph): a
// texture renderer for the frames, an audio sink into this engine's ring, and a clock that
// is this engine's play position. Without a graph seeks, jumps and properties behave as
// the streaming engine's.
#include <memory>

#include "common/Lock.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/VideoFrames.h"

namespace gfx {
class Device;
}
namespace dshow {
class FilterGraph;
class CBaseInputPin;
}
class CTextureRenderer;
class CAudioRendererDS;
class FModPlayerClock;

class VideoPlayer : public FModPlayer, public VideoFrames {
public:
    explicit VideoPlayer(gfx::Device* device);
    ~VideoPlayer() override;

    void close() override;
    // 0 with the graph running; -1 no graph, -2 texture renderer, -3 audio sink, -4 and -5
    // adding them, -6 no source for the file, -7 adding the source otherwise, -8 no pin to
    // render, -11 rendering the video pin; another negative value is the graph's run result.
    int openVideo(const std::string& path) override;
    void drawVideo(Picture* target, float x, float y, float width, float height, float opacity,
                   Picture* source, double aspect) override;
    double getVideoWidth() override;
    double getVideoHeight() override;
    void setProperty(int id, double value, double extra) override;
    void jumpTo(double frames) override;
    void seekDecoder(uint32_t frame, bool force) override;
    void releaseTextures() override {}

    gfx::Device* getDevice() const { return device; }

    // For the graph's audio sink: the fill demand now, and the ring's channel count (1 or 2).
    double refreshFillDemand();
    // Called when the graph connects, before it runs.
    void setRingChannels(int count);
    // The sink's push: dropped when the pin is flushing for a seek. The seek moves the
    // ring's head under the same lock, so a sample from before it never lands after it.
    void pushGraphPcm(const int16_t* frames, uint32_t count, const dshow::CBaseInputPin& pin);
    // The graph player's parts, for tests (none without a graph).
    bool hasGraph() const { return graphOpen.load(); }
    CTextureRenderer* getTextureRenderer() const { return textureRenderer; }
    CAudioRendererDS* getAudioSink() const { return audioSink; }
    dshow::FilterGraph* getGraph() const { return graph.get(); }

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

private:
    void releaseGraph();

    // Guards the graph against a play request while close releases it (after the decoder
    // lock in the lock order).
    CriticalSection graphLock;
    // Innermost: the sink's push against a seek's restart of the ring.
    CriticalSection pushLock;
    std::atomic<bool> graphOpen{false};
    std::unique_ptr<dshow::FilterGraph> graph;
    CTextureRenderer* textureRenderer = nullptr;
    CAudioRendererDS* audioSink = nullptr;
    std::unique_ptr<FModPlayerClock> clock;
};
