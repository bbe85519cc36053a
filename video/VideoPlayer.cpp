#include "video/VideoPlayer.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "video/graph/FilterGraph.h"
#include "video/DirectShowSinks.h"
#include "video/Picture.h"

using namespace dshow;

VideoPlayer::VideoPlayer(gfx::Device* drawingDevice) : device(drawingDevice) {}

VideoPlayer::~VideoPlayer() {
    retireFromLoading();
    VideoPlayer::close();
}

void VideoPlayer::releaseGraph() {
    std::unique_ptr<FilterGraph> g;
    CTextureRenderer* renderer;
    CAudioRendererDS* sink;
    {
        ScopedLock lock(graphLock);
        graphOpen = false;
        g = std::move(graph);
        renderer = textureRenderer;
        sink = audioSink;
        textureRenderer = nullptr;
        audioSink = nullptr;
    }
    // Stopping joins the streaming threads, which may be in the sinks: only then are the
    // sinks and the clock deleted.
    if (g) g->Stop();
    g.reset();
    delete renderer;
    delete sink;
    clock.reset();
}

void VideoPlayer::close() {
    {
        ScopedLock decoding(decoderLock);
        releaseGraph();
    }
    FModPlayer::close();
    pendingReseek = -1;
}

int VideoPlayer::openVideo(const std::string& path) {
    {
        ScopedLock decoding(decoderLock);
        releaseGraph();
    }
    // A failed open releases what it built at once.
    auto fail = [this](int code) {
        ScopedLock decoding(decoderLock);
        releaseGraph();
        return code;
    };
    auto g = std::make_unique<FilterGraph>();
    FilterGraph* fg = g.get();
    HRESULT hr = S_OK;
    auto* renderer = new (std::nothrow) CTextureRenderer(&hr);
    if (!renderer || failed(hr)) {
        delete renderer;
        return -2;
    }
    renderer->setDevice(device);
    renderer->setOwner(this);
    auto* sink = new (std::nothrow) CAudioRendererDS(&hr);
    if (!sink || failed(hr)) {
        delete sink;
        delete renderer;
        return -3;
    }
    sink->setPlayer(this);
    {
        ScopedLock lock(graphLock);
        graph = std::move(g);
        textureRenderer = renderer;
        audioSink = sink;
    }
    if (failed(fg->AddFilter(renderer, "TEXTURERENDERER"))) return fail(-4);
    if (failed(fg->AddFilter(sink, "AUDIORENDERERDS"))) return fail(-5);
    SourceFilter* source = nullptr;
    hr = fg->AddSourceFilter(path, "SOURCE", &source);
    if (hr == VFW_E_NOT_FOUND) return fail(-6);
    if (failed(hr) || !source) return fail(-7);

    CBasePin* videoPin = source->FindPin("Output");
    CBasePin* audioPin = nullptr;
    bool videoByName = false;
    for (int i = 0; i < source->GetPinCount(); ++i) {
        CBasePin* pin = source->GetPin(i);
        std::string name = pin->name();
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == "v#0" || name.find("video") != std::string::npos) {
            videoPin = pin;
            videoByName = true;
        } else if (name == "a#0" || name.find("audio") != std::string::npos) {
            audioPin = pin;
        }
    }
    if (!videoByName && !source->FindPin("Output")) return fail(-8);
    if (failed(fg->Render(videoPin))) return fail(-11);
    if (audioPin) fg->Render(audioPin);

    clock = std::make_unique<FModPlayerClock>(&hr, this);
    fg->SetSyncSource(clock.get());
    fg->SetTimeFormat(FilterGraph::kTimeFormatMediaTime);
    double duration = 0;
    fg->get_Duration(&duration);
    Player::setProperty(kPropLength, sourceRate * duration, 0);
    hr = fg->Run();
    if (failed(hr)) return fail(hr);
    graphOpen = true;
    return 0;
}

