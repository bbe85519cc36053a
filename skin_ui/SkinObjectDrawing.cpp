// The base drawing of the generic skin objects (text fields, buttons by drawtype, sliders,
// knobs, and the hosting of the list and text box widgets) and the dirty tracking that
// decides when an object is drawn again. UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/Format.h"
#include "common/Strings.h"
#include "skin/Skin.h"
#include "skin/SkinFont.h"
#include "skin/SkinObject.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/widgets/SkinTextBox.h"
#include "video/Picture.h"

namespace {

constexpr int32_t kValueNone = skinvalues::kConstant;  // a value id whose objects are never lit
constexpr int32_t kObjectUnknown = 0;
// Matters in isObjectDrawable alone: an object of this type is left out of drawing while its value
// is 0 and counts like the others with a nonzero value.
constexpr int32_t kObjectTrigger = 21;

// Knob drawtype 0: a 270-degree sweep from the lower left through the top to the lower
// right (y grows downwards).
constexpr double kKnobSweep = 4.712385;
// 135 degrees. With y growing downwards its cosine and sine point left and down, and adding the
// sweep ends at 405 degrees, which is 45 degrees, the lower right.
constexpr double kKnobStart = 2.3561925;

// Pictures are numbered from 1 as in the drawtype rules below, so picture n sits at index n - 1
// and n must be at least 1. An entry that exists but has no picture gives null too, so a caller
// that checked the result may use r->picture directly.
const SkinImageRef* pictureRef(const SkinObject& o, int n) {
    const SkinImageRef* r = o.additionalPictures[size_t(n - 1)].get();
    return r && r->picture ? r : nullptr;
}

// Used both by updateObjectState, to keep such text redrawing, and by drawObjectText, to ask for
// scrolling. The two must agree, or text would scroll only when something else made the object
// dirty.
bool scrollingText(int drawType) { return drawType == 3 || drawType == 8 || drawType == 9; }

// The object's rectangle in whole pixels.
struct Box {
    // r and b are edges, w and h are sizes, and each is truncated by itself, so r - l can differ
    // from w by a pixel: x 10.6, x2 31.2 and width 20.6 give l 10, r 31 and w 20. Fills use the
    // edges, picture copies mostly the sizes.
    int l, t, r, b, w, h;
    explicit Box(const SkinRect& rect)
        : l(truncateToInt(rect.x)),
          t(truncateToInt(rect.y)),
          r(truncateToInt(rect.x2)),
          b(truncateToInt(rect.y2)),
          w(truncateToInt(rect.width)),
          h(truncateToInt(rect.height)) {}
};

}  // namespace

// Looks up the default font the first time an object without one needs it and stores it in the
// object, so later calls skip the lookup. Without a skin the result is whatever the object holds,
// which can be null.
SkinFont* SkinInterface::objectFont(SkinObject* object) {
    if (!object->font && skin) object->font = skin->getFont("default");
    return object->font;
}

// Creates the widget on first use and leaves it owned by the state of that window instance, so one
// object has a separate text box in each instance. Null comes back for a null object, another type
// or an instance out of range, and callers have to check for it.
SkinTextBox* SkinInterface::textBoxOf(SkinObject* object, int instance) {
    if (!object || object->type != kObjectTextBox || instance < 0 || instance >= kWindowInstances)
        return nullptr;
    SkinObjectState& s = *object->states[size_t(instance)];
    if (!s.textBox) s.textBox = std::make_unique<SkinTextBox>(this, object, instance);
    return s.textBox.get();
}

// At most one text box is repeating at a time, so a single pointer is enough; when it is null the
// tick does nothing.
void SkinInterface::tickTextBoxes() {
    if (repeatingTextBox) repeatingTextBox->tickRepeat();
}

// --- what is drawn and when --------------------------------------------------------------------

bool SkinInterface::isObjectDrawable(const SkinObject* object) {
    // These types are rejected whatever their drawtype is. An object passes only if it clears this
    // switch and the value and drawtype tests after it.
    switch (object->type) {
        case kObjectMoveable:
        case kObjectResizeWindow:
        case kObjectTitleBar:
        case kObjectUnknown:
        case kObjectOnLoad:
        case kObjectOnUnload:
            return false;
        default:
            break;
    }
    if (object->value == kValueTitleBar) return false;
    if (object->type == kObjectTrigger && object->value == 0) return false;
    // A negative drawtype switches an object off. drawButton relies on this when it sets -1 for a
    // button it cannot draw.
    return object->drawType >= 0;
}

// The same types that have a case in drawObject. A type added there has to be added here as well,
// or the default branch of updateObjectState will not mark it.
bool SkinInterface::drawsType(int32_t type) const {
    switch (type) {
        case kObjectText:
        case kObjectTextPercentage:
        case kObjectTextBox:
        case kObjectButton:
        case kObjectSlider:
        case kObjectKnob:
        case kObjectListBox:
            return true;
        default:
            return false;
    }
}

