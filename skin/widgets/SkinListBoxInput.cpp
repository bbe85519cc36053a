// The list's layout, scrolling, pointer, wheel and key input, and the held-button repeats.
// Rows all have the height of the row font's "T", so the visible range is found by a
// binary search and a long list costs no more per frame than a short one.
#include <algorithm>
#include <cmath>

#include "skin/SkinFont.h"
#include "skin/SkinRect.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"
#include "platform/window/WindowSystem.h"
#include "video/Picture.h"

namespace {

// Virtual-key codes the list reacts to.
enum ListKey : int {
    kKeyBackspace = 8,
    kKeyEnter = 13,
    kKeyShift = 16,
    kKeyControl = 17,
    kKeyPageUp = 33,
    kKeyPageDown = 34,
    kKeyEnd = 35,
    kKeyHome = 36,
    kKeyUp = 38,
    kKeyDown = 40,
    kKeyDelete = 46,
    kKeyApps = 93,
    kKeyPlus = 187,
    kKeyMinus = 189,
};

// Within this many pixels of a column's left border the pointer resizes the column.
constexpr float kBorderZone = 5;
// Pixels the scroll buttons move per press, and per 20 ms while held.
constexpr float kScrollButtonStep = 10;
// Pixels one wheel notch scrolls.
constexpr float kWheelStep = 18;
// Rows near the top or bottom edge, in pixels, start edge scrolling during a drag.
constexpr float kEdgeZone = 25;

// Not owned. startRepeat sets it only while it is null and stopRepeat clears it only for the list
// that holds it, so one list cannot take or end another's repeat.
SkinListBox* gRepeatingList = nullptr;  // UI thread

}  // namespace

// A list without a rectangle counts as 0 by 0, which lets layout and scrolling run without testing
// for null.
int SkinListBox::rectWidth() const { return rect ? int(rect->width) : 0; }
int SkinListBox::rectHeight() const { return rect ? int(rect->height) : 0; }

// Takes colours and scrollbar pictures from the window of the list's object. A list without a
// window keeps the defaults, and so does each colour whose entry is missing or named "empty".
void SkinListBox::readColours() {
    SkinWindow* window = listObject ? listObject->window : nullptr;
    if (!window) return;
    bool headerSet = false;
    for (int i = 0; i < kColourCount && i < int(window->playlistColors.size()); ++i) {
        const auto& c = window->playlistColors[size_t(i)];
        if (!c || c->name == "empty") continue;
        colours[i] = c->value;
        if (i == kHeaderBack) headerSet = true;
    }
    // Has to follow the loop, so that a header without its own colour gets the window's selection
    // colour and not the default one.
    if (!headerSet) colours[kHeaderBack] = colours[kSelectedBack];
    for (int i = 0; i < 4; ++i) scrollPictures[i] = window->scrollbarPictures[i];
}

// --- layout ------------------------------------------------------------------------------------

void SkinListBox::setRect(SkinRect* newRect) {
    // The pointer is kept, so the object may also resize its rectangle in place; draw notices that
    // by comparing sizes with the offscreen picture.
    rect = newRect;
    invalidate(true);
}

// Only reads the two flags: draw clears the redraw flag and layoutRows the layout flag.
bool SkinListBox::isRedrawNeeded() {
    lastDrawTime = now();
    return needsRedraw || needsRelayout;
}

// Stacks the rows from top to bottom without gaps and renews each row's index. With a text height
// of 17, padding 4 and a header, rowHeight is 21 and the first row starts at 17 + 2 = 19, so the
// rows lie at 19 to 40, 40 to 61 and so on.
void SkinListBox::layoutRows() {
    float w = 0, h = 17;
    measure(font, "T", w, h);
    // At least 1, so that rows have a height even if the font measures nothing; the row search
    // divides by it.
    const int height = std::max(1, int(h));
    scrollbarWidth = 15;
    if (scrollPictures[2] && scrollPictures[2]->width > 15) scrollbarWidth = float(scrollPictures[2]->width);
    headerHeight = std::max(height, 17);
    rowHeight = height + padding;
    int y = (showColumns ? headerHeight : 0) + padding / 2;
    // Leaves the scrollbar strip out of every row, which is also how findItemAt tells a press on
    // the scrollbar from one on a row. paintRows widens the rows again when no scrollbar is
    // needed.
    const int right = rectWidth() - int(scrollbarWidth);
    {
        ScopedLock hold(listLock);
        anyRowPicture = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            SkinListItem& row = *rows[i];
            row.left = 0;
            row.right = right;
            row.top = y;
            row.bottom = y + rowHeight;
            // Indexes are right only after a layout, which is why the methods that step from the
            // selection's index lay out first.
            row.index = int(i);
            y += rowHeight;
            anyRowPicture = anyRowPicture || row.picture;
        }
    }
    // Must be cleared before the call below: updateVisibleRange lays out when the flag is set and
    // would call this method again without end.
    needsRelayout = false;
    needsRedraw = true;
    updateVisibleRange();
}

