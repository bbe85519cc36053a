#include "skin/SkinObject.h"
#include "skin/widgets/SkinListBox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinTextBox.h"
#include "video/Picture.h"

SkinObjectState::SkinObjectState() = default;
SkinObjectState::~SkinObjectState() = default;

namespace {

// Film strips: the first additional picture holds a grid of frames of the object's size.
bool isFilmStrip(int32_t type, int32_t drawType, const std::string& valueText) {
    if (type == kObjectButton) return drawType == 4;
    if (drawType != 3) return false;
    return type == kObjectSlider || type == kObjectKnob ||
           (type == kObjectSpecial && equalsNoCase(valueText, "disc"));
}

// Frames of size part in size whole, rounded; never below one, so the drawing code can
// always divide by it.
int32_t frameCount(int32_t whole, float part) {
    const int32_t n = truncateToInt(static_cast<float>(whole) / part + 0.5f);
    return n < 1 ? 1 : n;
}

}  // namespace

SkinObject::SkinObject(const std::string& text, const std::string& lowered, SkinWindow* window,
                       SkinTab* tab)
    : window(window), tab(tab) {
    Skin* skin = window ? window->skin : nullptr;
    SkinInterface* ui = skin ? skin->skinInterface : nullptr;
    const auto get = [&](const char* key) { return getTagValue(text, lowered, key, ""); };

    bool presetFont = false;
    const std::string preset = get("loadpreset");
    if (!preset.empty() && window) {
        for (const auto& p : window->presets)
            if (equalsNoCase(p->name, preset)) {
                copyFrom(*p);
                presetFont = font != nullptr;
                break;
            }
    }
    if (std::string v = get("name"); !v.empty()) name = v;
    // A name that resolves to nothing is a fault of the skin: said once per object, so a
    // skin author finds it in the log.
    const auto unknown = [&](const char* what, const std::string& name) {
        if (ui && ui->logMessage) ui->logMessage(what + name);
    };
    if (std::string v = get("type"); !v.empty() && ui) {
        type = ui->objectTypeFromName(v);
        if (type == 0) unknown("Unknown object type: ", v);
    }
    const std::string valueText = get("value");
    if (!valueText.empty() && ui) {
        value = ui->valueIdFromName(valueText);
        if (value == 0) unknown("Unknown skin value: ", valueText);
    }
    if (std::string v = get("valuespecifier"); !v.empty()) valueSpecifier = v;
    invert = parseBool(getTagValue(text, lowered, "invert", "no"));
    if (std::string v = get("typevariable"); !v.empty()) typeVariable = parseDouble(v);
    if (type == kObjectKnob) {
        // "specifier | step": the knob's step rides on its specifier.
        if (valueSpecifier.find('|') != std::string::npos) {
            const TextList pieces = splitString(valueSpecifier, "|");
            valueSpecifier = pieces.empty() ? std::string() : trimSpaces(pieces[0]);
            typeVariable = pieces.size() > 1 ? parseDouble(trimSpaces(pieces[1])) : 0.0;
        } else {
            typeVariable = 1.0;
        }
    }
    if (window && ui) {
        const bool textBox = type == kObjectTextBox;
        const auto action = [&](const char* key, int32_t& field, bool textBoxDefault) {
            const std::string v = get(key);
            if (!v.empty()) {
                field = ui->actionIdFromName(v);
                if (field == 0 && !equalsNoCase(v, "none")) unknown("Unknown action: ", v);
            } else if (textBoxDefault && textBox)
                field = kActionDefault;
        };
        action("left-action", leftAction, true);
        action("center-action", centerAction, false);
        action("right-action", rightAction, true);
        action("doubleclick-action", doubleClickAction, true);
    }
    if (std::string v = get("drawtype"); !v.empty()) drawType = parseInt(v);
    if (std::string v = toLowerCase(get("player")); !v.empty())
        player = v == "auto" ? -1 : v == "active" ? -2 : parseInt(v);

    const std::string positionText = get("position");
    if (!positionText.empty())
        position = std::make_unique<SkinRect>(positionText);
    else if (!position)
        position = std::make_unique<SkinRect>();
    if (toLowerCase(positionText).find("link") != std::string::npos) readLinks(positionText);

    static const char* const kColorKeys[4] = {"color", "color2", "color3", "color4"};
    for (int i = 0; i < 4; ++i) {
        const std::string v = get(kColorKeys[i]);
        if (v.empty() || !skin) continue;
        colorSet[i] = true;
        colors[i] = skin->parseColor(v);
    }
    tooltip = get("tooltip");
    readAdditionalPictures(text, lowered);
    if (window && skin) {
        const std::string fontName = get("font");
        if (!fontName.empty() || !presetFont) font = skin->getFont(fontName);
    }
    for (auto& s : states) s = std::make_unique<SkinObjectState>();
    adjustForType(valueText);
}

