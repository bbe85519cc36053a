// The list's data: rows, column texts and formats, column widths and their settings
// block, the selection, and the icon loader that fills row icons in the background.
#include "skin/widgets/SkinListBox.h"

#include <algorithm>

#include "common/Clock.h"
#include "common/ColumnWidths.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "platform/gfx/Font.h"
#include "skin/SkinFont.h"
#include "skin/interface/SkinInterface.h"
#include "video/Picture.h"

namespace {

// The format with "%[n]" and "%[header name]" of every header column replaced by the
// row's texts.
std::string formatRow(const std::string& format, const SkinListItem& row,
                      const SkinListItem* header) {
    // A format without placeholders needs no row data and is returned as it stands.
    if (!header || format.find("%[") == std::string::npos) return format;
    const std::vector<std::string>& names = header->columns;
    std::string text;
    fillFieldFormat(text, format, [&](const std::string& name, std::string& value) {
        // A placeholder matches a column by its number, counted from 1, or by its header text, and
        // the first match wins. With headers "Title" and "Artist", both "%[2]" and "%[Artist]"
        // give the row's second text.
        size_t c = 0;
        while (c < names.size() && std::to_string(c + 1) != name && names[c] != name) ++c;
        if (c == names.size()) return false;
        // A row shorter than the header still counts as a match; the value is then left as it was
        // handed in.
        if (c < row.columns.size()) value = row.columns[c];
        return true;
    });
    return text;
}

}  // namespace

// --- rows --------------------------------------------------------------------------------------

void SkinListItem::forgetCache() {
    // Empty texts and negative sizes mean "not worked out yet"; the getters and measure fill them
    // again on the next use.
    displayText.clear();
    rightText.clear();
    measuredWidth = measuredHeight = -1;
}

void SkinListItem::setColumn(size_t i, const std::string& text) {
    // The row grows as needed: setting column 3 of a row with one column leaves columns 1 and 2
    // blank.
    if (columns.size() <= i) columns.resize(i + 1);
    columns[i] = text;
    forgetCache();
}

void SkinListItem::setColumns(const std::vector<std::string>& texts) {
    // The row never shrinks here, so columns beyond the given texts keep what they had.
    if (columns.size() < texts.size()) columns.resize(texts.size());
    std::copy(texts.begin(), texts.end(), columns.begin());
    measuredWidth = measuredHeight = -1;
}

// Points into the row's own columns, so it holds only until they are resized. A text changed
// through it does not reach the cached texts, so forgetCache has to follow. Returns null if the
// row has no such column yet.
std::string* SkinListItem::getColumnText(const std::string& name) {
    if (!owner || !owner->headerRow) return nullptr;
    const std::vector<std::string>& names = owner->headerRow->columns;
    for (size_t c = 0; c < columns.size() && c < names.size(); ++c)
        if (names[c] == name) return &columns[c];
    return nullptr;
}

// Searches the whole header, unlike getColumnText, so a row that is still too short grows to take
// the text.
bool SkinListItem::setColumnText(const std::string& name, const std::string& text) {
    if (!owner || !owner->headerRow) return false;
    const std::vector<std::string>& names = owner->headerRow->columns;
    for (size_t c = 0; c < names.size(); ++c)
        if (names[c] == name) {
            setColumn(c, text);
            return true;
        }
    return false;
}

// The column texts stay; only what was derived from them is dropped, and the list lays itself out
// again.
void SkinListItem::clear() {
    forgetCache();
    if (owner) owner->invalidate(true);
}

// Built on first use. An empty result looks the same as none, so a row whose text is empty is
// formatted again on each call.
const std::string& SkinListItem::getDisplayText() {
    if (displayText.empty() && owner)
        displayText = formatRow(owner->rowFormat, *this, owner->headerRow);
    return displayText;
}

const std::string& SkinListItem::getRightText() {
    if (rightText.empty() && owner && !owner->rightFormat.empty())
        rightText = formatRow(owner->rightFormat, *this, owner->headerRow);
    return rightText;
}

// The width is that of the display text plus the picture, while the height comes from the text
// alone. The result is kept until a column, a header name or the font changes.
void SkinListItem::measure(float& width, float& height) {
    if (measuredWidth < 0 || measuredHeight < 0) {
        float w = 0, h = 0;
        if (owner) owner->measure(owner->font, getDisplayText(), w, h);
        if (picture) w += float(picture->width);
        measuredWidth = w;
        measuredHeight = h;
    }
    width = measuredWidth;
    height = measuredHeight;
}

