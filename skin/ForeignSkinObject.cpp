// One element of a foreign layout as a native object: its rectangle, the value its action
// text names (deck prefixes stripped, then the "dict.lst" dictionary and the panel and
// page rules), and the settings of its kind. Pictures are pieces of the layout picture.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "skin/ForeignSkin.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinValueIds.h"
#include "video/Picture.h"

namespace {

// Colours are 0x00BBGGRR.
constexpr uint32_t kBlue = 0x00FF0000;
constexpr uint32_t kRed = 0x000000FF;

// A masked picture is drawn inside a frame this wide on every side: the mask's soft edge.
constexpr float kMaskFrame = 6;

// The red, green and blue of a mask and picture pixel below this count as black.
constexpr uint8_t kBlackBelow = 6;

// One element being converted: its texts and the lookups the kinds share.
struct ForeignElement {
    // The references point at the constructor's arguments, so this struct serves for one
    // constructor call and must not be kept. The lower-cased copies are made once and go with the
    // originals into each lookup.
    const std::string& value;
    std::string valueLowered;
    const std::string& attributes;
    std::string attributesLowered;
    Picture* layoutPicture;
    SkinObject& object;
    Skin* skin;
    SkinInterface* ui;
    std::string action;  // after the deck and "get " prefixes

    std::string attribute(const char* name) const {
        return getAttributeValue(attributes, attributesLowered, name);
    }
    std::string sub(const char* element, const char* name) {
        return foreignSubAttribute(value, valueLowered, element, name);
    }
    // Gives 0 without a skin interface, so the converters calling it need no null check of their
    // own.
    int32_t valueId(const char* name) const { return ui ? ui->valueIdFromName(name) : 0; }
    // Additional picture n (1 to 4) from a sub-element, when it has attributes.
    void picture(int n, const char* element, const std::string& mask = std::string()) {
        // Picture numbers count from 1 and the array from 0, so picture 4 lands in
        // additionalPictures[3]. A sub-element without attributes leaves its slot as it was. The
        // object's own position goes in by reference, and with a mask makeForeignImageRef shrinks
        // it as well.
        const std::string image = foreignAttributes(element, value, valueLowered, 0);
        if (!image.empty())
            object.additionalPictures[static_cast<size_t>(n - 1)] =
                makeForeignImageRef(*object.position, mask, image, layoutPicture);
    }
    void allActions() {
        object.leftAction = object.centerAction = object.rightAction = object.doubleClickAction =
            kActionDefault;
    }
    // Builds the tag text that Skin::addFont hands to a SkinFont. convertTextzone appends a bold
    // tag to it, convertBrowser takes it as it is.
    std::string fontText() {
        return "<size>" + sub("text", "size") + "</size><face>" + sub("text", "font") + "</face>";
    }
};

void convertButton(ForeignElement& e) {
    SkinObject& o = e.object;
    o.type = kObjectButton;
    o.drawType = 1;
    o.leftAction = kActionDefault;
    e.picture(1, "over");
    e.picture(2, "down");
    e.picture(3, "selected");
    e.picture(4, "up");
}

// The "down" picture is resolved first because its place decides the kind. For a panel at 10,20, a
// "down" at "+0","+0" resolves to the same corner and the panel stays a group; one at "400","20"
// differs in x and makes it a button.
void convertPannel(ForeignElement& e) {
    SkinObject& o = e.object;
    e.picture(4, "down");
    const SkinImageRef* down = o.additionalPictures[3].get();
    // A panel whose pressed picture lies elsewhere on the layout picture is a button that
    // lights; otherwise it only groups its elements.
    if (down && (down->rect->x != o.position->x || down->rect->y != o.position->y)) {
        o.type = kObjectButton;
        o.drawType = 1;
    } else {
        o.drawType = -1;
    }
}

void convertDropzone(ForeignElement& e) {
    SkinObject& o = e.object;
    o.type = kObjectSpecial;
    o.value = e.valueId("dropbox");
    // The layout numbers channels from 1 and players count from 0, so chan="2" gives player 1.
    // This replaces a player that the constructor took from a deck prefix.
    o.player = parseInt(e.attribute("chan")) - 1;
    o.drawType = -1;
    o.leftAction = kActionDefault;
}

void convertGrabzone(ForeignElement& e) {
    SkinObject& o = e.object;
    o.type = kObjectTitleBar;  // drags the window
    // Clears whatever value the constructor may have found for the action text.
    o.value = 0;
    o.drawType = -1;
    o.leftAction = kActionDefault;
}

void convertSlider(ForeignElement& e) {
    SkinObject& o = e.object;
    // Compared exactly: "Vertical" is no orientation.
    const std::string orientation = e.attribute("orientation");
    if (orientation == "vertical" || orientation == "horizontal") {
        o.type = kObjectSlider;
        o.drawType = 1;
        o.leftAction = kActionDefault;
        // Replaces the guess the constructor made from the rectangle's shape, so a wide slider
        // marked "vertical" still counts as vertical.
        o.position->vertical = orientation == "vertical" ? 1 : 0;
        // The search requires this output argument; its result is not needed here.
        size_t end = 0;
        const std::string fader =
            findTagValueWithAttributes("fader", e.value, e.valueLowered, 0, end);
        if (!fader.empty())
            o.additionalPictures[0] = makeForeignImageRef(*o.position, "", fader, e.layoutPicture);
        if (e.attribute("direction") == "down") o.invert = true;
    } else if (orientation == "round") {
        o.type = kObjectKnob;
        o.drawType = 0;
        o.leftAction = kActionDefault;
        o.typeVariable = 1.0;
    }
}

void convertVideo(ForeignElement& e) {
    SkinObject& o = e.object;
    o.type = kObjectSpecial;
    o.drawType = 0;
    // The constructor also reads "source" as action text when "action" is empty. The values set
    // here come later and win for "master" and "channel"; with any other source the constructor's
    // value stays.
    const std::string source = e.attribute("source");
    if (source == "master") {
        o.value = e.valueId("videomix");
    } else if (source == "channel") {
        o.value = e.valueId("playervideo");
        o.player = parseInt(e.attribute("chan")) - 1;
    }
}

void convertSongpos(ForeignElement& e) {
    SkinObject& o = e.object;
    // Without a waveform the object keeps its type, value and player from the constructor and just
    // gets the draw type -1.
    if (!parseBool(e.attribute("waveform"))) {
        o.drawType = -1;
        return;
    }
    o.type = kObjectSpecial;
    o.value = e.valueId("waveformcomplete");
    o.player = parseInt(e.attribute("deck")) - 1;
    o.drawType = 3;
    o.leftAction = kActionDefault;
}

void convertRhythm(ForeignElement& e) {
    SkinObject& o = e.object;
    o.type = kObjectSpecial;
    o.value = e.valueId("bothwaveforms");
    o.player = parseInt(e.attribute("deck")) - 1;
    o.drawType = 1;
    o.colors[0] = kBlue;
    o.colors[1] = kRed;
}

// The text zone's draw type by alignment, scrolling or not.
struct TextAlignRow {
    // The null row must stay last: it ends the search in convertTextzone and supplies the draw
    // types for alignments not listed.
    const char* align;  // null: any other
    int32_t scrolling, still;
};
constexpr TextAlignRow kTextAlignRows[] = {
    {"right", 9, 4},
    {"middle", 8, 2},
    {"center", 8, 2},
    {nullptr, 3, 5},
};

// The constructor has already tried the action attribute; the format text is translated on top of
// it and overwrites value and specifier when an entry matches. Without a match the draw type is -1
// whatever the alignment. With one, "center" and scrolling give 8, while "left" and still reach
// the null row and give 5.
void convertTextzone(ForeignElement& e) {
    SkinObject& o = e.object;
    o.type = kObjectText;
    const bool found = translateForeignAction(e.sub("text", "format"), o, true);
    o.player = parseInt(e.attribute("chan")) - 1;
    // "deck" is asked when "chan" gives no player: a chan of 0 becomes -1 and falls through to
    // here.
    if (o.player < 0) o.player = parseInt(e.attribute("deck")) - 1;
    const std::string align = e.sub("text", "align");
    const bool scroll = parseBool(e.sub("text", "scroll"));
    const TextAlignRow* row = std::begin(kTextAlignRows);
    while (row->align && align != row->align) ++row;
    o.drawType = !found ? -1 : scroll ? row->scrolling : row->still;
    // An object without a window has no skin, so its colour and font are left unset.
    if (e.skin) {
        o.colors[0] = e.skin->parseColor(e.sub("text", "color"));
        o.colorSet[0] = true;
        std::string font = e.fontText();
        if (e.sub("text", "weight") == "bold") font += "<bold>yes</bold>";
        o.font = e.skin->addFont(font);
    }
}

void convertVisual(ForeignElement& e) {
    SkinObject& o = e.object;
    const std::string kind = e.attribute("type");
    if (kind == "linear") {
        o.type = kObjectSlider;
        o.drawType = 6;
        e.picture(1, "down");
    } else if (kind == "rotation") {
        // The action has lost its prefixes by now, so "deck 1 get rotation" arrives here as
        // "rotation" and becomes the disc; other actions make a knob.
        if (e.action == "rotation") {
            o.type = e.ui ? e.ui->objectTypeFromName("Special") : 0;
            o.value = e.valueId("Disc");
            o.leftAction = kActionDefault;
        } else {
            o.type = kObjectKnob;
        }
        o.drawType = 1;
        // With a mask this call writes alpha into the shared layout picture and moves the object's
        // rectangle inwards. An empty mask text leaves both alone.
        e.picture(1, "down", foreignAttributes("mask", e.value, e.valueLowered, 0));
    } else {
        o.drawType = -1;
    }
}

void convertBrowser(ForeignElement& e) {
    SkinObject& o = e.object;
    o.type = kObjectListBox;
    o.value = kValueFolders;
    o.drawType = 0;
    e.allActions();
    if (e.skin) o.font = e.skin->addFont(e.fontText());
    // The file list beside the folder list goes into the tab first, so it comes before
    // this object.
    if (o.tab) {
        // Built from the same texts, the second object runs the whole constructor again and reads
        // its own full rectangle, so narrowing this one below does not affect it. The name
        // "browser2" selects convertBrowserFiles, which creates no further object, so the nesting
        // ends there.
        auto files = std::make_unique<SkinObject>("browser2", e.value, e.attributes,
                                                  e.layoutPicture, o.window, o.tab);
        // Both lists share one font, which the skin owns. convertBrowserFiles sets none, so it has
        // to be handed over before the tab takes the object.
        files->font = o.font;
        o.tab->appendObject(std::move(files));
    }
    SkinRect& r = *o.position;
    // x2 has to follow each change of width. At x 0 and width 500 the folder list spans 0 to 100.
    r.width = r.width * 0.2f;
    r.x2 = r.x + r.width;
}

// The browser's file list: the right four fifths, 10 pixels further right.
void convertBrowserFiles(ForeignElement& e) {
    SkinObject& o = e.object;
    e.allActions();
    SkinRect& r = *o.position;
    // The full width is kept because the new x needs it after r.width has been cut. At x 0 and
    // width 500 the file list is 400 wide and spans 110 to 510.
    const float w = r.width;
    r.width = w * 0.8f;
    r.x = r.x + w * 0.2f + 10;
    r.x2 = r.x + r.width;
    o.type = kObjectListBox;
    o.value = kValueFiles;
    o.drawType = 0;
}

// Pairs an element name, compared exactly, with its converter. An element not listed keeps the
// rectangle, value and actions that the constructor gave it.
struct ForeignKind {
    const char* element;
    void (*convert)(ForeignElement&);
};
constexpr ForeignKind kForeignKinds[] = {
    {"button", convertButton},     {"pannel", convertPannel},   {"dropzone", convertDropzone},
    {"grabzone", convertGrabzone}, {"slider", convertSlider},   {"textzone", convertTextzone},
    {"video", convertVideo},       {"songpos", convertSongpos}, {"rhythm", convertRhythm},
    {"visual", convertVisual},     {"browser", convertBrowser}, {"browser2", convertBrowserFiles},
};

// A deck named at the front of an action text: "deck 2 play", "deck left play",
// "deck right play". The text keeps what follows.
void takeDeckPrefix(std::string& text, int32_t& player) {
    // In "deck 2 play" the digit gives player 1 and seven characters go, leaving "play"; "deck
    // left play" loses ten. A text that names no deck in one of these forms keeps both text and
    // player unchanged, as does "deck left" with nothing after it.
    if (!startsWith(text, "deck ")) return;
    if (text.size() >= 6 && text[5] >= '0' && text[5] <= '9') {
        player = text[5] - '1';
        // "deck 2" alone leaves nothing.
        text.erase(0, std::min<size_t>(7, text.size()));
    } else if (text.size() >= 10 && text.compare(5, 4, "left") == 0) {
        player = 0;
        text.erase(0, 10);
    } else if (text.size() >= 11 && text.compare(5, 5, "right") == 0) {
        player = 1;
        text.erase(0, 11);
    }
}

// Panel and page switching named in the action text itself.
void switchRules(const std::string& text, SkinObject& o) {
    static const std::string kPannel = "skin_pannel '", kPannelOn = "' on", kPage = "page '";
    if (startsWith(text, kPannel)) {
        o.value = skinvalues::kTabSelect;
        // The length check stops the prefix and the suffix from sharing one quote. "skin_pannel '
        // on" has 16 characters, fewer than 13 + 4, and without the check the length passed to
        // substr would wrap below zero. "skin_pannel 'mixer' on" gives "mixer".
        if (text.size() >= kPannel.size() + kPannelOn.size() && endsWith(text, kPannelOn))
            o.valueSpecifier =
                text.substr(kPannel.size(), text.size() - kPannel.size() - kPannelOn.size());
    } else if (startsWith(text, kPage)) {
        o.value = skinvalues::kTabSelect;
        // The name lies between the quotes: "page '2'" gives "2". The size test keeps the opening
        // quote from also counting as the closing one.
        if (text.size() > kPage.size() && endsWith(text, "'"))
            o.valueSpecifier = text.substr(kPage.size(), text.size() - kPage.size() - 1);
    }
}

}  // namespace

