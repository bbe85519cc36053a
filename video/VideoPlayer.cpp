#include "video/VideoPlayer.h"

#include <cmath>

VideoPlayer::VideoPlayer(gfx::Device* drawingDevice) : device(drawingDevice) {}

VideoPlayer::~VideoPlayer() {
    retireFromLoading();
    VideoPlayer::close();
}

void VideoPlayer::close() {
    FModPlayer::close();
    pendingReseek = -1;
}

int VideoPlayer::openVideo(const std::string&) {
    return -1;  // no media graph in this build
}

void VideoPlayer::drawVideo(Picture*, float, float, float, float, float, Picture*, double) {
    // Without a graph there is no renderer, so there is never a frame to draw.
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
