// Drawing of the list: the rows, the header and the scrollbar go into the list's own
// picture, which is copied to the window; it is painted again only when something changed.
// The progress bar is drawn straight onto the window.
#include <algorithm>

#include "common/Format.h"
#include "skin/SkinRect.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/interface/SkinPrimitives.h"
#include "video/Picture.h"

namespace {

// Left edge of the text inside a side bar.
constexpr int kSideBarWidth = 16;
// One more than the side bar's width: with no padding or indent the picture sits in the bar and
// the text starts one pixel past it.
constexpr int kSidePictureOffset = 17;

// A picture drawn into the offscreen one, at most maxHeight high.
void blitInto(Picture& target, Picture* source, int x, int y, int maxHeight) {
    // A missing picture, or one without pixels, is skipped, so callers pass the row's pointer
    // without testing what it holds.
    if (!source || !source->hasPixels()) return;
    source->blit(&target, x, y, source->width, std::min(source->height, maxHeight), 0, 0);
}

}  // namespace

// A list with an interface draws through the interface's primitives. A list without one makes its
// own at the first call and keeps it for later calls.
SkinPrimitives& SkinListBox::primitives() {
    if (interface) return interface->primitives;
    if (!ownPrimitives_) ownPrimitives_ = std::make_unique<SkinPrimitives>();
    return *ownPrimitives_;
}

// Reads rect without a test, so it must be called as draw does, after the check for null and for
// an empty size. It paints the whole rectangle, because the cached picture of the rows is not used
// in this mode.
void SkinListBox::drawProgress(gfx::Device& target) {
    SkinPrimitives& p = primitives();
    const int left = int(rect->x), top = int(rect->y);
    const int width = rectWidth(), height = rectHeight();
    p.fillRect(target, left, top, left + width, top + height, colours[kBackground]);
    // Three sizes by list width: 700 gives a bar of 280 by 12, 400 gives 200 by 10, and 200 gives
    // 160 by 10, since a narrow list takes 0.8 of its width.
    int length = 200, barHeight = 10;
    if (width > 600) {
        length = 280;
        barHeight = 12;
    } else if (width < 240) {
        length = int(float(width) * 0.8f);
    }
    // Centres the bar: with left 0, width 400 and length 200, x is 200 - 100 = 100.
    const int x = left + width / 2 - length / 2;
    const int y = top + height / 2 - barHeight / 2;
    // A 1-pixel frame two pixels outside the bar, with a 1-pixel gap.
    constexpr uint32_t kFrame = 0xC8C8C8;
    p.fillRect(target, x - 2, y - 2, x + length + 2, y - 1, kFrame);
    p.fillRect(target, x - 2, y + barHeight + 1, x + length + 2, y + barHeight + 2, kFrame);
    p.fillRect(target, x - 2, y - 1, x - 1, y + barHeight + 1, kFrame);
    p.fillRect(target, x + length + 1, y - 1, x + length + 2, y + barHeight + 1, kFrame);
    // The clamp keeps the filled part inside the frame whatever setProgress was given; 0.5 of a
    // 200 pixel bar fills 100.
    const double f = std::clamp(progress, 0.0, 1.0);
    const int filled = int(f * length);
    // Red while little is done, paler towards the end (written red-green-blue, hence the
    // swap into the skin's blue-green-red).
    constexpr uint32_t kPale = 0xDCDCFF, kRed = 0x3232F0;
    // The weight is squared, so most of the colour change falls in the second half: at half
    // progress it is only 0.25.
    if (filled > 0)
        p.fillRect(target, x, y, x + filled, y + barHeight, blendColors(kPale, kRed, float(f * f)));
}