SkinObject::~SkinObject() = default;

void SkinObject::copyFrom(const SkinObject& p) {
    name = p.name;
    type = p.type;
    value = p.value;
    valueSpecifier = p.valueSpecifier;
    leftAction = p.leftAction;
    centerAction = p.centerAction;
    rightAction = p.rightAction;
    doubleClickAction = p.doubleClickAction;
    player = p.player;
    if (!position) position = std::make_unique<SkinRect>();
    if (p.position) {
        position->x = p.position->x;
        position->x2 = p.position->x2;
        position->y = p.position->y;
        position->y2 = p.position->y2;
        position->width = p.position->width;
        position->height = p.position->height;
        position->vertical = p.position->vertical;
    }
    for (int i = 0; i < 4; ++i) {
        colors[i] = p.colors[i];
        colorSet[i] = p.colorSet[i];
        if (p.additionalPictures[i])
            additionalPictures[i] = std::make_unique<SkinImageRef>(p.additionalPictures[i]->picture,
                                                                   *p.additionalPictures[i]->rect);
    }
    drawType = p.drawType;
    font = p.font;
}

void SkinObject::readLinks(const std::string& positionText) {
    const std::string lowered = toLowerCase(positionText);
    const auto get = [&](const char* key) { return getTagValue(positionText, lowered, key, ""); };
    // Every compare is exact: "Side" names an object, it is not the side.
    const auto toObject = [&](const std::string& v, int32_t& mode, SkinObject*& target) {
        target = findLinkTarget(tab, v, window);
        mode = target ? kLinkObject : kLinkNone;
    };
    const std::string left = get("linkleft");
    if (left == "side") {
        linkLeft = kLinkSide;
    } else if (left == "rightside") {
        linkLeft = kLinkRightSide;
    } else if (left == "previous" && tab && tab->getObjectCount() > 0) {
        linkLeft = kLinkObject;
        linkLeftTarget = tab->getObject(tab->getObjectCount() - 1);
    } else if (!left.empty()) {
        toObject(left, linkLeft, linkLeftTarget);
    }
    const std::string right = get("linkright");
    if (right == "side")
        linkRight = kLinkSide;
    else if (!right.empty())
        toObject(right, linkRight, linkRightTarget);
    const std::string bottom = get("linkbottom");
    if (bottom == "side")
        linkBottom = kLinkSide;
    else if (!bottom.empty())
        toObject(bottom, linkBottom, linkBottomTarget);
    const std::string top = get("linktop");
    if (top == "side")
        linkTop = kLinkSide;
    else if (top == "bottomside")
        linkTop = kLinkBottomSide;
    else if (!top.empty())
        toObject(top, linkTop, linkTopTarget);
}

