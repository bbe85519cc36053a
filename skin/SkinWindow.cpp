/*
 * Builds a skin window from its tagged text and places its objects for a given window size. Both
 * constructors run parse, which reads the settings, makes the tab groups, passes the remaining
 * text to the readers of start positions, edges and icons, and ends with a first layout. Tab group
 * 0 is made by parse itself; its single tab takes the objects that stand outside any tabs element,
 * and the edge objects too, so it must exist before readEdges runs. A later change of size needs
 * only layout, which places the objects again and asks each instance for a full redraw.
 */
#include "skin/SkinWindow.h"

#include "common/Strings.h"
#include "common/TagText.h"
#include "skin/Skin.h"
#include "skin/TagElements.h"
#include "skin/interface/SkinInterface.h"
#include "video/Picture.h"

namespace {

// The position in this list is the slot in playlistColors, so the order of the keys decides which
// colour each one sets.
constexpr const char* kPlaylistColorKeys[kPlaylistColors] = {
    "playlist-background-color",
    "playlist-background-color2",
    "playlist-side-color",
    "playlist-font-color",
    "playlist-selected-font-color",
    "playlist-selected-back-color",
    "playlist-header-back-color",
    "playlist-scrollbar-color",
    "playlist-scrollbar-pressed-color",
};

// Row i fills scrollbarPictures[i].
struct ScrollbarRow {
    const char* key;
    const char* playlistDefault;  // the picture the "playlist" window falls back to
};
constexpr ScrollbarRow kScrollbarRows[4] = {
    {"image-scrollbar-up", "scrollup"},
    {"image-scrollbar-up-selected", "scrollup_sel"},
    {"image-scrollbar-down", "scrolldown"},
    {"image-scrollbar-down-selected", "scrolldown_sel"},
};

// An edge element, and the piece of the "pl" picture the "playlist" window uses when the
// element is missing (width 0: none).
struct EdgeRow {
    EdgePiece piece;
    const char* key;
    int x, y, width, height;
};
// Each row names its piece, so the order here is free. Right-top and left-bottom have width 0 and
// therefore exist only when the skin gives the element.
constexpr EdgeRow kEdgeRows[] = {
    {kEdgeRightTop, "image-edge-righttop", 0, 0, 0, 0},
    {kEdgeRightBottom, "image-edge-rightbottom", 0, 17, 20, 20},
    {kEdgeLeftTop, "image-edge-lefttop", 0, 0, 79, 17},
    {kEdgeLeftBottom, "image-edge-leftbottom", 0, 0, 0, 0},
    {kEdgeTop, "image-edge-top", 81, 0, 33, 17},
    {kEdgeRight, "image-edge-right", 81, 17, 5, 20},
    {kEdgeBottom, "image-edge-bottom", 26, 17, 33, 4},
    {kEdgeLeft, "image-edge-left", 81, 17, 5, 20},
};

// The edge objects, in the order they are added; each goes under everything before it,
// so the last one (bottom) ends up lowest. W and H stand for the piece's size.
constexpr const char* kB1 =
    "<OBJECT><TYPE>Button</TYPE><DRAWTYPE>100</DRAWTYPE><POSITION><LEFT>0</LEFT><TOP>0</TOP>"
    "<HEIGHT>";
constexpr const char* kB2 =
    "<OBJECT><TYPE>Button</TYPE><DRAWTYPE>100</DRAWTYPE><POSITION><LEFT>0</LEFT><TOP>0</TOP>"
    "<WIDTH>";
// Closes the position that kB1 or kB2 opened, so everything a row adds between them lands inside
// the position.
constexpr const char* kEnd = "</POSITION><MOVETOBOTTOM>yes</MOVETOBOTTOM></OBJECT>";
// One edge object's text is the opening, the first size, middle, the second size if twoSizes, rest
// and kEnd. A left-top piece 79 wide and 17 high gives height 17 first, then width 79.
struct EdgeObjectRow {
    EdgePiece piece;
    bool heightFirst;    // B1 (height first) or B2 (width first)
    const char* middle;  // between the first and the second size, or the rest
    // False for the four sides: they take one size from the picture and stretch over 100 percent
    // of the window in the other direction.
    bool twoSizes;
    const char* rest;
};
// The corners come before the sides, so the sides, which run the whole width or height, lie
// beneath them.
constexpr EdgeObjectRow kEdgeObjects[] = {
    {kEdgeLeftTop, true, "</HEIGHT><WIDTH>", true, "</WIDTH>"},
    {kEdgeRightTop, false, "</WIDTH><HEIGHT>", true, "</HEIGHT><LINKLEFT>rightside</LINKLEFT>"},
    {kEdgeRightBottom, false, "</WIDTH><HEIGHT>", true,
     "</HEIGHT><LINKLEFT>rightside</LINKLEFT><LINKTOP>bottomside</LINKTOP>"},
    {kEdgeLeftBottom, false, "</WIDTH><HEIGHT>", true, "</HEIGHT><LINKTOP>bottomside</LINKTOP>"},
    {kEdgeTop, true, "</HEIGHT><WIDTHPRCNT>100</WIDTHPRCNT>", false, ""},
    {kEdgeLeft, false, "</WIDTH><HEIGHTPRCNT>100</HEIGHTPRCNT>", false, ""},
    {kEdgeRight, false, "</WIDTH><HEIGHTPRCNT>100</HEIGHTPRCNT><LINKLEFT>rightside</LINKLEFT>",
     false, ""},
    {kEdgeBottom, true, "</HEIGHT><WIDTHPRCNT>100</WIDTHPRCNT><LINKTOP>bottomside</LINKTOP>", false,
     ""},
};

// The position here is the slot in icons, and the Icon values below must stay equal to it.
constexpr const char* kIconKeys[kWindowIcons] = {
    "icon-file",
    "icon-file-new",
    "icon-file-hot",
    "icon-file-link",
    "icon-file-played",
    "icon-file-karaoke",
    "icon-file-karaoke-played",
    "icon-file-video",
    "icon-file-video-played",
    "icon-folder-closed",
    "icon-folder-open",
    "icon-folder-autoplay",
    "icon-playlist-open",
    "icon-playlist-closed",
    "icon-playlist-autoplay",
    "icon-smartlist-open",
    "icon-smartlist-closed",
    "icon-smartlist-autoplay",
};
// Slots 1 to 3 have no name here because no borrowing row uses them.
enum Icon {
    kIconFile = 0,
    kIconFilePlayed = 4,
    kIconFileKaraoke = 5,
    kIconFileKaraokePlayed = 6,
    kIconFileVideo = 7,
    kIconFileVideoPlayed = 8,
    kIconFolderClosed = 9,
    kIconFolderOpen = 10,
    kIconFolderAutoplay = 11,
    kIconPlaylistOpen = 12,
    kIconPlaylistClosed = 13,
    kIconPlaylistAutoplay = 14,
    kIconSmartlistOpen = 15,
    kIconSmartlistClosed = 16,
    kIconSmartlistAutoplay = 17,
};
// A missing icon borrows from the first present one of its row, rows in this order.
struct IconBorrow {
    Icon missing;
    Icon from;
    int fallback;  // -1: none
};
// The order matters, as a row can borrow what an earlier row borrowed. With only the closed and
// open folder icons given, folder-autoplay falls back to folder-closed, playlist-autoplay then
// takes that from folder-autoplay, and smartlist-autoplay takes it from playlist-autoplay.
constexpr IconBorrow kIconBorrows[] = {
    {kIconFileKaraoke, kIconFile, -1},
    {kIconFileKaraokePlayed, kIconFilePlayed, -1},
    {kIconFileVideo, kIconFile, -1},
    {kIconFileVideoPlayed, kIconFilePlayed, -1},
    {kIconFolderAutoplay, kIconPlaylistAutoplay, kIconFolderClosed},
    {kIconPlaylistOpen, kIconFolderOpen, -1},
    {kIconPlaylistClosed, kIconFolderClosed, -1},
    {kIconPlaylistAutoplay, kIconFolderAutoplay, -1},
    {kIconSmartlistOpen, kIconPlaylistOpen, -1},
    {kIconSmartlistClosed, kIconPlaylistClosed, -1},
    {kIconSmartlistAutoplay, kIconPlaylistAutoplay, -1},
};

// Adding a half before the cut rounds a size that is not negative: 16.5 gives "17", 16.4 gives
// "16".
std::string roundedSize(float v) {
    return std::to_string(truncateToInt(v + 0.5f));
}

}  // namespace

