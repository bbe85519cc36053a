#pragma once
// The list widget behind every listbox object and the popup window: rows of column texts,
// column width fractions, the selection in the order it was made, the highlighted (bold)
// row, and the settings block that keeps the column widths. Layout, scrolling, pointer and
// key input and the held-button repeats live in SkinListBoxInput.cpp.
//
// UI thread, except the icon loader ("LoadPictures"), which reads rows under the list's
// lock and asks the application's icon callback outside it. Every change to the rows
// takes the lock, and every removal of rows first stops and joins the loader, so a row
// handed to the callback stays alive until the callback returns.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Lock.h"
#include "common/Threads.h"

namespace gfx {
class Device;
}
class Picture;
class SkinFont;
class SkinInterface;
class SkinListBox;
class SkinObject;
class SkinPrimitives;
class SkinRect;

class SkinListItem {
public:
    SkinListItem() = default;
    virtual ~SkinListItem() = default;
    SkinListItem(const SkinListItem&) = delete;
    SkinListItem& operator=(const SkinListItem&) = delete;

    // The caller keeps i in range.
    const std::string& getColumn(size_t i) const { return columns[i]; }
    size_t getColumnCount() const { return columns.size(); }
    // Grows the texts to i + 1 when needed; forgets the cached texts and size.
    void setColumn(size_t i, const std::string& text);
    // Sets the first texts in order; texts beyond them stay.
    void setColumns(const std::vector<std::string>& texts);
    // The row's own text of the column whose header is exactly name; null when the list
    // has no such column or the row holds no text for it.
    std::string* getColumnText(const std::string& name);
    bool setColumnText(const std::string& name, const std::string& text);
    // Forgets the cached texts and size and asks the list for redraw and layout.
    void clear();
    const std::string& getDisplayText();
    const std::string& getRightText();
    // Width and height of the display text in the list's font (plus the row picture's
    // width); cached.
    void measure(float& width, float& height);
    // The application's icon for the row, asked once (a null answer is kept too).
    Picture* getIcon();

    std::vector<std::string> columns;
    std::string displayText;  // empty: not built yet
    std::string rightText;
    float measuredWidth = -1, measuredHeight = -1;
    SkinListBox* owner = nullptr;
    int userData = 0;
    int left = 0, right = 0, top = 0, bottom = 0;  // list coordinates, set by layout
    bool selected = false;
    int index = 0;
    int indent = 0;           // tree level, 5 pixels each
    uint32_t textColour = 0;  // 0x00BBGGRR; 0 = the list's colour
    Picture* picture = nullptr;  // not owned
    // The icon callback's answer, not owned; written by the loader while drawing reads it.
    std::atomic<Picture*> icon{nullptr};
    std::atomic<bool> iconAsked{false};

    // Forgets the cached texts and size (the list's header names changed).
    void forgetCache();
};

// The application's row icon: (row, icon width, user value) -> picture or null.
using ListIconCallback = Picture* (*)(SkinListItem* row, int iconWidth, void* user);

class SkinListBox {
public:
    // interface, rect and listObject may be null (lists made by tests and the model).
    explicit SkinListBox(SkinInterface* ui = nullptr, SkinRect* rect = nullptr,
                         SkinObject* listObject = nullptr);
    virtual ~SkinListBox();
    SkinListBox(const SkinListBox&) = delete;
    SkinListBox& operator=(const SkinListBox&) = delete;

    // --- input (SkinListBoxInput.cpp); x and y in window coordinates -------------------------
    virtual void handleMouseMove(float x, float y, bool buttonHeld);
    // kind: 1 left, 2 right, 3 middle, 4 double click; modifiers: bit 0 Shift, bit 1 Ctrl,
    // bit 2 the preview modifier.
    virtual void handleMouseButton(float x, float y, int kind, int modifiers, bool released);
    virtual bool handleKey(int virtualKey, const std::string& text, bool released);
    // Something is dragged over the list at (x, y): scroll while it stays near an edge.
    virtual void scrollAtEdge(float x, float y);
    virtual void stopEdgeScroll();

    // --- rows ----------------------------------------------------------------------------------
    SkinListItem* addItem(const std::vector<std::string>& texts);
    SkinListItem* addBlankItem();
    void reserveItems(size_t n);
    SkinListItem* getItem(size_t i) { return rows[i]; }
    size_t getItemCount() const { return rows.size(); }
    void removeItem(SkinListItem* row);
    void moveItemTo(int index, SkinListItem* row);
    // Stops the icon loader, deletes every row, empties the selection, no highlighted row,
    // scroll 0.
    void clear();
    void lock() { listLock.enter(); }
    void unlock() { listLock.leave(); }
    void invalidate(bool relayout);