// Finds the inclusive range of rows that show at least one pixel. With rows of 17 pixels from 0,
// offset -40 and height 100, row 2 is the first (its bottom is at 11) and row 8 the last (its top
// is at 96). Both searches rely on the rows being stacked in order.
void SkinListBox::updateVisibleRange() {
    layoutIfNeeded();
    ScopedLock hold(listLock);
    const float height = float(rectHeight());
    // First row whose bottom is on screen, then the first row whose top is below it.
    auto first = std::partition_point(rows.begin(), rows.end(), [&](const SkinListItem* r) {
        // The header is not taken into account: a row hidden beneath it still counts as visible.
        return float(r->bottom) + scrollOffset < 1;
    });
    auto end = std::partition_point(first, rows.end(), [&](const SkinListItem* r) {
        return float(r->top) + scrollOffset < height;
    });
    // Covers an empty list and a view without height. The other methods take a negative first row
    // as nothing visible.
    if (first == end) {
        firstVisibleRow = lastVisibleRow = -1;
        return;
    }
    firstVisibleRow = int(first - rows.begin());
    lastVisibleRow = int(end - rows.begin()) - 1;
}

// The last row's bottom already holds the header and the upper half of the padding, so only the
// lower half is added: ten rows of 21 with padding 4 and no header end at 212 and give 214.
float SkinListBox::getContentHeight() {
    layoutIfNeeded();
    return lastRowBottom() + float(padding / 2);
}

// At least 100, and room for the scrollbar is included even when the rows would fit. It goes
// through every row, so the first call after the cached sizes were forgotten is the slow one.
float SkinListBox::getContentWidth() {
    float widest = 100;
    const float side = (colours[kSide] ? 20.0f : 0.0f) + float(2 * padding);
    ScopedLock hold(listLock);
    for (SkinListItem* row : rows) {
        float w = 0, h = 0;
        row->measure(w, h);
        widest = std::max(widest, w + scrollbarWidth + side);
    }
    return widest;
}

// Gives the position in the view, scrolling included; it may be negative or below the view. The
// row must not be null.
float SkinListBox::getItemTop(SkinListItem* row) {
    layoutIfNeeded();
    return float(row->top) + scrollOffset;
}

// Mind the order of the arguments: y comes first, then x. Both are relative to the list, not the
// window.
SkinListItem* SkinListBox::findItemAt(float y, float x) {
    layoutIfNeeded();
    // The recorded range may be older than the last removal of rows, so its end is checked against
    // the present count.
    if (firstVisibleRow < 0 || lastVisibleRow >= int(rows.size())) return nullptr;
    // The header and the line under it are never a row.
    if (showColumns && y < 18) return nullptr;
    // Rows are stacked evenly: the candidate is found by arithmetic, then checked.
    const float top0 = float(rows[size_t(firstVisibleRow)]->top) + scrollOffset;
    if (y < top0 || rowHeight <= 0) return nullptr;
    // With rows of 17 and the first visible row at -6, y = 40 gives 46 / 17 = 2, the third visible
    // row.
    const int i = firstVisibleRow + int((y - top0) / float(rowHeight));
    if (i > lastVisibleRow) return nullptr;
    SkinListItem* row = rows[size_t(i)];
    // The test of x matters most: row->right stops short of the scrollbar strip, so a point there
    // finds no row and goes on to the scrollbar code.
    if (x >= float(row->left) && x < float(row->right) && y >= float(row->top) + scrollOffset &&
        y < float(row->bottom) + scrollOffset)
        return row;
    return nullptr;
}