SkinWindow::SkinWindow(Skin* skin, const std::string& text) : skin(skin) {
    parse(text);
}

// The name is set before parse so that its tests for "playlist" use the given name and not the one
// in the text.
SkinWindow::SkinWindow(Skin* skin, const std::string& text, const std::string& givenName)
    : name(givenName), skin(skin) {
    parse(text);
    // With an empty given name parse takes the one in the text; this puts the empty name back.
    name = givenName;
}

SkinWindow::~SkinWindow() = default;

// Expects a fresh object: presets, tab groups and icon references are appended, not replaced. A
// null skin is allowed and leaves out pictures, fonts, edges and icons.
void SkinWindow::parse(const std::string& windowText) {
    // Made first, because the start positions and the redraw marks of layout write into them.
    for (auto& instance : instances) instance = std::make_unique<SkinWindowInstance>();
    std::string text = windowText;
    std::string lowered = toLowerCase(text);
    // Captures both texts by reference, so reads made after the presets and tabs are taken out
    // search the shortened text.
    const auto get = [&](const char* key) { return getTagValue(text, lowered, key, ""); };

    if (name.empty()) name = get("name");
    titlebar = get("titlebar");
    hasTitlebar = !titlebar.empty();
    if (skin) {
        backgroundPicture = skin->loadPicture(get("background"));
        selectedPicture = skin->loadPicture(get("selected"));
        activePicture = skin->loadPicture(get("active"));
        mouseoverPicture = skin->loadPicture(get("mouseover"));
    }
    // The picture's size is only the starting value: a start position read below may replace it,
    // so this has to come first.
    if (backgroundPicture) {
        width = static_cast<float>(backgroundPicture->width);
        height = static_cast<float>(backgroundPicture->height);
    }
    alwaysOnTop = parseBool(getTagValue(text, lowered, "alwaysontop", "false"));
    readStartPositions(text, lowered);

    std::string presetsLowered;
    // Taken out of the text, so that an object element inside the presets would not be added to
    // the window's own tab below.
    const std::string presetsText = takeTagValue(text, lowered, "presets", &presetsLowered);
    forEachTagElement(presetsText, presetsLowered, "preset", [&](const std::string& value) {
        presets.push_back(std::make_unique<SkinObject>(value, toLowerCase(value), this, nullptr));
    });

    tabGroups.push_back(std::make_unique<SkinTabGroup>(this));
    // The reference stays good while more groups are added, since the list holds pointers and the
    // group itself does not move.
    SkinTabGroup& own = *tabGroups[0];
    own.addTab(std::make_unique<SkinTab>(&own, this));
    for (;;) {
        // The size tells whether an element was taken; an empty result alone could also come from
        // an empty tabs element.
        const size_t before = text.size();
        const std::string tabsText = takeTagValue(text, lowered, "tabs");
        if (text.size() == before) break;
        tabGroups.push_back(std::make_unique<SkinTabGroup>(tabsText, this));
    }
    SkinTab& ownTab = *own.tabs[0];
    // Runs after the tabs elements are gone, so their objects stay out of the window's own tab.
    forEachTagElement(text, lowered, "object",
                      [&](const std::string& value) { ownTab.addObject(value); });

    if (const std::string c = get("window-background-color"); !backgroundPicture && !c.empty())
        backgroundColor = std::make_unique<SkinColor>(c);
    for (int i = 0; i < kPlaylistColors; ++i)
        if (const std::string c = get(kPlaylistColorKeys[i]); !c.empty())
            playlistColors[i] = std::make_unique<SkinColor>(c);
    if (skin) {
        if (const std::string f = get("playlist-font"); !f.empty()) playlistFont = skin->getFont(f);
        if (const std::string f = get("playlist-font-selected"); !f.empty())
            playlistFontSelected = skin->getFont(f);
        // A key that is given but yields no picture leaves the slot empty; the playlist default
        // applies only when the key is missing.
        for (int i = 0; i < 4; ++i) {
            const std::string v = get(kScrollbarRows[i].key);
            if (!v.empty()) {
                if (auto ref = skin->getImageRef(v)) scrollbarPictures[i] = ref->picture;
            } else if (name == "playlist") {
                scrollbarPictures[i] = skin->loadPicture(kScrollbarRows[i].playlistDefault);
            }
        }
    }
    readEdges(text, lowered);
    readIcons(text, lowered);
    // Comes last so that the edge objects added by readEdges are placed as well.
    layout(width, height);
}