void SkinObject::readAdditionalPictures(const std::string& text, const std::string& lowered) {
    Skin* skin = window ? window->skin : nullptr;
    for (int i = 0; i < 4; ++i) {
        const std::string key = "additionalpic_" + std::to_string(i + 1);
        const std::string v = getTagValue(text, lowered, key, "");
        if (v.empty()) continue;
        const std::string ref = getTagValue(v, toLowerCase(v), "ref", "");
        // A piece of one of the window's whole-window pictures, at the object's place.
        Picture* windowPicture = nullptr;
        bool isWindowPicture = true;
        if (ref == "background")
            windowPicture = window ? window->backgroundPicture : nullptr;
        else if (ref == "selected")
            windowPicture = window ? window->selectedPicture : nullptr;
        else if (ref == "mouseover")
            windowPicture = window ? window->mouseoverPicture : nullptr;
        else if (ref == "active")
            windowPicture = window ? window->activePicture : nullptr;
        else
            isWindowPicture = false;
        if (isWindowPicture)
            additionalPictures[i] = std::make_unique<SkinImageRef>(windowPicture, *position);
        else if (skin)
            additionalPictures[i] = skin->getImageRef(v);
    }
}

void SkinObject::adjustForType(const std::string& valueText) {
    SkinRect& r = *position;
    if (type == kObjectButton && additionalPictures[2]) {
        const SkinRect& piece = *additionalPictures[2]->rect;
        const bool playlist = window && window->name == "playlist";
        if (piece.width > r.width && !playlist) {
            r.width = piece.width;
            r.x2 = r.x + r.width;
        }
        if (piece.height > r.height && !playlist) {
            r.height = piece.height;
            r.y2 = r.y + r.height;
        }
    }
    if (type == kObjectButton) {
        const SkinImageRef* first = additionalPictures[0].get();
        if (drawType == 101 || (drawType == 100 && first && first->picture &&
                                first->picture->alphaState == PictureAlpha::opaque))
            opaque = true;
    }
    if (isFilmStrip(type, drawType, valueText) && additionalPictures[0] &&
        additionalPictures[0]->picture) {
        Picture* p = additionalPictures[0]->picture;
        const SkinRect& piece = *additionalPictures[0]->rect;
        // A zero-sized object has no frame size: the counts stay as they are.
        if (truncateToInt(piece.width) == p->width && truncateToInt(piece.height) == p->height &&
            r.width > 0 && r.height > 0) {
            p->frameColumns = frameCount(p->width, r.width);
            p->frameRows = frameCount(p->height, r.height);
        }
    }
}

namespace {

// Objects are sorted into a grid over the box that holds them all; an object that would
// cover more cells than this is checked by every other one instead.
constexpr size_t kLargeObjectCells = 64;
constexpr size_t kMostGridSide = size_t(1) << 20;
// A skin may stack objects so that each overlaps thousands of others. Past these
// bounds an object stops keeping its overlaps one by one: marking it dirty marks the
// whole window's shown objects instead, which is never wrong, only more drawing.
constexpr size_t kMostOverlaps = 2048;
constexpr size_t kMostOverlapChecks = size_t(8) << 20;

bool finiteRect(const SkinRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.x2) && std::isfinite(r.y) &&
           std::isfinite(r.y2) && r.x <= r.x2 && r.y <= r.y2;
}

struct GridEntry {
    SkinObject* object;
    SkinTab* tab;
    SkinTabGroup* group;
};

// The cells of a rectangle along one side, clamped to the grid; nothing when the
// rectangle has no number there.
bool cellRange(float from, float to, float origin, float cell, size_t side, size_t& first,
               size_t& last) {
    if (!(from <= to)) return false;
    const auto index = [&](float v) {
        const float c = (v - origin) / cell;
        if (!(c > 0)) return size_t(0);
        return c >= float(side - 1) ? side - 1 : static_cast<size_t>(c);
    };
    first = index(from);
    last = index(to);
    return true;
}

}  // namespace