Picture* SkinListItem::getIcon() {
    // The exchange lets one caller through, whichever thread it is on, so the callback is not run
    // twice for a row. The flag stays set even when no icon comes back.
    if (!iconAsked.exchange(true) && owner && owner->iconCallback)
        icon = owner->iconCallback(this, owner->iconWidth, owner->iconUser);
    return icon;
}

// --- the list ------------------------------------------------------------------------------------

SkinListBox::SkinListBox(SkinInterface* ui, SkinRect* objectRect, SkinObject* object)
    : interface(ui), listObject(object), rect(objectRect) {
    // These fonts belong to the list until setFont or setBoldFont puts another in their place.
    font = new SkinFont("");
    boldFont = new SkinFont("<bold>yes</bold>");
    ownsFont_ = ownsBoldFont_ = true;
    // The header is a row of its own outside rows, so clear() leaves it alone and the destructor
    // frees it.
    headerRow = new SkinListItem();
    headerRow->owner = this;
    creationTime = now();
    readColours();
}

SkinListBox::~SkinListBox() {
    stopRepeat();
    // Joins the loader and frees the rows first: they reach the header and the font through their
    // owner.
    clear();
    delete headerRow;
    if (ownsFont_) delete font;
    if (ownsBoldFont_) delete boldFont;
}

// The list's own clock comes first, then the interface's, then the system time.
double SkinListBox::now() const {
    if (clock) return clock();
    if (interface && interface->clockMs) return interface->clockMs();
    return getTimeMs();
}

void SkinListBox::measure(SkinFont* f, const std::string& text, float& width,
                          float& height) const {
    if (measureText) {
        measureText(f, text, width, height);
        return;
    }
    gfx::Font* face = f ? f->textFont() : nullptr;
    // Leaves width and height untouched, so callers must set them beforehand, as the row's measure
    // does with 0.
    if (!face) return;
    int w = 0, h = 0;
    face->measure(text, &w, &h);
    width = float(w);
    height = float(h);
}

// The list owns the row; the pointer is good until removeItem or clear. The row is filled before
// it joins rows, so the lock is needed for the insertion alone.
SkinListItem* SkinListBox::addItem(const std::vector<std::string>& texts) {
    auto* row = new SkinListItem();
    row->owner = this;
    row->columns = texts;
    {
        ScopedLock hold(listLock);
        rows.push_back(row);
    }
    invalidate(true);
    return row;
}

SkinListItem* SkinListBox::addBlankItem() { return addItem({}); }

void SkinListBox::reserveItems(size_t n) {
    ScopedLock hold(listLock);
    rows.reserve(n);
}

void SkinListBox::removeItem(SkinListItem* row) {
    if (!row) return;
    // The loader may be inside the icon callback with this very row.
    stopLoader();
    {
        ScopedLock hold(listLock);
        auto at = std::find(rows.begin(), rows.end(), row);
        if (at == rows.end()) return;
        size_t index = size_t(at - rows.begin());
        for (size_t i = index + 1; i < rows.size(); ++i) rows[i]->index = rows[i - 1]->index;
        rows.erase(at);
        // Becomes -1 when the last row goes, which is also the "no visible rows" value, so both
        // ends of the range collapse to it.
        int last = int(rows.size()) - 1;
        lastVisibleRow = std::min(lastVisibleRow, last);
        if (firstVisibleRow > last) firstVisibleRow = last;
        // The selection holds bare pointers, so the row must leave it before it is deleted.
        selection.erase(std::remove(selection.begin(), selection.end(), row), selection.end());
        // The highlight stays on the same row: with row 5 highlighted, removing row 2 makes it 4,
        // and removing row 5 itself clears it.
        if (highlightedRow == int(index)) highlightedRow = -1;
        else if (highlightedRow > int(index)) --highlightedRow;
        delete row;
    }
    invalidate(true);
}