// Positions belong to each instance, but the sizes are the window's: when startposition_1 gives
// width 300 and startposition_2 gives 400, the window is 400 wide.
void SkinWindow::readStartPositions(const std::string& text, const std::string& lowered) {
    for (int k = 0; k < kWindowInstances; ++k) {
        SkinWindowInstance& instance = *instances[k];
        instance.x = instance.y = 0;
        const std::string p =
            getTagValue(text, lowered, "startposition_" + std::to_string(k + 1), "");
        if (p.empty()) continue;
        const std::string pl = toLowerCase(p);
        const auto get = [&](const char* key, const char* def) {
            return getTagValue(p, pl, key, def);
        };
        const int x = parseInt(get("x", "0")), y = parseInt(get("y", "0"));
        instance.x = static_cast<float>(x);
        instance.y = static_cast<float>(y);
        const std::string w = get("width", "0"), h = get("height", "0");
        if (parseInt(w) > 0) width = static_cast<float>(parseInt(w));
        if (parseInt(h) > 0) height = static_cast<float>(parseInt(h));
        // The present minimum serves as the default, so an element without the key keeps it, apart
        // from any fraction.
        minWidth =
            static_cast<float>(parseInt(get("minwidth", std::to_string(int(minWidth)).c_str())));
        minHeight =
            static_cast<float>(parseInt(get("minheight", std::to_string(int(minHeight)).c_str())));
        // "max" fits the monitor's work area; with no monitor at the start position the
        // size stays but is still marked, so a later zoom fits it.
        win::MonitorInfo monitor;
        // The monitor is looked up only when a size is "max", and its work area is read only if
        // the lookup succeeded.
        const bool onMonitor = (h == "max" || w == "max") && skin && skin->monitorAt(x, y, monitor);
        if (h == "max") {
            heightMax = true;
            // Reaches from y down by what is left of the work height: 1040 high with y at 40 gives
            // 1000.
            if (onMonitor) height = static_cast<float>(monitor.work.height() - y);
        }
        if (w == "max") {
            widthMax = true;
            if (onMonitor) width = static_cast<float>(monitor.work.width() - x);
        }
    }
    const bool separate = parseBool(getTagValue(text, lowered, "showinseparatewindow", "no"));
    for (auto& instance : instances) instance->separateWindow = separate ? 1 : 0;
}

