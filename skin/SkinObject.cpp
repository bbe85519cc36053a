#include "skin/SkinObject.h"
#include "skin_ui/SkinListBox.h"

#include "common/Strings.h"
#include "common/TagText.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin_ui/SkinInterface.h"
#include "skin_ui/SkinTextBox.h"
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
    if (std::string v = get("type"); !v.empty() && ui) type = ui->objectTypeFromName(v);
    const std::string valueText = get("value");
    if (!valueText.empty() && ui) value = ui->valueIdFromName(valueText);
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
            if (!v.empty())
                field = ui->actionIdFromName(v);
            else if (textBoxDefault && textBox)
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

void SkinObject::collectOverlaps() {
    if (opaqueFromOverlap) opaque = false;
    SkinInterface* ui = window->skin ? window->skin->skinInterface : nullptr;
    const auto drawable = [&](SkinObject* o) { return ui && ui->isObjectDrawable(o); };
    SkinTabGroup* ownGroup = tab ? tab->group : nullptr;
    for (const auto& group : window->tabGroups) {
        if (group.get() != ownGroup) {
            for (const auto& t : group->tabs)
                for (const auto& o : t->objects)
                    if (o.get() != this && drawable(o.get()) && o->position->intersects(*position))
                        overlaps.push_back(o.get());
            continue;
        }
        // Other tabs of the own group are never shown together with this one.
        for (const auto& o : tab->objects) {
            if (o.get() == this || !drawable(o.get())) continue;
            if (o->position->intersects(*position)) overlaps.push_back(o.get());
            // The other object is redrawn with this one and repaints the background
            // for both.
            if (!opaque && position->liesInside(*o->position)) {
                opaque = true;
                opaqueFromOverlap = true;
            }
        }
    }
    overlapsCollected = true;
}

void SkinObject::markDirty(int instance) {
    if (instance < 0 || instance >= kWindowInstances) return;
    SkinObjectState& s = *states[instance];
    if (s.dirty) return;
    s.dirty = 1;
    if (!overlapsCollected && window) collectOverlaps();
    // The dirty flag set above ends the recursion between objects that overlap each other.
    for (SkinObject* o : overlaps) o->markDirty(instance);
}

void SkinObject::clearDirty(int instance) {
    if (instance >= 0 && instance < kWindowInstances) states[instance]->dirty = 0;
}

void SkinObject::clearOverlaps() {
    overlaps.clear();
    overlapsCollected = false;
}

SkinObject* SkinObject::findLinkTarget(SkinTab* tab, const std::string& targetName,
                                       SkinWindow* window) {
    if (tab)
        if (SkinObject* o = tab->findObject(targetName)) return o;
    return window ? window->findObject(targetName) : nullptr;
}