void SkinListBox::moveItemTo(int index, SkinListItem* row) {
    if (rows.empty() || !row) return;
    index = std::clamp(index, 0, int(rows.size()) - 1);
    layoutIfNeeded();
    {
        ScopedLock hold(listLock);
        auto at = std::find(rows.begin(), rows.end(), row);
        if (at == rows.end()) return;
        int from = int(at - rows.begin());
        int step = index > from ? 1 : -1;
        // Moves the row by swapping neighbours, so the others keep their order: in A B C D, moving
        // B to 3 gives A C B D and then A C D B. The highlight follows its row through each swap,
        // so one on D goes from 3 to 2.
        for (int i = from; i != index; i += step) {
            std::swap(rows[size_t(i)], rows[size_t(i + step)]);
            if (highlightedRow == i) highlightedRow = i + step;
            else if (highlightedRow == i + step) highlightedRow = i;
        }
    }
    invalidate(true);
}

void SkinListBox::clear() {
    // Joined before any row goes: the loader may be inside the icon callback with a row.
    stopLoader();
    {
        ScopedLock hold(listLock);
        for (SkinListItem* row : rows) delete row;
        rows.clear();
        // Emptied under the same lock as the rows, since its pointers have just become invalid.
        selection.clear();
        highlightedRow = -1;
        scrollOffset = 0;
        firstVisibleRow = lastVisibleRow = -1;
        hoverRow = -1;
        if (pressedPart >= 0) pressedPart = -1;
    }
    invalidate(true);
}

void SkinListBox::invalidate(bool relayout) {
    needsRedraw = true;
    // Passing false does not cancel a relayout that is already due.
    if (relayout) needsRelayout = true;
}

// --- columns -------------------------------------------------------------------------------------

void SkinListBox::setColumns(const std::vector<std::string>& names) {
    headerRow->columns = names;
    headerRow->displayText.clear();
    const size_t n = names.size();
    // Widths and visibility flags grow together because they are read with the same index. A new
    // column gets an equal share before scaling: going from two columns of 0.5 to three names adds
    // 1/3, and normalising gives 0.375, 0.375 and 0.25.
    while (columnWidths.size() < n) {
        columnWidths.push_back(1.0f / float(n));
        columnVisible.push_back(true);
    }
    // Every row's display text depends on the header names.
    {
        ScopedLock hold(listLock);
        for (SkinListItem* row : rows) row->forgetCache();
    }
    normalizeColumnWidths();
    invalidate(true);
}

void SkinListBox::setColumnVisible(size_t index, bool visible) {
    if (index >= columnWidths.size() || columnVisible[index] == visible) return;
    columnVisible[index] = visible;
    if (visible) {
        // Counted after the flag is set, so the column counts itself. Showing a third column
        // beside widths of 0.6 and 0.4 gives it 1/3, and normalising makes them 0.45, 0.3 and
        // 0.25.
        size_t shown = size_t(std::count(columnVisible.begin(), columnVisible.end(), true));
        columnWidths[index] = 1.0f / float(std::max<size_t>(shown, 1));
    }
    normalizeColumnWidths();
    invalidate(true);
}

// Passing false for normalise lets a caller set several widths and scale them once at the end.
void SkinListBox::setColumnWidth(size_t index, float width, bool normalise) {
    if (index >= columnWidths.size()) return;
    columnWidths[index] = width;
    if (normalise) normalizeColumnWidths();
}

void SkinListBox::normalizeColumnWidths() {
    float sum = 0;
    for (size_t c = 0; c < columnWidths.size(); ++c)
        if (columnVisible[c]) sum += columnWidths[c];
    // The visible columns are scaled to add up to 1, and hidden ones are divided by the same sum,
    // though they don't count in it. A sum of 0 leaves the widths alone instead of dividing by it.
    if (sum > 0)
        for (float& w : columnWidths) w /= sum;
    needsRedraw = true;
}

std::string SkinListBox::getColumnName(size_t index) const {
    if (index >= columnWidths.size() || index >= headerRow->columns.size()) return {};
    return headerRow->columns[index];
}

std::string SkinListBox::saveColumnWidths() const { return writeColumnWidthBlock(columnWidths); }

void SkinListBox::loadColumnWidths(const std::string& text) {
    readColumnWidthBlock(text, columnWidths, columnVisible);
    invalidate(true);
}

// --- selection -------------------------------------------------------------------------------------