// Needs tab group 0 and its tab. The pictures are gathered first, then each one found gets an
// object that takes it over.
void SkinWindow::readEdges(const std::string& text, const std::string& lowered) {
    if (!skin) return;
    Picture* pl = name == "playlist" ? skin->loadPicture("pl") : nullptr;
    for (const EdgeRow& row : kEdgeRows) {
        const std::string v = getTagValue(text, lowered, row.key, "");
        if (!v.empty()) {
            // An element that yields no picture leaves the piece empty; the "pl" piece is not used
            // in its place.
            edgePictures[row.piece] = skin->getImageRef(v);
        } else if (pl && row.width > 0) {
            SkinRect r;
            r.x = static_cast<float>(row.x);
            r.y = static_cast<float>(row.y);
            r.width = static_cast<float>(row.width);
            r.height = static_cast<float>(row.height);
            // The far edges are kept along with the size: right-bottom at 0, 17 with size 20 by 20
            // ends at 20, 37.
            r.x2 = r.x + r.width;
            r.y2 = r.y + r.height;
            edgePictures[row.piece] = std::make_unique<SkinImageRef>(pl, r);
        }
    }
    SkinTab& ownTab = *tabGroups[0]->tabs[0];
    for (const EdgeObjectRow& row : kEdgeObjects) {
        std::unique_ptr<SkinImageRef>& piece = edgePictures[row.piece];
        if (!piece) continue;
        const std::string w = roundedSize(piece->rect->width), h = roundedSize(piece->rect->height);
        std::string objectText = row.heightFirst ? kB1 : kB2;
        objectText += row.heightFirst ? h : w;
        objectText += row.middle;
        if (row.twoSizes) objectText += row.heightFirst ? w : h;
        objectText += row.rest;
        objectText += kEnd;
        ownTab.addObject(objectText);
        // The new object is expected at the front of the list, where the move to the bottom puts
        // it.
        SkinObject& edge = *ownTab.objects.front();
        // Read before the next line moves the reference away and leaves the slot in edgePictures
        // empty.
        const Picture* picture = piece->picture;
        edge.additionalPictures[0] = std::move(piece);
        if (picture && picture->alphaState == PictureAlpha::opaque) edge.opaque = true;
    }
}