// Compares the present state of the object with the copy kept from the last call and marks the
// instance dirty on a difference. It draws nothing itself: drawObject later reads the flag and
// clears it. The copies are updated here, so a change is reported once and the dirty flag has to
// carry it until the drawing.
void SkinInterface::updateObjectState(SkinObject* object, int instance) {
    if (instance < 0 || instance >= kWindowInstances) return;
    const int deck = deckOf(object, instance);
    SkinObjectState& s = *object->states[size_t(instance)];
    bool changed = false;
    // Taken before the switch because hover and press affect objects of every type, including
    // those whose value has not moved.
    if (s.hover != s.lastHover || s.pressed != s.lastPressed) {
        s.lastHover = s.hover;
        s.lastPressed = s.pressed;
        changed = true;
    }
    // Reads into a buffer kept between calls and swaps it with the old text on a change. The new
    // text ends up in lastText and the old storage stays in readText_ for the next read, so no
    // copy is made.
    auto compareText = [&] {
        readValueText(object->value, object->valueSpecifier, deck, readText_);
        if (readText_ != s.lastText) {
            s.lastText.swap(readText_);
            changed = true;
        }
    };
    switch (object->type) {
        case kObjectText:
        case kObjectTextBox: {
            compareText();
            // The test for kValueNone comes first, so isActive is not even asked for such objects.
            const bool lit = object->value != kValueNone &&
                             isActive(object->value, object->valueSpecifier, deck, object->window);
            // deck serves as an index into focusObject, so its range has to be checked before the
            // access; an object without a window cannot have the focus.
            const bool focused = object->window && deck >= 0 && deck < kWindowInstances &&
                                 object->window->focusObject[deck] == object;
            const int litState = (lit ? 1 : 0) + (focused ? 1 : 0);
            if (litState != s.lastLit) {
                s.lastLit = litState;
                changed = true;
            } else if (!changed && object->type == kObjectTextBox) {
                // The text box is asked only when nothing else has called for a redraw, because
                // the answer would make no difference then. This may also be the call that creates
                // it.
                if (SkinTextBox* box = textBoxOf(object, instance)) changed = box->needsRedraw();
            }
            // Scrolling text moves every frame.
            if (scrollingText(object->drawType) && !s.lastText.empty() &&
                s.measuredWidth > object->position->width)
                changed = true;
            break;
        }
        case kObjectButton: {
            // Stored as 0 or 1, so a button is redrawn when its on state flips and not on each
            // change of the underlying value.
            const int lit =
                isActive(object->value, object->valueSpecifier, deck, object->window) ? 1 : 0;
            if (lit != s.lastLit) {
                s.lastLit = lit;
                changed = true;
            }
            // Without a name, and unless the tooltip supplies one, the caption of these drawtypes
            // is the value text (see caption), so that text has to be compared as well.
            if ((object->drawType == 6 || object->drawType == 7) && object->name.empty())
                compareText();
            break;
        }
        case kObjectSlider:
        case kObjectKnob: {
            // The comparison is exact, so even a change too small to move the handle by a pixel
            // leads to a redraw.
            const double v = getValue(object->value, object->valueSpecifier, deck);
            if (v != s.lastValue) {
                s.lastValue = v;
                changed = true;
            }
            break;
        }
        case kObjectListBox: {
            // The list keeps its own redraw flag for changes of its contents. An object that has
            // no list yet counts as changed, so it stays marked until one can be drawn.
            SkinListBox* list = getListBox(object);
            if (!list || list->needsRedraw) changed = true;
            break;
        }
        // Of the types accepted by drawsType, kObjectTextPercentage is the one without a case
        // above, so percentage texts are redrawn on each pass.
        default:
            // What cannot be compared is drawn every frame.
            if (isObjectDrawable(object) && drawsType(object->type)) changed = true;
            break;
    }
    // The single place where this method marks the object. The cases above only collect into
    // changed, and none of them takes back a change found earlier.
    if (changed) object->markDirty(instance);
}

// Draws one object for one window instance if it is due, choosing the method by type. Hover, press
// and focus belong to the instance, while values are read for the deck that deckOf derives from
// it. It does not ask isObjectDrawable itself.
void SkinInterface::drawObject(gfx::Device& target, SkinObject* object, int instance,
                               SkinWindow* window) {
    if (instance < 0 || instance >= kWindowInstances) return;
    const int deck = deckOf(object, instance);
    SkinObjectState& s = *object->states[size_t(instance)];
    // Before drawing is set up every paint is a whole one, so everything is drawn.
    if (drawOnlyDirty && deviceReady && !s.dirty) return;
    switch (object->type) {
        case kObjectText:
        case kObjectTextPercentage:
            drawTextObject(target, object, deck, instance);
            break;
        case kObjectTextBox:
            if (SkinTextBox* box = textBoxOf(object, instance)) box->draw(target);
            break;
        case kObjectSlider:
            drawSlider(target, object, deck, instance);
            break;
        case kObjectKnob:
            // -1 stands for "no position given" and makes drawKnob read the value itself.
            // drawSlider passes a real position instead.
            drawKnob(target, object, deck, instance, -1);
            break;
        case kObjectButton:
            drawButton(target, object, deck, instance, window);
            break;
        case kObjectListBox:
            // The list gets the object's rectangle before each draw, so it follows the object when
            // that has been moved or resized.
            if (SkinListBox* list = getListBox(object)) {
                list->setRect(object->position.get());
                list->draw(target);
            }
            break;
        default:
            break;
    }
    // Reached also when the type has no case or a draw method returned early for want of a
    // picture. Such an object is not tried again until something marks it dirty.
    object->clearDirty(instance);
}

