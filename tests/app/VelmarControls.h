#pragma once
// The objects of velmar's main window as its skin file places them, for the end-to-end
// runs that point at them through the X server.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Files.h"

namespace velmartest {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct SkinControl {
    std::string type, value, specifier, tooltip;
    int player = -1;
    Rect at;
    bool percent = false;  // placed in percentages (the browser): not swept here
    std::string name() const {
        std::string n = type + " " + value;
        if (!specifier.empty()) n += "," + specifier;
        if (player >= 0) n += " (deck " + std::to_string(player + 1) + ")";
        return n + " at " + std::to_string(at.x) + "," + std::to_string(at.y);
    }
};

inline std::string tagOf(const std::string& text, const std::string& tag) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t a = text.find(open);
    if (a == std::string::npos) return {};
    const size_t b = text.find(close, a);
    return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

// The objects of the main window, in drawing order.
inline std::vector<SkinControl> mainWindowObjects(const std::string& skin) {
    std::vector<SkinControl> out;
    const size_t from = skin.find("<main>"), to = skin.find("</main>");
    if (from == std::string::npos || to == std::string::npos) return out;
    const std::string main = skin.substr(from, to - from);
    for (size_t at = main.find("<object>"); at != std::string::npos;
         at = main.find("<object>", at + 1)) {
        const size_t end = main.find("</object>", at);
        if (end == std::string::npos) break;
        const std::string o = main.substr(at, end - at);
        SkinControl c;
        c.type = tagOf(o, "type");
        c.value = tagOf(o, "value");
        c.specifier = tagOf(o, "valuespecifier");
        c.tooltip = tagOf(o, "tooltip");
        const std::string player = tagOf(o, "player");
        if (!player.empty()) c.player = std::atoi(player.c_str());
        const std::string position = tagOf(o, "position");
        c.percent = position.find("prcnt") != std::string::npos;
        c.at = {std::atoi(tagOf(position, "x").c_str()), std::atoi(tagOf(position, "y").c_str()),
                std::atoi(tagOf(position, "width").c_str()),
                std::atoi(tagOf(position, "height").c_str())};
        if (c.percent) {
            // Shares of the 1280 x 720 window.
            const auto share = [&](const char* tag, int whole) {
                return int(std::atof(tagOf(position, tag).c_str()) * whole / 100);
            };
            c.at = {share("xprcnt", 1280), share("yprcnt", 720), share("widthprcnt", 1280),
                    share("heightprcnt", 720)};
        }
        out.push_back(c);
    }
    return out;
}

inline std::vector<SkinControl> velmarObjects() {
    return mainWindowObjects(
        readFileToString(std::string(CVN_SOURCE_DIR) + "/data/skins/velmar.xml"));
}

// The mixer's header strip at 1280 x 720: a press there takes the keys from any list or
// field, and lands on no control.
constexpr int kMixerHeaderX = 600, kMixerHeaderY = 40;

// The names of the objects within two pixels of the point (empty when none is).
inline std::string controlsNear(const std::vector<SkinControl>& objects, int x, int y) {
    std::string names;
    for (const SkinControl& c : objects)
        if (Rect{c.at.x - 2, c.at.y - 2, c.at.w + 4, c.at.h + 4}.contains(x, y))
            names += (names.empty() ? "" : "; ") + c.name();
    return names;
}

inline std::string centreOf(const SkinControl& c) {
    return std::to_string(c.at.x + c.at.w / 2) + " " + std::to_string(c.at.y + c.at.h / 2);
}

}  // namespace velmartest