// Works from general to particular: rectangle, action text, mouse resets, then the converter of
// the element's kind, which may overwrite what came before. The window may be null; then there is
// no skin, dictionary lookup finds nothing and value names give 0.
SkinObject::SkinObject(const std::string& elementName, const std::string& elementValue,
                       const std::string& attributes, Picture* layoutPicture, SkinWindow* window,
                       SkinTab* tab)
    : position(std::make_unique<SkinRect>()), window(window), tab(tab) {
    // The converters and lookups get this object while it is still being built, so its states and
    // position exist before they run.
    for (auto& s : states) s = std::make_unique<SkinObjectState>();
    Skin* skin = window ? window->skin : nullptr;
    ForeignElement e{elementValue,
                     toLowerCase(elementValue),
                     attributes,
                     toLowerCase(attributes),
                     layoutPicture,
                     *this,
                     skin,
                     skin ? skin->skinInterface : nullptr,
                     {}};

    SkinRect& r = *position;
    r.x = static_cast<float>(parseDouble(e.sub("pos", "x")));
    r.y = static_cast<float>(parseDouble(e.sub("pos", "y")));
    r.width = static_cast<float>(parseDouble(e.sub("size", "width")));
    r.height = static_cast<float>(parseDouble(e.sub("size", "height")));
    r.x2 = r.x + r.width;
    r.y2 = r.y + r.height;
    // A default by shape: 100 by 20 gives 0, 20 by 100 gives 1, and a square counts as vertical.
    r.vertical = r.width <= r.height ? 1 : 0;

    e.action = e.attribute("action");
    if (e.action.empty()) e.action = e.attribute("source");
    // The deck prefix goes before "get ", so "deck 1 get volume" is reduced to "volume", the form
    // compared with the dictionary keys.
    takeDeckPrefix(e.action, player);
    if (startsWith(e.action, "get ")) e.action.erase(0, 4);
    // The dictionary has precedence; the built-in panel and page rules see just the texts it does
    // not know.
    if (!translateForeignAction(e.action, *this, false)) switchRules(e.action, *this);

    // Set before the converters run, so a browser, which gives its mouse actions the default,
    // overrides both resets.
    if (e.attribute("rightclick") == "reset") rightAction = kActionReset;
    if (e.attribute("dblclick") == "reset") doubleClickAction = kActionReset;

    for (const ForeignKind& kind : kForeignKinds)
        if (elementName == kind.element) {
            kind.convert(e);
            break;
        }
    // Elements meant for the other desktop system only.
    if (e.attribute("os") == "mac") {
        // Comes last so that no converter can turn the object on again. The file list of a browser
        // gets the same attributes and is switched off in its own constructor.
        drawType = -1;
        type = 0;
    }
}