// --- text ----------------------------------------------------------------------------------------

void SkinInterface::drawTextObject(gfx::Device& target, SkinObject* object, int deck,
                                   int instance) {
    if (object->drawType < 0) return;
    SkinFont* font = objectFont(object);
    // Scrolling text is drawn every frame: its text goes into storage kept between draws.
    std::string& text = drawnText_;
    // The fraction is scaled to percent, cut to a whole number and padded to two digits: 0.079
    // becomes 7.9 and shows as "07%", 1.0 shows as "100%". Infinity and NaN have no integer form,
    // so they are replaced by 0 and show as "00%".
    if (object->type == kObjectTextPercentage) {
        const double percent = getValuePercent(object->value, object->valueSpecifier, deck) * 100;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%02d%%",
                      truncateToInt(std::isfinite(percent) ? percent : 0));
        text.assign(buffer);
    } else {
        readValueText(object->value, object->valueSpecifier, deck, text);
    }
    drawObjectText(target, text, object, instance,
                   textColour(object, deck, instance, object->colors[0]), font);
}

// Starts from the colour passed in and replaces it only where the drawtype has a rule and the skin
// has set the colour concerned. Other drawtypes get the passed colour back unchanged.
uint32_t SkinInterface::textColour(SkinObject* object, int deck, int instance, uint32_t colour) {
    const SkinObjectState& s = *object->states[size_t(instance)];
    auto active = [&] {
        return isActive(object->value, object->valueSpecifier, deck, object->window);
    };
    switch (object->drawType) {
        case 1:
        case 2:
        case 3:
        case 8:
        case 9:
            // colorSet is tested first, so the value is not queried when there is no second colour
            // to switch to.
            if (object->colorSet[1] && active()) colour = object->colors[1];
            break;
        case 5:
        case 6:
        case 7:
            // Pressed wins over hover and hover over active, but a state whose colour is not set
            // falls through to the next. Colour 2 is for active and colour 1 stands in for it:
            // with only colour 1 set, a hovered and an active text look the same.
            if (s.pressed && object->colorSet[3])
                colour = object->colors[3];
            else if (s.hover && object->colorSet[1])
                colour = object->colors[1];
            else if ((object->colorSet[1] || object->colorSet[2]) && object->value != kValueNone &&
                     active())
                colour = object->colorSet[2] ? object->colors[2] : object->colors[1];
            break;
        default:
            break;
    }
    return colour;
}

// Drawtype 5 depends on the type: centred for a button, left for the rest. Of the scrolling
// drawtypes 8 is centred, 9 is at the right and 3 at the left.
int SkinInterface::textAlignment(const SkinObject& object) {
    const int dt = object.drawType;
    if (dt == 1 || dt == 2 || dt == 7 || dt == 8 || (dt == 5 && object.type == kObjectButton))
        return kAlignCentre;
    if (dt == 4 || dt == 9) return kAlignRight;
    return kAlignLeft;
}

void SkinInterface::drawObjectText(gfx::Device& target, const std::string& text,
                                   SkinObject* object, int instance, uint32_t colour,
                                   SkinFont* font) {
    // updateObjectState has the matching rule: an empty text does not keep a scrolling object
    // redrawing.
    if (text.empty()) return;
    const SkinRect& r = *object->position;
    primitives.drawText(target, text, r.x, r.y, r.x2, r.y2, colour, font, textAlignment(*object),
                        object->states[size_t(instance)].get(), scrollingText(object->drawType));
}

// --- buttons -------------------------------------------------------------------------------------

namespace {

// The caption of the built-in buttons: a tooltip beginning with "*-*" gives it, else the
// name, else the value text.
std::string caption(SkinInterface& ui, const SkinObject& o, int deck) {
    // The three marker characters are cut off, so "*-*Sync" gives "Sync". A tooltip of just "*-*"
    // gives an empty caption even if the object has a name.
    if (startsWith(o.tooltip, "*-*")) return o.tooltip.substr(3);
    if (!o.name.empty()) return o.name;
    return ui.getValueText(o.value, o.valueSpecifier, deck);
}

}  // namespace