// Every object of the window whose overlaps are not collected gets them at once: a new
// layout or the first paint would otherwise compare every object with every other.
void SkinObject::collectOverlaps() {
    SkinInterface* ui = window->skin ? window->skin->skinInterface : nullptr;
    std::vector<GridEntry> entries;   // the drawable objects, candidates for overlaps
    std::vector<SkinObject*> waiting;  // the objects that collect now
    bool selfListed = false;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    for (const auto& group : window->tabGroups)
        for (const auto& t : group->tabs)
            for (const auto& o : t->objects) {
                if (!o->overlapsCollected) waiting.push_back(o.get());
                selfListed = selfListed || o.get() == this;
                if (!ui || !ui->isObjectDrawable(o.get())) continue;
                entries.push_back({o.get(), t.get(), group.get()});
                const SkinRect& r = *o->position;
                if (!finiteRect(r)) continue;
                minX = any ? std::min(minX, r.x) : r.x;
                minY = any ? std::min(minY, r.y) : r.y;
                maxX = any ? std::max(maxX, r.x2) : r.x2;
                maxY = any ? std::max(maxY, r.y2) : r.y2;
                any = true;
            }
    if (!selfListed) waiting.push_back(this);

    // Cells of the typical object's size: most objects fall in a few cells whatever the
    // layout (a row, a column or a pile).
    std::vector<float> widths, heights;
    for (const GridEntry& e : entries) {
        const SkinRect& r = *e.object->position;
        if (!finiteRect(r)) continue;
        widths.push_back(r.x2 - r.x);
        heights.push_back(r.y2 - r.y);
    }
    const auto median = [](std::vector<float>& v) {
        if (v.empty()) return 0.0f;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const float cellW = std::max({median(widths), (maxX - minX) / float(kMostGridSide), 1e-3f});
    const float cellH = std::max({median(heights), (maxY - minY) / float(kMostGridSide), 1e-3f});
    const size_t sideX = std::min(kMostGridSide, static_cast<size_t>((maxX - minX) / cellW) + 1);
    const size_t sideY = std::min(kMostGridSide, static_cast<size_t>((maxY - minY) / cellH) + 1);
    std::vector<std::pair<uint64_t, uint32_t>> cells;  // (cell, entry), sorted by cell
    std::vector<uint32_t> largeEntries;  // checked by every object
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const SkinRect& r = *entries[i].object->position;
        size_t x0, x1, y0, y1;
        if (!cellRange(r.x, r.x2, minX, cellW, sideX, x0, x1) ||
            !cellRange(r.y, r.y2, minY, cellH, sideY, y0, y1))
            continue;  // no rectangle: it overlaps nothing
        if (!finiteRect(r) || (x1 - x0 + 1) * (y1 - y0 + 1) > kLargeObjectCells) {
            largeEntries.push_back(i);
            continue;
        }
        for (size_t y = y0; y <= y1; ++y)
            for (size_t x = x0; x <= x1; ++x) cells.push_back({uint64_t(y) * sideX + x, i});
    }
    std::sort(cells.begin(), cells.end());

    size_t checks = 0, crowded = 0;
    std::vector<uint32_t> seen(entries.size(), 0);
    uint32_t stamp = 0;
    for (SkinObject* self : waiting) {
        ++stamp;
        self->overlaps.clear();
        self->overlapsCollected = true;
        self->overlapsCrowded = false;
        if (self->opaqueFromOverlap) self->opaque = false;
        SkinTabGroup* ownGroup = self->tab ? self->tab->group : nullptr;
        const SkinRect& mine = *self->position;
        const auto consider = [&](uint32_t i) {
            ++checks;
            if (seen[i] == stamp) return;
            seen[i] = stamp;
            const GridEntry& e = entries[i];
            // Other tabs of the own group are never shown together with this one.
            if (e.object == self || (e.group == ownGroup && e.tab != self->tab)) return;
            if (e.object->position->intersects(mine)) self->overlaps.push_back(e.object);
            // The other object is redrawn with this one and repaints the background
            // for both.
            if (e.group == ownGroup && !self->opaque && mine.liesInside(*e.object->position)) {
                self->opaque = true;
                self->opaqueFromOverlap = true;
            }
        };
        size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        // Without a rectangle it overlaps nothing.
        const bool placed = cellRange(mine.x, mine.x2, minX, cellW, sideX, x0, x1) &&
                            cellRange(mine.y, mine.y2, minY, cellH, sideY, y0, y1);
        const bool large = placed && (!finiteRect(mine) ||
                                      (x1 - x0 + 1) * (y1 - y0 + 1) > kLargeObjectCells);
        if (large) {
            // A large object is checked against every other rather than cell by cell.
            for (uint32_t i = 0; i < entries.size() && checks <= kMostOverlapChecks; ++i)
                consider(i);
        } else if (placed) {
            for (size_t k = 0; k < largeEntries.size() && checks <= kMostOverlapChecks; ++k)
                consider(largeEntries[k]);
            for (size_t y = y0; y <= y1 && ++checks <= kMostOverlapChecks; ++y) {
                const uint64_t rowStart = uint64_t(y) * sideX;
                auto at = std::lower_bound(cells.begin(), cells.end(),
                                           std::pair<uint64_t, uint32_t>{rowStart + x0, 0});
                for (; at != cells.end() && at->first <= rowStart + x1 &&
                       checks <= kMostOverlapChecks;
                     ++at)
                    consider(at->second);
            }
        }
        if (checks > kMostOverlapChecks || self->overlaps.size() > kMostOverlaps) {
            self->overlapsCrowded = true;
            self->overlaps.clear();
            self->overlaps.shrink_to_fit();
            ++crowded;
        }
    }
    if (crowded > 0)
        logToSink("Skin window " + window->name.substr(0, 200) + ": " + std::to_string(crowded) +
                  " objects overlap too many others to track one by one; a change to one of "
                  "them redraws the window");
}