// Content of 500 in a view of 200 allows offsets from -300 to 0. The order of the two tests
// matters: when the content is shorter than the view, the first makes the offset positive and the
// second brings it back to 0. The visible range is renewed here, so callers that change the offset
// need only call this.
void SkinListBox::clampScroll() {
    const float lowest = -(lastRowBottom() - float(rectHeight()));
    if (scrollOffset < lowest) scrollOffset = lowest;
    if (scrollOffset > 0) scrollOffset = 0;
    updateVisibleRange();
}

// Lays out first, because the limits come from the bottom of the last row.
void SkinListBox::setScrollOffset(float y) {
    layoutIfNeeded();
    scrollOffset = y;
    clampScroll();
    needsRedraw = true;
}

// Leaves the view alone when the whole row already shows below the header; otherwise puts its top
// 25 pixels below the top of the view or the header. A row at 500 without columns gives offset
// -475. Near either end of the list the clamp may place it elsewhere.
void SkinListBox::scrollToItem(SkinListItem* row) {
    if (!row) return;
    layoutIfNeeded();
    const float h = float(row->bottom - row->top);
    const float top = float(row->top) + scrollOffset;
    const float minimumTop = showColumns ? h + 3 : 0;
    const bool visible =
        top >= minimumTop && float(row->bottom) + scrollOffset <= float(rectHeight());
    if (!visible) {
        scrollOffset = 25 - float(row->top) + (showColumns ? h : 0);
        clampScroll();
    }
    needsRedraw = true;
}

// Turns the offset and the content height into the thumb's place between the two buttons. With
// height 230, buttons of 15, content 1000 and offset -400, the track is 200 and the top is 80 + 15
// = 95. If the visible rows fill the view, the length is 230 / 1000 * 200 = 46.
void SkinListBox::thumbGeometry(float& top, float& length) const {
    const float height = float(rectHeight());
    // Keeps the divisions below valid for an empty list, whose last bottom is 0.
    const float content = std::max(lastRowBottom(), 1.0f);
    const float track = height - 2 * scrollbarWidth;
    top = -scrollOffset / content * track + scrollbarWidth;
    float shown = height;
    if (firstVisibleRow >= 0 && lastVisibleRow < int(rows.size()))
        shown = std::min(float(rows[size_t(lastVisibleRow)]->bottom -
                               rows[size_t(firstVisibleRow)]->top),
                         height);
    length = std::max(5.0f, shown / content * track);
    // In a very low list the track can be shorter than 5 pixels or negative, so the minimum length
    // gives way to it and stops at 0.
    length = std::min(length, std::max(track, 0.0f));
    // The inner maximum keeps the upper limit from falling below the lower one, which std::clamp
    // requires.
    top = std::clamp(top, scrollbarWidth, std::max(scrollbarWidth, scrollbarWidth + track - length));
}

// --- pointer -------------------------------------------------------------------------------------

namespace {

// The left border of every visible column in the header, from start across available.
std::vector<std::pair<size_t, float>> columnLefts(const SkinListBox& list, float start,
                                                  float available) {
    // Each entry pairs a column's index with its x. Hidden columns are left out, so a place in
    // this vector is not a column index; use the first value for that.
    std::vector<std::pair<size_t, float>> lefts;
    float x = start;
    for (size_t c = 0; c < list.columnWidths.size(); ++c) {
        if (!list.columnVisible[c]) continue;
        lefts.emplace_back(c, x);
        x += list.columnWidths[c] * available;
    }
    return lefts;
}

}  // namespace