// Each drawtype gives the four picture slots its own meaning, so slot 1 is the hover picture in
// one and the normal one in another. Within a case the order of the tests is the order of
// precedence, and a state without a picture falls through to the next.
void SkinInterface::drawButton(gfx::Device& target, SkinObject* object, int deck, int instance,
                               SkinWindow* window) {
    SkinObject& o = *object;
    const SkinObjectState& s = *o.states[size_t(instance)];
    const Box box(*o.position);
    const bool pressed = s.pressed != 0, hover = s.hover != 0;
    // A function and not a stored result, so the value is queried only by the drawtypes and
    // branches that depend on it.
    auto active = [&] { return isActive(o.value, o.valueSpecifier, deck, window); };
    // A picture at the object with its own size.
    auto drawRef = [&](const SkinImageRef* r) {
        if (r) primitives.drawImageRef(target, r, float(box.l), float(box.t), true);
    };
    // Slot 0 is a null filler that lets the indexes match the picture numbers.
    const SkinImageRef* pic[5] = {nullptr, pictureRef(o, 1), pictureRef(o, 2), pictureRef(o, 3),
                                  pictureRef(o, 4)};

    switch (o.drawType) {
        // Picture 2 is pressed, 1 is hover and 3 is everything else; whether the value is on plays
        // no part. If the chosen one is missing, drawRef draws nothing.
        case 0:
            drawRef(pressed && pic[2] ? pic[2] : hover && pic[1] ? pic[1] : pic[3]);
            return;
        // Pressed is picture 2, on is 3, hover is 1 and 4 is the rest. Being on hides the hover
        // picture.
        case 1:
            if (pressed && pic[2])
                drawRef(pic[2]);
            else if (pic[3] && active())
                drawRef(pic[3]);
            else
                drawRef(hover && pic[1] ? pic[1] : pic[4]);
            return;
        // Colours keep red in the lowest byte (0xBBGGRR), which is why 0x0000FF is red here. The
        // same order applies to the other colour numbers below.
        case 2:
            // A status square: green when on, red when off.
            primitives.fillRect(target, box.l + 4, box.t + 4, box.r - 4, box.b - 4,
                                active() ? 0x00FF00 : 0x0000FF);
            return;
        // Same precedence as drawtype 1 with other slots: pressed is picture 4, on is 3, hover is
        // 1 and the rest is 2.
        case 3:
            if (pressed && pic[4])
                drawRef(pic[4]);
            else if (pic[3] && active())
                drawRef(pic[3]);
            else
                drawRef(hover && pic[1] ? pic[1] : pic[2]);
            return;
        case 4: {
            // A film strip of frames of the object's size, down or across.
            const SkinImageRef* strip = pic[1];
            const float ow = o.position->width, oh = o.position->height;
            if (!strip || !(ow > 0) || !(oh > 0)) return;  // a zero-sized object has no frames
            const SkinRect& src = *strip->rect;
            // Adding 0.5 rounds the count, so a strip of height 59.8 with frames of 20 still has
            // 3. Two or more frames downwards make it a vertical strip; otherwise the frames are
            // counted across. A strip of 80 by 20 for an object of 20 by 20 has 1 down, so it is
            // read as 4 across.
            int n = truncateToInt(src.height / oh + 0.5f);
            const bool down = n >= 2;
            if (!down) n = truncateToInt(src.width / ow + 0.5f);
            // Frame 0 is hover, 1 is on, 2 is pressed and 3 is the normal state. Each is used only
            // if the strip is long enough, so a pressed button with a two-frame strip goes on to
            // the on test. With fewer than four frames the normal state has no frame, frame stays
            // -1 and nothing is drawn.
            int frame = -1;
            if (pressed && n >= 3)
                frame = 2;
            else if (n >= 2 && active())
                frame = 1;
            else if (hover && (down || n >= 1))
                frame = 0;
            else if (n >= 4)
                frame = 3;
            if (frame < 0) return;
            const float sx = down ? src.x : src.x + float(frame) * ow;
            const float sy = down ? src.y + float(frame) * oh : src.y;
            primitives.drawPicture(target, box.l, box.t, box.w, box.h, strip->picture,
                                   truncateToInt(sx), truncateToInt(sy));
            return;
        }
        // Pressed is picture 3, on is 4, hover is 2 and the rest is 1. The built-in look appears
        // when the state at hand finds no picture, so a button with just a hover picture changes
        // from built-in to picture under the mouse.
        case 5: {
            const SkinImageRef* r = nullptr;
            if (pressed && pic[3])
                r = pic[3];
            else if (pic[4] && active())
                r = pic[4];
            else if (hover && pic[2])
                r = pic[2];
            else
                r = pic[1];
            if (r) {
                // The width comes from the object but the height from the picture, so a button
                // taller than its picture is not filled below it.
                primitives.drawPicture(target, box.l, box.t, box.w, truncateToInt(r->rect->height),
                                       r->picture, truncateToInt(r->rect->x),
                                       truncateToInt(r->rect->y));
                return;
            }
            drawBuiltInButton(target, object, deck, instance, active());
            return;
        }
        case 6:
            drawCheckBox(target, object, deck, instance, active());
            return;
        case 7:
        case 8:
            drawDropDown(target, object, deck, instance);
            return;
        case 100: {
            const SkinImageRef* tile = pic[1];
            if (!tile) {
                o.drawType = -1;  // never drawn again, so the message comes once
                if (logMessage) logMessage("Error with button of drawtype 100, additionalpic missing");
                return;
            }
            const int pw = truncateToInt(tile->rect->width), ph = truncateToInt(tile->rect->height);
            if (pw <= 0 || ph <= 0) return;  // a zero-sized tile would never cover anything
            // Tiles start at the top left, and the last column and row are cut to what is left: a
            // box 50 wide with tiles of 20 gets pieces of 20, 20 and 10.
            for (int y = box.t; y < box.b; y += ph)
                for (int x = box.l; x < box.r; x += pw)
                    primitives.drawPicture(target, x, y, std::min(pw, box.r - x),
                                           std::min(ph, box.b - y), tile->picture,
                                           truncateToInt(tile->rect->x),
                                           truncateToInt(tile->rect->y));
            return;
        }
        case 101:
            primitives.fillRect(target, box.l, box.t, box.r, box.b, o.colors[0]);
            return;
        default:
            return;
    }
}