// Without any icon element nothing is loaded and nothing is borrowed.
void SkinWindow::readIcons(const std::string& text, const std::string& lowered) {
    if (!skin || lowered.find("<icon") == std::string::npos) return;
    for (int i = 0; i < kWindowIcons; ++i) {
        auto ref = skin->getImageRef(getTagValue(text, lowered, kIconKeys[i], ""));
        if (!ref) continue;
        // icons only points; iconRefs owns. After borrowing, several slots can share one
        // reference, so a slot must not be freed through icons.
        icons[i] = ref.get();
        iconRefs.push_back(std::move(ref));
    }
    for (const IconBorrow& b : kIconBorrows) {
        if (icons[b.missing]) continue;
        icons[b.missing] = icons[b.from];
        if (!icons[b.missing] && b.fallback >= 0) icons[b.missing] = icons[b.fallback];
    }
}

// The name must match exactly, case included. The first match in group order wins, and the result
// is null when there is none.
SkinTab* SkinWindow::findTabByName(const std::string& tabName) const {
    for (const auto& g : tabGroups)
        for (const auto& t : g->tabs)
            if (t->name == tabName) return t.get();
    return nullptr;
}

// Group 0 is searched first, so an object of the window's own tab wins over one of the same name
// in a tabs element.
SkinObject* SkinWindow::findObject(const std::string& objectName) const {
    for (const auto& g : tabGroups)
        for (const auto& t : g->tabs)
            if (SkinObject* o = t->findObject(objectName)) return o;
    return nullptr;
}