// What a move does depends on pressedPart, set by the last press: it drags the thumb, resizes a
// column, starts a drag of the selection, or with nothing pressed shows the resize cursor over
// header borders. The row under the pointer is worked out afterwards, when any scrolling is done.
void SkinListBox::handleMouseMove(float x, float y, bool buttonHeld) {
    layoutIfNeeded();
    if (rect) {
        x -= rect->x;
        y -= rect->y;
    }
    // While a row preview is held only the position is recorded, so the highlight under the
    // pointer stays where it was.
    if (rowPreview) {
        lastX = x;
        lastY = y;
        return;
    }
    const float start = float(pictureColumn + (showIcons ? iconWidth : 0));
    if (pressedPart == -4) {
        const float dy = y - pressY;
        const float track = float(rectHeight()) - 30;
        if (dy != 0 && track > 0) {
            // Scales pointer pixels to content pixels: with content 1000 and a track of 200,
            // moving 10 down scrolls by 50.
            scrollOffset -= lastRowBottom() / track * dy;
            // Each move counts from the one before it, so the start point has to advance or the
            // distance would be added again.
            pressY = y;
            clampScroll();
            needsRedraw = true;
        }
    } else if (pressedPart == -5 && resizeColumn > 0 &&
               size_t(resizeColumn) < columnWidths.size()) {
        const float available = float(rectWidth() - 15) - start;
        // Width is traded with the nearest visible column to the left; changing a hidden one would
        // show nothing.
        int leftColumn = resizeColumn - 1;
        while (leftColumn >= 0 && !columnVisible[size_t(leftColumn)]) --leftColumn;
        if (leftColumn >= 0 && available > 0) {
            // lastX still holds the previous position here. Dragging 20 pixels right with 400
            // available gives g = -0.05, so the left column goes from 0.25 to 0.30 and the right
            // one from 0.25 to 0.20.
            const float g = (lastX - x) / available;
            float& l = columnWidths[size_t(leftColumn)];
            float& r = columnWidths[size_t(resizeColumn)];
            // The sum of both widths stays the same, and a move that would leave either column
            // with 10 pixels or less is ignored.
            if ((l - g) * available > 10 && (r + g) * available > 10) {
                l -= g;
                r += g;
                needsRedraw = true;
            }
        }
        if (interface && interface->setCursor)
            interface->setCursor(int(win::SystemCursor::SizeWE));
    } else if (pressedPart >= 0) {
        // Only the first move after a press starts the drag; the flag is reset by the next button
        // event.
        if (!dragging) {
            if (interface) interface->beginListDrag(listObject, selection);
            dragging = true;
        }
    } else if (showColumns && y >= 0 && y < float(headerHeight) && !buttonHeld) {
        const float available = float(rectWidth()) - scrollbarWidth - start;
        auto lefts = columnLefts(*this, start, available);
        // Starts at 1 because the first visible column has no neighbour on its left to trade width
        // with.
        for (size_t k = 1; k < lefts.size(); ++k)
            if (std::fabs(x - lefts[k].second) <= kBorderZone) {
                if (interface && interface->setCursor)
                    interface->setCursor(int(win::SystemCursor::SizeWE));
                break;
            }
    }
    SkinListItem* under = findItemAt(y, x);
    const int hovered = under ? under->index : -1;
    // Asks for a redraw only when the row changes, so moving within one row costs no painting.
    if (hovered != hoverRow) {
        hoverRow = hovered;
        needsRedraw = true;
    }
    // Stored last, since resizing above needs the position of the previous move.
    lastX = x;
    lastY = y;
}

// The row at from is left out, as it is selected already, and the row at to comes last: from 5 to
// 2 adds 4, 3 and 2. The selection keeps that order, and stepRows and Shift clicks continue from
// its last row.
void SkinListBox::addRowsBetween(int from, int to) {
    const int step = to > from ? 1 : -1;
    for (int i = from + step;; i += step) {
        if (i >= 0 && i < int(rows.size())) selectItem(rows[size_t(i)], true);
        if (i == to) break;
    }
}