void SkinInterface::drawBuiltInButton(gfx::Device& target, SkinObject* object, int deck,
                                      int instance, bool active) {
    SkinObject& o = *object;
    const SkinObjectState& s = *o.states[size_t(instance)];
    const Box box(*o.position);
    const int l = box.l, t = box.t, r = box.r, b = box.b;
    // Moves the frame, the face and the caption one pixel right and down while pressed. The shadow
    // does not use it, so the button seems to sink towards its shadow.
    const int p = s.pressed ? 1 : 0;
    // A soft shadow: nine translucent rectangles, darkest at the inner corner.
    struct Shade {
        // Offsets added to the button's edges, not coordinates: {3, 1, 0, -2} covers l + 3 to r
        // and t + 1 to b - 2. The rectangles overlap, so their darkness adds up towards the
        // inside.
        int l, t, r, b, transparency;
    } const shades[] = {{1, 1, 0, 0, 220},   {2, 1, 0, -1, 190}, {1, 2, -1, 0, 190},
                        {3, 1, 0, -2, 180},  {1, 3, -2, 0, 180}, {2, 2, -1, -1, 150},
                        {3, 2, -1, -2, 95},  {2, 3, -2, -1, 95}, {3, 3, -2, -2, 25}};
    // A caller may already have a triangle batch open. Then the shapes join it and it is left
    // open; only a batch begun here is ended here. The other built-in controls do the same.
    const bool own = !primitives.triangleBatchOpen();
    if (own) primitives.beginTriangles(target, true, false);
    for (const Shade& sh : shades)
        primitives.fillRectAlpha(target, float(l + sh.l), float(t + sh.t), float(r + sh.r),
                                 float(b + sh.b), 0x403530, sh.transparency);
    // The grey rectangle is one pixel larger on each side than the face drawn over it, which
    // leaves a one-pixel frame. The three pixels kept free at the right and bottom are where the
    // shadow shows.
    primitives.fillRect(target, l + p, t + p, r - 3 + p, b - 3 + p, 0x808080);
    // The tints build on each other: green for on first, then white for hover over that result, so
    // a hovered button can still be told to be on.
    uint32_t face = active ? blendColors(0x80FF80, 0xFFF0E0, 0.65f) : 0xFFF0E0;
    if (s.hover) face = blendColors(0xFFFFFF, face, 0.65f);
    primitives.fillGradientRect(target, l + 1 + p, t + 1 + p, r - 4 + p, b - 4 + p,
                                blendColors(0x202020, face, 0.5f), face, false);
    if (own) primitives.endTriangles(target);
    primitives.drawText(target, caption(*this, o, deck), float(l + p + 1), float(t + p + 1),
                        float(r - 2 + p), float(b - 1 + p), 0x000000, objectFont(object),
                        kAlignCentre, o.states[size_t(instance)].get(), false);
}

void SkinInterface::drawCheckBox(gfx::Device& target, SkinObject* object, int deck, int instance,
                                 bool active) {
    SkinObject& o = *object;
    const SkinObjectState& s = *o.states[size_t(instance)];
    const Box box(*o.position);
    const int l = box.l, t = box.t, h = box.h;
    const uint32_t c8 = s.pressed ? 0xFAFFFF : 0xF8EBEB;
    const uint32_t c24 = s.pressed ? 0x96DCF5 : 0x328CE6;
    const bool own = !primitives.triangleBatchOpen();
    if (own) primitives.beginTriangles(target, false, false);
    // A box of 12 by 12 pixels, two from the left edge and centred in the height: h = 20 gives t +
    // 4 to t + 16. The face inside it is 10 by 10 and the mark 6 by 7, centred in the same way, so
    // the order of the fills matters.
    primitives.fillRect(target, l + 2, t + (h - 12) / 2, l + 14, t + (h + 12) / 2, 0x808080);
    // Pressing changes one end of the gradient in either branch: c24 if the mouse is over the box,
    // c8 if not.
    if (s.hover)
        primitives.fillGradientRect(target, l + 3, t + (h - 10) / 2, l + 13, t + (h + 10) / 2,
                                    0x50B4F0, c24, true);
    else
        primitives.fillGradientRect(target, l + 3, t + (h - 10) / 2, l + 13, t + (h + 10) / 2, c8,
                                    0xFFFFFF, false);
    if (active)
        primitives.fillGradientRect(target, l + 5, t + (h - 7) / 2, l + 11, t + (h + 7) / 2,
                                    0x32B43C, 0x28963C, false);
    if (own) primitives.endTriangles(target);
    SkinFont* font = objectFont(object);
    // The height is measured on a fixed sample with a tall letter and a descender, so captions sit
    // at the same height whatever letters they contain. The 10s are starting values in case
    // measuring writes nothing.
    int tw = 10, th = 10;
    primitives.measureText("Ty", &tw, &th, font);
    // A caption from the tooltip may use one more pixel at the bottom than a name or value text.
    const bool fromTooltip = startsWith(o.tooltip, "*-*");
    primitives.drawText(target, caption(*this, o, deck), float(l + 17), float(t + (h - th) / 2),
                        float(box.r - 2), float(fromTooltip ? box.b : box.b - 1), o.colors[0], font,
                        kAlignLeft, o.states[size_t(instance)].get(), false);
}