// Resolves a piece of the layout picture against the element's rectangle. With a mask it also
// changes its arguments: alpha is written into the picture, and position shrinks together with the
// piece.
std::unique_ptr<SkinImageRef> makeForeignImageRef(SkinRect& position, const std::string& mask,
                                                  const std::string& image, Picture* picture) {
    const std::string imageLowered = toLowerCase(image);
    const auto get = [&](const char* name) { return getAttributeValue(image, imageLowered, name); };
    // A leading sign means an offset from the element. With position.x at 100, "+20" gives 120,
    // "-5" gives 95 and "20" stays 20.
    const auto relative = [](const std::string& v) {
        return !v.empty() && (v[0] == '+' || v[0] == '-');
    };
    SkinRect rect;
    const std::string xs = get("x"), ys = get("y"), ws = get("width"), hs = get("height");
    rect.x = static_cast<float>(parseDouble(xs)) + (relative(xs) ? position.x : 0);
    rect.y = static_cast<float>(parseDouble(ys)) + (relative(ys) ? position.y : 0);
    rect.width = ws.empty() ? position.width : static_cast<float>(parseDouble(ws));
    rect.height = hs.empty() ? position.height : static_cast<float>(parseDouble(hs));
    rect.x2 = rect.x + rect.width;
    rect.y2 = rect.y + rect.height;

    if (!mask.empty() && picture && picture->hasPixels()) {
        const std::string maskLowered = toLowerCase(mask);
        const std::string mxs = getAttributeValue(mask, maskLowered, "x");
        const std::string mys = getAttributeValue(mask, maskLowered, "y");
        // Added in 64 bits, because a large number from the layout plus the element's offset could
        // overflow 32.
        const int64_t maskLeft =
            int64_t(parseInt(mxs)) + (relative(mxs) ? truncateToInt(position.x) : 0);
        const int64_t maskTop =
            int64_t(parseInt(mys)) + (relative(mys) ? truncateToInt(position.y) : 0);
        const int64_t left = truncateToInt(rect.x), top = truncateToInt(rect.y);
        // Only columns and rows where both the mask pixel and the picture pixel lie on
        // the picture; the rest of the rectangles is left alone.
        const int64_t pw = picture->width, ph = picture->height;
        // i and j are offsets used for both rectangles, so the bounds keep the two on the picture
        // at once. With left -3, maskLeft 0, width 50 and a picture 1000 wide, i runs from 3 to
        // 49. Rectangles wholly outside give an empty range and the loops do nothing.
        const int64_t i0 = std::max<int64_t>({0, -maskLeft, -left});
        const int64_t i1 = std::min<int64_t>({truncateToInt(rect.width), pw - maskLeft, pw - left});
        const int64_t j0 = std::max<int64_t>({0, -maskTop, -top});
        const int64_t j1 = std::min<int64_t>({truncateToInt(rect.height), ph - maskTop, ph - top});
        const auto dark = [](const uint8_t* p) {
            return p[0] < kBlackBelow && p[1] < kBlackBelow && p[2] < kBlackBelow;
        };
        for (int64_t j = j0; j < j1; ++j) {
            const uint8_t* maskRow = picture->row(static_cast<int>(maskTop + j));
            uint8_t* row = picture->row(static_cast<int>(top + j));
            for (int64_t i = i0; i < i1; ++i) {
                const uint8_t* m = maskRow + (maskLeft + i) * 4;  // blue, green, red, alpha
                uint8_t* t = row + (left + i) * 4;
                // The mask's red becomes the alpha: 255 shows the pixel, 128 shows it half, 0
                // hides it. Where mask and picture are both nearly black the pixel is made opaque
                // instead.
                t[3] = dark(m) && dark(t) ? 255 : m[2];
            }
        }
        if (picture->alphaState == PictureAlpha::opaque)
            picture->alphaState = PictureAlpha::premultiplied;
        picture->dirty = true;
        // Done after the pixel loops, which need the full rectangle. A piece at 20,20 of 100 by
        // 100 becomes 88 by 88 at 26,26 with x2 at 114. The element shrinks alike, so a later call
        // for it would resolve signed coordinates from the moved corner.
        for (SkinRect* r : {&rect, &position}) {
            r->x += kMaskFrame;
            r->y += kMaskFrame;
            r->width -= 2 * kMaskFrame;
            r->height -= 2 * kMaskFrame;
            r->x2 -= kMaskFrame;
            r->y2 -= kMaskFrame;
        }
    }
    return std::make_unique<SkinImageRef>(picture, rect);
}