// Paints in two stages: the rows go into the offscreen picture when a redraw is pending, and that
// picture is copied to the target on every call. The lock is held throughout, and layoutRows and
// updateVisibleRange take it again on the same thread, so it has to be re-entrant.
void SkinListBox::draw(gfx::Device& target) {
    if (!rect) return;
    const int width = rectWidth(), height = rectHeight();
    if (width <= 0 || height <= 0) return;
    bool startIcons = false;
    {
        ScopedLock hold(listLock);
        // Leaves before the redraw flag is touched, so changes made to the rows while the progress
        // bar shows are still pending when it goes away.
        if (progressMode) {
            drawProgress(target);
            return;
        }
        // A new picture holds no rows yet, and the rows' right edges follow the width, so a change
        // of size asks for layout as well as painting.
        if (!offscreen || offscreen->width != width || offscreen->height != height) {
            offscreen = std::make_unique<Picture>(width, height);
            invalidate(true);
        }
        // Must come before the test of needsRedraw, because layoutRows sets that flag.
        layoutIfNeeded();
        if (needsRedraw) {
            // Cleared before painting, not after, so that a redraw asked for while the rows are
            // being painted is kept for the next call.
            needsRedraw = false;
            startIcons = paintRows();
            offscreen->dirty = true;
        }
        primitives().drawPicture(target, int(rect->x), int(rect->y), width, height,
                                 offscreen.get(), 0, 0);
    }
    // Outside the lock: the loader only try-locks, and would end at once.
    if (startIcons) startLoader();
}