void VideoPlayer::setProperty(int id, double value, double extra) {
    if (id == kPropPlaying && graphOpen.load() && !isAudioThread()) {
        if (value < 0.5) Player::setProperty(id, value, extra);
        {
            ScopedLock lock(graphLock);
            if (graph) {
                FilterState state = FilterState::Stopped;
                graph->GetState(5, &state);
                if (state == FilterState::Running && value == 0)
                    graph->Pause();
                else if (state != FilterState::Running && value == 1)
                    graph->Run();
            }
        }
        if (value >= 0.5) Player::setProperty(id, value, extra);
    }
    Player::setProperty(id, value, extra);
}

void VideoPlayer::jumpTo(double frames) {
    if (graphOpen.load()) pendingReseek = static_cast<int32_t>(std::max(0.0, std::trunc(frames)));
    Player::jumpTo(frames);
}

void VideoPlayer::seekDecoder(uint32_t frame, bool force) {
    if (!graphOpen.load()) {
        FModPlayer::seekDecoder(frame, force);
        return;
    }
    // This seek supersedes what was asked for before it; a jump asked for while it runs
    // stays asked for.
    const int32_t askedBefore = pendingReseek;
    ScopedLock render(renderLock);
    ScopedLock decoding(decoderLock);
    // The graph is the decoder: the ring restarts at the frame and the sink fills it from
    // there. The streaming decoder has nothing open, so it is not asked to seek (which
    // would only hand the same re-seek back).
    {
        // Held from before the seek until the head stands at the frame: the graph's pins
        // flush from the seek on, so no sample from before it is pushed after, and a
        // stream that has already moved pushes its first samples only at the new head
        // (pushed before it, they were lost and the ring ran a few samples early).
        ScopedLock push(pushLock);
        {
            ScopedLock lock(graphLock);
            if (graph) graph->put_CurrentPosition(frame / static_cast<double>(sourceRate));
        }
        ringStart = frame;
        publishHead(frame, headIndex(head.load(std::memory_order_relaxed)));
    }
    fillDemand = 1;
    pendingReseek.replaceIf(askedBefore, -1);
    streamComplete = false;
}

double VideoPlayer::refreshFillDemand() {
    computeFillDemand();
    return fillDemand;
}

void VideoPlayer::setRingChannels(int count) {
    setMonoSource(count);
    channels = count == 1 ? 1 : 2;
}

void VideoPlayer::pushGraphPcm(const int16_t* frames, uint32_t count,
                               const dshow::CBaseInputPin& pin) {
    ScopedLock lock(pushLock);
    if (!pin.isFlushing()) pushPcm(frames, count);
}

double VideoPlayer::getVideoWidth() {
    if (!textureRenderer) return 0;
    ScopedLock frame(textureRenderer->getTextureLock());
    Picture* p = textureRenderer->getPicture();
    return p ? p->width : 0;
}

double VideoPlayer::getVideoHeight() {
    if (!textureRenderer) return 0;
    ScopedLock frame(textureRenderer->getTextureLock());
    Picture* p = textureRenderer->getPicture();
    return p ? p->height : 0;
}

void VideoPlayer::drawVideo(Picture* target, float x, float y, float width, float height,
                            float opacity, Picture* source, double) {
    if (!textureRenderer) return;
    ScopedLock frame(textureRenderer->getTextureLock());
    if (!textureRenderer->getPicture()) return;
    Picture* from = source ? source : textureRenderer->getPicture();
    const double p = static_cast<float>(textureRenderer->getPixelAspect());
    const Placement at = fitToRect(from->width, from->height, p, x, y, width, height);
    from->drawTransformed(target, at.x, at.y, at.width, at.height, 0, 0,
                          static_cast<float>(from->width), static_cast<float>(from->height),
                          transparencyOf(opacity), 0);
}

VideoPlayer::Placement VideoPlayer::fitToRect(double pw, double ph, double p, double x, double y,
                                              double w, double h) {
    double drawnH = ph * w / (pw * p);
    double drawnW = w;
    if (drawnH > h) {
        drawnH = h;
        drawnW = p * h * pw / ph;
    }
    return {static_cast<float>(x + (w - drawnW) / 2), static_cast<float>(y + (h - drawnH) / 2),
            static_cast<float>(drawnW), static_cast<float>(drawnH)};
}

int VideoPlayer::transparencyOf(float opacity) {
    return static_cast<int>((1.0 - static_cast<double>(opacity)) * 255);
}