void SkinListBox::handleMouseButton(float x, float y, int kind, int modifiers, bool released) {
    layoutIfNeeded();
    needsRedraw = true;
    // Reset on every press and release. This is also how a release ends a held scroll button: the
    // next runRepeatStep finds nothing pressed and stops.
    pressedPart = -1;
    if (rect) {
        x -= rect->x;
        y -= rect->y;
    }
    if (!released) pressY = y;
    lastX = x;
    lastY = y;
    if (released) rowPreview = scrollbarPreview = false;
    // Remembered before the reset, because the release below must know whether it ends a drag.
    const bool wasDragging = dragging;
    dragging = false;
    SkinListItem* row = findItemAt(y, x);
    if (row && !released) {
        pressedPart = row->index;
        if (!row->selected) {
            // Shift extends from the row selected last, and needs a selection to extend from;
            // otherwise the row is selected alone, or added with Ctrl.
            if ((modifiers & 1) && !selection.empty())
                addRowsBetween(selection.back()->index, row->index);
            else
                selectItem(row, (modifiers & 2) != 0);
        } else if ((modifiers & 2) && selection.size() >= 2) {
            // Ctrl on a selected row takes it out, but only while another row stays selected, so
            // this click cannot empty the selection.
            row->selected = false;
            selection.erase(std::remove(selection.begin(), selection.end(), row), selection.end());
        }
        if (kind == 3 || (modifiers & 4)) rowPreview = true;
        // Sent on the press for every kind of button, after the selection has been brought up to
        // date.
        if (interface) interface->menuCommand(listObject, selection, kind, int(x));
        return;
    }
    if (row) {
        // Pressing one of several selected rows keeps them all, so that they can be dragged
        // together. Only a plain left release without a drag reduces the selection to that row.
        if (!wasDragging && modifiers == 0 && kind == 1 && selection.size() > 1)
            selectItem(row, false);
        return;
    }
    if (released) return;
    const float start = float(pictureColumn + (showIcons ? iconWidth : 0));
    if (showColumns && y >= 0 && y < float(headerHeight)) {
        const float available = float(rectWidth()) - scrollbarWidth - start;
        auto lefts = columnLefts(*this, start, available);
        int found = -1;
        for (size_t k = 0; k < lefts.size(); ++k) {
            const float left = lefts[k].second;
            const float right = k + 1 < lefts.size() ? lefts[k + 1].second : start + available;
            // A border wins over the title beside it, so any column found so far is dropped. The
            // first column is left out because its left border cannot be moved.
            if (k > 0 && std::fabs(x - left) <= kBorderZone) {
                pressedPart = -5;
                resizeColumn = int(lefts[k].first);
                found = -1;
                break;
            }
            // The strip before the next border belongs to that border: with a border at 100, x =
            // 96 is no click on the left column, and the next pass takes it as a resize.
            const bool inBorderZone = k + 1 < lefts.size() && std::fabs(x - right) <= kBorderZone;
            if (x >= left && x < right && !inBorderZone) found = int(lefts[k].first);
        }
        if (found >= 0 && pressedPart != -5 && interface)
            interface->listHeaderClick(listObject, found, kind);
    }
    if (pressedPart == -5) return;
    const float width = float(rectWidth());
    const float height = float(rectHeight());
    if (x >= width - scrollbarWidth && x < width) {
        // The right button previews instead of scrolling, wherever on the strip it is pressed.
        if (kind == 2) {
            scrollbarPreview = true;
        } else if (y < scrollbarWidth) {
            pressedPart = -2;
            scrollOffset += kScrollButtonStep;
            clampScroll();
            startRepeat();
        } else if (y >= height - scrollbarWidth) {
            pressedPart = -3;
            scrollOffset -= kScrollButtonStep;
            clampScroll();
            startRepeat();
        } else {
            float top = 0, length = 0;
            thumbGeometry(top, length);
            if (y < top || y > top + length) {
                const float track = height - 2 * scrollbarWidth;
                if (track > 0) {
                    // The reverse of thumbGeometry, placing the middle of the thumb under the
                    // pointer: y = 138, length 46, button 15, content 1000 and track 200 give (138
                    // - 23 - 15) * 1000 / 200 = 500, so offset -500.
                    scrollOffset = -((y - length / 2 - scrollbarWidth) * lastRowBottom() / track);
                    clampScroll();
                }
            }
            // Set after a jump too, so the thumb can be dragged on from there without a new press.
            pressedPart = -4;
        }
    }
}

// Only sets direction and speed; the scrolling itself is done by runRepeatStep. A positive speed
// moves towards the first row. Each call in a zone puts the speed back to 1, so it builds up only
// between calls.
void SkinListBox::scrollAtEdge(float, float y) {
    if (rect) y -= rect->y;
    const float height = float(rectHeight());
    if (y > 0 && y < kEdgeZone) {
        edgeSpeed = 1;
    } else if (y > height - kEdgeZone && y < height) {
        edgeSpeed = -1;
    } else {
        edgeSpeed = 0;
        return;
    }
    startRepeat();
}

// The repeat is not stopped here; its next step finds no speed and, if nothing else is held, ends
// by itself.
void SkinListBox::stopEdgeScroll() { edgeSpeed = 0; }

// --- wheel and selection moves ----------------------------------------------------------------------