void SkinInterface::drawDropDown(gfx::Device& target, SkinObject* object, int deck, int instance) {
    SkinObject& o = *object;
    const SkinObjectState& s = *o.states[size_t(instance)];
    const Box box(*o.position);
    const int l = box.l, t = box.t, r = box.r, b = box.b, h = box.h;
    // Colour 1 is the background and colour 2 the border and the arrow field; colour 0 is left for
    // the caption. The defaults apply when the skin sets none.
    uint32_t bg = o.colorSet[1] ? o.colors[1] : 0xFFFFFF;
    const uint32_t border = o.colorSet[2] ? o.colors[2] : 0x606060;
    uint32_t arrow = 0xC0C0C0;
    if (s.pressed) {
        bg = blendColors(bg, 0, 0.86f);
        arrow = 0xFFFFFF;
    } else if (s.hover) {
        bg = blendColors(bg, 0xFF0000, 0.86f);
        arrow = 0xDCDCDC;
    }
    // The background fill below covers the whole rectangle, so nothing behind the object shows
    // through.
    o.opaque = true;
    const bool own = !primitives.triangleBatchOpen();
    if (own) primitives.beginTriangles(target, false, false);
    primitives.fillRect(target, l, t, r, b, bg);
    // The arrow field is a square as wide as the control is high, at the right end. The caption
    // below stops two pixels before it.
    primitives.fillRect(target, r - h, t, r, b, border);
    // Number of rows or columns of the arrow. With h = 24 there are 7, the first 2 * 7 - 1 = 13
    // pixels long and each next one 2 shorter, down to a tip of 1 pixel.
    const int n = truncateToInt(h * 0.3);
    if (o.drawType == 7) {  // pointing down: rows narrowing towards the tip
        const int x0 = truncateToInt(r - h + 0.15 * h + 1), y0 = truncateToInt(t + 0.3 * h);
        for (int i = 0; i < n; ++i)
            primitives.fillRect(target, x0 + i, y0 + i, x0 + 2 * n - 1 - i, y0 + i + 1, arrow);
    } else {  // pointing right: columns narrowing towards the tip
        // The same figure with the axes exchanged: the 0.15 margin is now at the top and the 0.3
        // margin at the left.
        const int y0 = truncateToInt(t + 0.15 * h + 1), x0 = truncateToInt(r - h + 0.3 * h);
        for (int i = 0; i < n; ++i)
            primitives.fillRect(target, x0 + i, y0 + i, x0 + i + 1, y0 + 2 * n - 1 - i, arrow);
    }
    // The four border lines come after the background and the arrow field, which would otherwise
    // paint over them.
    primitives.fillRect(target, l, t, r, t + 1, border);
    primitives.fillRect(target, l, b - 1, r, b, border);
    primitives.fillRect(target, l, t, l + 1, b, border);
    primitives.fillRect(target, r - 1, t, r, b, border);
    if (own) primitives.endTriangles(target);
    primitives.drawText(target, caption(*this, o, deck), float(l + 2), float(t + 1),
                        float(r - h - 2), float(b - 1), o.colors[0], objectFont(object), kAlignLeft,
                        o.states[size_t(instance)].get(), false);
}

// --- sliders and knobs -----------------------------------------------------------------------------

