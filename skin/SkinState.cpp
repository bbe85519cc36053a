// The saved layout: what the user rearranged (tab order, current tabs, moveable
// objects, window sizes and instance places) as one tag text, stored at zoom 1 so it
// applies whatever the zoom at the next start.
#include "common/Strings.h"
#include "common/TagText.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"

namespace {

std::string element(const std::string& name, const std::string& value) {
    // The value goes in unescaped, which lets whole elements nest as values: moveables inside a
    // group, groups inside a window.
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string numbered(const char* name, size_t n) {
    return std::string(name) + std::to_string(n);
}

// The value of an element of the text, first occurrence, any case; empty when missing.
struct TagReader {
    // Lowers the text once for all lookups but keeps only a reference to the original, so the
    // string passed in must outlive the reader.
    explicit TagReader(const std::string& text) : text(text), lowered(toLowerCase(text)) {}
    // The name must already be lower case, because it is searched for in the lowered copy: an
    // element saved as TABORDER_0 is asked for as taborder_0.
    std::string operator()(const std::string& lowerName) const {
        return getTagValue(text, lowered, lowerName, "");
    }
    const std::string& text;
    std::string lowered;
};

// One axis of a moveable: a saved fraction of the window wins; else the place, and a
// position placed by fraction keeps the fraction the place gives.
void placeMoveable(float& place, float& fraction, const std::string& placeText,
                   const std::string& fractionText, float windowSide) {
    // A fraction of 0.25 with a window side of 800 gives place 200; a fraction of 0 or less falls
    // through to the plain place.
    const auto savedFraction = static_cast<float>(parseDouble(fractionText));
    if (savedFraction > 0) {
        fraction = savedFraction;
        place = windowSide * savedFraction;
        return;
    }
    place = static_cast<float>(parseDouble(placeText));
    // The fraction must follow the new place, since saveMoveables writes a positive fraction
    // instead of the place and would otherwise save the old one. Place 200 of 800 gives 0.25; the
    // side check avoids dividing by 0.
    if (fraction > 0 && windowSide > 0) fraction = place / windowSide;
}

}  // namespace

// NR is the index among all objects of the tab, not among the moveables, so a saved entry finds
// its object only while the order of the objects stays the same.
std::string SkinTab::saveMoveables() const {
    const double scale = window ? window->scale : 1.0;
    std::string text;
    for (size_t n = 0; n < objects.size(); ++n) {
        const SkinObject& o = *objects[n];
        if (o.type != kObjectMoveable) continue;
        const SkinRect& r = *o.position;
        text += "<MOVEABLE>" + element("NR", std::to_string(n));
        // A fraction is relative to the window and needs no division by the zoom; a plain x of 300
        // at scale 1.5 is saved as 200.
        text += r.xPercent > 0 ? element("LEFTPRCNT", doubleToText(r.xPercent))
                               : element("LEFT", doubleToText(r.x / scale));
        text += r.yPercent > 0 ? element("TOPPRCNT", doubleToText(r.yPercent))
                               : element("TOP", doubleToText(r.y / scale));
        text += "</MOVEABLE>";
    }
    return text;
}

void SkinTab::loadMoveables(const std::string& text) {
    const std::string lowered = toLowerCase(text);
    size_t start = 0, end = 0;
    for (;;) {
        const std::string entry = findTagValueInLowered(text, lowered, "moveable", start, end);
        if (end <= start) break;
        start = end;
        const TagReader tag(entry);
        const int32_t number = parseInt(tag("nr"));
        // A negative number turns into a huge unsigned one, -1 into 4294967295, so the single size
        // check below rejects it too.
        const auto index = static_cast<uint32_t>(number);
        if (index >= objects.size() || objects[index]->type != kObjectMoveable) continue;
        SkinRect& r = *objects[index]->position;
        const float w = window ? window->width : 0, h = window ? window->height : 0;
        placeMoveable(r.x, r.xPercent, tag("left"), tag("leftprcnt"), w);
        placeMoveable(r.y, r.yPercent, tag("top"), tag("topprcnt"), h);
        // The size stays, so the far edges have to move with the near ones; intersects and
        // containsPoint read both.
        r.x2 = r.x + r.width;
        r.y2 = r.y + r.height;
        objects[index]->clearOverlaps();
    }
}

std::string SkinTabGroup::saveState() const {
    std::string text;
    for (size_t t = 0; t < tabs.size(); ++t) {
        text += element(numbered("TABORDER_", t), std::to_string(tabOrder[t]));
        const std::string moveables = tabs[t]->saveMoveables();
        if (!moveables.empty()) text += element(numbered("MOVEABLES_", t), moveables);
    }
    for (size_t i = 0; i < kWindowInstances; ++i)
        text += element(numbered("CURTAB_", i), std::to_string(currentTab[i]));
    return text;
}

// Elements missing from the text leave the present order, places or current tab as they are.
void SkinTabGroup::loadState(const std::string& text) {
    const TagReader tag(text);
    for (size_t t = 0; t < tabs.size(); ++t) {
        const std::string order = tag(numbered("taborder_", t));
        if (!order.empty()) setTabOrder(static_cast<int>(t), parseInt(order));
        const std::string moveables = tag(numbered("moveables_", t));
        if (!moveables.empty()) tabs[t]->loadMoveables(moveables);
    }
    for (size_t i = 0; i < kWindowInstances; ++i) {
        const std::string current = tag(numbered("curtab_", i));
        if (!current.empty()) selectTab(static_cast<int>(i), parseInt(current));
    }
}

std::string SkinWindow::saveState() const {
    std::string text;
    for (size_t g = 0; g < tabGroups.size(); ++g)
        text += element(numbered("TABGROUP_", g), tabGroups[g]->saveState());
    for (size_t i = 0; i < kWindowInstances; ++i) {
        const SkinWindowInstance& inst = *instances[i];
        // The size belongs to the window, not the instance, so each pair written here is the same;
        // instance 0 writes it even when not wanted.
        if (i == 0 || inst.wanted) {
            text += element(numbered("WINDOW_WIDTH_", i),
                            std::to_string(static_cast<int>(width / scale)));
            text += element(numbered("WINDOW_HEIGHT_", i),
                            std::to_string(static_cast<int>(height / scale)));
        }
        text +=
            element(numbered("WINDOW_POSX_", i), std::to_string(static_cast<int>(inst.x / scale)));
        text +=
            element(numbered("WINDOW_POSY_", i), std::to_string(static_cast<int>(inst.y / scale)));
    }
    return text;
}

void SkinWindow::loadState(const std::string& text) {
    const TagReader tag(text);
    // Groups come first, so placeMoveable works with the window's size from before the layout call
    // below.
    for (size_t g = 0; g < tabGroups.size(); ++g) {
        const std::string groupText = tag(numbered("tabgroup_", g));
        if (!groupText.empty()) tabGroups[g]->loadState(groupText);
    }
    for (size_t i = 0; i < kWindowInstances; ++i) {
        const std::string w = tag(numbered("window_width_", i));
        const std::string h = tag(numbered("window_height_", i));
        if (!w.empty() && !h.empty()) {
            // A saved size replaces a "max" start size.
            heightMax = false;
            widthMax = false;
            layout(static_cast<float>(parseDouble(w)), static_cast<float>(parseDouble(h)));
        }
        const std::string px = tag(numbered("window_posx_", i));
        const std::string py = tag(numbered("window_posy_", i));
        if (px.empty() || py.empty()) continue;
        const int x = parseInt(px), y = parseInt(py);
        win::MonitorInfo monitor;
        // A place is taken over only if monitorAt accepts the point; otherwise the instance keeps
        // its position and flags.
        if (skin && skin->monitorAt(x, y, monitor)) {
            SkinWindowInstance& instance = *instances[i];
            // Every place is saved, also of windows never opened: only one other than the
            // skin's start position was chosen.
            if (x != static_cast<int>(instance.x) || y != static_cast<int>(instance.y)) {
                instance.placeChosen = true;
                instance.placeFollowsMain = false;
            }
            // Set even when the whole parts agree: a start at 100.5 compares equal to a saved 100,
            // does not count as chosen, and becomes 100.
            instance.x = static_cast<float>(x);
            instance.y = static_cast<float>(y);
        }
    }
}

std::string Skin::saveState() const {
    std::string text = element("SKINNAME", name);
    for (const auto& w : windows) text += element(w->name + "TABORDER", w->saveState());
    return text;
}

void Skin::loadState(const std::string& text) {
    const TagReader tag(text);
    // A layout saved under another skin name is refused whole, since its tab and object numbers
    // refer to that skin.
    if (text.empty() || tag("skinname") != name) return;
    // A window without an element gets empty text, which changes nothing in its loadState.
    for (const auto& w : windows) w->loadState(tag(toLowerCase(w->name) + "taborder"));
}