// Each line holds a key, a value name and an optional specifier, quoted and separated by commas.
// File order is kept, since translateForeignAction takes the first entry that fits.
std::vector<ForeignActionEntry> parseForeignActions(const std::string& text) {
    std::vector<ForeignActionEntry> entries;
    for (std::string line : splitString(text, "\n")) {
        // Lines ending in CR LF would otherwise keep the CR in their last field.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        TextList fields = splitQuoted(line, "\"", ",", true);
        for (std::string& f : fields) f = trimSpaces(f);
        // An empty key would be a prefix of every action text.
        if (fields.size() < 2 || fields[0].empty()) continue;
        entries.push_back({fields[0], fields[1], fields.size() > 2 ? fields[2] : std::string()});
    }
    return entries;
}

// Returns whether an entry matched; without a match the object is left untouched. Entries are
// tried in file order with each test in turn, so an earlier key with a "%" specifier also catches
// longer texts that begin with it, even if an exact entry follows.
bool translateForeignAction(const std::string& text, SkinObject& object, bool formatMode) {
    if (text.empty()) return false;
    SkinInterface* ui =
        object.window && object.window->skin ? object.window->skin->skinInterface : nullptr;
    if (!ui) return false;
    // Read once per run, found or not.
    if (!ui->foreignActionsLoaded) {
        ui->foreignActionsLoaded = true;
        ui->foreignActions =
            parseForeignActions(readFileToString(ui->programFolder + "/support/dict.lst"));
    }
    for (const ForeignActionEntry& entry : ui->foreignActions) {
        if (text == entry.key) {
            object.value = ui->valueIdFromName(entry.valueName);
            object.valueSpecifier = entry.specifier;
            return true;
        }
        if (startsWith(text, entry.key) && startsWith(entry.specifier, "%")) {
            // "loop 4": the number after the key is the specifier.
            const TextList pieces = splitString(text, " ");
            // "loop 4" splits into two pieces and passes "4" on. With more pieces the value is
            // still set, but the specifier keeps its former content.
            if (pieces.size() == 2) object.valueSpecifier = pieces[1];
            object.value = ui->valueIdFromName(entry.valueName);
            return true;
        }
        // A text zone's format names what it shows anywhere in its text.
        if (formatMode && startsWith(entry.key, "%") && text.find(entry.key) != std::string::npos) {
            object.value = ui->valueIdFromName(entry.valueName);
            object.valueSpecifier = entry.specifier;
            return true;
        }
    }
    return false;
}