void SkinListBox::changeFontSizes(int step) {
    // When both kinds of row share one font it is changed once, not twice.
    for (SkinFont* f : {font, boldFont != font ? boldFont : nullptr}) {
        if (!f) continue;
        const float before = f->height;
        f->changeSize(step);
        // A step refused at the smallest size is no step.
        if (f->height != before) f->chosenSteps += step;
    }
    {
        ScopedLock hold(listLock);
        // The cached sizes were measured with the old font; -1 marks them as unknown.
        for (SkinListItem* row : rows) row->measuredWidth = row->measuredHeight = -1;
    }
    invalidate(true);
}

void SkinListBox::scrollByWheel(double steps) {
    layoutIfNeeded();
    if (ctrlHeld) {
        const double t = now();
        // Parts of a step add up, so three turns of 0.4 change the size once and leave 0.2. After
        // a pause of more than a second the remainder is dropped.
        if (t - zoomTime > 1000) zoomStep = 0;
        zoomTime = t;
        zoomStep += steps;
        while (zoomStep >= 1) {
            changeFontSizes(1);
            zoomStep -= 1;
        }
        while (zoomStep <= -1) {
            changeFontSizes(-1);
            zoomStep += 1;
        }
        invalidate(true);
        return;
    }
    scrollOffset += float(steps * kWheelStep);
    clampScroll();
    needsRedraw = true;
}

// Whole steps move the selection by one row each, downwards when positive, and fractions are saved
// for the next call: 1.5 moves one row and keeps 0.5. With nothing selected it starts at the first
// visible row going down, or the last going up.
void SkinListBox::moveSelection(double steps) {
    layoutIfNeeded();
    wheelStep += steps;
    bool moved = false;
    const int count = int(rows.size());
    while (wheelStep >= 1) {
        if (selection.empty()) {
            if (firstVisibleRow >= 0 && firstVisibleRow < count) selectItem(rows[size_t(firstVisibleRow)], false);
        } else if (selection.front()->index + 1 < count) {
            selectItem(rows[size_t(selection.front()->index + 1)], false);
        }
        moved = true;
        wheelStep -= 1;
    }
    while (wheelStep <= -1) {
        if (selection.empty()) {
            if (lastVisibleRow >= 0 && lastVisibleRow < count) selectItem(rows[size_t(lastVisibleRow)], false);
        } else if (selection.front()->index > 0) {
            selectItem(rows[size_t(selection.front()->index - 1)], false);
        }
        moved = true;
        wheelStep += 1;
    }
    // While a fraction is left over, the view scrolls by the matching part of a row, so a slow
    // wheel shows movement before the selection changes.
    if (wheelStep != 0 && !rows.empty()) {
        scrollOffset -= float(rows.front()->bottom - rows.front()->top) * float(steps);
        clampScroll();
    }
    if (moved && !selection.empty()) scrollToItem(selection.front());
    needsRedraw = true;
}

void SkinListBox::selectNextRows(int n) { stepRows(n, 1); }

void SkinListBox::selectPreviousRows(int n) { stepRows(n, -1); }

// Steps from the row selected last. With Ctrl or Shift held the rows passed over are added too,
// and the target comes last so that the next step continues from it.
void SkinListBox::stepRows(int n, int direction) {
    layoutIfNeeded();
    if (rows.empty()) return;
    n = std::max(n, 1);
    const int count = int(rows.size());
    const bool adding = ctrlHeld || shiftHeld;
    if (!selection.empty()) {
        const int i = selection.back()->index;
        const int target = i + direction * n;
        if (target >= 0 && target < count) {
            if (adding)
                for (int k = i; k != target; k += direction) selectItem(rows[size_t(k)], true);
            selectItem(rows[size_t(target)], adding);
        } else if (i + direction >= 0 && i + direction < count) {
            // A jump that would leave the list becomes a single row: from 95 in a list of 100, a
            // page of 10 goes to 96.
            selectItem(rows[size_t(i + direction)], adding);
        }
    } else {
        // Nothing selected: the first (or last) visible row, else the first (or last) row.
        const int visible = direction > 0 ? firstVisibleRow : lastVisibleRow;
        selectItem(visible >= 0 && visible < count ? rows[size_t(visible)]
                   : direction > 0                 ? rows.front()
                                                   : rows.back(),
                   false);
    }
    // Keep the selection near 0.4 of the view's height while it moves.
    const float place = float(selection.front()->top) + scrollOffset;
    const float mark = 0.4f * float(rectHeight());
    // With a view of 200 the mark is at 80: moving down, a selection at 100 scrolls on by n rows,
    // while one at 50 moves closer to the mark without scrolling.
    if (direction > 0 ? place > mark : place < mark) {
        scrollOffset -= float(direction * n) * float(rows.back()->bottom - rows.back()->top);
        clampScroll();
    }
    // Makes up for what the coarse scroll above may miss, so the row just reached is fully in
    // view.
    scrollToItem(selection.back());
}