void SkinListBox::selectItem(SkinListItem* row, bool add) {
    if (!add) {
        // The flags are cleared before the list of rows is dropped, as they must agree with it. A
        // null row without add therefore just clears the selection.
        for (SkinListItem* r : selection) r->selected = false;
        selection.clear();
    }
    // A row is selected exactly when it is in the selection: the flag answers membership
    // without a search, so selecting 100,000 rows one by one stays linear.
    if (row && !row->selected) {
        selection.push_back(row);
        row->selected = true;
    }
    needsRedraw = true;
}

void SkinListBox::setHighlightedRow(int index) {
    highlightedRow = index;
    needsRedraw = true;
}

void SkinListBox::setProgress(double fraction, bool show) {
    // Only switching the mode asks for a redraw; a new fraction is merely stored.
    if (show != progressMode) {
        progressMode = show;
        needsRedraw = true;
    }
    progress = fraction;
}

// The new font stays the caller's and must live as long as the list uses it. Sizes measured with
// the old font are dropped, while the texts, which don't depend on it, are kept.
void SkinListBox::setFont(SkinFont* newFont) {
    if (ownsFont_) delete font;
    font = newFont;
    ownsFont_ = false;
    fontNotOwned = true;
    needsRelayout = true;
    ScopedLock hold(listLock);
    for (SkinListItem* row : rows) row->measuredWidth = row->measuredHeight = -1;
}

// Rows are measured with the normal font, so their cached sizes stay valid here.
void SkinListBox::setBoldFont(SkinFont* newFont) {
    if (ownsBoldFont_) delete boldFont;
    boldFont = newFont;
    ownsBoldFont_ = false;
    boldFontNotOwned = true;
    needsRelayout = true;
}

// --- icon loader -----------------------------------------------------------------------------------

void SkinListBox::startLoader() {
    if (!iconCallback || loaderRunning) return;
    if (loader_.valid) joinThread(loader_);  // a loader that ended by itself
    stopLoaderRequested = false;
    // Set before the thread starts, because the thread clears it at its end; set afterwards, it
    // could stay true for a loader that had already finished.
    loaderRunning = true;
    loader_ = startThread(&SkinListBox::loaderThread, this, -1, "LoadPictures");
    if (!loader_.valid) loaderRunning = false;
}

void SkinListBox::stopLoader() {
    if (!loader_.valid) return;
    // The flag is looked at between rows, so the join may have to wait for an icon callback in
    // progress. A loader that ended by itself is joined here too.
    stopLoaderRequested = true;
    joinThread(loader_);
    loaderRunning = false;
}

void SkinListBox::loaderThread(void* self) {
    static_cast<SkinListBox*>(self)->runLoader();
}

// Walks the visible rows and asks for each icon not yet asked for. It holds the lock just long
// enough to pick a row, not during the callback, and starts over when the visible range has moved.
void SkinListBox::runLoader() {
    // Only try-locks: the UI thread may hold the lock while it joins this thread.
    for (;;) {
        int first = -1, last = -1;
        {
            ScopedTryLock hold(listLock);
            if (!hold.owns()) break;  // the list is busy: the next drawing starts again
            first = firstVisibleRow;
            last = lastVisibleRow;
        }
        bool restart = false, busy = false;
        for (int i = std::max(first, 0); i <= last && !restart; ++i) {
            if (stopLoaderRequested) {
                busy = true;
                break;
            }
            SkinListItem* row = nullptr;
            {
                ScopedTryLock hold(listLock);
                if (!hold.owns()) {
                    busy = true;
                    break;
                }
                if (i >= int(rows.size())) break;
                // Rows asked before are passed over, so starting again after a scroll costs
                // little.
                if (!rows[size_t(i)]->iconAsked) row = rows[size_t(i)];
                // Checked before the icon is loaded, so no time goes into a row picked from an
                // outdated range.
                restart = firstVisibleRow != first || lastVisibleRow != last;
            }
            // Rows are deleted only after this thread is joined, so row stays valid here.
            if (row && !restart && row->getIcon()) needsRedraw = true;
        }
        if (busy) break;
        ScopedTryLock hold(listLock);
        if (!hold.owns()) break;
        // The range may have moved while the last icons loaded; the thread ends only if it is
        // still the one just walked.
        if (!restart && firstVisibleRow == first && lastVisibleRow == last) break;
    }
    // Lets startLoader begin anew; the finished thread is joined there.
    loaderRunning = false;
}
