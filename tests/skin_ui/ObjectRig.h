/*
 * Lets drawing and text box tests run against a skin interface that answers from plain fields. A
 * test sets value, percent, text or active, moves now to pass time, and afterwards reads writes
 * and log. The getters ignore the value id, specifier and player, so all objects on one interface
 * see the same state. The free functions build the objects and striped test pictures to draw.
 */
#pragma once
// A skin interface whose values the test sets, and hand-made objects and pictures for the
// object drawing and text box tests.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "skin/SkinFont.h"
#include "skin/SkinImageRef.h"
#include "skin/SkinObject.h"
#include "skin/interface/SkinInterface.h"
#include "video/Picture.h"

namespace objectrig {

class ValueInterface : public SkinInterface {
public:
    // Both callbacks capture this, so they stay tied to this instance's now and log and must not
    // be called after it is gone.
    ValueInterface() {
        clockMs = [this] { return now; };
        logMessage = [this](const std::string& line) { log.push_back(line); };
        deviceReady = true;
    }
    SkinListBox* getListBox(SkinObject*) override { return nullptr; }
    double getValue(int32_t, const std::string&, int) override { return value; }
    double getValuePercent(int32_t, const std::string&, int) override { return percent; }
    std::string getValueText(int32_t, const std::string&, int) override { return text; }
    // The stored text is what getValueText returns next; writes goes up even when the text is
    // unchanged.
    void setValueText(int32_t, const std::string&, int, const std::string& t) override {
        text = t;
        ++writes;
    }
    bool isActive(int32_t, const std::string&, int, SkinWindow*) override { return active; }

    double now = 100000;
    double value = 0, percent = 0;
    std::string text;
    bool active = false;
    int writes = 0;
    std::vector<std::string> log;
};

inline void setPixel(Picture& p, int x, int y, uint32_t argb) {
    std::memcpy(p.row(y) + size_t(x) * 4, &argb, 4);
}

// An opaque picture of frames side by side (across) or stacked (down), each w x h, frame i
// filled with colours[i] and a dark one-pixel border so edges show.
inline std::unique_ptr<Picture> frames(int w, int h, const std::vector<uint32_t>& colours,
                                       bool down) {
    const int n = int(colours.size());
    // Three frames of 10 x 8 make a picture of 30 x 8 across, or 10 x 24 down.
    auto p = std::make_unique<Picture>(down ? w : w * n, down ? h * n : h);
    for (int i = 0; i < n; ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Tested in the frame's own coordinates, so each frame gets its own border; a
                // frame two pixels wide or high is all border.
                const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                setPixel(*p, down ? x : x + i * w, down ? y + i * h : y,
                         edge ? 0xFF202020u : colours[size_t(i)]);
            }
    return p;
}

inline SkinRect rect(float x, float y, float w, float h, int vertical = 0) {
    SkinRect r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.x2 = x + w;
    r.y2 = y + h;
    r.vertical = vertical;
    return r;
}

// The object owns a copy of the rectangle, so a temporary may be passed.
inline std::unique_ptr<SkinObject> object(int type, int drawType, const SkinRect& where) {
    auto o = std::make_unique<SkinObject>(std::string(), std::string(), nullptr, nullptr);
    o->type = type;
    o->drawType = drawType;
    o->value = 5;
    o->position = std::make_unique<SkinRect>(where);
    return o;
}

inline void setPicture(SkinObject& o, int n, Picture* picture, const SkinRect& source) {
    // Pictures count from 1, as colours do below: n = 1 fills slot 0, and n = 0 is not allowed.
    o.additionalPictures[size_t(n - 1)] = std::make_unique<SkinImageRef>(picture, source);
}

inline void setColour(SkinObject& o, int n, uint32_t colour) {
    o.colors[n - 1] = colour;
    o.colorSet[n - 1] = true;
}

}  // namespace objectrig