void SkinObject::markDirty(int instance) {
    if (instance < 0 || instance >= kWindowInstances) return;
    if (states[instance]->dirty) return;
    states[instance]->dirty = 1;
    // A list instead of recursion: a chain of overlapping objects is as long as the skin
    // makes it. The dirty flag keeps each object from being visited twice. Changed objects
    // are marked every frame: the lists keep their storage from one call to the next.
    thread_local std::vector<SkinObject*> pending;
    thread_local std::vector<SkinWindow*> wholeWindows;  // marked whole already
    pending.assign(1, this);
    wholeWindows.clear();
    while (!pending.empty()) {
        SkinObject* o = pending.back();
        pending.pop_back();
        if (!o->overlapsCollected && o->window) o->collectOverlaps();
        if (o->overlapsCrowded) {
            if (std::find(wholeWindows.begin(), wholeWindows.end(), o->window) !=
                wholeWindows.end())
                continue;
            wholeWindows.push_back(o->window);
            SkinInterface* ui = o->window->skin ? o->window->skin->skinInterface : nullptr;
            for (const auto& g : o->window->tabGroups)
                for (const auto& other : g->getCurrentTab(instance)->objects)
                    if (ui && ui->isObjectDrawable(other.get()))
                        other->states[instance]->dirty = 1;
            continue;
        }
        for (SkinObject* other : o->overlaps) {
            if (other->states[instance]->dirty) continue;
            other->states[instance]->dirty = 1;
            pending.push_back(other);
        }
    }
}

void SkinObject::clearDirty(int instance) {
    if (instance >= 0 && instance < kWindowInstances) states[instance]->dirty = 0;
}

void SkinObject::clearOverlaps() {
    overlaps.clear();
    overlapsCollected = false;
    overlapsCrowded = false;
}

SkinObject* SkinObject::findLinkTarget(SkinTab* tab, const std::string& targetName,
                                       SkinWindow* window) {
    if (tab)
        if (SkinObject* o = tab->findObject(targetName)) return o;
    return window ? window->findObject(targetName) : nullptr;
}