// --- keys -----------------------------------------------------------------------------------------

void SkinListBox::typeAhead(char c) {
    // Searches from the top for the first unselected row whose text begins with the letter, in
    // either case. Skipping selected rows lets a second press of the same letter go on to another
    // match. The cast is needed because std::tolower is undefined for negative values.
    const char wanted = char(std::tolower(static_cast<unsigned char>(c)));
    for (SkinListItem* row : rows) {
        if (row->selected || size_t(searchColumn) >= row->columns.size()) continue;
        const std::string& text = row->columns[size_t(searchColumn)];
        if (!text.empty() && std::tolower(static_cast<unsigned char>(text[0])) == wanted) {
            selectItem(row, false);
            scrollToItem(row);
            return;
        }
    }
}

void SkinListBox::deleteSelectedRows() {
    if (selection.empty()) return;
    const int remembered = selection.front()->index;
    // A copy, since removing rows changes the selection while it is being walked.
    const std::vector<SkinListItem*> chosen = selection;
    for (SkinListItem* row : chosen) {
        bool keep = false;
        // The application may set keep, and then the row stays in the list.
        if (interface) interface->deleteListRow(listObject, row, keep);
        if (!keep) removeItem(row);
    }
    layoutIfNeeded();
    // Selects the row that moved into the place of the first deleted one. Deleting the last of 10
    // rows, index 9, selects min(9, 8) = 8. The layout above has renewed the indexes.
    if (selection.empty() && !rows.empty())
        selectItem(rows[size_t(std::min(remembered, int(rows.size()) - 1))], false);
}

// Answers whether the list takes the key. The Shift and Ctrl states are recorded before anything
// else, on press and release alike, because the wheel and the row steps read them later.
bool SkinListBox::handleKey(int key, const std::string& text, bool released) {
    layoutIfNeeded();
    if (key == kKeyShift) shiftHeld = !released;
    if (key == kKeyControl) ctrlHeld = !released;
    if (released) {
        // Only releasing the recorded key clears it, so letting go of another key does not
        // interrupt a held arrow.
        if (key == lastKey) lastKey = 0;
        return key >= 65 && key <= 90;
    }
    // Shift and Ctrl are not recorded, so pressing one while an arrow is held lets the repeat run
    // on and changes how it selects.
    if (key != kKeyShift && key != kKeyControl) lastKey = key;
    // The number of whole rows in the view, at least 1: 230 pixels with rows of 17 give 13.
    const int pageRows =
        rows.empty() ? 1
                     : std::max(1, rectHeight() / std::max(1, rows.front()->bottom - rows.front()->top));
    switch (key) {
    case kKeyBackspace:
    case kKeyDelete: deleteSelectedRows(); return true;
    case kKeyEnter:
        // Enter is reported as a double click, kind 4, on the selection; the Apps key below is
        // reported as a right click, kind 2.
        if (!selection.empty() && interface)
            interface->menuCommand(listObject, selection, 4, selection.front()->left + 1);
        return true;
    case kKeyShift:
    case kKeyControl: return false;
    case kKeyPageUp:
        selectPreviousRows(pageRows);
        startRepeat();
        return true;
    case kKeyPageDown:
        selectNextRows(pageRows);
        startRepeat();
        return true;
    case kKeyEnd:
        if (rows.empty()) return true;
        // Shift extends from the first selected row, where the arrow keys continue from the last
        // one.
        if (shiftHeld && !selection.empty())
            addRowsBetween(selection.front()->index, int(rows.size()) - 1);
        else
            selectItem(rows.back(), false);
        scrollToItem(rows.back());
        return true;
    case kKeyHome:
        if (rows.empty()) return true;
        if (shiftHeld && !selection.empty())
            addRowsBetween(selection.front()->index, 0);
        else
            selectItem(rows.front(), false);
        scrollToItem(rows.front());
        return true;
    case kKeyUp:
        selectPreviousRows(1);
        startRepeat();
        return true;
    case kKeyDown:
        selectNextRows(1);
        startRepeat();
        return true;
    case kKeyApps:
        if (!selection.empty() && interface)
            interface->menuCommand(listObject, selection, 2, selection.front()->left + 1);
        return true;
    default: break;
    }
    // Tested before the letter search, so that Ctrl+A does not look for a row starting with "a".
    if (ctrlHeld && (key == 65 || key == 97)) {
        for (SkinListItem* row : rows) selectItem(row, true);
        return true;
    }
    if (ctrlHeld && (key == kKeyPlus || key == kKeyMinus)) {
        changeFontSizes(key == kKeyPlus ? 1 : -1);
        return true;
    }
    if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') {
        typeAhead(text[0]);
        return true;
    }
    // Letter keys count as taken even when they found no row.
    return key >= 65 && key <= 90;
}

