#pragma once
// A list box with a fixed-height font and a clock the test moves, inside a rectangle at
// the window's origin, and an interface that records the list's notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "skin/SkinRect.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/widgets/SkinListBox.h"

namespace listtest {

struct RecordingInterface : NullSkinInterface {
    struct Click {
        int button;
        std::vector<std::string> rows;  // first column of each chosen row
    };
    void menuCommand(SkinObject*, const std::vector<SkinListItem*>& rows, int button,
                     int) override {
        Click c{button, {}};
        for (SkinListItem* r : rows) c.rows.push_back(r->columns.empty() ? "" : r->columns[0]);
        clicks.push_back(c);
    }
    void beginListDrag(SkinObject*, const std::vector<SkinListItem*>& rows) override {
        dragged = rows.size();
        ++drags;
    }
    void listHeaderClick(SkinObject*, int column, int button) override {
        headerClicks.push_back({column, button});
    }
    void deleteListRow(SkinObject*, SkinListItem* row, bool& keep) override {
        keep = !row->columns.empty() && row->columns[0] == keepRow;
    }
    std::vector<Click> clicks;
    std::vector<std::pair<int, int>> headerClicks;
    size_t dragged = 0;
    int drags = 0;
    std::string keepRow;
};

struct ListFixture {
    RecordingInterface ui;
    SkinRect rect;
    double clockMs = 0;
    std::unique_ptr<SkinListBox> list;

    explicit ListFixture(float width = 300, float height = 200, int fontHeight = 14) {
        rect.x = 0;
        rect.y = 0;
        rect.width = width;
        rect.height = height;
        rect.x2 = width;
        rect.y2 = height;
        list = std::make_unique<SkinListBox>(&ui, &rect, nullptr);
        list->clock = [this] { return clockMs; };
        list->measureText = [fontHeight](SkinFont*, const std::string& text, float& w, float& h) {
            w = float(text.size() * 7);
            h = float(fontHeight);
        };
    }
    // Rows "row0".."row<n-1>" (or the given texts) in one column.
    void addRows(int n) {
        for (int i = 0; i < n; ++i) list->addItem({"row" + std::to_string(i)});
        list->layoutRows();
    }
    std::vector<int> selectedIndexes() const {
        std::vector<int> out;
        for (SkinListItem* r : list->selection) out.push_back(r->index);
        return out;
    }
    // The centre of row i on screen, at the list's scroll.
    float rowY(int i) const {
        SkinListItem* r = list->rows[size_t(i)];
        return float(r->top + r->bottom) / 2 + list->scrollOffset;
    }
};

}  // namespace listtest