void SkinInterface::drawSlider(gfx::Device& target, SkinObject* object, int deck, int instance) {
    SkinObject& o = *object;
    const SkinRect& rect = *o.position;
    // The share of the range, 0 at the left or bottom and 1 at the right or top. Inverting it here
    // turns around the bars, segments, handles and the knob at once, since they all work from p.
    double p = getValuePercent(o.value, o.valueSpecifier, deck);
    if (o.invert) p = 1 - p;
    const int dt = o.drawType;
    const SkinImageRef* pic1 = pictureRef(o, 1);
    const bool horizontal = rect.vertical == 0;
    const double left = rect.x, top = rect.y, right = rect.x2, bottom = rect.y2;
    const double width = rect.width, height = rect.height;

    // Drawn by drawKnob, which sees the same drawtype 3 and so picks a frame from a strip. The
    // position is passed along because drawKnob does not look at invert itself.
    if (dt == 3) {
        drawKnob(target, object, deck, instance, p);
        return;
    }
    if (dt == 6) {  // a bar picture revealed by the value
        if (!pic1) return;
        const SkinRect& src = *pic1->rect;
        // The shape of the picture decides the direction, not the slider's vertical flag: a wide
        // one is uncovered from the left, any other from the bottom.
        if (src.width > src.height) {
            primitives.drawPicture(target, truncateToInt(left), truncateToInt(top),
                                   truncateToInt(src.width * p), truncateToInt(height),
                                   pic1->picture, truncateToInt(src.x), truncateToInt(src.y));
        } else {
            // Target and source start are both moved up by h from their lower ends, so the picture
            // stands still while more of it appears. With height 100 and p = 0.25 the last 25 rows
            // are drawn into the lowest 25.
            const double h = height * p;
            primitives.drawPicture(target, truncateToInt(left), truncateToInt(bottom - h),
                                   truncateToInt(src.width), truncateToInt(h), pic1->picture,
                                   truncateToInt(src.x), truncateToInt(src.y2 - h));
        }
        return;
    }
    if (dt >= 10 && dt <= 12) {
        drawSegments(target, object, p);
        return;
    }
    const bool plainBar = dt == 0 || dt == 2 || dt == 4;
    const bool pictureBar = dt == 20 || dt == 22;
    // In this range 20 adds a bar, 21 a handle and 22 both; the remaining numbers end with the
    // background picture.
    if (dt >= 20 && dt <= 29) {
        // The background picture; without it the slider shows nothing of its own.
        if (!pic1) return;
        primitives.drawImageRef(target, pic1, float(left), float(top), true);
    }
    if (plainBar || pictureBar) {
        const bool line = dt == 2 || dt == 22;  // a 2-pixel line instead of a full bar
        double x1, x2, y1, y2;
        if (horizontal) {
            // Drawtype 4 grows from the middle: at width 100, p = 0.75 spans 50 to 75, while p =
            // 0.25 gives x1 = 50 and x2 = 25, so x2 can be the smaller one.
            x1 = pictureBar ? left + 1 : dt == 4 ? left + width / 2 : left;
            x2 = left + width * p;
            // Keeps a plain bar at least one pixel wide, so that it stays visible when the value
            // is at its starting point.
            if (plainBar && truncateToInt(x1) == truncateToInt(x2)) x2 = x1 + 1;
            y1 = line ? top + height / 2 - 1 : top;
            y2 = line ? y1 + 2 : bottom;
        } else {
            // y1 is the fixed end of a plain bar and y2 the end that moves with the value, so for
            // drawtypes 0 and 2 y2 lies above y1. Over a background picture the two are in top to
            // bottom order instead.
            y1 = pictureBar ? bottom - height * p : dt == 4 ? top + height / 2 : bottom;
            y2 = pictureBar ? bottom : bottom - height * p;
            x1 = line ? left + width / 2 - 1 : left;
            x2 = line ? x1 + 2 : right;
        }
        if (plainBar && o.colorSet[1]) {
            // With both colours set, colour 1 fills the whole slider and the bar in colour 0 goes
            // on top, so this has to come before the bar.
            if (o.colorSet[0])
                primitives.fillRect(target, truncateToInt(left), truncateToInt(top),
                                    truncateToInt(right), truncateToInt(bottom), o.colors[1]);
            else if (rect.vertical == 1)
                primitives.fillRect(target, truncateToInt(left), truncateToInt(top),
                                    truncateToInt(right), truncateToInt(y2), o.colors[1]);
            else
                primitives.fillRect(target, truncateToInt(left), truncateToInt(top),
                                    truncateToInt(x1), truncateToInt(bottom), o.colors[1]);
        }
        // A plain bar for which the skin set neither colour stays invisible, which leaves just the
        // handle of drawtype 2. A bar over a picture is drawn in colour 0 regardless.
        if (pictureBar || o.colorSet[0] || o.colorSet[1])
            primitives.fillRect(target, truncateToInt(x1), truncateToInt(y1), truncateToInt(x2),
                                truncateToInt(y2), o.colors[0]);
    }
    // The handle.
    const SkinImageRef* handle = nullptr;
    // Picture 1 is the handle here, but from drawtype 20 on it is the background, so the handle
    // moves to picture 2.
    if (dt == 1 || dt == 2 || dt == 5) handle = pic1;
    if (dt == 21 || dt == 22) handle = pictureRef(o, 2);
    if (!handle) return;
    const double hw = handle->rect->width, hh = handle->rect->height;
    double x, y;
    if (horizontal) {
        // The handle travels over the width less its own, so it stays inside the slider: width 200
        // and a handle of 20 give offsets 0, 90 and 180 for p of 0, 0.5 and 1. Vertically it
        // starts at the bottom, and across the slider it is centred.
        x = left + (width - hw) * p;
        y = top + height / 2 - hh / 2;
    } else {
        y = bottom - hh - (height - hh) * p;
        x = left + width / 2 - hw / 2;
    }
    primitives.drawPicture(target, truncateToInt(x), truncateToInt(y), truncateToInt(hw),
                           truncateToInt(hh), handle->picture, truncateToInt(handle->rect->x),
                           truncateToInt(handle->rect->y));
    if (dt != 5) return;
    // The value, one decimal, centred on the handle.
    SkinFont* font = objectFont(object);
    // The value itself and not p, so the number is the same whether or not the slider is inverted.
    const std::string value = doubleToTextFixed(1, getValue(o.value, o.valueSpecifier, deck));
    int tw = 0, th = 0;
    primitives.measureText(value, &tw, &th, font);
    primitives.drawText(target, value, float(x), float(y + (hh - th) / 2), float(x + hw),
                        float(y + hh), o.colors[0], font, kAlignCentre,
                        o.states[size_t(instance)].get(), false);
}

