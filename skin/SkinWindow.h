#pragma once
// One window of a skin, built from the text of a <window> element. It owns its presets,
// tab groups, tabs and objects; pictures, fonts and named colours belong to the skin.
// One definition shows up to four times at once (one instance per deck), each
// instance with its own place, visibility, pointer state and redraw flag.
//
// Built on a loader thread; used on the UI thread afterwards.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skin/SkinColor.h"
#include "skin/SkinImageRef.h"
#include "skin/SkinObject.h"
#include "skin/SkinTab.h"

namespace gfx {
class Device;
}
class Picture;
class Skin;
class SkinFont;

struct SkinWindowInstance {
    uint8_t mouseDown = 0;
    int32_t pressedObjectIndex = -1, pressedTabIndex = -1, pressedGroupIndex = -1;
    SkinObject* captured = nullptr;
    float lastX = -1, lastY = -1;
    int32_t topLevelIndex = -1;  // the top-level window code's
    uint8_t releaseFlag = 0;     // cleared by every button release
    uint8_t wanted = 0;          // the instance should be on screen
    uint8_t hiddenByMinimize = 0;
    uint8_t keepOnMinimize = 0;
    uint8_t separateWindow = 0;
    float x = 0, y = 0;  // the top-left corner on the desktop, window units
    float topLevelPlace[4] = {0, 0, 0, 0};
    uint8_t fullRedraw = 1;
    float lastWidth = -1, lastHeight = -1;
    uint8_t topLevelFlags[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uintptr_t windowHandle = 0;
    double outputAspect = 0;  // the video shown in it: width / height, 0 automatic
    // Where its top-level window stands on the desktop (window units), once it has one:
    // the pointer positions the window reports are relative to that place.
    bool placed = false;
    float placedX = 0, placedY = 0;
    // x and y are no longer only the skin's start position: a saved layout, a move by the
    // user or a script, or the window's first opening chose them.
    bool placeChosen = false;
    // The program chose the place off the main window (WindowPlacement.h), and chooses it
    // again whenever the main window moves, changes size or zoom; a place the DJ, a script
    // or the saved layout chose clears it.
    bool placeFollowsMain = false;
};

// The order of the edge pieces.
enum EdgePiece {
    kEdgeRightTop,
    kEdgeLeftBottom,
    kEdgeLeftTop,
    kEdgeRightBottom,
    kEdgeTop,
    kEdgeRight,
    kEdgeBottom,
    kEdgeLeft,
    kEdgeCount
};

constexpr int kWindowIcons = 18;
constexpr int kPlaylistColors = 9;

// Scales a reference several windows or icon entries may share once per zoom change.
// Thread-safe.
void rescaleSharedImageRef(SkinImageRef* reference, double factor);
// A zoom change begins: every shared reference may be scaled again.
void clearScaledImageRefs();

// Marks the text handed to the window constructor as a foreign layout text.
struct ForeignLayout {
    const std::string& text;
};

class SkinWindow {
public:
    SkinWindow(Skin* skin, const std::string& text);
    // With a name given, the text's <name> is not read.
    SkinWindow(Skin* skin, const std::string& text, const std::string& name);
    // A window of a foreign layout text (ForeignSkinImport.cpp).
    SkinWindow(Skin* skin, ForeignLayout layout, const std::string& name);
    virtual ~SkinWindow();
    SkinWindow(const SkinWindow&) = delete;
    SkinWindow& operator=(const SkinWindow&) = delete;

    SkinTab* findTabByName(const std::string& name) const;  // exact, any group
    SkinObject* findObject(const std::string& name) const;  // exact, any tab

    // Places every object for the window size (percentages, links, edge ordering) and
    // marks every instance for a full redraw.
    void layout(float width, float height);
    // A full redraw of the instance; with objects, also every drawable object of its
    // current tabs.
    void markDirty(int instance, bool objects);
    // Applies a new skin zoom: positions, sizes, instance places and icons by the ratio
    // to the zoom the window has now ("max" sizes reach the work area again). Pictures
    // are resized by the skin's own jobs. Loader thread, one job per window.
    void rescale(double newZoom);
    // Groups, tabs, objects, icons and background of a foreign layout text.
    void buildFromForeign(Skin* skin, const std::string& text);

