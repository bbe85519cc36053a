/*
 * Reads a skin text by tag lookups into a list of windows, each with one size and up to four start
 * positions. load takes the skin's name from the info element, then hands the text of the window
 * elements to readWindow, the main one first. The result stays in the object for the caller to
 * use.
 */
#include "app/MinimalSkin.h"

#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/TagText.h"

namespace corvane {

namespace {

MinimalSkinWindow readWindow(const std::string& text, const std::string& name) {
    MinimalSkinWindow w;
    w.name = name;
    const std::string lowered = toLowerCase(text);
    // Tag startposition_1 fills index 0, and an absent one leaves its x and y at 0. The size is
    // shared: with width 800 in the first and 1024 in the third the window ends 1024 wide, while a
    // missing or zero width changes nothing.
    for (int k = 0; k < 4; ++k) {
        const std::string tag = "startposition_" + std::to_string(k + 1);
        const std::string position = getTagValue(text, lowered, tag, "");
        if (position.empty()) continue;
        const std::string lp = toLowerCase(position);
        const int width = parseInt(getTagValue(position, lp, "width", "0"));
        const int height = parseInt(getTagValue(position, lp, "height", "0"));
        if (width > 0) w.width = width;
        if (height > 0) w.height = height;
        w.x[k] = parseInt(getTagValue(position, lp, "x", "0"));
        w.y[k] = parseInt(getTagValue(position, lp, "y", "0"));
    }
    w.wanted[0] = name == "main";
    return w;
}

}  // namespace

// Windows and name are cleared first, so a failed load keeps neither from the previous skin.
bool MinimalSkin::load(const std::string& path) {
    windows_.clear();
    name_.clear();
    if (endsWithNoCase(path, ".zip")) {
        logToSink("Foreign zip skins cannot be read yet: " + path);
        return false;
    }
    if (!fileExists(path)) return false;
    std::string text = readFileToString(path);
    const std::string lowered = toLowerCase(text);
    const std::string info = getTagValue(text, lowered, "info", "");
    name_ = getTagValue(info, toLowerCase(info), "name", "");
    const std::string main = getTagValue(text, lowered, "main", "");
    if (!main.empty()) windows_.push_back(readWindow(main, "main"));
    size_t at = 0, end = 0;
    for (;;) {
        const std::string w = findTagValueInLowered(text, lowered, "window", at, end);
        if (w.empty()) break;
        const std::string lw = toLowerCase(w);
        windows_.push_back(readWindow(w, getTagValue(w, lw, "name", "")));
        at = end;
    }
    return !windows_.empty();
}

}  // namespace corvane