void SkinInterface::drawSegments(gfx::Device& target, SkinObject* object, double p) {
    SkinObject& o = *object;
    const SkinImageRef* segment = pictureRef(o, 1);
    if (!segment) return;
    const SkinRect& rect = *o.position;
    const bool only = o.drawType == 11;  // only the segment that holds the value is lit
    // A segment narrower than a pixel draws nothing, and would make the count endless.
    if (rect.vertical == 0) {
        if (!(segment->rect->width >= 1)) return;
        // Kept as a fraction, so that rect.width * from is exactly i segment widths and the
        // segments touch. A width of 105 with segments of 10 gives n = 10.5 and eleven segments,
        // the last starting at 100.
        const double n = double(rect.width) / segment->rect->width;
        for (int i = 0; i < n; ++i) {
            const double from = i / n, to = (i + 1) / n;
            // A segment lights once the value is past its start: with n = 10 and p = 0.35 segments
            // 0 to 3 are lit, and p = 0 lights none. In the single mode just segment 3 is lit, but
            // a value exactly on a border, such as 0.5, lights both neighbours.
            const bool enabled = only ? from <= p && p <= to : p > from;
            primitives.drawImageRef(target, segment, float(rect.x + rect.width * from),
                                    rect.y, enabled);
        }
    } else {
        if (!(segment->rect->height >= 1)) return;
        const double n = double(rect.height) / segment->rect->height;
        // Counts from 1 because a segment is placed by its top edge, which is the far end (to)
        // when building up from the bottom.
        for (int i = 1; i - 1 < n; ++i) {
            const double from = (i - 1) / n, to = i / n;
            const bool enabled = only ? from <= p && p <= to : p > from;
            primitives.drawImageRef(target, segment, rect.x,
                                    float(rect.y2 - rect.height * to), enabled);
        }
    }
}

// A position below 0 means the caller has none and the value is read here. The unnamed parameter
// is the instance, which no knob drawtype needs.
void SkinInterface::drawKnob(gfx::Device& target, SkinObject* object, int deck, int,
                             double position) {
    SkinObject& o = *object;
    const SkinRect& rect = *o.position;
    const double p =
        position < 0 ? getValuePercent(o.value, o.valueSpecifier, deck) : position;
    const double left = rect.x, top = rect.y, width = rect.width, height = rect.height;
    switch (o.drawType) {
        case 0: {
            const int cx = truncateToInt(left + width / 2), cy = truncateToInt(top + height / 2);
            // p = 0.5 gives 4.712385, about 270 degrees, which points to the top. The half pixel
            // taken off the radius keeps the tip within the rectangle, and separate radii let it
            // follow an ellipse if the object is not square.
            const double a = p * kKnobSweep + kKnobStart;
            primitives.drawLine(target, cx, cy, truncateToInt(cx + (width / 2 - 0.5) * std::cos(a)),
                                truncateToInt(cy + (height / 2 - 0.5) * std::sin(a)), 2.0f,
                                o.colors[0], 0);
            return;
        }
        // The picture turns a full circle over the range: p = 0.25 is a quarter turn, and both
        // ends of the range look alike.
        case 1:
        case 2: {
            const SkinImageRef* pic = pictureRef(o, 1);
            if (!pic) return;
            const SkinRect& src = *pic->rect;
            primitives.drawPictureTransformed(target, pic->picture, float(left), float(top),
                                              float(width), float(height), src.x, src.y, src.x2,
                                              src.y2, 0, float(p * 2 * M_PI));
            return;
        }
        case 3: {
            const SkinImageRef* pic = pictureRef(o, 1);
            if (!pic || !(width > 0) || !(height > 0)) return;  // no frames in a zero size
            const SkinRect& src = *pic->rect;
            // How many frames of the knob's size fit across and down. The strip counts as vertical
            // if it is at most two frames wide or has more than twice as many down as across.
            const double fx = src.width / width, fy = src.height / height;
            const bool down = fx <= 2 || fy > 2 * fx;
            const double n = down ? fy : fx;
            if (!(n >= 1)) return;  // not even one whole frame
            // The clamp is needed at the top end: 31 frames and p = 1 give 31, but the last frame
            // is 30. p = 0.5 gives 15.5 and so frame 15. A negative p ends at frame 0.
            const int frame = std::max(0, std::min(truncateToInt(n * p), truncateToInt(n) - 1));
            if (down) {
                // If the source rectangle is as tall as the picture, the step is the picture's
                // height divided by n, otherwise the knob's height. When the sizes fit exactly
                // both agree: 1240 high with 31 frames of 40 puts frame 15 at 600.
                const double offset =
                    truncateToInt(pic->picture->height) == truncateToInt(src.height)
                        ? truncateToInt(pic->picture->height / n * frame)
                        : truncateToInt(height * frame);
                primitives.drawPicture(target, truncateToInt(left), truncateToInt(top),
                                       truncateToInt(width), truncateToInt(height), pic->picture,
                                       truncateToInt(src.x), truncateToInt(src.y + offset));
            } else {
                // The offset is cut to whole pixels before the start of the source is added: at
                // width 30.4 frame 3 begins 91 pixels in, not 91.2.
                primitives.drawPicture(target, truncateToInt(left), truncateToInt(top),
                                       truncateToInt(width + 0.5), truncateToInt(height),
                                       pic->picture,
                                       truncateToInt(truncateToInt(width * frame) + src.x),
                                       truncateToInt(src.y));
            }
            return;
        }
        default:
            return;
    }
}
