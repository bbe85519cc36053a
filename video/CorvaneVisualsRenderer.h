#pragma once
// Audio-reactive visuals over the video output: moving, growing, translucent rectangles
// driven by one deck's music. Every frame a green square whose size follows the deck's
// level meter; on each new beat a light-blue bar when the bass is strong and an amber bar
// when the middle band is. Items drift away from where they start and go once they have
// left the area.
//
// UI thread only (the video output's drawing). The video output makes the renderer on
// first use and calls render once per frame.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "video/ColorFloat.h"

class Picture;
class VisualsDecks;
class VisualsSkin;

// The output object's rectangle that bounds the visuals, in target pixels.
struct VisualsArea {
    float left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
};

struct VisualItem {
    float x = 0, y = 0;    // top-left corner on the target
    float w = 0, h = 0;    // size
    float dx = 0, dy = 0;  // movement per frame
    float growth = 1.01f;  // factor on w and h per frame
    ColorFloat colour;     // r, g, b drawn; a is the item's transparency share
    bool finished = false;  // has left the area; removed right after its step
};

class CorvaneVisualsRenderer {
public:
    // The skin interface's value id of a deck's level meter ("vu_player").
    static constexpr int kLevelValueId = 98;

    // skinInterface is asked again at every frame (the skin may have been replaced); null
    // means no skin this frame: the items move and new ones come, nothing is drawn.
    CorvaneVisualsRenderer(VisualsDecks& decks, std::function<VisualsSkin*()> skinInterface);
    virtual ~CorvaneVisualsRenderer();
    CorvaneVisualsRenderer(const CorvaneVisualsRenderer&) = delete;
    CorvaneVisualsRenderer& operator=(const CorvaneVisualsRenderer&) = delete;

    // target: the video output's render-target picture; share: the part of the output
    // given to the extra sources (0 to 1). An area whose rectangle does not start at
    // (0, 0) shows nothing and leaves the items where they are.
    void render(Picture* target, const VisualsArea& area, float share);

    // Appends an item with growth 1.01.
    VisualItem* addItem(float x, float y, float w, float h, float dx, float dy,
                        const ColorFloat& colour);

    const std::vector<std::unique_ptr<VisualItem>>& getItems() const { return items_; }

private:
    static void step(VisualItem& item, const VisualsArea& area);
    void draw(const VisualItem& item, Picture* target, float share);

    VisualsDecks& decks_;
    std::function<VisualsSkin*()> skinOf_;
    VisualsSkin* skin_ = nullptr;
    std::vector<std::unique_ptr<VisualItem>> items_;
    // The beat position at the previous frame; none at first, so the first frame counts
    // as a new beat.
    std::optional<double> lastBeat_;
};