// Works in steps that build on each other: percentages, then top and left links, then bottom and
// right links, which stretch from the near edge just found. A link reads its target's edges as
// they stand at that moment, so the order of the objects in a layout pass matters.
void SkinWindow::placeObject(SkinObject& o, float W, float H) {
    SkinRect& r = *o.position;
    bool moved = false;
    // Percentages; the design size stays on as an offset of the far edge.
    if (r.xPercent >= 0) {
        // The percentage is a fraction, and a negative one means unset: 0.5 of a width of 400 puts
        // the left edge at 200.
        r.x = r.xPercent * W;
        r.x2 = r.x + r.width + r.designWidth;
        moved = true;
    }
    if (r.widthPercent >= 0) {
        r.width = r.widthPercent * W;
        // With a fraction of 1, a window width of 400 and a design width of -20, the right edge
        // lies 380 past the left one while width stays 400.
        r.x2 = r.x + r.width + r.designWidth;
        moved = true;
    }
    if (r.yPercent >= 0) {
        r.y = r.yPercent * H;
        r.y2 = r.y + r.height + r.designHeight;
        moved = true;
    }
    if (r.heightPercent >= 0) {
        r.height = r.heightPercent * H;
        r.y2 = r.y + r.height + r.designHeight;
        moved = true;
    }
    // Links: the design values act as margins.
    switch (o.linkTop) {
        // Does not depend on the window's size, so it does not count as a move.
        case kLinkSide:
            r.y = r.designY;
            r.y2 = r.y + r.height + r.designHeight;
            break;
        case kLinkBottomSide:
            // Measured up from the bottom: window height 300, design height 20 and design y 5 give
            // a top of 275.
            r.y = H - r.designHeight - r.designY;
            r.y2 = r.y + r.height;
            moved = true;
            break;
        case kLinkObject:
            if (o.linkTopTarget) {
                // The design value is the gap below the target: a target ending at 40 with a gap
                // of 4 gives 44.
                r.y = o.linkTopTarget->position->y2 + r.designY;
                r.y2 = r.y + r.height;
                moved = true;
            }
            break;
    }
    if ((o.linkBottom == kLinkSide) || (o.linkBottom == kLinkObject && o.linkBottomTarget)) {
        // With window height 300, top 40 and design height 10 the height becomes 250 and the
        // bottom edge 290.
        r.height = o.linkBottom == kLinkSide
                       ? H - r.y - r.designHeight
                       : o.linkBottomTarget->position->y - r.y - r.designHeight;
        r.y2 = r.y + r.height;
        // When the target edge lies above the top, the object collapses to nothing at its top
        // edge.
        if (r.height < 0) {
            r.height = 0;
            r.y2 = r.y;
        }
        moved = true;
    }
    switch (o.linkLeft) {
        case kLinkSide:
            r.x = r.designX;
            r.x2 = r.x + r.width;
            break;
        case kLinkRightSide:
            r.x = W - r.designWidth - r.designX;
            r.x2 = r.x + r.width;
            moved = true;
            break;
        case kLinkObject:
            if (o.linkLeftTarget) {
                r.x = o.linkLeftTarget->position->x2 + r.designX;
                r.x2 = r.x + r.width;
                moved = true;
            }
            break;
    }
    // Unlike the bottom edge a negative width stays; the ordering below swaps the edges.
    if ((o.linkRight == kLinkSide) || (o.linkRight == kLinkObject && o.linkRightTarget)) {
        r.width = o.linkRight == kLinkSide ? W - r.x - r.designWidth
                                           : o.linkRightTarget->position->x - r.x - r.designWidth;
        r.x2 = r.x + r.width;
        moved = true;
    }
    // Only the edges change places. A left edge of 120 linked to a right side at 100 gives width
    // -20 and, after the swap, edges 100 and 120; width stays -20.
    if (r.x > r.x2) std::swap(r.x, r.x2);
    if (r.y > r.y2) std::swap(r.y, r.y2);
    // Runs whenever a rule that can shift the object applied, even if the numbers came out the
    // same.
    if (moved) o.clearOverlaps();
}

// A size below 1 is raised to 1. Objects of all tabs are placed, not just those of the current
// ones, so switching tabs needs no new layout.
void SkinWindow::layout(float w, float h) {
    width = w < 1 ? 1 : w;
    height = h < 1 ? 1 : h;
    for (const auto& g : tabGroups)
        for (const auto& t : g->tabs)
            for (const auto& o : t->objects) placeObject(*o, width, height);
    for (int i = 0; i < kWindowInstances; ++i) markDirty(i, false);
}

// An instance out of range is ignored. The full redraw is always asked for; with objects set, the
// drawable objects in that instance's current tab of each group are marked too, which needs the
// skin's interface.
void SkinWindow::markDirty(int instance, bool objects) {
    if (instance < 0 || instance >= kWindowInstances) return;
    instances[instance]->fullRedraw = 1;
    if (!objects) return;
    SkinInterface* ui = skin ? skin->skinInterface : nullptr;
    for (const auto& g : tabGroups)
        for (const auto& o : g->getCurrentTab(instance)->objects)
            if (ui && ui->isObjectDrawable(o.get())) o->markDirty(instance);
}