    // --- columns -------------------------------------------------------------------------------
    void setColumns(const std::vector<std::string>& names);
    void setColumnVisible(size_t index, bool visible);
    void setColumnWidth(size_t index, float width, bool normalise);
    void normalizeColumnWidths();
    std::string getColumnName(size_t index) const;
    size_t getColumnCount() const { return columnWidths.size(); }
    // "<COLUMNWIDTHS>" + one "<COL><NB>i</NB><WIDTH>w</WIDTH></COL>" per column (5 decimals)
    // + "</COLUMNWIDTHS>", no blanks.
    std::string saveColumnWidths() const;
    // Reads the block from any text that holds it (tag names in any case).
    void loadColumnWidths(const std::string& text);

    // --- selection and display state -------------------------------------------------------------
    void selectItem(SkinListItem* row, bool add);
    size_t getSelectedCount() const { return selection.size(); }
    SkinListItem* getSelectedItem(size_t i) const {
        return i < selection.size() ? selection[i] : nullptr;
    }
    void setHighlightedRow(int index);
    void setProgress(double fraction, bool show);
    bool isShowingProgress() const { return progressMode; }
    void setFont(SkinFont* newFont);
    void setBoldFont(SkinFont* newFont);

    // --- drawing (SkinListBoxDrawing.cpp) ----------------------------------------------------------
    // Draws into the target's current render target at the rectangle: the progress bar, or
    // the cached picture of the rows, drawn again only when something changed.
    void draw(gfx::Device& target);

    // --- layout and scrolling (SkinListBoxInput.cpp) ------------------------------------------------
    // The object rectangle for the next drawing (kept by pointer: the object owns it).
    void setRect(SkinRect* newRect);
    // Stores the time and answers whether a redraw or a layout is pending.
    bool isRedrawNeeded();
    void layoutRows();
    float getContentHeight();
    float getContentWidth();
    float getItemTop(SkinListItem* row);
    // The row at list coordinates (x, y) among those drawn last; null above the header.
    SkinListItem* findItemAt(float y, float x);
    float getScrollOffset() const { return scrollOffset; }
    void setScrollOffset(float y);
    void scrollToItem(SkinListItem* row);
    void scrollByWheel(double steps);
    void moveSelection(double steps);
    void moveSelectionBack(double steps) { moveSelection(-steps); }
    void selectNextRows(int n);
    void selectPreviousRows(int n);
    // The visible range as drawing would record it; layout first when pending.
    void updateVisibleRange();
    int rectWidth() const;
    int rectHeight() const;

    // --- held-button repeats ---------------------------------------------------------------------
    // The UI thread's timer drives every repeat: one list at a time repeats, as one held
    // button or key can. runRepeatStep is the timer's call (every 20 ms); it answers
    // whether the repeat goes on.
    void startRepeat();
    void stopRepeat();
    bool runRepeatStep();
    bool repeatRunning() const;
    // The list whose repeat runs, null when none; the window timer calls its step.
    static SkinListBox* repeatingList();
    static constexpr int kRepeatIntervalMs = 20;

    // --- icons -----------------------------------------------------------------------------------
    void setIconCallback(ListIconCallback callback, void* user) {
        iconCallback = callback;
        iconUser = user;
    }
    // Starts "LoadPictures" unless it runs; stopLoader asks it to end and joins it.
    void startLoader();
    void stopLoader();
    bool loaderActive() const { return loaderRunning.load(); }

    // --- measuring -------------------------------------------------------------------------------
    // Size of a text in a font. Tests and the application may replace it; by default the
    // font's text face measures.
    std::function<void(SkinFont* font, const std::string& text, float& width, float& height)>
        measureText;
    void measure(SkinFont* f, const std::string& text, float& width, float& height) const;
    double now() const;
    // Replaces the clock (ms) the repeats and the wheel zoom read; default the interface's.
    std::function<double()> clock;

