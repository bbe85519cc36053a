#pragma once
// A panel canvas that records what is drawn (texts with their boxes, pictures, fills)
// and measures text as 10 pixels a character and 16 a line.
#include <memory>
#include <string>
#include <vector>

#include "browser/PanelCanvas.h"
#include "video/Picture.h"

namespace paneltest {

struct NamedFont : corvane::PanelFont {
    std::string description;
};

struct DrawnText {
    std::string font, text;
    int x, y, width, height;
    uint32_t colour;
    bool alignRight, ellipsis;
};

struct RecordingCanvas : corvane::PanelCanvas {
    std::unique_ptr<corvane::PanelFont> makeFont(const std::string& description) override {
        fonts.push_back(description);
        auto f = std::make_unique<NamedFont>();
        f->description = description;
        return f;
    }
    void measureText(corvane::PanelFont&, const std::string& text, int* width,
                     int* height) override {
        *width = int(text.size()) * 10;
        *height = 16;
    }
    void drawText(corvane::PanelFont& font, const std::string& text, int x, int y, int width,
                  int height, uint32_t colour, bool alignRight, bool ellipsis) override {
        texts.push_back({static_cast<NamedFont&>(font).description, text, x, y, width, height,
                         colour, alignRight, ellipsis});
    }
    void drawPicture(Picture& picture, int x, int y) override {
        pictures.push_back({picture.width, picture.height, x, y});
    }
    void fillRect(int x1, int y1, int x2, int y2, uint32_t colour) override {
        fills.push_back({x1, y1, x2, y2, int(colour)});
    }
    // The first text drawn of exactly this content, or null.
    const DrawnText* find(const std::string& text) const {
        for (const DrawnText& t : texts)
            if (t.text == text) return &t;
        return nullptr;
    }
    std::vector<std::string> fonts;
    std::vector<DrawnText> texts;
    std::vector<std::vector<int>> pictures, fills;
};

}  // namespace paneltest
