#pragma once
// One element of a skin window (button, slider, knob, text, list, text box, moveable
// piece, title bar, trigger), built from the text of an <OBJECT> or <preset> element.
// A window shows up to four times at once, so each object keeps one state per window
// instance.
//
// Built on loader threads: construction touches only the object, its window's presets
// and pictures and the skin's guarded caches; afterwards UI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skin/SkinImageRef.h"
#include "skin/SkinRect.h"

class Picture;
class SkinFont;
class SkinTab;
class SkinTextBox;
class SkinListBox;
class SkinWindow;

constexpr int kWindowInstances = 4;

// What the object looked like at its last drawing in one window instance. The fields
// named drawCache are the skin interface's own.
// What the application keeps per object and window instance for the objects it draws
// itself (caches, smoothed values); made by the application on first use.
struct SkinObjectExtra {
    virtual ~SkinObjectExtra() = default;
    // Gives back the textures it holds before the drawing device goes.
    virtual void releaseDeviceResources() {}
};

struct SkinObjectState {
    uint8_t hover = 0;
    uint8_t pressed = 0;
    float drawCacheFloat[2] = {0, 0};
    double drawCacheDouble[2] = {0, 0};
    int32_t drawCacheInt = 0;
    double drawCacheDouble2 = 0;
    std::string drawCacheText[2];
    int32_t drawCacheInt2 = 0;
    void* widget = nullptr;  // the list or text box of the instance; not owned
    int32_t drawCacheInt3 = 0;
    uint8_t dirty = 1;
    double lastValue = 0;
    int32_t drawCacheInt4 = -1;
    std::string lastText;
    int32_t lastLit = -2;  // -2: never drawn
    uint8_t lastHover = 0;
    uint8_t lastPressed = 0;

    // The skin interface's text cache: the text, colour and box width it was drawn for,
    // the scroll position and its clock, the text's measured width and the picture.
    std::string cachedText;
    uint32_t cachedColour = 0;
    float cachedWidth = 0;
    double scrollPosition = 0;
    double lastScrollTime = 0;
    float measuredWidth = 0;
    std::unique_ptr<Picture> cachePicture;
    // The text box of a textbox object in this instance, made on first use.
    std::unique_ptr<SkinTextBox> textBox;
    std::string textAtKeyDown;
    // The list of a listbox object (kept in the state of instance 0), made on first use.
    std::unique_ptr<SkinListBox> listBox;
    std::unique_ptr<SkinObjectExtra> applicationState;

    SkinObjectState();
    ~SkinObjectState();
    SkinObjectState(const SkinObjectState&) = delete;
    SkinObjectState& operator=(const SkinObjectState&) = delete;
};

// How an edge is tied on layout.
enum LinkMode : int32_t {
    kLinkNone = 0,
    kLinkObject = 1,
    kLinkSide = 2,        // the same side of the window
    kLinkRightSide = 3,   // left edge measured from the window's right side
    kLinkBottomSide = 4,  // top edge measured from the window's bottom
};

class SkinObject {
public:
    // lowered: the text in lower case (the search text of the tag reader). window and
    // tab may be null (presets have no tab; temporary objects neither).
    SkinObject(const std::string& text, const std::string& lowered, SkinWindow* window,
               SkinTab* tab);
    // An element of a foreign layout (ForeignSkinObject.cpp): its name, value and
    // attribute text, and the layout picture its pictures are cut from (may be null).
    SkinObject(const std::string& elementName, const std::string& elementValue,
               const std::string& attributes, Picture* layoutPicture, SkinWindow* window,
               SkinTab* tab);
    virtual ~SkinObject();
    SkinObject(const SkinObject&) = delete;
    SkinObject& operator=(const SkinObject&) = delete;

    void copyFrom(const SkinObject& preset);
    // Schedules a redraw in the instance together with every drawable object that
    // overlaps this one (collected once per placement).
    void markDirty(int instance);
    void clearDirty(int instance);
    // The position changed: overlaps are collected again on the next markDirty.
    void clearOverlaps();
    // The first object of the tab named exactly so, else of the whole window.
    static SkinObject* findLinkTarget(SkinTab* tab, const std::string& name, SkinWindow* window);

    std::vector<SkinObject*> overlaps;
    bool overlapsCollected = false;
    // Overlaps too many objects to list: marking it dirty marks the window's shown objects.
    bool overlapsCrowded = false;
    std::string name;
    std::string tooltip;
    int32_t linkLeft = kLinkNone;
    SkinObject* linkLeftTarget = nullptr;
    int32_t linkRight = kLinkNone;
    SkinObject* linkRightTarget = nullptr;
    int32_t linkBottom = kLinkNone;
    SkinObject* linkBottomTarget = nullptr;
    int32_t linkTop = kLinkNone;
    SkinObject* linkTopTarget = nullptr;
    std::string valueSpecifier;
    int32_t leftAction = 0, centerAction = 0, rightAction = 0, doubleClickAction = 0;
    int32_t drawType = 0;
    int32_t type = 0;
    int32_t value = 0;
    bool invert = false;
    // -1 the instance's deck, -2 the active deck, else a fixed deck.
    int32_t player = -1;
    std::unique_ptr<SkinRect> position;
    double typeVariable = 0;
    uint32_t colors[4] = {0, 0, 0, 0};
    bool colorSet[4] = {false, false, false, false};
    SkinFont* font = nullptr;
    std::array<std::unique_ptr<SkinImageRef>, 4> additionalPictures;
    std::array<std::unique_ptr<SkinObjectState>, kWindowInstances> states;
    SkinWindow* window = nullptr;
    SkinTab* tab = nullptr;
    // The window does not repaint its background under the object: the object covers
    // it, or lies inside another object that repaints it.
    bool opaque = false;
    bool opaqueFromOverlap = false;

private:
    void readLinks(const std::string& positionText);
    void readAdditionalPictures(const std::string& text, const std::string& lowered);
    void adjustForType(const std::string& valueText);
    void collectOverlaps();
};