    SkinInterface* interface = nullptr;
    SkinObject* listObject = nullptr;
    SkinRect* rect = nullptr;
    std::vector<SkinListItem*> rows;
    SkinListItem* headerRow = nullptr;
    std::vector<float> columnWidths;
    std::vector<bool> columnVisible;
    bool showColumns = false;
    std::string rowFormat = "%[1]";
    std::string rightFormat;
    int searchColumn = 0;
    std::vector<SkinListItem*> selection;
    int highlightedRow = -1;
    float scrollOffset = 0;
    int firstVisibleRow = -1, lastVisibleRow = -1;
    std::atomic<bool> needsRedraw{false};
    std::atomic<bool> needsRelayout{false};
    bool progressMode = false;
    double progress = 0;
    SkinFont* font = nullptr;
    SkinFont* boldFont = nullptr;
    bool fontNotOwned = false, boldFontNotOwned = false;
    CriticalSection listLock;
    double creationTime = 0;

    // Layout and input state.
    int headerHeight = 17;
    int rowHeight = 17;  // the measured "T" of the row font
    float scrollbarWidth = 15;
    int pictureColumn = 0;
    bool showIcons = false;
    int iconWidth = 56;
    // Space around the rows and between them, in pixels (a menu's, not a table's): the text
    // starts this far right of the side bar, the first row this far down, and each row is
    // this much taller than its text.
    int padding = 0;
    int sortColumn = -1;
    int pressedPart = -1;  // a row index, -1 nothing, -2 up, -3 down, -4 thumb, -5 border
    int resizeColumn = -1;
    int hoverRow = -1;
    float lastX = 0, lastY = 0, pressY = 0;
    bool dragging = false;
    bool rowPreview = false, scrollbarPreview = false;
    double edgeSpeed = 0;
    double repeatElapsed = -100;
    double lastRepeatTime = 0;
    double wheelStep = 0;
    double zoomStep = 0, zoomTime = -1e9;
    bool ctrlHeld = false, shiftHeld = false;
    int lastKey = 0;
    bool anyRowPicture = false;
    int scrollDownPictureWidth = 0;  // wider scroll pictures widen the scrollbar
    double lastDrawTime = 0;
    ListIconCallback iconCallback = nullptr;
    void* iconUser = nullptr;
    // While a row preview is held (middle button), the application draws the first selected
    // row into the box (left, top, right, bottom) of the list's picture; while the
    // scrollbar preview is held (right button on the scrollbar), whatever it shows there.
    std::function<void(Picture& target, int left, int top, int right, int bottom,
                       SkinListItem* row)>
        rowPreviewCallback;
    std::function<void(Picture& target, int left, int top, int right, int bottom)>
        scrollbarPreviewCallback;

    // Colours (0x00BBGGRR) from the window's playlist attributes.
    enum Colour {
        kBackground, kBackground2, kSide, kFont, kSelectedFont, kSelectedBack, kHeaderBack,
        kScrollbar, kScrollbarPressed, kColourCount
    };
    uint32_t colours[kColourCount] = {0,        0,        0,        0xFFFFFF, 0xFFFFFF,
                                      0xC00000, 0xC00000, 0xE1D4CD, 0x804040};
    // up, up pressed, down, down pressed; not owned.
    Picture* scrollPictures[4] = {nullptr, nullptr, nullptr, nullptr};
    // The rows as last drawn, at the rectangle's size; copied to the window when nothing
    // changed.
    std::unique_ptr<Picture> offscreen;

private:
    friend class SkinListItem;
    void readColours();
    SkinPrimitives& primitives();
    void drawProgress(gfx::Device& target);
    // Paints the rows, header and scrollbar into the offscreen picture; true when a
    // visible row still waits for its icon.
    bool paintRows();
    void paintHeader(int width);
    void paintScrollbar(int width, int height);
    void paintPreview(int width, int height);
    static void loaderThread(void* self);
    void runLoader();
    void clampScroll();
    float lastRowBottom() const { return rows.empty() ? 0.0f : float(rows.back()->bottom); }
    void layoutIfNeeded() {
        if (needsRelayout) layoutRows();
    }
    void addRowsBetween(int from, int to);
    void stepRows(int n, int direction);
    void typeAhead(char c);
    void deleteSelectedRows();
    void thumbGeometry(float& top, float& length) const;
    void changeFontSizes(int step);

    std::unique_ptr<SkinPrimitives> ownPrimitives_;  // for lists without an interface
    ThreadHandle loader_;
    std::atomic<bool> loaderRunning{false};
    std::atomic<bool> stopLoaderRequested{false};
    bool ownsFont_ = false, ownsBoldFont_ = false;
};