// --- repeats -----------------------------------------------------------------------------------------

SkinListBox* SkinListBox::repeatingList() { return gRepeatingList; }

bool SkinListBox::repeatRunning() const { return gRepeatingList == this; }

// Does nothing while a repeat runs, this list's included, so further key presses do not start the
// delay again.
void SkinListBox::startRepeat() {
    if (gRepeatingList) return;
    gRepeatingList = this;
    // Counts up from -100, which gives key and edge scrolling a delay of 100 ms before they begin.
    repeatElapsed = -100;
    lastRepeatTime = now();
}

void SkinListBox::stopRepeat() {
    if (gRepeatingList == this) gRepeatingList = nullptr;
}

// Moves by the time really passed, so a late timer changes the size of a step but not the speed. A
// held scroll button comes before edge scrolling, and that before held keys; with none of them the
// repeat ends.
bool SkinListBox::runRepeatStep() {
    const double t = now();
    const double dt = t - lastRepeatTime;
    lastRepeatTime = t;
    repeatElapsed += dt;
    bool goOn = true;
    if (pressedPart == -2 || pressedPart == -3) {
        // 10 pixels per 20 ms, without the starting delay: 40 ms since the last step scroll 20.
        scrollOffset += float((pressedPart == -2 ? 1 : -1) * dt * kScrollButtonStep / 20);
        clampScroll();
        needsRedraw = true;
    } else if (edgeSpeed != 0) {
        if (repeatElapsed >= 0) {
            scrollOffset += float(edgeSpeed * dt / 20);
            clampScroll();
            needsRedraw = true;
            // Speed 1 is one pixel per 20 ms and grows by 0.05 in the same time until it reaches
            // 25: after one second it is 3.5.
            if (std::fabs(edgeSpeed) < 25) edgeSpeed += (edgeSpeed > 0 ? 1 : -1) * dt * 0.05 / 20;
        }
    } else if (lastKey == kKeyUp || lastKey == kKeyPageUp || lastKey == kKeyDown ||
               lastKey == kKeyPageDown) {
        const int direction = lastKey == kKeyUp || lastKey == kKeyPageUp ? -1 : 1;
        const bool page = lastKey == kKeyPageUp || lastKey == kKeyPageDown;
        if (repeatElapsed > 0 && !rows.empty()) {
            const float first = float(rows.front()->bottom - rows.front()->top);
            const float l = page ? float(rectHeight()) : first;
            // Scrolls evenly by one row, or one view for the page keys, per 100 ms: with rows of
            // 17, a step of 20 ms moves 3.4 pixels.
            scrollOffset -= float(direction * dt * l / 100);
            clampScroll();
            // The selection moves once per full 100 ms, and a late timer catches up: 250 ms make
            // two moves and leave 50 for the next step.
            while (repeatElapsed >= 100) {
                const int n = page ? std::max(1, int(float(rectHeight()) / std::max(first, 1.0f))) : 1;
                if (direction > 0) selectNextRows(n);
                else selectPreviousRows(n);
                repeatElapsed -= 100;
            }
            needsRedraw = true;
        }
    } else {
        goOn = false;
    }
    if (!goOn) stopRepeat();
    return goOn;
}