    // --- painting (SkinPaint.cpp) ----------------------------------------------------------
    // Paints the instance onto target, which keeps its pixels between frames: only what
    // changed is drawn again. False when nothing needed drawing.
    bool paint(gfx::Device& target, int instance);

    // --- input (SkinInput.cpp); positions in pixels, divided by displayZoom here ----------
    // Every object under the point, bottom first: (group index, object).
    std::vector<std::pair<int, SkinObject*>> objectsAt(int instance, float x, float y) const;
    void mouseMove(int instance, float x, float y, int buttons, int keys);
    void mouseDown(int instance, float x, float y, int buttons, int keys);
    void mouseUp(int instance, float x, float y, int buttons, int keys);
    void mouseWheel(float x, float y, int further, int steps, int instance);
    // key: a virtual-key code, or 0 with a typed character as text.
    void keyEvent(int key, bool released, int instance, const std::string& text);
    void dropFiles(int instance, float x, float y, const std::vector<std::string>& items);
    // The tooltip of the object under the instance's last pointer position.
    std::string tooltipAt(int instance) const;

    // --- the saved layout (SkinState.cpp) -------------------------------------------------
    // Tab groups, window size and instance places in zoom-1 units.
    std::string saveState() const;
    void loadState(const std::string& text);

    std::string name;
    Skin* skin = nullptr;
    std::vector<std::unique_ptr<SkinObject>> presets;
    std::vector<std::unique_ptr<SkinTabGroup>> tabGroups;  // entry 0 the window's own
    double displayZoom = 1.0;
    float width = 100, height = 100;
    float minWidth = 0, minHeight = 0;
    bool heightMax = false, widthMax = false;
    bool alwaysOnTop = false;
    Picture* backgroundPicture = nullptr;
    Picture* selectedPicture = nullptr;
    Picture* activePicture = nullptr;
    Picture* mouseoverPicture = nullptr;
    std::unique_ptr<SkinColor> backgroundColor;
    std::array<std::unique_ptr<SkinWindowInstance>, kWindowInstances> instances;
    SkinObject* focusObject[kWindowInstances] = {nullptr, nullptr, nullptr, nullptr};
    SkinObject* previousFocusObject[kWindowInstances] = {nullptr, nullptr, nullptr, nullptr};
    double scale = 1.0;
    // Pieces waiting to become edge objects; empty once the window is built.
    std::array<std::unique_ptr<SkinImageRef>, kEdgeCount> edgePictures;
    // The browser list's row icons: file, file-new, file-hot, file-link, file-played,
    // file-karaoke, file-karaoke-played, file-video, file-video-played, folder-closed,
    // folder-open, folder-autoplay, playlist-open, playlist-closed, playlist-autoplay,
    // smartlist-open, smartlist-closed, smartlist-autoplay. Entries may share one
    // reference; iconRefs owns each once.
    SkinImageRef* icons[kWindowIcons] = {};
    std::vector<std::unique_ptr<SkinImageRef>> iconRefs;
    // background, background 2, side, font, selected font, selected background, header
    // background, scrollbar, scrollbar pressed.
    std::array<std::unique_ptr<SkinColor>, kPlaylistColors> playlistColors;
    SkinFont* playlistFont = nullptr;
    SkinFont* playlistFontSelected = nullptr;
    // up, up selected, down, down selected.
    Picture* scrollbarPictures[4] = {nullptr, nullptr, nullptr, nullptr};
    bool captionForced = false;
    bool hasTitlebar = false;
    std::string titlebar;

private:
    void parse(const std::string& text);
    void readStartPositions(const std::string& text, const std::string& lowered);
    void readEdges(const std::string& text, const std::string& lowered);
    void readIcons(const std::string& text, const std::string& lowered);
    void placeObject(SkinObject& object, float w, float h);
};
