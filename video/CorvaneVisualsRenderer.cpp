/*
 * Moves, draws and creates the rectangles of the visuals, one render() call per frame. The
 * existing items are stepped first, those outside the area are removed, and the rest are drawn in
 * one batch. Only then are the music values read and new items added, so a new item is first seen
 * in the next frame, after one step. The beat kept in lastBeat_ links the frames and limits the
 * bass and mid items to one each per beat.
 */
#include "video/CorvaneVisualsRenderer.h"

#include <cmath>

#include "video/VisualsDecks.h"
#include "video/VisualsSkin.h"

namespace {

// A band stronger than this on a new beat adds its item.
constexpr float kBassThreshold = 0.4f;
constexpr float kMidThreshold = 0.7f;
// The level item's side at full level, pixels.
constexpr float kLevelSide = 20;
// Above this level the level item grows fast.
constexpr float kLoudLevel = 0.2f;

// Packed, this is 0x00FFBF40: red 64, green 191, blue 255.
const ColorFloat kBassColour(0.25, 0.75, 1.0);
const ColorFloat kMidColour(1.0, 0.75, 0.25);
const ColorFloat kLevelColour(0.2, 0.6, 0.2);

ColorFloat withAlpha(ColorFloat c, double a) {
    c.a = a;
    return c;
}

}  // namespace

CorvaneVisualsRenderer::CorvaneVisualsRenderer(VisualsDecks& decks,
                                               std::function<VisualsSkin*()> skinInterface)
    : decks_(decks), skinOf_(std::move(skinInterface)) {}

CorvaneVisualsRenderer::~CorvaneVisualsRenderer() = default;

// The returned pointer stays valid while items_ grows, because the vector holds pointers to the
// items; it ends when render() erases the finished item.
VisualItem* CorvaneVisualsRenderer::addItem(float x, float y, float w, float h, float dx, float dy,
                                            const ColorFloat& colour) {
    auto item = std::make_unique<VisualItem>();
    item->x = x;
    item->y = y;
    item->w = w;
    item->h = h;
    item->dx = dx;
    item->dy = dy;
    item->colour = colour;
    items_.push_back(std::move(item));
    return items_.back().get();
}

// Growth keeps the top-left corner in place, so an item spreads to the right and down. An item
// that just touches an edge is kept.
void CorvaneVisualsRenderer::step(VisualItem& item, const VisualsArea& area) {
    item.x += item.dx;
    item.y += item.dy;
    item.w *= item.growth;
    item.h *= item.growth;
    item.finished = area.left > item.x + item.w || item.y > area.bottom ||
                    area.top > item.y + item.h || item.x > area.right;
}

void CorvaneVisualsRenderer::draw(const VisualItem& item, Picture* target, float share) {
    // For example, a bass of 0.6 gives an alpha of 0.7, and with share 1 the value passed on is
    // 178.
    const int transparency = int(std::floor(item.colour.a * 255 * share));
    skin_->fillRectAlpha(target, item.x, item.y, item.x + item.w, item.y + item.h,
                         item.colour.pack(), transparency);
}

void CorvaneVisualsRenderer::render(Picture* target, const VisualsArea& area, float share) {
    // The visuals belong to an output that fills its window from the corner.
    if (area.left != 0 || area.top != 0) return;
    skin_ = skinOf_ ? skinOf_() : nullptr;

    // Deck 1 drives the visuals only when it plays and deck 0 does not; with both or neither
    // playing it is deck 0.
    const int deck = decks_.getPlayingValue(0) < 0.5 && decks_.getPlayingValue(1) > 0.5 ? 1 : 0;

    for (auto& item : items_) step(*item, area);
    std::erase_if(items_, [](const std::unique_ptr<VisualItem>& item) { return item->finished; });

    if (skin_) {
        // Every item of the frame in one batch: one draw call.
        skin_->beginTriangles(target, true, false);
        for (const auto& item : items_) draw(*item, target, share);
        skin_->endTriangles(target, 0);
    }

    const double beat = decks_.getBeatPosition(deck);
    float bands[3];
    decks_.getBandValues(deck, bands);
    const float low = bands[0], mid = bands[1], high = bands[2];
    // A new beat is a change of the whole part: 7.98 to 8.02 counts, 8.02 to 8.5 does not. A jump
    // backwards to another beat counts too.
    if (!lastBeat_ || std::trunc(beat) != std::trunc(*lastBeat_)) {
        if (low > kBassThreshold)
            addItem(area.left + area.width / 3, area.top + area.height / 3, 10,
                    area.height * 0.5f, -1, 1, withAlpha(kBassColour, low / 3.0 + 0.5));
        // The high band sets the mid item's transparency share.
        if (mid > kMidThreshold)
            addItem(area.left + area.width * 0.4f, area.top + area.height * 0.5f, 10,
                    area.height * 0.3f, 1.5f, -0.5f, withAlpha(kMidColour, high / 3.0 + 0.5));
    }

    const float level = skin_ ? float(skin_->getValuePercent(kLevelValueId, "", deck)) : 0.0f;
    VisualItem* levelItem =
        addItem(area.left + area.width * 0.5f, area.top + area.height * 0.5f, level * kLevelSide,
                level * kLevelSide, -3, -3, withAlpha(kLevelColour, 0.5 + (1 - level) * 0.5));
    // Over 100 frames the loud factor makes an item about 2.7 times as large, the quiet one about
    // 1.2 times.
    levelItem->growth = level > kLoudLevel ? 1.01f : 1.002f;

    lastBeat_ = beat;
}