// Needs the offscreen picture to exist and the lock to be held; draw sees to both. The painting
// order matters: background and side bar, then rows, then the header over rows that have scrolled
// beneath it, then the scrollbar, and the preview box on top of everything.
bool SkinListBox::paintRows() {
    Picture& pic = *offscreen;
    const int width = pic.width, height = pic.height;
    SkinPrimitives& p = primitives();
    pic.fillRect(0, 0, width, height, colours[kBackground]);
    const uint32_t side = colours[kSide];
    // Colour 0 means that there is no side bar, so a black one cannot be asked for. The second
    // background and a row's own text colour use 0 in the same way.
    if (side) {
        pic.fillRect(0, 0, kSideBarWidth, height, side);
        const uint32_t edge = blendColors(0, side, 0.25f);
        pic.fillRect(0, 0, width, 1, edge);
        pic.fillRect(0, height - 1, width, height, edge);
        pic.fillRect(0, 0, 1, height, edge);
        pic.fillRect(width - 1, 0, width, height, edge);
    }
    updateVisibleRange();
    bool missingIcons = false;
    // The same comparison decides in paintScrollbar that no scrollbar is painted, so rows may use
    // its strip exactly when it stays empty.
    const bool allFit = lastRowBottom() <= float(height);
    // When no row is visible both ends of the range are -1; the start becomes 0, which is above
    // -1, and the loop does not run.
    for (int i = std::max(firstVisibleRow, 0); i >= 0 && i <= lastVisibleRow; ++i) {
        SkinListItem& row = *rows[size_t(i)];
        // Row positions are kept unscrolled and the offset, zero or negative once clamped, is
        // added here: top 170 with offset -50 is painted at 120.
        const int top = row.top + int(scrollOffset);
        const int rowH = row.bottom - row.top;
        int right = row.right;
        // Not done with columns, since the header ends at the scrollbar strip even when the strip
        // is empty, and wider rows would no longer line up with it.
        if (!showColumns && allFit) right += int(scrollbarWidth);
        // The stripe goes by the row's index, not its place on screen, so stripes move with their
        // rows while scrolling.
        if ((i & 1) && colours[kBackground2])
            pic.fillRect(row.left, top, right, top + rowH, colours[kBackground2]);
        SkinFont* rowFont = i == highlightedRow ? boldFont : font;
        // A colour set on the row itself wins even over the selected colour.
        const uint32_t textColour = row.textColour      ? row.textColour
                                    : row.selected      ? colours[kSelectedFont]
                                                        : colours[kFont];
        // The indent is added before the selection is painted, so the bar behind a selected tree
        // row starts at its indent: level 3 starts 15 pixels in.
        int textLeft = row.left + 5 * row.indent;
        if (row.selected)
            pic.fillRect(textLeft, top, right, top + rowH, colours[kSelectedBack]);
        else if (i == hoverRow)
            pic.fillRect(textLeft, top, right, top + rowH,
                         blendColors(colours[kSelectedBack], colours[kBackground], 0.33f));
        if (padding > 0) textLeft += padding + (side ? kSideBarWidth : 0);
        if (row.picture) {
            const int pw = row.picture->width;
            if (!side) {
                blitInto(pic, row.picture, textLeft, top, rowH);
                textLeft += pw + 1;
            } else if (!showColumns) {
                // The picture takes the place where the text would have started and the text moves
                // 17 pixels on. A picture wider than 16 pushes it further: width 20 gives 17 + 4 =
                // 21.
                textLeft += kSidePictureOffset;
                blitInto(pic, row.picture, textLeft - kSidePictureOffset, top, rowH);
                if (pw > 16) textLeft += pw - 16;
            } else {
                blitInto(pic, row.picture, textLeft - kSidePictureOffset, top, rowH);
            }
            // The last painted row with a picture decides this value. paintHeader and the pointer
            // code both start the columns from it.
            pictureColumn = pw + 1;
        }
        if (showIcons) {
            // A row that was asked and got no icon just leaves its space blank. Counting it as
            // missing would start the loader again after every painting.
            if (row.iconAsked) {
                if (Picture* icon = row.icon) {
                    const int w = std::min(icon->width, iconWidth);
                    icon->blit(&pic, textLeft, top, w, std::min(icon->height, rowH), 0, 0);
                }
            } else {
                missingIcons = true;
            }
            // Added with or without an icon, so texts line up and do not jump when an icon
            // arrives.
            textLeft += iconWidth;
        }
        if (showColumns) {
            const float span = float(right - textLeft);
            float x = float(textLeft);
            for (size_t c = 0; c < columnWidths.size(); ++c) {
                // A hidden column takes no space. Widths are fractions of the room between the
                // text's start and the row's right edge: 0.25 of 400 pixels is 100.
                if (!columnVisible[c]) continue;
                const float w = columnWidths[c] * span;
                // A row may hold fewer texts than there are columns; the position still moves on
                // below.
                if (c < row.columns.size())
                    p.drawTextGdi(pic, row.columns[c], x, float(top), w, float(rowH), textColour,
                                  rowFont, 0, true, kAlignLeft);
                x += w;
            }
        } else {
            // The right text is measured first and the display text gets what remains: with 300
            // pixels and a right text of 60, it has 240.
            const std::string& rightText = row.getRightText();
            float rightWidth = 0, rightHeight = 0;
            if (!rightText.empty()) measure(rowFont, rightText, rightWidth, rightHeight);
            p.drawTextGdi(pic, row.getDisplayText(), float(textLeft), float(top),
                          float(right - textLeft) - rightWidth, float(rowH), textColour, rowFont,
                          0, true, kAlignLeft);
            if (!rightText.empty())
                p.drawTextGdi(pic, rightText, float(right) - rightWidth, float(top), rightWidth,
                              float(rowH), textColour, rowFont, 0, false, kAlignRight);
        }
    }
    if (showColumns) paintHeader(width);
    paintScrollbar(width, height);
    paintPreview(width, height);
    return missingIcons;
}

// Called last in paintRows, so the box covers rows, header and scrollbar. If both previews are
// held, the row preview is the one shown.
void SkinListBox::paintPreview(int width, int height) {
    const bool rowBox = rowPreview && !selection.empty() && rowPreviewCallback;
    const bool scrollBox = scrollbarPreview && scrollbarPreviewCallback;
    if (!rowBox && !scrollBox) return;
    Picture& pic = *offscreen;
    // A dark box 10 pixels inside the list with a 2-pixel grey frame.
    constexpr int kInset = 10;
    constexpr uint32_t kBox = 0x200909, kFrame = 0x646464;
    const int l = kInset, t = kInset, r = width - kInset, b = height - kInset;
    // Leaves out the box when the list is under 24 pixels wide or high, where the 2-pixel frame
    // would have nothing to enclose.
    if (r - l < 4 || b - t < 4) return;
    pic.fillRect(l, t, r, b, kFrame);
    pic.fillRect(l + 2, t + 2, r - 2, b - 2, kBox);
    // The box handed over starts one pixel inside the frame's outer edge, so the callback may
    // paint over the frame's inner pixel. It runs while draw holds the list's lock.
    if (rowBox) rowPreviewCallback(pic, l + 1, t + 1, r - 1, b - 1, selection.front());
    else scrollbarPreviewCallback(pic, l + 1, t + 1, r - 1, b - 1);
}

// Spreads the column fractions over the same stretch that the pointer code hands to columnLefts
// when it looks for a header click. Change the two together, or clicks and borders no longer match
// what is seen.
void SkinListBox::paintHeader(int width) {
    Picture& pic = *offscreen;
    const uint32_t header = colours[kHeaderBack];
    const int right = width - int(scrollbarWidth);
    pic.fillRect(0, 0, right, headerHeight, header);
    const uint32_t line = blendColors(colours[kBackground], header, 0.4f);
    pic.fillRect(0, headerHeight - 1, right, headerHeight, line);
    const int start = pictureColumn + (showIcons ? iconWidth : 0);
    const float span = float(right - start);
    float x = float(start);
    for (size_t c = 0; c < columnWidths.size(); ++c) {
        if (!columnVisible[c]) continue;
        const float w = columnWidths[c] * span;
        // sortColumn is -1 when no column is marked, which equals no index here.
        if (int(c) == sortColumn)
            pic.fillRect(int(x), 0, int(x + w), headerHeight - 1,
                         blendColors(colours[kSelectedFont], header, 0.15f));
        pic.fillRect(int(x), 0, int(x) + 1, headerHeight - 1, line);
        // The title starts 3 pixels after the separator line, and its width is cut by the same 3
        // so that it ends with its column.
        primitives().drawTextGdi(pic, getColumnName(c), x + 3, 0, w - 3, float(headerHeight - 1),
                                 colours[kSelectedFont], font, 0, true, kAlignLeft);
        x += w;
    }
}

// Paints the thumb and the two button pictures, and nothing when the rows fit or none is visible.
// The strip between them keeps the background.
void SkinListBox::paintScrollbar(int width, int height) {
    if (firstVisibleRow < 0 || lastRowBottom() <= float(height)) return;
    Picture& pic = *offscreen;
    float top = 0, length = 0;
    // The press test in handleMouseButton uses this same geometry, so the thumb that is seen is
    // the thumb that is hit.
    thumbGeometry(top, length);
    const int sw = int(scrollbarWidth);
    const int x1 = width - sw, x2 = width;
    const int y1 = int(top), y2 = int(top + length);
    const bool pressed = pressedPart == -4;
    pic.fillRect(x1, y1, x2, y2, pressed ? colours[kScrollbarPressed] : colours[kScrollbar]);
    // Light edges at the top and left and dark ones at the bottom and right make the thumb look
    // raised; while it is held the shades change over and it looks sunken.
    const uint32_t light = pressed ? 0x808080 : 0xFFFFFF;
    const uint32_t dark = pressed ? 0xFFFFFF : 0x606060;
    pic.fillRect(x1, y1, x2, y1 + 1, light);
    pic.fillRect(x1, y1, x1 + 1, y2, light);
    pic.fillRect(x1, y2 - 1, x2, y2, dark);
    pic.fillRect(x2 - 1, y1, x2, y2, dark);
    // The pressed picture is optional: without it the button keeps its normal picture while held.
    Picture* up = pressedPart == -2 && scrollPictures[1] ? scrollPictures[1] : scrollPictures[0];
    Picture* down = pressedPart == -3 && scrollPictures[3] ? scrollPictures[3] : scrollPictures[2];
    if (up && up->hasPixels()) up->blit(&pic, x1, 0, sw, sw, 0, 0);
    if (down && down->hasPixels()) down->blit(&pic, x1, height - sw, sw, sw, 0, 0);
}
